// The file dialogs of the client list the files they ask for: each is opened
// the way its window opens it, pointed at a folder holding pictures, a text
// file and a sub-folder, and what its list shows is compared with what the
// window asks for. A filter the toolkit reads as one odd pattern shows the
// folders alone.
#include "common/BoFixture.h"

#include "backoffice/ui/BoUi.h"
#include "backoffice/ui/ExpertWindow.h"
#include "settings/LoginContext.h"
#include "settings/PathInfo.h"
#include "shell/ui/MessageBox.h"
#include "widgets/PictureTools.h"
#include "widgets/Pictures.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFileDialog>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

using namespace kirune;
using namespace kirune::test;

class TestFileDialogs : public QObject {
    Q_OBJECT

    TBoFixture F;
    QTemporaryDir m_home;
    QTemporaryDir m_files;
    QStringList m_messages;

    // Opens a file dialog with `open`, points it at the test folder and
    // waits (with a generous bound) until its list shows the sub-folder and
    // `wanted`; returns the names listed then, sorted.
    QStringList listed(const std::function<void()> &open, const QStringList &wanted)
    {
        QStringList shown;
        bool found = false;
        QTimer poll;
        poll.setInterval(20);
        connect(&poll, &QTimer::timeout, this, [&] {
            auto *dlg = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            if (!dlg) return;
            poll.stop();
            found = true;
            dlg->setDirectory(m_files.path());
            auto *view = dlg->findChild<QAbstractItemView *>(QStringLiteral("listView"));
            const auto names = [view] {
                QStringList out;
                if (!view) return out;
                const QModelIndex root = view->rootIndex();
                for (int i = 0; i < view->model()->rowCount(root); ++i)
                    out << view->model()->index(i, 0, root).data().toString();
                out.sort();
                return out;
            };
            // The list fills in as the folder is read: wait for what must show
            // (a dialog that hides it never gets there).
            QElapsedTimer t;
            t.start();
            while (t.elapsed() < 10000) {
                shown = names();
                bool all = shown.contains(QStringLiteral("sub"));
                for (const QString &w : wanted) all = all && shown.contains(w);
                if (all) break;
                QTest::qWait(20);
            }
            dlg->reject();
        });
        poll.start();
        open();
        poll.stop();
        if (!found) return {QStringLiteral("(no file dialog)")};
        return shown;
    }

private slots:
    void initTestCase()
    {
        QString err;
        QVERIFY2(F.Start(QString(), &err), qPrintable(err));
        TPathInfo::SetBinPath(m_home.path());
        TdmMain::Instance().SetSettings(F.Settings());
        SetMessageBoxHook([this](const TMessageBoxRequest &m) {
            m_messages << m.Text;
            return false;
        });
        for (const char *name : {"a.jpg", "b.png", "c.gif", "d.bmp", "e.txt"}) {
            QFile f(m_files.filePath(QString::fromLatin1(name)));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("x");
        }
        QVERIFY(QDir(m_files.path()).mkdir(QStringLiteral("sub")));
    }
    void cleanupTestCase()
    {
        SetMessageBoxHook({});
        TdmMain::Instance().Close();
        F.Stop();
    }

    // "更新专家照片" of the expert form offers every picture type it uploads.
    void expertPhotoListsPictures()
    {
        LoginContext().FillFromUser(QStringLiteral("a001"), QStringLiteral("a001"), 99, QString(), QString(),
                                    QStringLiteral("0,1,9,20,21,23,91"), false);
        QVERIFY(EnsureDbConnected(nullptr));
        TfrmExpertInfo form(1);
        form.show();
        auto *photo = form.findChild<QPushButton *>(QStringLiteral("btnPhoto"));
        QVERIFY(photo && photo->isVisible());
        m_messages.clear();
        const QStringList wanted{QStringLiteral("a.jpg"), QStringLiteral("b.png"), QStringLiteral("c.gif"),
                                 QStringLiteral("d.bmp")};
        const QStringList shown = listed([&] { photo->click(); }, wanted);
        QVERIFY2(m_messages.isEmpty(), qPrintable(m_messages.join(QLatin1Char('\n'))));
        QCOMPARE(shown, wanted + QStringList{QStringLiteral("sub")});
    }

    // The pictures a message takes: every common type in a talk, JPEG in a room.
    void messagePicturesListPictures_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QStringList>("wanted");
        QTest::newRow("talk window") << TPictureTools::TalkPictureFilter()
                                     << QStringList{"a.jpg", "b.png", "c.gif", "d.bmp"};
        QTest::newRow("room window") << TPictureTools::RoomPictureFilter() << QStringList{"a.jpg"};
    }
    void messagePicturesListPictures()
    {
        QFETCH(QString, filter);
        QFETCH(QStringList, wanted);
        QWidget window;
        auto *input = new QPlainTextEdit(&window);
        TImageList images;
        TPictureTools tools(input, &images, &window);
        tools.SetPictureFilter(filter);
        window.show();
        const QStringList shown = listed([&] { tools.ChoosePicture(); }, wanted);
        QCOMPARE(shown, wanted + QStringList{QStringLiteral("sub")});
    }
};

int main(int argc, char **argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    TestFileDialogs t;
    return QTest::qExec(&t, argc, argv);
}
#include "tst_file_dialogs.moc"
