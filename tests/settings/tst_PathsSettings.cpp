/*
 * Checks, with Qt Test, where the program keeps its files, what its settings return by default and
 * after an ini file is written, how the login context is filled and how outside programs are
 * started. Before a test function or data row runs, init() points TPathInfo at a fresh temporary
 * folder, and the tests steer the code by writing ini files there and asking the getters again. A
 * function ending in _data supplies the rows for the test of the same name. The code page, the
 * program root and LoginContext() are shared by the whole process, so init() resets them and the
 * tests need no particular order.
 */
#include "platform/base/CodePage.h"
#include "platform/base/IniFile.h"
#include "settings/LoginContext.h"
#include "settings/PathInfo.h"
#include "settings/Programs.h"
#include "settings/Settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>

using namespace kirune;

// QTest stores column values in a QVariant, so the function type used by pathTable needs this
// declaration. It has to stand outside any namespace and before the first addColumn or QFETCH that
// uses the type.
Q_DECLARE_METATYPE(std::function<QString()>)

namespace {

// Replaces the whole file with exactly these bytes; without text mode, "\r\n" and code page bytes
// reach the disk unchanged. QFile makes no folders, so the parent must exist already. A QVERIFY
// failing here marks the test as failed but returns only from this helper, so the caller goes on.
void put(const QString &file, const QByteArray &bytes)
{
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Gives back a marker when the file can't be opened, so that a missing file doesn't compare equal
// to an empty one.
QByteArray get(const QString &file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

} // namespace

// Qt Test runs the private slots as tests, apart from init(), cleanup() and the _data functions.
// init() and cleanup() surround each data row too, so rows share no files.
class TestPathsSettings : public QObject {
    Q_OBJECT

private:
    // Owns the temporary root. It outlives cleanup() and is deleted from disk when the next init()
    // puts a new folder in its place.
    std::unique_ptr<QTemporaryDir> FRoot;

    // Absolute and with a closing slash, the form BinPath() returns, so expected paths can be
    // built by plain concatenation.
    QString root() const { return QDir(FRoot->path()).absolutePath() + "/"; }

private slots:
    void init()
    {
        FRoot = std::make_unique<QTemporaryDir>();
        QVERIFY(FRoot->isValid());
        // The folder is passed without a closing slash; BinPath() adds it, as the first row of
        // pathTable shows.
        TPathInfo::SetBinPath(FRoot->path());
        // codePageSetting switches the process to GB18030 on its way, and userConfigRoundTrip
        // compares raw GBK bytes, so the code page is set anew each time.
        QVERIFY(TCodePage::setName("GBK"));
        // The loginContext test fills this shared object and expects it empty at its start.
        LoginContext().Clear();
    }

    // An empty path withdraws the override; the root is then chosen from the environment or the
    // program's own folder, as rootChoice checks.
    void cleanup() { TPathInfo::SetBinPath(QString()); }

    // ------------------------------------------------------------ root

    void rootChoice()
    {
        // Withdraws the folder that init() set, because an explicit one would hide the two
        // fallbacks tested here. With KIRUNE_HOME unset as well, the folder of the executable is
        // left.
        TPathInfo::SetBinPath(QString());
        qunsetenv("KIRUNE_HOME");
        QCOMPARE(TPathInfo::BinPath(), QCoreApplication::applicationDirPath() + "/");

        // BinPath() has already answered once without the variable, so this also shows that the
        // earlier answer isn't kept.
        qputenv("KIRUNE_HOME", FRoot->path().toLocal8Bit());
        QCOMPARE(TPathInfo::BinPath(), root());

        // The command line wins over the environment.
        QTemporaryDir other;
        // The option sits in the middle of the list, with unrelated arguments on both sides.
        QStringList args{"kirune", "--user", "a", "--home", other.path(), "-x"};
        QVERIFY(TPathInfo::ApplyCommandLine(args));
        // ApplyCommandLine edits the list it is given: "--home" and its value are taken out, the
        // rest keeps its order, so later parsing doesn't meet them.
        QCOMPARE(args, (QStringList{"kirune", "--user", "a", "-x"}));
        QCOMPARE(TPathInfo::BinPath(), QDir(other.path()).absolutePath() + "/");

        // The form with "=" is one argument and is removed as one. Its folder replaces the one
        // from the call before; if it were ignored, BinPath() would still name the other folder.
        QStringList eq{"kirune", "--home=" + FRoot->path()};
        QVERIFY(TPathInfo::ApplyCommandLine(eq));
        QCOMPARE(eq, QStringList{"kirune"});
        QCOMPARE(TPathInfo::BinPath(), root());

        // "--home" without a folder: refused, nothing changed.
        for (QStringList bad : {QStringList{"kirune", "--home"}, QStringList{"kirune", "--home="},
                                QStringList{"kirune", "--home", ""}}) {
            // The call may change its argument, so a copy is needed to prove that a refused list
            // stays whole.
            const QStringList copy = bad;
            QVERIFY(!TPathInfo::ApplyCommandLine(bad));
            QCOMPARE(bad, copy);
            QCOMPARE(TPathInfo::BinPath(), root());
        }
        // A list without "--home" is a success, not a refusal: false is kept for the option
        // without a folder.
        QStringList none{"kirune", "x"};
        QVERIFY(TPathInfo::ApplyCommandLine(none));
        QCOMPARE(none, (QStringList{"kirune", "x"}));
        qunsetenv("KIRUNE_HOME");
    }

    // An installed program (bin/ beside share/kirune/, no settings file of
    // its own) keeps its files in the user's data folder, filled from the
    // shipped files once; what the user changed there is never overwritten.
    void installedProgramUsesUserDataFolder()
    {
        // Builds a small installation inside the temporary root: usr/bin for the program and
        // usr/share/kirune for the shipped files.
        const QString prefix = root() + "usr";
        QVERIFY(QDir().mkpath(prefix + "/bin"));
        QVERIFY(QDir().mkpath(prefix + "/share/kirune/images"));
        auto write = [](const QString &path, const QByteArray &bytes) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(bytes);
        };
        write(prefix + "/share/kirune/QZOption.ini", "[Server]\nPort=8821\n");
        write(prefix + "/share/kirune/images/WaitImg.gif", "GIF");
        const QString dataHome = root() + "xdg";
        // A null array means the variable was unset, which differs from set but empty; the last
        // line of the test needs that difference to restore it.
        const QByteArray oldXdg = qgetenv("XDG_DATA_HOME");
        // Moves the user's data folder into the temporary root, so the test doesn't write into the
        // real one of the person running it.
        qputenv("XDG_DATA_HOME", dataHome.toLocal8Bit());

        QCOMPARE(TPathInfo::ShippedDataFolder(prefix + "/bin"), prefix + "/share/kirune/");
        // Asking for the root also does the copying: dataHome/kirune doesn't exist before this
        // call, and the next check finds the image in its subfolder.
        QCOMPARE(TPathInfo::RootForProgramFolder(prefix + "/bin"), dataHome + "/kirune/");
        QVERIFY(QFileInfo::exists(dataHome + "/kirune/images/WaitImg.gif"));
        // The user's copy now says 9999 while the shipped file says 8821, so a second copying
        // would show up as 8821 in the check below.
        write(dataHome + "/kirune/QZOption.ini", "[Server]\nPort=9999\n");
        QCOMPARE(TPathInfo::RootForProgramFolder(prefix + "/bin"), dataHome + "/kirune/");
        QFile kept(dataHome + "/kirune/QZOption.ini");
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("[Server]\nPort=9999\n"));

        // A program folder with its own settings file (the build tree) stays the root.
        write(prefix + "/bin/QZOption.ini", "");
        // The settings file just written is empty, so its presence decides, not its content.
        // ShippedDataFolder then answers with an empty string and the program folder itself
        // becomes the root.
        QVERIFY(TPathInfo::ShippedDataFolder(prefix + "/bin").isEmpty());
        QCOMPARE(TPathInfo::RootForProgramFolder(prefix + "/bin"), prefix + "/bin/");
        if (oldXdg.isNull()) qunsetenv("XDG_DATA_HOME"); else qputenv("XDG_DATA_HOME", oldXdg);
    }

    // ------------------------------------------------------------ the path table

    void pathTable_data()
    {
        using P = std::function<QString()>;
        // Qt calls a _data function before init(), when the temporary root isn't set yet. The rows
        // therefore hold the functions, and the paths are built only when the test calls them.
        QTest::addColumn<P>("get");
        QTest::addColumn<QString>("relative");
        QTest::addColumn<QString>("createdFolder"); // empty: creates none of its own
        const QString u = "u01";
        // An empty relative path stands for the root itself.
        QTest::newRow("BinPath") << P(TPathInfo::BinPath) << "" << "";
        QTest::newRow("ImagesPath") << P(TPathInfo::ImagesPath) << "images/" << "images/";
        QTest::newRow("FacePath") << P(TPathInfo::FacePath) << "images/face/" << "images/face/";
        // Asking for a file's path creates the folder around it, here images/face/. Other tests
        // rely on that when they hand such a path straight to put().
        QTest::newRow("FaceHtmlFile") << P(TPathInfo::FaceHtmlFile) << "images/face/Face.html" << "images/face/";
        QTest::newRow("CutScreenPath") << P(TPathInfo::CutScreenPath) << "images/CutScreen/" << "images/CutScreen/";
        QTest::newRow("WaitImgFile") << P(TPathInfo::WaitImgFile) << "images/WaitImg.gif" << "images/";
        QTest::newRow("CollapseFile") << P(TPathInfo::CollapseFile) << "images/Collapse.bmp" << "images/";
        // These functions take an argument, so a lambda wraps them into the column's type. The
        // flag picks the name: true gives Man.Png, false gives Man_.Png. The capital P counts on
        // file systems that tell case apart.
        QTest::newRow("ManHeadFile on") << P([] { return TPathInfo::ManHeadFile(true); }) << "images/Man.Png" << "images/";
        QTest::newRow("ManHeadFile off") << P([] { return TPathInfo::ManHeadFile(false); }) << "images/Man_.Png" << "images/";
        QTest::newRow("WomanHeadFile on") << P([] { return TPathInfo::WomanHeadFile(true); }) << "images/WoMan.Png" << "images/";
        QTest::newRow("WomanHeadFile off") << P([] { return TPathInfo::WomanHeadFile(false); }) << "images/WoMan_.Png" << "images/";
        QTest::newRow("SoundPath") << P(TPathInfo::SoundPath) << "Sound/" << "Sound/";
        QTest::newRow("PubMessageSoundFile") << P(TPathInfo::PubMessageSoundFile) << "Sound/PubMes.wav" << "Sound/";
        QTest::newRow("MessageSoundFile") << P(TPathInfo::MessageSoundFile) << "Sound/RoomMes.wav" << "Sound/";
        QTest::newRow("CmdSoundFile") << P(TPathInfo::CmdSoundFile) << "Sound/CmdMes.wav" << "Sound/";
        QTest::newRow("IMMessageSoundFile") << P(TPathInfo::IMMessageSoundFile) << "Sound/IMMes.wav" << "Sound/";
        QTest::newRow("MusicPath") << P(TPathInfo::MusicPath) << "Musics/" << "Musics/";
        QTest::newRow("DataPath") << P(TPathInfo::DataPath) << "Data/" << "Data/";
        QTest::newRow("RecordDataFile") << P(TPathInfo::RecordDataFile) << "Data/Data.mdb" << "Data/";
        QTest::newRow("DictDataFile") << P(TPathInfo::DictDataFile) << "Data/Dict.mdb" << "Data/";
        // ConfigFile and QZOptionFile name the same file. The settings files lie directly in the
        // root, so no folder is made for them.
        QTest::newRow("ConfigFile") << P(TPathInfo::ConfigFile) << "QZOption.ini" << "";
        QTest::newRow("QZOptionFile") << P(TPathInfo::QZOptionFile) << "QZOption.ini" << "";
        QTest::newRow("LocalConfigFile") << P(TPathInfo::LocalConfigFile) << "Local.ini" << "";
        // The id u01 holds nothing that needs encoding, so the folder has the same name;
        // userIdsStayInsideUsers covers the other ids.
        QTest::newRow("UserPath") << P([u] { return TPathInfo::UserPath(u); }) << "Users/u01/" << "Users/u01/";
        QTest::newRow("UserConfigFile") << P([u] { return TPathInfo::UserConfigFile(u); }) << "Users/u01/user.db" << "Users/u01/";
        QTest::newRow("UserRecordDataFile") << P([u] { return TPathInfo::UserRecordDataFile(u); }) << "Users/u01/Data.mdb" << "Users/u01/";
        QTest::newRow("SysNoticeFile") << P([u] { return TPathInfo::SysNoticeFile(u); }) << "Users/u01/SysNotice.html" << "Users/u01/";
        QTest::newRow("DeptNoticeFile") << P([u] { return TPathInfo::DeptNoticeFile(u); }) << "Users/u01/DeptNotice.html" << "Users/u01/";
        QTest::newRow("RoomNoticeFile") << P([u] { return TPathInfo::RoomNoticeFile(u); }) << "Users/u01/RoomNotice.html" << "Users/u01/";
    }

    void pathTable()
    {
        // The type must match the column's exactly. The fetched variable hides the file-level
        // get() in this function, so get() below calls the path function of the row.
        QFETCH(std::function<QString()>, get);
        QFETCH(QString, relative);
        QFETCH(QString, createdFolder);
        // A fresh machine: only the program folder exists.
        QCOMPARE(QDir(root()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
        QCOMPARE(get(), root() + relative);
        // A second call, made after the folder exists. Paths use forward slashes on every
        // platform.
        QVERIFY(!get().contains('\\'));
        // With an empty column, asking for the path must leave the root as empty as it was.
        if (createdFolder.isEmpty())
            QCOMPARE(QDir(root()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
        else
            QVERIFY(QFileInfo(root() + createdFolder).isDir());
        // Asked again after the folder vanished: created again.
        if (!createdFolder.isEmpty()) {
            // Removes only the named folder. For FacePath that is images/face/, and images/ stays.
            // The next call has to look at the disk again, since a remembered "already created"
            // would leave the folder missing.
            QVERIFY(QDir(root() + createdFolder).removeRecursively());
            get();
            QVERIFY(QFileInfo(root() + createdFolder).isDir());
        }
    }

    void folderThatCannotBeCreated()
    {
        // "images" is a file: the path still comes back, nothing breaks.
        put(root() + "images", "x");
        // A folder can't be made below a plain file, so creation fails, yet the caller gets the
        // same text as usual.
        QCOMPARE(TPathInfo::FacePath(), root() + "images/face/");
        QVERIFY(!QFileInfo(root() + "images/face").exists());
        // The ini path leads through the file "images" and can't be opened. TIniFile treats that
        // as having no such key and returns the default "d".
        QCOMPARE(TIniFile(TPathInfo::FaceHtmlFile()).ReadString("a", "b", "d"), QString("d"));
    }

    // ------------------------------------------------------------ user folders

    void userIdsStayInsideUsers_data()
    {
        // The encoding replaces a character by "%" and its two-digit hex code in capitals. It
        // applies to slashes, backslashes, colons, percent signs and control characters, and to
        // dots when the id consists of nothing else.
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("folder");
        QTest::newRow("plain") << "800123" << "800123";
        QTest::newRow("chinese") << QStringLiteral("张三") << QStringLiteral("张三");
        // Left as it is, ".." would name the parent of Users/. A dot is 0x2E, so two of them
        // become "%2E%2E".
        QTest::newRow("dot dot") << ".." << "%2E%2E";
        QTest::newRow("dot") << "." << "%2E";
        QTest::newRow("dots") << "...." << "%2E%2E%2E%2E";
        // Encoding the slash is enough here: "..%2Fevil" is a single folder name, so its dots no
        // longer lead upwards.
        QTest::newRow("parent then name") << "../evil" << "..%2Fevil";
        QTest::newRow("absolute") << "/etc" << "%2Fetc";
        QTest::newRow("backslash") << "..\\..\\x" << "..%5C..%5Cx";
        QTest::newRow("drive") << "C:x" << "C%3Ax";
        // The percent sign is encoded too, as "%25". Otherwise this id would share the folder
        // "a%2Fb" with the id "a/b".
        QTest::newRow("percent") << "a%2Fb" << "a%252Fb";
        QTest::newRow("control") << QString("a\nb") << "a%0Ab";
        // An empty name would give the Users folder itself, so the empty id gets a name of its
        // own.
        QTest::newRow("empty") << "" << "%00";
        // Dots followed by another character don't name a parent folder and stay readable.
        QTest::newRow("leading dots kept") << "..a" << "..a";
    }

    void userIdsStayInsideUsers()
    {
        QFETCH(QString, id);
        QFETCH(QString, folder);
        QCOMPARE(TPathInfo::UserFolderName(id), folder);
        const QString p = TPathInfo::UserPath(id);
        QCOMPARE(p, root() + "Users/" + folder + "/");
        QVERIFY(QFileInfo(p).isDir());
        // canonicalFilePath() resolves links and ".." and drops the closing slash, so
        // canonicalPath() of the result is the real parent. It has to be Users itself, neither
        // above nor deeper.
        QCOMPARE(QFileInfo(QFileInfo(p).canonicalFilePath()).canonicalPath(),
                 QFileInfo(root() + "Users").canonicalFilePath());
        QCOMPARE(TPathInfo::UserConfigFile(id), p + "user.db");
    }

    void distinctIdsDistinctFolders()
    {
        // Several ids are the encoded form of another one: "a/b" becomes "a%2Fb", while the id
        // "a%2Fb" becomes "a%252Fb"; "" becomes "%00", while "%00" becomes "%2500". The set drops
        // duplicates, so equal sizes mean that no two accounts share a folder.
        const QStringList ids{"a/b", "a%2Fb", "a_b", "a\\b", "..", "%2E%2E", "", "%00"};
        QSet<QString> folders;
        for (const QString &id : ids) folders.insert(TPathInfo::UserFolderName(id));
        QCOMPARE(folders.size(), ids.size());
    }

    // ------------------------------------------------------------ file chores

    void userHistoryPreparedOnce()
    {
        QVERIFY(!TPathInfo::PrepareUserRecordDataFile("u1")); // no template: quietly nothing
        // Asking for the path creates the folder Users/u1/ but not the file, so this shows that
        // the failed call left nothing half made.
        QVERIFY(!QFileInfo::exists(TPathInfo::UserRecordDataFile("u1")));

        // RecordDataFile() is evaluated before put() runs and creates Data/, which put() needs.
        put(TPathInfo::RecordDataFile(), "template");
        QVERIFY(TPathInfo::PrepareUserRecordDataFile("u1"));
        QCOMPARE(get(TPathInfo::UserRecordDataFile("u1")), QByteArray("template"));

        // A second login keeps the existing history.
        put(TPathInfo::UserRecordDataFile("u1"), "my history");
        // The result is true although nothing is copied: it says that a history file is there, not
        // that one was made.
        QVERIFY(TPathInfo::PrepareUserRecordDataFile("u1"));
        QCOMPARE(get(TPathInfo::UserRecordDataFile("u1")), QByteArray("my history"));
        // A second account gets its own.
        QVERIFY(TPathInfo::PrepareUserRecordDataFile("u2"));
        // Copied from the template in Data/, not from the changed file of u1.
        QCOMPARE(get(TPathInfo::UserRecordDataFile("u2")), QByteArray("template"));
    }

    void cutScreenEmptied()
    {
        const QString dir = TPathInfo::CutScreenPath();
        put(dir + "a.jpg", "1");
        put(dir + "ro.jpg", "2");
        // Emptying the folder has to remove a file without write permission as well.
        QFile::setPermissions(dir + "ro.jpg", QFile::ReadOwner);
        QDir().mkpath(dir + "sub/deeper");
        put(dir + "sub/deeper/b.jpg", "3");
        put(root() + "outside.txt", "keep");
        // From here on the folder holds links that lead out of it. Emptying must remove the links
        // and leave their targets alone.
        QVERIFY(QFile::link(root() + "outside.txt", dir + "link"));
        // Sound doesn't exist yet, so the link points to nothing for the moment; SoundPath() on
        // the next line is called only to create the folder.
        QVERIFY(QFile::link(root() + "Sound", dir + "dirlink"));
        TPathInfo::SoundPath();
        put(root() + "Sound/PubMes.wav", "snd");

        TPathInfo::EmptyCutScreenPath();
        QVERIFY(QFileInfo(dir).isDir());
        // QDir leaves out hidden files and links without a target unless Hidden and System are
        // given, so a leftover of that kind would go unseen.
        QCOMPARE(QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
                 QStringList());
        QCOMPARE(get(root() + "outside.txt"), QByteArray("keep"));
        QCOMPARE(get(root() + "Sound/PubMes.wav"), QByteArray("snd"));
    }

    // ------------------------------------------------------------ settings defaults

    void defaultsOnFreshMachine()
    {
        // No settings file exists in the fresh root, so the getters below answer with their
        // built-in values.
        QCOMPARE(TQZOption::Host(), QString("127.0.0.1"));
        QCOMPARE(TQZOption::Port(), 8821);
        // Empty although Host() has an address: the two read the same key but have different
        // defaults.
        QCOMPARE(TQZOption::WebHost(), QString());
        QCOMPARE(TQZOption::CodePage(), QString("GBK"));
        // 8388608 is 8 * 1024 * 1024.
        QCOMPARE(TQZOption::MaxFrameBytes(), 8388608);
        QCOMPARE(TQZOption::HeartbeatMs(), 6000);
        QCOMPARE(TQZOption::SilenceSeconds(), 60);
        QCOMPARE(TQZOption::PageHost(), QString("http://127.0.0.1"));
        QCOMPARE(TQZOption::ChatImageRoot(), QString("http://127.0.0.1/chat/images/"));
        QCOMPARE(TQZOption::SiteRoot(), QString("http://127.0.0.1"));
        QCOMPARE(TQZOption::SiteHost(), QString("127.0.0.1"));
        QCOMPARE(TQZOption::StockPortal(), QString("http://127.0.0.1/stock/"));
        QCOMPARE(TQZOption::FuturesPortal(), QString("http://127.0.0.1/futures/"));
        QCOMPARE(TQZOption::DownloadUrl(), QString("http://127.0.0.1/download/"));
        // This page has the default PagePort, 81. The addresses above use the default WebPort, and
        // no port is written for them.
        QCOMPARE(TQZOption::MicroblogUrl(), QString("http://127.0.0.1:81/Weibo.aspx"));
        QCOMPARE(TQZOption::DatabaseDriver(), QString("QSQLITE"));
        QCOMPARE(TQZOption::DatabaseHost(), QString("127.0.0.1"));
        QCOMPARE(TQZOption::DatabasePort(), 1369);
        // With the default driver QSQLITE the database name is a file path below the root;
        // qzOptionValues shows a plain name once the driver is QPSQL.
        QCOMPARE(TQZOption::DatabaseName(), root() + "Data/Central.db");
        QCOMPARE(TQZOption::DatabaseUser(), QString("zentavo"));
        QCOMPARE(TQZOption::DatabasePassword(), QString());
        QCOMPARE(TQZOption::PhotoFtpUser(), QString());
        QCOMPARE(TQZOption::PhotoFtpPassword(), QString());
        QCOMPARE(TQZOption::PhotoFtpPort(), 21);
        QCOMPARE(TQZOption::PasswordKey(), QString("ZentaKiru"));
        QCOMPARE(TQZOption::UpdateProgram(), QString("Update.exe"));
        QCOMPARE(TQZOption::MicroPhoneProgram(), QString("MicroPhone.exe"));
        QCOMPARE(TQZOption::CalculatorProgram(), QString("calc.exe"));
        QCOMPARE(TQZOption::LiveLessonProgram(), QString("ZOVevuroZoz.exe"));

        QCOMPARE(TLocalConfig::User(), QString());
        QCOMPARE(TLocalConfig::Pwd(), QString());
        QCOMPARE(TLocalConfig::Partner(), QString());
        QCOMPARE(TLocalConfig::Start(), 1);
        QCOMPARE(TLocalConfig::Times(), 0);
        // The spelling "Captial" is the key as it stands in Local.ini, and localConfigRoundTrip
        // finds it in the written file. Correcting it in one place would lose stored values.
        for (const char *k : {"AppNo", "TypeEN", "Type", "Heyue", "Unit", "Captial", "Scale", "Scale2", "Time"})
            QCOMPARE(TLocalConfig::TradeParam(k), QString());
        QCOMPARE(TLocalConfig::TradeAppName(), QString());
        QCOMPARE(TLocalConfig::TradeTmpid(), QString());

        TUserConfig user("u1");
        QVERIFY(user.IsOpenMessage());
        QVERIFY(user.IsOpenRoomSound());
        QVERIFY(user.IsOpenImSound());
        QVERIFY(!user.IMSendKeyIsEnter());
        QVERIFY(!user.RoomSendKeyIsEnter());
        const TFontSetting im = user.IMFont();
        QCOMPARE(im.Name, QStringLiteral("宋体"));
        QCOMPARE(im.Size, 12);
        QCOMPARE(im.Color, 8388736);
        QVERIFY(!im.Bold && !im.Italic && !im.Underline);

        // The table spells out the numbers instead of asking DefaultRoomFont, so a changed default
        // is noticed. Only the command font differs: size 11, colour 0 and bold.
        struct RoomDefault { TRoomFontKind kind; int size; int color; bool bold; };
        for (const RoomDefault &d : {RoomDefault{RF_Mes, 12, 8388736, false}, RoomDefault{RF_Cmd, 11, 0, true},
                                     RoomDefault{RF_Notice, 12, 8388736, false}}) {
            const TFontSetting f = user.RoomFont(1001, d.kind);
            QCOMPARE(f.Name, QStringLiteral("宋体"));
            QCOMPARE(f.Size, d.size);
            QCOMPARE(f.Color, d.color);
            QCOMPARE(f.Bold, d.bold);
            QVERIFY(!f.Italic && !f.Underline);
        }
        // Reading never creates a settings file.
        QVERIFY(!QFileInfo::exists(TPathInfo::LocalConfigFile()));
        // UserConfigFile() creates the user's folder as a side effect, so only the file itself is
        // checked for.
        QVERIFY(!QFileInfo::exists(TPathInfo::UserConfigFile("u1")));
        QVERIFY(!QFileInfo::exists(TPathInfo::QZOptionFile()));
    }

    void qzOptionValues()
    {
        // A file that sets a part of the keys, with CRLF line ends. Keys left out must keep their
        // defaults or follow the ones that are set.
        put(TPathInfo::QZOptionFile(),
            "[Server]\r\nHost=10.1.2.3\r\nPort=9000\r\nCodePage=GB18030\r\nMaxFrameBytes=1048576\r\n"
            "HeartbeatMs=2000\r\nSilenceSeconds=5\r\n"
            "[Web]\r\nChatImageRoot=http://img.example/chat/images\r\nSiteRoot=https://www.example.com:8080/\r\n"
            "[Database]\r\nDriver=QPSQL\r\nPort=5432\r\nPassword= secret \r\n"
            "[PhotoFtp]\r\nUser=photo\r\nPassword=pw\r\nPort=2121\r\n"
            "[Programs]\r\nCalculator=/usr/bin/galculator\r\n");
        QCOMPARE(TQZOption::Host(), QString("10.1.2.3"));
        // "host" is the same key as "Host"; only its default differs.
        QCOMPARE(TQZOption::WebHost(), QString("10.1.2.3"));
        QCOMPARE(TQZOption::Port(), 9000);
        QCOMPARE(TQZOption::CodePage(), QString("GB18030"));
        QCOMPARE(TQZOption::MaxFrameBytes(), 1048576);
        QCOMPARE(TQZOption::HeartbeatMs(), 2000);
        QCOMPARE(TQZOption::SilenceSeconds(), 5);
        QCOMPARE(TQZOption::PageHost(), QString("http://10.1.2.3"));
        // Written without a closing slash, and one is added. SiteRoot goes the other way and loses
        // its slash, so that "/stock/" can be appended without doubling it.
        QCOMPARE(TQZOption::ChatImageRoot(), QString("http://img.example/chat/images/"));
        QCOMPARE(TQZOption::SiteRoot(), QString("https://www.example.com:8080"));
        // Only the name is left: scheme, port 8080 and slash are gone.
        QCOMPARE(TQZOption::SiteHost(), QString("www.example.com"));
        QCOMPARE(TQZOption::StockPortal(), QString("https://www.example.com:8080/stock/"));
        QCOMPARE(TQZOption::DatabaseDriver(), QString("QPSQL"));
        // The [Database] section gives no host, so the one from [Server] is taken.
        QCOMPARE(TQZOption::DatabaseHost(), QString("10.1.2.3"));
        QCOMPARE(TQZOption::DatabasePort(), 5432);
        QCOMPARE(TQZOption::DatabaseName(), QString("zentavo"));
        // The blanks around the value in the file are trimmed.
        QCOMPARE(TQZOption::DatabasePassword(), QString("secret"));
        QCOMPARE(TQZOption::PhotoFtpUser(), QString("photo"));
        QCOMPARE(TQZOption::PhotoFtpPort(), 2121);
        QCOMPARE(TQZOption::CalculatorProgram(), QString("/usr/bin/galculator"));
        // Setting one program leaves the defaults of the others in place.
        QCOMPARE(TQZOption::UpdateProgram(), QString("Update.exe"));

        // Nonsense numbers fall back to the defaults.
        put(TPathInfo::QZOptionFile(), "[Server]\nhost=web.example\nPort=70000\nMaxFrameBytes=10\nHeartbeatMs=0\n"
                                       "SilenceSeconds=-3\nCodePage=\n[Login]\nPasswordKey=AbcDefGhi\n");
        QCOMPARE(TQZOption::Host(), QString("web.example"));
        // 70000 is above the highest port number, 65535. The other values fail in their own ways:
        // 10 is too small for a frame limit, 0 and -3 aren't usable times, and an empty code page
        // counts as none.
        QCOMPARE(TQZOption::Port(), 8821);
        QCOMPARE(TQZOption::MaxFrameBytes(), 8388608);
        QCOMPARE(TQZOption::HeartbeatMs(), 6000);
        QCOMPARE(TQZOption::SilenceSeconds(), 60);
        QCOMPARE(TQZOption::CodePage(), QString("GBK"));
        QCOMPARE(TQZOption::PasswordKey(), QString("AbcDefGhi"));
    }

    // The shipped file says what the built-in defaults say, and stays ASCII so
    // that it reads the same in every code page.
    void shippedQZOptionMatchesDefaults()
    {
        // Each call asks all these getters again, so the lists before and after the file is
        // installed can be compared as a whole. WebHost is left out because the shipped file does
        // change it, as checked further down.
        auto all = [] {
            return QStringList{TQZOption::Host(), QString::number(TQZOption::Port()),
                               TQZOption::CodePage(), QString::number(TQZOption::MaxFrameBytes()),
                               QString::number(TQZOption::HeartbeatMs()), QString::number(TQZOption::SilenceSeconds()),
                               TQZOption::PageHost(), TQZOption::ChatImageRoot(), TQZOption::SiteRoot(),
                               TQZOption::StockPortal(), TQZOption::FuturesPortal(), TQZOption::DownloadUrl(),
                               TQZOption::MicroblogUrl(), TQZOption::DatabaseDriver(), TQZOption::DatabaseHost(),
                               QString::number(TQZOption::DatabasePort()), TQZOption::DatabaseName(),
                               TQZOption::DatabaseUser(), TQZOption::DatabasePassword(), TQZOption::PhotoFtpUser(),
                               TQZOption::PhotoFtpPassword(), QString::number(TQZOption::PhotoFtpPort()),
                               TQZOption::PasswordKey(), TQZOption::UpdateProgram(), TQZOption::MicroPhoneProgram(),
                               TQZOption::CalculatorProgram(), TQZOption::LiveLessonProgram(),
                               QString::number(TQZOption::WebPort()), QString::number(TQZOption::PagePort()),
                               QString::number(TQZOption::NavPort())};
        };
        // Has to be taken while the root has no settings file; once the shipped file is in place,
        // it would only be compared with itself.
        const QStringList defaults = all();
        // KIRUNE_DATA_DIR must be a string literal defined by the build, since it is joined to the
        // file name at compile time.
        const QByteArray shipped = get(QStringLiteral(KIRUNE_DATA_DIR "/QZOption.ini"));
        // If the file can't be read, get() returns its marker text, which is ASCII and sets no
        // key, so the checks below would pass on it. This line stops that.
        QVERIFY(shipped.contains("[Server]"));
        // char may be signed, and then a byte from 0x80 up would be negative and pass the
        // comparison; the cast prevents it.
        for (char c : shipped) QVERIFY2(uchar(c) < 0x80, "QZOption.ini must stay ASCII");
        put(TPathInfo::QZOptionFile(), shipped);
        QCOMPARE(all(), defaults);
        // "host" is "Host": shipping the chat server's host also names the web host.
        QCOMPARE(TQZOption::WebHost(), QString("127.0.0.1"));
        // Fixes the order of the sections as well as their names, so a new section in the shipped
        // file has to be added here.
        QCOMPARE(TIniFile(TPathInfo::QZOptionFile()).ReadSections(),
                 (QStringList{"Server", "Web", "Database", "PhotoFtp", "Login", "Programs"}));
    }

    // Every address built from a host takes its port from [Web]: the
    // defaults are the pages' own ports, a demo on other ports moves them all.
    void webPorts_data()
    {
        // The port in the second part stands for a kind of page, not a fixed number: ":81" is
        // replaced by PagePort, ":82" by NavPort, and ":80" or no port by WebPort.
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("portAndPath");
        QTest::addColumn<QString>("address");
        const QByteArray moved = "[Web]\nWebPort=8081\nPagePort=8081\nNavPort=8082\n";
        QTest::newRow("page, defaults") << QByteArray() << "10.0.0.5" << ":81/Jifen.aspx"
                                        << "http://10.0.0.5:81/Jifen.aspx";
        QTest::newRow("no port, defaults") << QByteArray() << "Http://10.0.0.5" << "/expert/e001.html"
                                           << "Http://10.0.0.5/expert/e001.html";
        QTest::newRow("page, moved") << moved << "10.0.0.5" << ":81/Reg.aspx" << "http://10.0.0.5:8081/Reg.aspx";
        // The closing slash of the host is dropped before the port goes in, and ":82" turns into
        // the NavPort 8082.
        QTest::newRow("navigation, moved") << moved << "http://10.0.0.5/" << ":82/Signin.aspx"
                                           << "http://10.0.0.5:8082/Signin.aspx";
        QTest::newRow("no port, moved") << moved << "10.0.0.5" << "/zentavo/expertlist.asp"
                                        << "http://10.0.0.5:8081/zentavo/expertlist.asp";
        QTest::newRow("port 80 written, moved") << moved << "h" << ":80/x" << "http://h:8081/x";
        // 9000 is none of the three known ports, so it is taken literally even when the others are
        // moved.
        QTest::newRow("other port kept") << moved << "h" << ":9000/x" << "http://h:9000/x";
        // A port written in the host beats both the ":81" and the setting.
        QTest::newRow("host names its port") << moved << "http://h:7000" << ":81/x" << "http://h:7000/x";
        QTest::newRow("host with folder") << moved << "http://h/site" << ":81/x" << "http://h:8081/site/x";
        // 443 is the standard port of https, so it isn't written out.
        QTest::newRow("https default port") << QByteArray("[Web]\nWebPort=443\n") << "https://h" << "/x"
                                            << "https://h/x";
        // 70000 isn't a valid port, so PagePort falls back to 81.
        QTest::newRow("bad port: default") << QByteArray("[Web]\nPagePort=70000\n") << "h" << ":81/x"
                                           << "http://h:81/x";
        QTest::newRow("no path") << moved << "h" << QString() << "http://h:8081";
        // [Web] Tls=1: every address is https, a host written http:// too.
        const QByteArray tls = "[Web]\nTls=1\nWebPort=8443\nPagePort=8443\nNavPort=8444\n";
        QTest::newRow("encrypted, bare host") << tls << "10.0.0.5" << ":81/Jifen.aspx" << "https://10.0.0.5:8443/Jifen.aspx";
        // The scheme is recognised whatever its case and replaced, while the port still follows
        // the kind of page: ":82" becomes 8444.
        QTest::newRow("encrypted, host written http") << tls << "Http://10.0.0.5/" << ":82/Signin.aspx"
                                                      << "https://10.0.0.5:8444/Signin.aspx";
        QTest::newRow("encrypted, port 443 not written") << QByteArray("[Web]\nTls=1\nWebPort=443\n") << "h" << "/x"
                                                         << "https://h/x";
        // Only http is turned into https. Another scheme stays, yet its missing port is still
        // filled in from WebPort.
        QTest::newRow("encrypted, other scheme kept") << tls << "ftp://h" << "/x" << "ftp://h:8443/x";
    }

    void webPorts()
    {
        QFETCH(QByteArray, ini);
        QFETCH(QString, host);
        QFETCH(QString, portAndPath);
        QFETCH(QString, address);
        // The rows with default ports write an empty file, which has to act like a missing one.
        put(TPathInfo::QZOptionFile(), ini);
        QCOMPARE(TQZOption::HostAddress(host, portAndPath), address);
    }

    void defaultAddressesFollowMovedPorts()
    {
        put(TPathInfo::QZOptionFile(), "[Server]\nHost=127.0.0.1\n[Web]\nWebPort=8081\nPagePort=8081\nNavPort=8082\n");
        // PageHost never carries a port; it is added when a page address is built from it.
        QCOMPARE(TQZOption::PageHost(), QString("http://127.0.0.1"));
        QCOMPARE(TQZOption::ChatImageRoot(), QString("http://127.0.0.1:8081/chat/images/"));
        QCOMPARE(TQZOption::SiteRoot(), QString("http://127.0.0.1:8081"));
        QCOMPARE(TQZOption::StockPortal(), QString("http://127.0.0.1:8081/stock/"));
        QCOMPARE(TQZOption::MicroblogUrl(), QString("http://127.0.0.1:8081/Weibo.aspx"));
        // A context of its own, not the shared one, with only the host set. WebUrl takes the ports
        // from the settings file when it is called, so the same object gives an https address
        // after the file changes below.
        TLoginContext ctx;
        ctx.WebHost = QStringLiteral("127.0.0.1");
        QCOMPARE(ctx.WebUrl(":82/Signin.aspx"), QString("http://127.0.0.1:8082/Signin.aspx"));

        // With the pages encrypted, the defaults and a root written http:// are https.
        put(TPathInfo::QZOptionFile(), "[Server]\nHost=127.0.0.1\n[Web]\nTls=1\nWebPort=8443\nPagePort=8443\nNavPort=8444\n"
                                       "ChatImageRoot=http://127.0.0.1:8443/chat/images/\n");
        QCOMPARE(TQZOption::PageHost(), QString("https://127.0.0.1"));
        // The root from the file keeps its own port and path; only its scheme changes.
        QCOMPARE(TQZOption::ChatImageRoot(), QString("https://127.0.0.1:8443/chat/images/"));
        QCOMPARE(TQZOption::SiteRoot(), QString("https://127.0.0.1:8443"));
        QCOMPARE(TQZOption::MicroblogUrl(), QString("https://127.0.0.1:8443/Weibo.aspx"));
        QCOMPARE(ctx.WebUrl(":82/Signin.aspx"), QString("https://127.0.0.1:8444/Signin.aspx"));
    }

    void codePageSetting()
    {
        put(TPathInfo::QZOptionFile(), "[Server]\nCodePage=GB18030\n");
        // Reads the name from [Server] and hands it to TCodePage, which holds for the whole
        // process.
        QVERIFY(ApplyCodePageSetting());
        QCOMPARE(TCodePage::name(), QByteArray("GB18030"));
        put(TPathInfo::QZOptionFile(), "[Server]\nCodePage=NO-SUCH-CODEPAGE\n");
        // An unknown name is reported with false, and the code page from the step before stays in
        // force.
        QVERIFY(!ApplyCodePageSetting());
        QCOMPARE(TCodePage::name(), QByteArray("GB18030"));
        QFile::remove(TPathInfo::QZOptionFile());
        // Without a file the default GBK is applied, so the change made above is really taken back
        // and not just left.
        QVERIFY(ApplyCodePageSetting());
        QCOMPARE(TCodePage::name(), QByteArray("GBK"));
    }

    void localConfigRoundTrip()
    {
        // The blanks around the name are gone when it is read back and in the file.
        TLocalConfig::SetUser("  800123 ");
        TLocalConfig::SetPwd("0A0B0C");
        // Starts from the default 0, so the first count is 1.
        TLocalConfig::SetTimes(TLocalConfig::Times() + 1);
        TLocalConfig::SetStart(3);
        TLocalConfig::SetTradeParam("Captial", "100000");
        QCOMPARE(TLocalConfig::User(), QString("800123"));
        QCOMPARE(TLocalConfig::Pwd(), QString("0A0B0C"));
        QCOMPARE(TLocalConfig::Times(), 1);
        QCOMPARE(TLocalConfig::Start(), 3);
        // Found in spite of the small "c": keys are compared without regard to case, but the file
        // keeps the spelling used when writing.
        QCOMPARE(TLocalConfig::TradeParam("captial"), QString("100000"));
        // Pins the exact bytes: sections and keys in the order they were first set, CRLF line ends
        // and no blank lines.
        QCOMPARE(get(TPathInfo::LocalConfigFile()),
                 QByteArray("[Login]\r\nUser=800123\r\nPwd=0A0B0C\r\ntimes=1\r\nStart=3\r\n"
                            "[TradeParam]\r\nCaptial=100000\r\n"));
        TLocalConfig::SetStart(7);
        // 7 isn't an accepted start page. The answer is the default 1, not the 3 stored before.
        QCOMPARE(TLocalConfig::Start(), 1);
    }

    void userConfigRoundTrip()
    {
        // Two accounts on one machine keep separate settings.
        TUserConfig a("a1"), b("b1");
        a.SetIsOpenRoomSound(false);
        a.SetRoomSendKeyIsEnter(true);
        // The fields are name, size, colour, bold, italic and underline, in that order. The three
        // flags aren't all equal, so a flag lost on the way can show.
        TFontSetting f{QStringLiteral("黑体"), 14, 255, true, true, false};
        a.SetIMFont(f);
        a.SetRoomFont(1001, RF_Cmd, f);
        QVERIFY(!a.IsOpenRoomSound());
        QVERIFY(a.IsOpenMessage());
        QVERIFY(a.RoomSendKeyIsEnter());
        QVERIFY(!a.IMSendKeyIsEnter());
        QCOMPARE(a.IMFont(), f);
        QCOMPARE(a.RoomFont(1001, RF_Cmd), f);
        // The font was set for room 1001 and commands only; another kind in that room and another
        // room with that kind both keep their defaults.
        QCOMPARE(a.RoomFont(1001, RF_Mes), TUserConfig::DefaultRoomFont(RF_Mes));
        QCOMPARE(a.RoomFont(1002, RF_Cmd), TUserConfig::DefaultRoomFont(RF_Cmd));
        QVERIFY(b.IsOpenRoomSound());
        QCOMPARE(b.IMFont(), TUserConfig::DefaultIMFont());

        // The font is written as "ImFont" and found as "IMFont".
        const QByteArray text = get(a.File());
        // The four bytes are the font name in GBK, which init() sets: the file is written in the
        // current code page, not in UTF-8. Flags are stored as 1 and 0.
        QVERIFY(text.contains("[ImFont]\r\nName=\xBA\xDA\xCC\xE5\r\nSize=14\r\nColor=255\r\nBold=1\r\nItalic=1\r\n"
                              "Underline=0\r\n"));
        // Fonts of a room stand in a section named by its number, and the kind is part of the key,
        // so several kinds fit into one section.
        QVERIFY(text.contains("[1001]\r\nCmdFontName="));
        // ... and a file written by the other spelling is read the same way.
        put(b.File(), "[imfont]\nname=Arial\nSIZE=9\n");
        QCOMPARE(b.IMFont().Name, QString("Arial"));
        QCOMPARE(b.IMFont().Size, 9);
        // The file has no Color, so that field alone takes its default while name and size come
        // from the file.
        QCOMPARE(b.IMFont().Color, 8388736);
    }

    // ------------------------------------------------------------ login context

    void inCommaList_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("list");
        QTest::addColumn<bool>("in");
        // A plain text search would find "8" in "80,81". The list has to be compared element by
        // element.
        QTest::newRow("prefix of an element") << "8" << "80,81" << false;
        QTest::newRow("element") << "81" << "80,81" << true;
        QTest::newRow("first") << "0" << "0,1,21" << true;
        QTest::newRow("last") << "21" << "0,1,21" << true;
        QTest::newRow("suffix of an element") << "1" << "0,21" << false;
        QTest::newRow("empty list") << "0" << "" << false;
        QTest::newRow("single") << "92" << "92" << true;
        // The element is " 1" with its blank, which differs from "1".
        QTest::newRow("blank is not trimmed") << "1" << "0, 1" << false;
        // Two commas in a row enclose an empty element, and the empty code matches it; a list
        // without one doesn't contain the empty code.
        QTest::newRow("empty code, empty element") << "" << "0,,1" << true;
        QTest::newRow("empty code") << "" << "0,1" << false;
    }

    void inCommaList()
    {
        QFETCH(QString, code);
        QFETCH(QString, list);
        QFETCH(bool, in);
        QCOMPARE(InCommaList(code, list), in);
    }

    void loginContext()
    {
        // A reference, so the calls below fill the shared context itself.
        TLoginContext &ctx = LoginContext();
        QCOMPARE(ctx.CurOperID, QString());
        QCOMPARE(ctx.CurUserType, 0);
        QVERIFY(!ctx.CurIsAdmin);

        put(TPathInfo::QZOptionFile(), "[Server]\nhost=web.example\n[PhotoFtp]\nUser=ph\nPassword=pw\n");
        put(TPathInfo::LocalConfigFile(), "[Login]\nPartner=Acme\nStart=2\ntimes=5\n");
        // Takes its values from both ini files written above. It has to run before FillFromUser,
        // whose title starts with the partner name.
        ctx.LoadLoginSettings();
        // One blank is added behind a label, so that it can be set directly in front of the title:
        // "Acme " and "ZentavoTrade " give "Acme ZentavoTrade ".
        QCOMPARE(ctx.PartnerName, QString("Acme "));
        QCOMPARE(ctx.StartPage, 2);
        QCOMPARE(ctx.LoginTimes, 5);
        QCOMPARE(ctx.WebHost, QString("web.example"));
        QCOMPARE(ctx.WebUrl(":81/Reg.aspx"), QString("http://web.example:81/Reg.aspx"));

        ctx.FillFromUser("800001", QStringLiteral("张三"), 3, "0001", QStringLiteral("一部"), "0,1,21", false);
        QCOMPARE(ctx.AppTitle, QString("Acme ZentavoTrade "));
        QCOMPARE(ctx.CurOperID, QString("800001"));
        QCOMPARE(ctx.CurOperName, QStringLiteral("张三"));
        QCOMPARE(ctx.CurUserType, 3);
        QVERIFY(!ctx.CurIsAdmin);
        QCOMPARE(ctx.CurDeptID, QString("0001"));
        QCOMPARE(ctx.CurDeptName, QStringLiteral("一部"));
        // The last text argument, "0,1,21", lists the permitted modules; HasModule looks the code
        // up in it.
        QVERIFY(ctx.HasModule(MC_Uncoded));
        QVERIFY(ctx.HasModule(MC_CustomerManage));
        QVERIFY(!ctx.HasModule(MC_DeptManage));
        QCOMPARE(ctx.PhotoFtpUser, QString("ph"));
        QCOMPARE(ctx.PhotoFtpPassword, QString("pw"));
        // The file gives no port for [PhotoFtp], so the default 21 applies.
        QCOMPARE(ctx.PhotoFtpPort, 21);

        // The super administrator has no department.
        ctx.FillFromUser("admin", "A", 99, "0001", QStringLiteral("一部"), "", true);
        QVERIFY(ctx.CurIsAdmin);
        // The call did pass a department, and it was dropped; the values of the first login are
        // gone as well.
        QCOMPARE(ctx.CurDeptID, QString());
        QCOMPARE(ctx.CurDeptName, QString());
        // This login differs from the first both in type, 99, and in the administrator flag, so
        // the test doesn't tell which of the two adds the mark to the title.
        QCOMPARE(ctx.AppTitle, QStringLiteral("Acme ZentavoTrade【白金版】 "));
        // An empty module list permits nothing, not even the uncoded commands.
        QVERIFY(!ctx.HasModule(MC_Uncoded));

        // A blank partner label is no label.
        put(TPathInfo::LocalConfigFile(), "[Login]\nPartner=   \n");
        // Loading again replaces the old values: the new file has no Start and no times, so 2 and
        // 5 return to the defaults 1 and 0.
        ctx.LoadLoginSettings();
        QCOMPARE(ctx.PartnerName, QString());
        QCOMPARE(ctx.StartPage, 1);
        QCOMPARE(ctx.LoginTimes, 0);
        ctx.Clear();
        QCOMPARE(ctx.AppTitle, QString());
    }

    // ------------------------------------------------------------ outside programs

    void programNotFound()
    {
        put(TPathInfo::QZOptionFile(), "[Programs]\nCalculator=kirune-no-such-program.exe\n");
        QString error;
        // The error text is optional, and the same call without it below must refuse just as
        // quietly.
        QVERIFY(!TOutsidePrograms::StartCalculator(&error));
        QVERIFY2(error.contains("kirune-no-such-program.exe"), qPrintable(error));
        QVERIFY(!TOutsidePrograms::StartCalculator());
        // The updater is not shipped here: a clear refusal, no crash.
        QVERIFY(!TOutsidePrograms::StartUpdate(true, &error));
        // The variable still held the message about the calculator, so finding this name shows
        // that the second failure wrote its own.
        QVERIFY(error.contains("Update.exe"));
    }

    void programStartedDetachedWithArguments()
    {
        // "Update.exe" on this platform may be a program without the ending.
        const QString out = root() + "args.txt";
        // The script writes one argument per line to a temporary name and then renames the file.
        // The test waits for the final name to appear, so it can't read a half-written file.
        put(root() + "Update",
            "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" + out.toLocal8Bit() + ".tmp\"\n"
            "mv \"" + out.toLocal8Bit() + ".tmp\" \"" + out.toLocal8Bit() + "\"\n");
        // A file made through QFile isn't executable, and the program couldn't be started without
        // this.
        QFile::setPermissions(root() + "Update", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QString error;
        QVERIFY2(TOutsidePrograms::StartUpdate(true, &error), qPrintable(error));
        // The program runs detached, so there is no process to wait for. The check is repeated for
        // up to ten seconds until the file exists.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(out), 10000);
        // The flag true turns into exactly one argument, "Forceupdate".
        QCOMPARE(get(out), QByteArray("Forceupdate\n"));

        // Arguments go as a list, never through a shell.
        QFile::remove(out);
        // Points another program setting at the same script, so the arguments of this starter can
        // be read back too.
        put(TPathInfo::QZOptionFile(), "[Programs]\nLiveLesson=Update.exe\n");
        QVERIFY(TOutsidePrograms::StartLiveLesson("127.0.0.1|6789|u1|a b;$(touch x)|0|1|2", &error));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(out), 10000);
        // The whole text arrives as one line, so it was passed as one argument. A shell would have
        // split it at the blank and the semicolon and run the part in brackets.
        QCOMPARE(get(out), QByteArray("127.0.0.1|6789|u1|a b;$(touch x)|0|1|2\n"));
        QVERIFY(!QFileInfo::exists(root() + "x"));
    }
};

// Creates a QCoreApplication without a GUI, so the suite runs without a display; rootChoice needs
// that object for applicationDirPath(). The class is declared in a .cpp file, which is why the moc
// output is included below.
QTEST_GUILESS_MAIN(TestPathsSettings)
#include "tst_PathsSettings.moc"
