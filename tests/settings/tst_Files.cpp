// Files and folders: folder walks, GUIDs, file sizes.
#include "platform/base/Files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

using namespace kirune;

// Exercises the GUID, file size, listing and deletion helpers against a real tree in a temporary
// folder.
class TstFiles : public QObject {
    Q_OBJECT
private slots:
    void guids()
    {
        // The text form is fixed: braces, upper-case hex digits and groups of 8-4-4-4-12. A second
        // call has to give a different value.
        const QString g = NewGuidText();
        QVERIFY(QRegularExpression(QStringLiteral("^\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}$"))
                    .match(g).hasMatch());
        QVERIFY(NewGuidText() != g);
    }

    void folders()
    {
        QTemporaryDir tmp;
        const QString root = tmp.path() + QStringLiteral("/music");
        QVERIFY(QDir().mkpath(root + "/sub/deeper"));
        // QVERIFY inside the lambda returns only from the lambda, so a failed open is recorded but
        // the test runs on.
        auto touch = [](const QString &p, const QByteArray &data = "x") {
            QFile f(p);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(data);
        };
        touch(root + "/a.MP3", "12345");
        touch(root + "/b.wav");
        touch(root + "/sub/c.mp3");
        touch(root + "/sub/deeper/d.Mp3");
        touch(root + "/sub/.hidden.mp3");

        QCOMPARE(GetFileSizeOf(root + "/a.MP3"), qint64(5));
        QCOMPARE(GetFileSizeOf(root + "/none"), qint64(-1));
        // A folder has no size of its own here: it gives -1, just as a missing file does.
        QCOMPARE(GetFileSizeOf(root), qint64(-1));

        // Blanks around the folder are dropped and the extension matches in any case, while names
        // keep their spelling. Hidden files are listed, and each path ends with a line feed, the
        // last one too.
        QCOMPARE(ListFilesByExt("  " + root + "  ", QStringLiteral(".mp3")),
                 root + "/a.MP3\n" + root + "/sub/.hidden.mp3\n" + root + "/sub/c.mp3\n" + root + "/sub/deeper/d.Mp3\n");
        // ".*" takes every extension: the five files touched above give five line feeds.
        QCOMPARE(ListFilesByExt(root + "/", QStringLiteral(".*")).count(QLatin1Char('\n')), 5);
        QCOMPARE(ListFilesByExt(root + "/absent", QStringLiteral(".mp3")), QString());

        // Read-only entries go too; the folder itself stays; a link's target is kept.
        const QString keep = tmp.path() + QStringLiteral("/keep.txt");
        touch(keep);
        QVERIFY(QFile::link(keep, root + "/link.txt"));
        QFile::setPermissions(root + "/b.wav", QFileDevice::ReadOwner);
        // On Unix an entry can be removed only from a writable folder, so for an ordinary user
        // d.Mp3 goes only once its folder has been made writable.
        QFile::setPermissions(root + "/sub/deeper", QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        DeleteFolderTree(root);
        QVERIFY(QFileInfo(root).isDir());
        QCOMPARE(QDir(root).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
        QVERIFY(QFile::exists(keep));

        DeleteFolderTree(QString()); // refused, not the current folder
        DeleteFolderTree(QStringLiteral("\\"));
        QVERIFY(QFile::exists(keep));
    }
};

QTEST_MAIN(TstFiles)
#include "tst_Files.moc"
