#pragma once
// INI settings files with the semantics of the classic private-profile API:
//
// - "[Section]" header lines, then "Key=Value" lines; section and key names
//   are compared without regard to case ("ImFont" and "IMFont" are one
//   section). The first section of a name and the first key of a name in it
//   are the ones read and written.
// - Names and values are trimmed; a value enclosed in matching single or
//   double quotes is read without them.
// - Every call reads the file whole, and every write writes it whole again
//   (atomically, through a temporary file); nothing is cached between calls.
// - The file text is in the process code page (TCodePage); a file that starts
//   with a UTF-8 byte-order mark is read and written as UTF-8 instead.
// - Lines that are neither headers nor key lines (comments, blank lines,
//   junk), and every line a write does not touch, are written back byte for
//   byte as they were.
// - A missing or unreadable file reads as empty, so every reader returns its
//   default. A write that fails (read-only file, missing folder) is ignored.
// - Integers are read as the usual decimal text (or hexadecimal with "0x" or
//   "$"); text that is not a number gives the default. Booleans are written
//   "1"/"0" and read true for any non-zero integer.
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

namespace kirune {

class TIniFile {
public:
    explicit TIniFile(const QString &path);

    const QString &FileName() const { return FPath; }

    QString ReadString(const QString &section, const QString &key, const QString &def) const;
    int ReadInteger(const QString &section, const QString &key, int def) const;
    bool ReadBool(const QString &section, const QString &key, bool def) const;

    // A line break inside a name or value would split the line and could
    // forge other keys, so line breaks are written as blanks.
    void WriteString(const QString &section, const QString &key, const QString &value);
    void WriteInteger(const QString &section, const QString &key, int value);
    void WriteBool(const QString &section, const QString &key, bool value);
    // Several keys of one section in one read and one write of the file (a
    // window saving a font, say), each as WriteString would put it.
    void WriteValues(const QString &section, const QList<QPair<QString, QString>> &values);

    // Section names in file order, each name once (first spelling).
    QStringList ReadSections() const;
    // Key names of a section in file order, each once (first spelling).
    QStringList ReadSection(const QString &section) const;
    bool SectionExists(const QString &section) const;
    bool ValueExists(const QString &section, const QString &key) const;

    // Removes every section of that name with all its lines.
    void EraseSection(const QString &section);
    // Removes the key line (the first one of that name in the section).
    void DeleteKey(const QString &section, const QString &key);

private:
    QString FPath;
};

} // namespace kirune
