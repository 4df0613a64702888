// Shared files and picture messages on real windows, against the local
// service, its web server and a real FTP server (the restricted account of
// the service's clients): the owner's and another user's windows, upload,
// download with a wrong and a right password (byte for byte), edit, delete,
// search, an upload with the FTP server stopped, and a picture sent in a talk.
#include "ImTestSupport.h"
#include "ShareService.h"

#include "core/FriendList.h"
#include "im/fileshare/FileShareDispatcher.h"
#include "im/fileshare/FileShareForm.h"
#include "im/talk/TalkPictures.h"
#include "platform/icons/Icons.h"
#include "platform/transfer/FtpClient.h"
#include "platform/transfer/Md5.h"
#include "app/wiring/ImageUploadRegistration.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QTreeWidget>

using namespace kirune;
using namespace imtest;

class TestFileShareGui : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void ownAndOthersCommands_data();
    void ownAndOthersCommands();
    void listIsAskedAtOnceWhileTheWindowShowsItWaits();
    void uploadDownloadEditSearchDelete();
    void pictureMessageReachesTheFtpServer();
    void ftpAccountWritesPicturesAndSharedFilesOnly();
    void waitingEndsAfterTheTimeOut();
    void uploadWithTheFtpServerStopped();

private:
    TfrmMain *MainAs(const QString &account);
    TfrmFileShare *OpenFiles(const QString &owner);
    QString LocalFile(const QString &name, qint64 size);

    TShareService service;
    QTemporaryDir home;
    QTemporaryDir files;
    std::unique_ptr<TfrmMain> main;
    QString mainAccount;
    QStringList boxes;
    bool boxAnswer = true;
    QString typedPassword;
    QString saveTarget;
};

void TestFileShareGui::initTestCase()
{
    if (!service.start(QStringLiteral(KIRUNE_SERVICE_PROGRAM))) {
        if (kirune_test::underCi() || !service.Error.contains(QLatin1String("FTP")))
            QFAIL(qPrintable(QStringLiteral("the servers did not start: ") + service.Error));
        QSKIP(qPrintable(service.Error));
    }
    TPathInfo::SetBinPath(home.path());
    RegisterClientSubsystems();
    RegisterTransfers();
    TfrmFileShare::AskPasswordHook = [this](QString &pwd, QWidget *) {
        pwd = typedPassword;
        return true;
    };
    TfrmFileShare::SaveFileNameHook = [this](QWidget *, const QString &) { return saveTarget; };
    SetMessageBoxHook([this](const TMessageBoxRequest &r) {
        boxes << r.Text;
        return boxAnswer;
    });
}

void TestFileShareGui::cleanupTestCase()
{
    main.reset();
    for (QWidget *w : QApplication::topLevelWidgets()) w->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (TDataManage::Instance()) TDataManage::Instance()->Close();
    SetMessageBoxHook({});
}

void TestFileShareGui::init()
{
    boxes.clear();
    boxAnswer = true;
}

TfrmMain *TestFileShareGui::MainAs(const QString &account)
{
    if (main && mainAccount == account) return main.get();
    main.reset();
    main = LoginMain(service.ChatPort, account);
    mainAccount = main ? account : QString();
    return main.get();
}

TfrmFileShare *TestFileShareGui::OpenFiles(const QString &owner)
{
    IFileShareForm *f = main->ShowFileShareForm(owner);
    auto *w = f ? static_cast<TfrmFileShare *>(f->Form()) : nullptr;
    QElapsedTimer t;
    t.start();
    while (w && w->IsWaiting() && t.elapsed() < 20000) QTest::qWait(20);
    return w;
}

QString TestFileShareGui::LocalFile(const QString &name, qint64 size)
{
    const QString path = files.filePath(name);
    kirune_test::writeFile(path, kirune_test::randomBytes(size));
    return path;
}

void TestFileShareGui::ownAndOthersCommands_data()
{
    QTest::addColumn<QString>("account");
    QTest::addColumn<QString>("owner");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<bool>("manage");
    QTest::newRow("own files") << "c001" << "c001" << "我的共享文件" << true;
    QTest::newRow("customer, another's files") << "c001" << "s001" << "客服小周[s001] 的共享文件" << false;
    QTest::newRow("staff, another's files") << "s001" << "c001" << "张先生[c001] 的共享文件" << true;
}

void TestFileShareGui::ownAndOthersCommands()
{
    QFETCH(QString, account);
    QFETCH(QString, owner);
    QFETCH(bool, manage);
    QVERIFY(MainAs(account));
    TfrmFileShare *w = OpenFiles(owner);
    QVERIFY(w);
    QTEST(w->windowTitle(), "caption");
    QCOMPARE(w->BtnUp->isVisible(), manage);
    QCOMPARE(w->BtnEdit->isVisible(), manage);
    QCOMPARE(w->BtnDelete->isVisible(), manage);
    QCOMPARE(w->MiDelete->isVisible(), manage);
    QVERIFY(w->BtnDown->isVisible());
    // Nothing selected: the row commands are off.
    QVERIFY(!w->BtnDown->isEnabled());
    QCOMPARE(main->ShowFileShareForm(owner.toUpper())->Form(), w); // one window per user
    w->close();
    QTRY_VERIFY(!main->FindFileShareForm(owner));
}

void TestFileShareGui::listIsAskedAtOnceWhileTheWindowShowsItWaits()
{
    QVERIFY(MainAs(QStringLiteral("c001")));
    TFileShareDispatcher *d = TFileShareDispatcher::For(main->Client());
    const int before = d->PendingLists();
    auto *w = static_cast<TfrmFileShare *>(main->ShowFileShareForm(QStringLiteral("c001"))->Form());
    QVERIFY(w);
    // Opening asks for the list there and then (no row of timer ticks
    // first) and the window says it waits: wait panel, busy pointer, the
    // commands that need the list off.
    QCOMPARE(d->PendingLists(), before + 1);
    QVERIFY(w->IsWaiting());
    QVERIFY(w->PlWait->isVisible() || !w->isVisible());
    QCOMPARE(w->cursor().shape(), Qt::BusyCursor);
    QVERIFY(!w->BtnRefeash->isEnabled() && !w->EdtKeyWord->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(!w->IsWaiting(), 20000);
    QCOMPARE(d->PendingLists(), before);
    QCOMPARE(w->cursor().shape(), Qt::ArrowCursor);
    QVERIFY(w->BtnRefeash->isEnabled());
    // "刷新" asks the same way, and the answer comes back to this window.
    QTest::mouseClick(w->BtnRefeash, Qt::LeftButton);
    QCOMPARE(d->PendingLists(), before + 1);
    QVERIFY(w->IsWaiting());
    QTRY_VERIFY_WITH_TIMEOUT(!w->IsWaiting(), 20000);
    QCOMPARE(d->PendingLists(), before);
    QVERIFY(boxes.isEmpty());
    w->close();
    QTRY_VERIFY(!main->FindFileShareForm(QStringLiteral("c001")));
}

void TestFileShareGui::uploadDownloadEditSearchDelete()
{
    QVERIFY(MainAs(QStringLiteral("c001")));
    TfrmFileShare *w = OpenFiles(QStringLiteral("c001"));
    QVERIFY(w);
    const QString local = LocalFile(QStringLiteral("周报-report.txt"), 300 * 1024 + 7);
    const QString md5 = FileMd5(local);

    // Upload: registered, stored under its digest, listed without its folder.
    QVERIFY(w->AddUpFileTask(local, QStringLiteral("pw1"), QStringLiteral("本周")));
    QVERIFY(!w->BtnUp->isEnabled());
    QVERIFY(!w->AddUpFileTask(local, QString(), QString())); // one upload at a time
    QCOMPARE(boxes.size(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(w->StateText(), QStringLiteral("上传文件完成！"), 60000);
    QVERIFY(!w->IsWaiting());
    QVERIFY(w->BtnUp->isEnabled());
    const QString stored = service.FtpRoot() + QStringLiteral("/ShareFiles/c001/") + md5 + QStringLiteral(".txt");
    QCOMPARE(kirune_test::readFile(stored), kirune_test::readFile(local));
    QCOMPARE(w->Rows().size(), 1);
    const TFileItem row = w->Rows().first();
    QCOMPARE(row.FileName, QStringLiteral("周报-report.txt"));
    QCOMPARE(w->ListViewFile->topLevelItem(0)->text(2), QStringLiteral("是"));
    QCOMPARE(w->ListViewFile->topLevelItem(0)->text(1), QString::number(300 * 1024 + 7));
    // The row's picture is the file's kind as the desktop shows it (theme by
    // MIME type, else the shipped text picture).
    QCOMPARE(w->ListViewFile->topLevelItem(0)->icon(0).pixmap(16, 16).toImage(),
             FileTypeIcon(row.FileName, 7).pixmap(16, 16).toImage());

    // The service's list says the same (the owner sees the password).
    w->Refresh();
    QTRY_VERIFY_WITH_TIMEOUT(!w->IsWaiting() && w->Rows().size() == 1, 20000);
    QCOMPARE(w->Rows().first().Pwd, QStringLiteral("pw1"));
    QVERIFY(w->SelectRow(0));
    QVERIFY(w->BtnDown->isEnabled() && w->BtnEdit->isEnabled());

    // Another user sees that there is a password, but not the password.
    TPartner c002;
    QVERIFY(c002.Login(service.ChatPort, QStringLiteral("c002")));
    auto *other = new TfrmFileShare(&c002.Client);
    other->SetToUserID(QStringLiteral("c001"));
    QTRY_VERIFY_WITH_TIMEOUT(!other->IsWaiting() && other->Rows().size() == 1, 20000);
    QVERIFY(other->Rows().first().Pwd.isEmpty());
    QVERIFY(!other->BtnUp->isVisible());
    QCOMPARE(other->ListViewFile->topLevelItem(0)->text(2), QStringLiteral("是"));
    other->SelectRow(0);
    // Wrong password: the service refuses it (403) and nothing is written.
    saveTarget = files.filePath(QStringLiteral("wrong.txt"));
    typedPassword = QStringLiteral("nope");
    boxes.clear();
    other->DownloadSelected();
    QTRY_COMPARE_WITH_TIMEOUT(boxes, QStringList{QStringLiteral("密码不正确，您无权下载该文件！")}, 20000);
    QVERIFY(!QFile::exists(saveTarget));
    // Right password: the file arrives byte for byte.
    saveTarget = files.filePath(QStringLiteral("right.txt"));
    typedPassword = QStringLiteral("pw1");
    other->DownloadSelected();
    QTRY_COMPARE_WITH_TIMEOUT(other->StateText(), QStringLiteral("下载完成！"), 30000);
    QCOMPARE(kirune_test::readFile(saveTarget), kirune_test::readFile(local));
    // Closing the window right after asking for a download: the window goes,
    // the download completes and the file appears whole.
    saveTarget = files.filePath(QStringLiteral("closed.txt"));
    other->DownloadSelected();
    delete other;
    QTRY_COMPARE_WITH_TIMEOUT(kirune_test::readFile(saveTarget), kirune_test::readFile(local), 30000);

    // The owner knows the password: a wrong one is refused at once.
    boxes.clear();
    typedPassword = QStringLiteral("x");
    w->DownloadSelected();
    QCOMPARE(boxes, QStringList{QStringLiteral("密码不正确，您无权下载该文件！")});

    // Edit: the row follows the service's answer; a refused edit keeps it.
    w->SendEdit(row.ID, QStringLiteral("NEW-name.txt"), QString(), QStringLiteral("改过"));
    QTRY_VERIFY_WITH_TIMEOUT(!w->IsWaiting(), 20000);
    QCOMPARE(w->ListViewFile->topLevelItem(0)->text(0), QStringLiteral("NEW-name.txt"));
    QCOMPARE(w->ListViewFile->topLevelItem(0)->text(2), QStringLiteral("否"));
    QCOMPARE(w->ListViewFile->topLevelItem(0)->text(4), QStringLiteral("改过"));
    boxes.clear();
    w->SendEdit(row.ID, QStringLiteral("   "), QStringLiteral("p"), QString());
    QTRY_VERIFY_WITH_TIMEOUT(!w->IsWaiting(), 20000);
    QCOMPARE(boxes, QStringList{QStringLiteral("修改文件信息失败！")});
    QCOMPARE(w->ListViewFile->topLevelItem(0)->text(0), QStringLiteral("NEW-name.txt"));

    // A file without a password downloads without a question.
    typedPassword = QStringLiteral("must not be asked");
    TfrmFileShare::AskPasswordHook = [](QString &, QWidget *) {
        qWarning("asked for a password");
        return false;
    };
    saveTarget = files.filePath(QStringLiteral("free.txt"));
    w->SelectRow(0);
    w->DownloadSelected();
    QTRY_COMPARE_WITH_TIMEOUT(w->StateText(), QStringLiteral("下载完成！"), 30000);
    QCOMPARE(kirune_test::readFile(saveTarget), kirune_test::readFile(local));
    TfrmFileShare::AskPasswordHook = [this](QString &pwd, QWidget *) {
        pwd = typedPassword;
        return true;
    };

    // Search runs on the current rows (the edited name), ignoring case.
    w->EdtKeyWord->setText(QStringLiteral("new-NAME"));
    w->Search();
    QCOMPARE(w->Rows().size(), 1);
    w->EdtKeyWord->setText(QStringLiteral("周报"));
    w->Search();
    QCOMPARE(w->Rows().size(), 0);
    w->EdtKeyWord->setText(QStringLiteral("txt"));
    w->Search();
    QCOMPARE(w->Rows().size(), 1);

    // Delete: Cancel leaves the window idle and asks nothing of the service.
    w->SelectRow(0);
    boxAnswer = false;
    boxes.clear();
    w->DeleteSelected();
    QCOMPARE(boxes, QStringList{QStringLiteral("确定要删除共享文件[NEW-name.txt]吗！")});
    QVERIFY(!w->IsWaiting());
    QCOMPARE(w->Rows().size(), 1);
    boxAnswer = true;
    w->DeleteSelected();
    QTRY_VERIFY_WITH_TIMEOUT(!w->IsWaiting() && w->Rows().isEmpty(), 20000);
    QTRY_VERIFY(!QFile::exists(stored));
    w->close();
}

void TestFileShareGui::pictureMessageReachesTheFtpServer()
{
    QVERIFY(MainAs(QStringLiteral("s001")));
    TPartner c001;
    QVERIFY(c001.Login(service.ChatPort, QStringLiteral("c001")));
    main->Client()->Friends().Update(QStringLiteral("c001"), [](TMeInfo &r) { r.IsOnline = true; });
    ITalkForm *f = main->ShowTalkForm(QStringLiteral("c001"), true);
    QVERIFY(f);
    auto *talk = static_cast<TfrmTalk *>(f->Form());
    QImage img(40, 30, QImage::Format_RGB32);
    img.fill(Qt::darkCyan);
    const QString picture = files.filePath(QStringLiteral("chart.PNG"));
    QVERIFY(img.save(picture, "PNG"));
    const QString md5 = FileMd5(picture);
    QSignalSpy inserted(talk->Pictures(), &TTalkPictures::pictureInserted);
    talk->Pictures()->AddPictureFile(picture);
    QVERIFY(inserted.wait(10000));
    QVERIFY(talk->MessageInput()->toPlainText().contains(MakeImgTag(md5)));
    talk->MessageInput()->insertPlainText(QStringLiteral("看图"));
    QTest::keyClick(talk->MessageInput(), Qt::Key_Return, Qt::ControlModifier);
    QCOMPARE(talk->Pictures()->Count(), 0);

    // Stored byte for byte under its digest with the extension as written.
    const QString stored = service.FtpRoot() + QStringLiteral("/images/") + md5 + QStringLiteral(".PNG");
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(stored), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(kirune_test::readFile(stored), kirune_test::readFile(picture), 10000);
    // The partner sees the message with the picture waiting, then the picture.
    QTRY_VERIFY_WITH_TIMEOUT(c001.Talk && c001.Talk->MessagePane()->text().contains(QStringLiteral("id=\"") + md5), 20000);
    // The element's "src" once the upload was announced.
    QString src;
    bool asked = false;
    const QString script = QStringLiteral("(function(){var e=document.getElementById('%1');return e?e.src:'';})()").arg(md5);
    QElapsedTimer t;
    t.start();
    while (!src.endsWith(md5 + QStringLiteral(".PNG")) && t.elapsed() < 30000) {
        if (!asked) {
            asked = true;
            c001.Talk->MessagePane()->runScript(script, [&](const QVariant &v) {
                src = v.toString();
                asked = false;
            });
        }
        QTest::qWait(50);
    }
    QVERIFY2(src.endsWith(md5 + QStringLiteral(".PNG")), qPrintable(src));
    QVERIFY(src.startsWith(c001.Client.ImageWebRoot()));
    talk->close();
}

void TestFileShareGui::ftpAccountWritesPicturesAndSharedFilesOnly()
{
    TFtpAccount account;
    account.Host = service.Ftp.Host;
    account.Port = service.Ftp.Port;
    account.User = service.Ftp.User;
    account.Password = service.Ftp.Password;
    const QString local = LocalFile(QStringLiteral("page.html"), 100);
    TFtpStoreOptions plain;
    plain.AtomicRename = false;
    // Pictures may be written (under the MD5 name of their content); expert
    // pages and head pictures may not.
    const QString stored = FileMd5(local) + QStringLiteral(".html");
    QVERIFY(!FtpStoreFile(account, QStringLiteral("/images/"), QStringLiteral("p.html"), local).Ok);
    QVERIFY(FtpStoreFile(account, QStringLiteral("/images/"), stored, local).Ok);
    for (const QString &folder : {QStringLiteral("/expert/"), QStringLiteral("/head/"), QStringLiteral("/")}) {
        QVERIFY2(!FtpStoreFile(account, folder, QStringLiteral("x.html"), local).Ok, qPrintable(folder));
        QVERIFY2(!FtpStoreFile(account, folder, QStringLiteral("y.html"), local, plain).Ok, qPrintable(folder));
        QVERIFY(!QFile::exists(service.FtpRoot() + folder + QStringLiteral("x.html")));
    }
    // A stored file is never deleted.
    bool existed = false;
    // (The account does not even learn that it exists: its SIZE is refused.)
    FtpDeleteFile(account, QStringLiteral("/images/"), stored, &existed);
    QVERIFY(!existed);
    QVERIFY(QFile::exists(service.FtpRoot() + QStringLiteral("/images/") + stored));
}

void TestFileShareGui::waitingEndsAfterTheTimeOut()
{
    // A client whose requests are never answered (no connection).
    TQmvAppClient silent;
    silent.SetFileListDelay(0);
    silent.MeInfo()->UserId = QStringLiteral("c001");
    silent.MeInfo()->UserType = 1;
    const int ticks = TfrmFileShare::WaitTicks;
    TfrmFileShare::WaitTicks = 1;
    auto *w = new TfrmFileShare(&silent);
    w->SetToUserID(QStringLiteral("c001"));
    QVERIFY(w->IsWaiting());
    QVERIFY(!w->BtnRefeash->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(boxes, QStringList{QStringLiteral("请求服务器超时！")}, 20000);
    QVERIFY(!w->IsWaiting());
    QVERIFY(w->BtnRefeash->isEnabled() && w->BtnUp->isEnabled());
    // An upload whose registration is never answered gives "上传" back too.
    boxes.clear();
    QVERIFY(w->AddUpFileTask(LocalFile(QStringLiteral("never.txt"), 10), QString(), QString()));
    QVERIFY(!w->BtnUp->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(boxes, QStringList{QStringLiteral("请求服务器超时！")}, 20000);
    QVERIFY(!w->IsUploading());
    QVERIFY(w->BtnUp->isEnabled());
    TfrmFileShare::WaitTicks = ticks;
    delete w;
}

void TestFileShareGui::uploadWithTheFtpServerStopped()
{
    QVERIFY(MainAs(QStringLiteral("c001")));
    TfrmFileShare *w = OpenFiles(QStringLiteral("c001"));
    QVERIFY(w);
    const int before = w->Rows().size();
    service.Ftp.stop();
    const QString local = LocalFile(QStringLiteral("lost.zip"), 2048);
    QVERIFY(w->AddUpFileTask(local, QString(), QString()));
    QTRY_COMPARE_WITH_TIMEOUT(w->StateText(), QStringLiteral("上传文件出错咯！"), 120000);
    QVERIFY(!w->IsWaiting());
    QVERIFY(!w->IsUploading());
    QVERIFY(w->BtnUp->isEnabled());
    QCOMPARE(w->Rows().size(), before);
    // The registration that never completed is not listed.
    w->Refresh();
    QTRY_VERIFY_WITH_TIMEOUT(!w->IsWaiting(), 20000);
    QCOMPARE(w->Rows().size(), before);
    w->close();
}

int main(int argc, char **argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    TestFileShareGui t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_fileshare_gui.moc"
