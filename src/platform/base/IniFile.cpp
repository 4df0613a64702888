/*
 * Reads and edits an INI file as a list of lines, each keeping its raw bytes beside the parsed
 * kind, name and value. A reader loads the file, looks up what it needs and drops the list. A
 * writer holds one lock over load, change and save, and skips the save when nothing changed. Edits
 * replace, insert or remove whole lines, so the rest goes back from its raw bytes. Readers take no
 * lock: QSaveFile puts the finished file in place in one step, so they find either the old text or
 * the new.
 */
#include "IniFile.h"

#include "CodePage.h"

#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QSaveFile>

namespace kirune {

namespace {

enum TLineKind { LK_Other, LK_Section, LK_Key };

struct TIniLine {
    QByteArray raw; // the line as stored, terminator included
    TLineKind kind = LK_Other;
    QString name;   // section or key name
    QString value;  // key lines only
};

// The encoding and line ending found at load decide how new lines are written. The defaults, code
// page and CRLF, hold for a new file; CRLF also holds for one without a line feed.
struct TIniDoc {
    QList<TIniLine> lines;
    bool utf8 = false;
    QByteArray eol = QByteArrayLiteral("\r\n");
};

// Read-modify-write of one file must not interleave with another thread's.
QMutex g_writeLock;

const QByteArray kUtf8Bom("\xEF\xBB\xBF", 3);

QString decode(const QByteArray &bytes, bool utf8)
{
    return utf8 ? QString::fromUtf8(bytes) : TCodePage::toUnicode(bytes);
}

QByteArray encode(const QString &text, bool utf8)
{
    return utf8 ? text.toUtf8() : TCodePage::fromUnicode(text);
}

// Takes off at most one LF and then one CR: "a=1\r\n" gives "a=1", and lineTerminator gives the
// remaining "\r\n". A last line without an ending comes back whole.
QByteArray lineContent(const QByteArray &raw)
{
    qsizetype n = raw.size();
    if (n > 0 && raw.at(n - 1) == '\n') --n;
    if (n > 0 && raw.at(n - 1) == '\r') --n;
    return raw.left(n);
}

QByteArray lineTerminator(const QByteArray &raw)
{
    return raw.mid(lineContent(raw).size());
}

// Removes one pair only, and a lone quote character is no pair. The caller trims first, so blanks
// inside the quotes survive.
QString unquote(const QString &v)
{
    if (v.size() >= 2) {
        const QChar f = v.front();
        if ((f == QLatin1Char('"') || f == QLatin1Char('\'')) && v.back() == f)
            return v.mid(1, v.size() - 2);
    }
    return v;
}

// Derives kind, name and value from `raw` and leaves `raw` alone, since that is what save()
// writes.
void parseLine(TIniLine &line, bool utf8)
{
    line.kind = LK_Other;
    line.name.clear();
    line.value.clear();
    const QString text = decode(lineContent(line.raw), utf8).trimmed();
    if (text.startsWith(QLatin1Char('['))) {
        // Text after the bracket is ignored: in "[Font] x" the bracket is at 5, and the 4
        // characters from 1 give "Font". Without a closing bracket the rest of the line is the
        // name.
        const qsizetype end = text.indexOf(QLatin1Char(']'));
        line.name = (end < 0 ? text.mid(1) : text.mid(1, end - 1)).trimmed();
        line.kind = LK_Section;
        return;
    }
    if (text.startsWith(QLatin1Char(';'))) return;
    // The first "=" splits the line, so "a=b=c" is key "a" with value "b=c". A line that has none,
    // or starts with one, stays LK_Other.
    const qsizetype eq = text.indexOf(QLatin1Char('='));
    if (eq <= 0) return;
    const QString key = text.left(eq).trimmed();
    if (key.isEmpty()) return;
    line.kind = LK_Key;
    line.name = key;
    line.value = unquote(text.mid(eq + 1).trimmed());
}

TIniDoc load(const QString &path)
{
    TIniDoc doc;
    QFile f(path);
    // A file that cannot be opened gives an empty document, which is how a first write comes to
    // create the file.
    if (path.isEmpty() || !f.open(QIODevice::ReadOnly)) return doc;
    QByteArray data = f.readAll();
    f.close();
    if (data.startsWith(kUtf8Bom)) {
        doc.utf8 = true;
        // Left in place, the mark would stick to the first line and hide a header there; save()
        // writes it again.
        data.remove(0, kUtf8Bom.size());
    }
    // The first line break alone sets the ending for new lines. In a file with mixed endings the
    // existing lines keep theirs.
    const qsizetype firstLf = data.indexOf('\n');
    if (firstLf >= 0)
        doc.eol = (firstLf > 0 && data.at(firstLf - 1) == '\r') ? QByteArrayLiteral("\r\n")
                                                                  : QByteArrayLiteral("\n");
    qsizetype pos = 0;
    while (pos < data.size()) {
        qsizetype lf = data.indexOf('\n', pos);
        // The last line may lack a line feed; it then runs to the end of the data.
        const qsizetype end = lf < 0 ? data.size() : lf + 1;
        TIniLine line;
        line.raw = data.mid(pos, end - pos);
        parseLine(line, doc.utf8);
        doc.lines.append(std::move(line));
        pos = end;
    }
    return doc;
}

bool sameName(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Index of the first header of that section, or -1.
qsizetype findSection(const TIniDoc &doc, const QString &section)
{
    for (qsizetype i = 0; i < doc.lines.size(); ++i)
        if (doc.lines[i].kind == LK_Section && sameName(doc.lines[i].name, section)) return i;
    return -1;
}

// One past the last line belonging to the section whose header is at idx.
qsizetype sectionEnd(const TIniDoc &doc, qsizetype idx)
{
    // For the last section this is the number of lines, so the result is a bound and not always a
    // valid index.
    qsizetype i = idx + 1;
    while (i < doc.lines.size() && doc.lines[i].kind != LK_Section) ++i;
    return i;
}

// The search starts below the header, so key lines above the first header are never found. Keys in
// a later section of the same name are not seen either.
qsizetype findKey(const TIniDoc &doc, const QString &section, const QString &key)
{
    const qsizetype s = findSection(doc, section);
    if (s < 0) return -1;
    const qsizetype e = sectionEnd(doc, s);
    for (qsizetype i = s + 1; i < e; ++i)
        if (doc.lines[i].kind == LK_Key && sameName(doc.lines[i].name, key)) return i;
    return -1;
}

bool isReadOnlyFile(const QString &path)
{
    if (!QFileInfo::exists(path)) return false;
    const QFile::Permissions p = QFile::permissions(path);
    // The mode bits, not "writable by me": root may write anything, but a file
    // the user made read-only is meant to stay as it is.
    return !(p & (QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther));
}

void save(const QString &path, const TIniDoc &doc)
{
    if (path.isEmpty() || isReadOnlyFile(path)) return;
    // Asked before the commit, because afterwards the file exists in either case.
    const bool existed = QFileInfo::exists(path);
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return;
    if (doc.utf8) f.write(kUtf8Bom);
    for (const TIniLine &line : doc.lines) f.write(line.raw);
    // When the commit fails, the previous file is still in place.
    if (!f.commit()) return;
    // Settings may hold a remembered password: new files are the owner's only.
    if (!existed) QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
}

// Each character is replaced singly, so "a\r\nb" becomes "a  b" with two blanks.
QString singleLine(QString s)
{
    s.replace(QLatin1Char('\r'), QLatin1Char(' '));
    s.replace(QLatin1Char('\n'), QLatin1Char(' '));
    s.replace(QChar(0), QLatin1Char(' '));
    return s;
}

// Without this, a line added after a last line "b=2" would run into it as "b=2c=3". An index of
// -1, from an empty document, does nothing.
void ensureTerminated(TIniDoc &doc, qsizetype idx)
{
    if (idx < 0 || idx >= doc.lines.size()) return;
    TIniLine &l = doc.lines[idx];
    if (!l.raw.endsWith('\n')) l.raw += doc.eol;
}

// The line is parsed back from its encoded bytes, so name and value match what a later load would
// read, including any '?' put in by the code page.
TIniLine makeLine(const TIniDoc &doc, const QString &text)
{
    TIniLine line;
    line.raw = encode(text, doc.utf8) + doc.eol;
    parseLine(line, doc.utf8);
    return line;
}

// `out` is set only on success, which lets ReadInteger pass its default in and keep it. "0x1F" and
// "$1F" both give 31; a number outside the range of int fails like other bad text.
bool parseInt(const QString &text, int &out)
{
    const QString s = text.trimmed();
    bool ok = false;
    int v = 0;
    if (s.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        v = s.mid(2).toInt(&ok, 16);
    else if (s.startsWith(QLatin1Char('$')))
        v = s.mid(1).toInt(&ok, 16);
    else
        v = s.toInt(&ok, 10);
    if (ok) out = v;
    return ok;
}

} // namespace

TIniFile::TIniFile(const QString &path)
    : FPath(path)
{
}

QString TIniFile::ReadString(const QString &section, const QString &key, const QString &def) const
{
    const TIniDoc doc = load(FPath);
    const qsizetype i = findKey(doc, section, key);
    // The default is for an absent key; a key with nothing after the "=" gives empty text.
    return i < 0 ? def : doc.lines[i].value;
}

int TIniFile::ReadInteger(const QString &section, const QString &key, int def) const
{
    const TIniDoc doc = load(FPath);
    const qsizetype i = findKey(doc, section, key);
    int v = def;
    if (i >= 0) parseInt(doc.lines[i].value, v);
    return v;
}

bool TIniFile::ReadBool(const QString &section, const QString &key, bool def) const
{
    // The default travels as 1 or 0, so text such as "true", which is no number, gives the default
    // too.
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

namespace {

// Puts one key into the document; false when the file text stays the same.
bool applyWrite(TIniDoc &doc, const QString &section, const QString &key, const QString &value)
{
    // Names are trimmed as parseLine trims them; otherwise the lookup would miss the existing line
    // and add another on every write.
    const QString sec = singleLine(section).trimmed();
    const QString k = singleLine(key).trimmed();
    const QString v = singleLine(value);
    if (sec.isEmpty() || k.isEmpty()) return false;

    const qsizetype s = findSection(doc, sec);
    if (s < 0) {
        ensureTerminated(doc, doc.lines.size() - 1);
        doc.lines.append(makeLine(doc, QLatin1Char('[') + sec + QLatin1Char(']')));
        doc.lines.append(makeLine(doc, k + QLatin1Char('=') + v));
        return true;
    }
    const qsizetype e = sectionEnd(doc, s);
    // Starts at the header, so in a section without keys the new one goes right below it.
    // Otherwise it follows the last key and stays above trailing blanks: with "[S]", "a=1", "" and
    // "[T]", lastKey ends at 1 and the new line goes in at 2.
    qsizetype lastKey = s;
    for (qsizetype i = s + 1; i < e; ++i) {
        TIniLine &line = doc.lines[i];
        if (line.kind != LK_Key) continue;
        if (sameName(line.name, k)) {
            // Keep the name as the file spells it and the line's own ending.
            TIniLine repl = makeLine(doc, line.name + QLatin1Char('=') + v);
            // makeLine added the document's ending; this puts back the line's own, which may be
            // none on the last line.
            repl.raw = lineContent(repl.raw) + lineTerminator(line.raw);
            // Compares bytes, not values: writing 1 over "a = 1" gives "a=1" and counts as a
            // change.
            if (repl.raw == line.raw) return false;
            line = repl;
            return true;
        }
        lastKey = i;
    }
    ensureTerminated(doc, lastKey);
    doc.lines.insert(lastKey + 1, makeLine(doc, k + QLatin1Char('=') + v));
    return true;
}

} // namespace

void TIniFile::WriteString(const QString &section, const QString &key, const QString &value)
{
    // Taken before the load, because a write by another thread between load and save would be
    // lost.
    QMutexLocker lock(&g_writeLock);
    TIniDoc doc = load(FPath);
    if (applyWrite(doc, section, key, value)) save(FPath, doc);
}

void TIniFile::WriteValues(const QString &section, const QList<QPair<QString, QString>> &values)
{
    QMutexLocker lock(&g_writeLock);
    TIniDoc doc = load(FPath);
    bool changed = false;
    // applyWrite stands left of the "||", so it runs for every pair even after one has changed the
    // document.
    for (const auto &kv : values)
        changed = applyWrite(doc, section, kv.first, kv.second) || changed;
    if (changed) save(FPath, doc);
}

void TIniFile::WriteInteger(const QString &section, const QString &key, int value)
{
    WriteString(section, key, QString::number(value));
}

void TIniFile::WriteBool(const QString &section, const QString &key, bool value)
{
    WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

QStringList TIniFile::ReadSections() const
{
    const TIniDoc doc = load(FPath);
    QStringList out;
    for (const TIniLine &line : doc.lines)
        if (line.kind == LK_Section && !out.contains(line.name, Qt::CaseInsensitive))
            out.append(line.name);
    return out;
}

QStringList TIniFile::ReadSection(const QString &section) const
{
    const TIniDoc doc = load(FPath);
    QStringList out;
    // Only the first section of the name is listed, the same one findKey searches.
    const qsizetype s = findSection(doc, section);
    if (s < 0) return out;
    const qsizetype e = sectionEnd(doc, s);
    for (qsizetype i = s + 1; i < e; ++i) {
        const TIniLine &line = doc.lines[i];
        if (line.kind == LK_Key && !out.contains(line.name, Qt::CaseInsensitive))
            out.append(line.name);
    }
    return out;
}

bool TIniFile::SectionExists(const QString &section) const
{
    return findSection(load(FPath), section) >= 0;
}

bool TIniFile::ValueExists(const QString &section, const QString &key) const
{
    return findKey(load(FPath), section, key) >= 0;
}

void TIniFile::EraseSection(const QString &section)
{
    QMutexLocker lock(&g_writeLock);
    TIniDoc doc = load(FPath);
    bool changed = false;
    // Each removal shifts the indexes, so the search starts afresh. Every pass takes out a header,
    // which ends the loop. Comments standing before the next header belong to the section and go
    // with it.
    for (qsizetype s = findSection(doc, section); s >= 0; s = findSection(doc, section)) {
        doc.lines.remove(s, sectionEnd(doc, s) - s);
        changed = true;
    }
    if (changed) save(FPath, doc);
}

void TIniFile::DeleteKey(const QString &section, const QString &key)
{
    QMutexLocker lock(&g_writeLock);
    TIniDoc doc = load(FPath);
    // If the section holds the key twice, as "a=1" and "a=2", deleting the first makes the second
    // the one that is read.
    const qsizetype i = findKey(doc, section, key);
    if (i < 0) return;
    doc.lines.removeAt(i);
    save(FPath, doc);
}

} // namespace kirune
