/*
 * Checks reading and writing of settings files by comparing exact bytes on disk, not only the
 * values read back. Most tests follow one path: put writes raw bytes, a TIniFile on that path
 * reads or changes them, and get fetches the result for comparison. All tests share one temporary
 * folder, so each uses file names of its own. The code page is set to GBK once before the first
 * test, and the test of Chinese text depends on it.
 */
#include "platform/base/CodePage.h"
#include "platform/base/IniFile.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

using namespace kirune;

class TestIniFile : public QObject {
    Q_OBJECT

private:
    // Lives as long as the test object, and the folder is deleted with it.
    QTemporaryDir FDir;

    QString path(const QString &name) const { return FDir.filePath(name); }

    // Opened without text mode, so line ends reach the disk exactly as given. Truncation lets data
    // rows reuse one file without remains of a longer earlier content.
    static void put(const QString &file, const QByteArray &bytes)
    {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }

    static QByteArray get(const QString &file)
    {
        QFile f(file);
        // The marker keeps a file that cannot be opened apart from an empty one, so a comparison
        // with empty or expected content fails visibly.
        if (!f.open(QIODevice::ReadOnly)) return QByteArray("<unreadable>");
        return f.readAll();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(FDir.isValid());
        // The code page is set through a static call and not per file, so it holds for every
        // TIniFile created afterwards.
        QVERIFY(TCodePage::setName("GBK"));
    }

    // Section and key names are compared without case; the file keeps the
    // spelling it had, and a write to an existing key changes only its value.
    void namesIgnoreCase()
    {
        const QString f = path("case.ini");
        put(f, "[IMFont]\r\nName=Arial\r\nSize=9\r\n");
        TIniFile ini(f);
        QCOMPARE(ini.ReadString("ImFont", "NAME", "x"), QString("Arial"));
        QCOMPARE(ini.ReadInteger("imfont", "size", 0), 9);
        ini.WriteInteger("IMFONT", "SIZE", 14);
        // A new key takes the spelling of the caller and joins the section already there: "ImFont"
        // finds [IMFont] and adds no second header.
        ini.WriteString("ImFont", "Color", "255");
        QCOMPARE(get(f), QByteArray("[IMFont]\r\nName=Arial\r\nSize=14\r\nColor=255\r\n"));
        QCOMPARE(ini.ReadSections(), QStringList{"IMFont"});
        QCOMPARE(ini.ReadSection("imfont"), (QStringList{"Name", "Size", "Color"}));
        QVERIFY(ini.SectionExists("IMFONT"));
        QVERIFY(ini.ValueExists("imfont", "color"));
        QVERIFY(!ini.ValueExists("imfont", "bold"));
    }

    void integersAndBooleans_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<int>("asInt");
        QTest::addColumn<bool>("asBool");
        // Defaults used below: integer 77, boolean true.
        QTest::newRow("one") << QByteArray("1") << 1 << true;
        // A boolean is read as a number: 0 is false and any other number in these rows, even -1,
        // is true.
        QTest::newRow("zero") << QByteArray("0") << 0 << false;
        QTest::newRow("two") << QByteArray("2") << 2 << true;
        QTest::newRow("negative") << QByteArray("-1") << -1 << true;
        QTest::newRow("blanks") << QByteArray("  0  ") << 0 << false;
        QTest::newRow("hex 0x") << QByteArray("0x10") << 16 << true;
        QTest::newRow("hex $") << QByteArray("$ff") << 255 << true;
        QTest::newRow("not a number") << QByteArray("yes") << 77 << true;
        QTest::newRow("empty") << QByteArray("") << 77 << true;
        // 99999999999 does not fit in a 32-bit int, so the default 77 is returned, not a clamped
        // or wrapped value.
        QTest::newRow("too large") << QByteArray("99999999999") << 77 << true;
    }

    void integersAndBooleans()
    {
        QFETCH(QByteArray, stored);
        QFETCH(int, asInt);
        QFETCH(bool, asBool);
        const QString f = path("num.ini");
        put(f, "[S]\nk=" + stored + "\n");
        TIniFile ini(f);
        QCOMPARE(ini.ReadInteger("S", "k", 77), asInt);
        QCOMPARE(ini.ReadBool("S", "k", true), asBool);
    }

    void booleansWrittenAsDigits()
    {
        const QString f = path("bool.ini");
        // Starting without the file makes the first write create it, which shows the CRLF line
        // ends of a new file and its permissions.
        QFile::remove(f);
        TIniFile ini(f);
        ini.WriteBool("Public", "IsOpenMessage", true);
        ini.WriteBool("Public", "IsOpenImSound", false);
        QCOMPARE(get(f), QByteArray("[Public]\r\nIsOpenMessage=1\r\nIsOpenImSound=0\r\n"));
        // The defaults are the opposite of the stored values, so falling back to a default would
        // fail here.
        QCOMPARE(ini.ReadBool("Public", "IsOpenMessage", false), true);
        QCOMPARE(ini.ReadBool("Public", "IsOpenImSound", true), false);
        QCOMPARE(ini.ReadBool("Public", "Absent", true), true);
        // A new settings file may hold a remembered password: owner only.
        QCOMPARE(QFile::permissions(f) & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
    }

    // Comments, junk, blank lines, lines before the first section, bytes that
    // are not valid text and mixed line ends all survive a write untouched.
    void unknownLinesKept()
    {
        const QString f = path("keep.ini");
        const QByteArray before =
            "; shipped by the installer\r\n"
            "orphan=before any section\r\n"
            "\r\n"
            "[Login]\r\n"
            "User=abc\n"
            "this line is junk\r\n"
            "\xff\xfe\x80 broken bytes\r\n"
            "  Pwd = 0A0B  \r\n"
            "=no name\r\n"
            "\r\n"
            "[TradeParam]\r\n"
            "Captial=1000";
        put(f, before);
        TIniFile ini(f);
        QCOMPARE(ini.ReadString("Login", "Pwd", "x"), QString("0A0B"));
        // A key above the first header belongs to no section, so asking for it in [Login] gives
        // the default.
        QCOMPARE(ini.ReadString("Login", "orphan", "none"), QString("none"));
        ini.WriteString("Login", "User", "xyz");
        ini.WriteString("Login", "times", "3");
        ini.WriteString("TradeParam", "Unit", "10");
        // The changed User line keeps its bare LF. The new key "times" goes after Pwd, the last
        // line of the section with a key name, so "=no name" and the blank line stay below it. The
        // last line had no line end and receives one before Unit is added.
        const QByteArray after =
            "; shipped by the installer\r\n"
            "orphan=before any section\r\n"
            "\r\n"
            "[Login]\r\n"
            "User=xyz\n"
            "this line is junk\r\n"
            "\xff\xfe\x80 broken bytes\r\n"
            "  Pwd = 0A0B  \r\n"
            "times=3\r\n"
            "=no name\r\n"
            "\r\n"
            "[TradeParam]\r\n"
            "Captial=1000\r\n"
            "Unit=10\r\n";
        QCOMPARE(get(f), after);
    }

    void missingOrUnreadableGivesDefaults()
    {
        // Three paths without a readable file: one that does not exist, one that is a folder and
        // an empty one.
        for (const QString &f : {path("absent.ini"), FDir.path(), QString()}) {
            TIniFile ini(f);
            QCOMPARE(ini.ReadString("Server", "Host", "127.0.0.1"), QString("127.0.0.1"));
            QCOMPARE(ini.ReadInteger("Server", "Port", 8821), 8821);
            QCOMPARE(ini.ReadBool("Public", "IsOpenMessage", true), true);
            QVERIFY(ini.ReadSections().isEmpty());
            QVERIFY(ini.ReadSection("Server").isEmpty());
        }
        // Reading alone must not create the file.
        QVERIFY(!QFileInfo::exists(path("absent.ini")));
    }

    void valuesInCodePage()
    {
        const QString f = path("gbk.ini");
        QFile::remove(f);
        TIniFile ini(f);
        ini.WriteString("IMFont", "Name", QStringLiteral("宋体"));
        // 宋体 in GBK is CB CE CC E5.
        QCOMPARE(get(f), QByteArray("[IMFont]\r\nName=\xCB\xCE\xCC\xE5\r\n"));
        QCOMPARE(ini.ReadString("imfont", "name", ""), QStringLiteral("宋体"));

        // Chinese section and key names, written by another program.
        put(f, "[\xB7\xFE\xCE\xF1]\r\n\xC3\xFB\xB3\xC6=\xB2\xE2\xCA\xD4\r\n"); // [服务] 名称=测试
        // The same object is still in use after put replaced the file behind its back, so it has
        // to notice the new content instead of answering from what it wrote before.
        QCOMPARE(ini.ReadString(QStringLiteral("服务"), QStringLiteral("名称"), ""), QStringLiteral("测试"));

        // A file saved as UTF-8 with a byte-order mark stays UTF-8.
        put(f, "\xEF\xBB\xBF[IMFont]\r\nName=\xE5\xAE\x8B\xE4\xBD\x93\r\n");
        QCOMPARE(ini.ReadString("IMFont", "Name", ""), QStringLiteral("宋体"));
        ini.WriteString("IMFont", "Name", QStringLiteral("黑体"));
        // The byte-order mark decides over the GBK code page for writing too: the mark stays and
        // the new value is stored as UTF-8.
        QCOMPARE(get(f), QByteArray("\xEF\xBB\xBF[IMFont]\r\nName=") + QStringLiteral("黑体").toUtf8() + "\r\n");
    }

    void failedWriteIgnored()
    {
        // Folder missing: nothing written, nothing created.
        const QString inMissing = path("no/such/dir/x.ini");
        // WriteString reports nothing to the caller, so the only evidence of the failed write is
        // that the path still does not exist.
        TIniFile(inMissing).WriteString("A", "b", "c");
        QVERIFY(!QFileInfo::exists(inMissing));

        // Read-only file: left as it was.
        const QString ro = path("ro.ini");
        put(ro, "[A]\r\nb=1\r\n");
        // The folder itself stays writable, so on Unix renaming a new file over this one would
        // succeed. The file's own permission has to be respected, both for changing a value and
        // for erasing a section.
        QVERIFY(QFile::setPermissions(ro, QFile::ReadOwner | QFile::ReadGroup));
        TIniFile(ro).WriteString("A", "b", "2");
        TIniFile(ro).EraseSection("A");
        QCOMPARE(get(ro), QByteArray("[A]\r\nb=1\r\n"));
        QFile::setPermissions(ro, QFile::ReadOwner | QFile::WriteOwner);

        // The path is a folder.
        TIniFile(FDir.path()).WriteString("A", "b", "c");
        QVERIFY(QFileInfo(FDir.path()).isDir());
    }

    void readRules()
    {
        const QString f = path("rules.ini");
        put(f, "[A]\nq1=\"quoted value \"\nq2='x'\nq3=\"half\nempty=\ndup=first\ndup=second\n"
               "[a]\ndup=other section\nonly=in second\n");
        TIniFile ini(f);
        // One matching pair of quotes, double or single, is removed and the blank inside is kept.
        // An unpaired quote, as in q3, is part of the value.
        QCOMPARE(ini.ReadString("A", "q1", ""), QString("quoted value "));
        QCOMPARE(ini.ReadString("A", "q2", ""), QString("x"));
        QCOMPARE(ini.ReadString("A", "q3", ""), QString("\"half"));
        // Text reads differ from integer reads here: an empty value is returned as empty, while
        // ReadInteger falls back to its default.
        QCOMPARE(ini.ReadString("A", "empty", "def"), QString()); // present but empty
        QCOMPARE(ini.ReadString("A", "dup", ""), QString("first"));
        // Only the first section of a name is read, as the platform does.
        QCOMPARE(ini.ReadString("A", "only", "none"), QString("none"));
        QCOMPARE(ini.ReadSections(), QStringList{"A"});
    }

    void eraseAndDelete()
    {
        const QString f = path("erase.ini");
        put(f, "[A]\nx=1\ny=2\n[B]\nz=3\n[a]\nw=4\n");
        TIniFile ini(f);
        // Only the first section matching the name loses the key; the later [a] is not touched.
        ini.DeleteKey("a", "X");
        QCOMPARE(get(f), QByteArray("[A]\ny=2\n[B]\nz=3\n[a]\nw=4\n"));
        ini.DeleteKey("A", "absent");
        // Erasing, unlike reading and deleting a key, takes every section of that name: [A] and
        // the later [a] both go, leaving only [B].
        ini.EraseSection("A");
        QCOMPARE(get(f), QByteArray("[B]\nz=3\n"));
        ini.EraseSection("absent");
        // A missing section is appended at the end, with the LF line ends the file already uses.
        ini.WriteString("C", "k", "v");
        QCOMPARE(get(f), QByteArray("[B]\nz=3\n[C]\nk=v\n"));
    }

    // A value with line breaks cannot add lines (or forge other keys).
    void lineBreaksCannotForgeKeys()
    {
        const QString f = path("forge.ini");
        put(f, "[Login]\r\nUser=a\r\n");
        TIniFile ini(f);
        ini.WriteString("Login", "User", "x\r\n[Server]\r\nHost=10.6.6.6");
        QCOMPARE(ini.ReadString("Server", "Host", "127.0.0.1"), QString("127.0.0.1"));
        QCOMPARE(ini.ReadSections(), QStringList{"Login"});
        // Two line feeds mean two lines, the header and the User line: the breaks inside the value
        // did not reach the file.
        QCOMPARE(get(f).count('\n'), 2);
    }

    void severalValuesInOneWrite()
    {
        const QString f = path("batch.ini");
        put(f, "[1001]\nMesFontSize=9\n[Other]\nx=1\n");
        TIniFile ini(f);
        // One call changes an existing key, which keeps its spelling, and adds a missing one at
        // the end of its section, before [Other]. The entry with an empty name is skipped.
        ini.WriteValues("1001", {{"mesfontsize", "12"}, {"MesFontBold", "1"}, {"", "ignored"}});
        ini.WriteValues("1002", {{"CmdFontSize", "11"}});
        QCOMPARE(get(f), QByteArray("[1001]\nMesFontSize=12\nMesFontBold=1\n[Other]\nx=1\n[1002]\nCmdFontSize=11\n"));
    }

    void unchangedValueLeavesFileAlone()
    {
        const QString f = path("same.ini");
        put(f, "[A]\r\nk=v\r\n");
        // Set 100 seconds back, so that a rewrite would show even where the file system stores
        // times coarsely.
        const QDateTime old = QFileInfo(f).lastModified().addSecs(-100);
        {
            QFile file(f);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(old, QFileDevice::FileModificationTime));
        }
        // Section and key differ in case from the file, yet the value is the same, so nothing may
        // be written.
        TIniFile(f).WriteString("a", "K", "v");
        QCOMPARE(QFileInfo(f).lastModified(), old);
    }
};

QTEST_GUILESS_MAIN(TestIniFile)
#include "tst_IniFile.moc"
