// Screenshots of a talk window (a staff member talking with a customer) and
// of a shared-file window with one file, against the local service and the
// FTP server. Run by scripts/screenshots:
//   talk_screenshots --service PATH/kirune-service --out DIR
#include "common/Screenshots.h"
#include "ImTestSupport.h"
#include "ShareService.h"

#include "core/FriendList.h"
#include "im/fileshare/FileShareForm.h"
#include "app/wiring/ImageUploadRegistration.h"

#include <QCommandLineParser>
#include <QPlainTextEdit>
#include <QScreen>

using namespace kirune;
using namespace imtest;

namespace {

using kirune::test::SaveScreenshot;

bool WaitFor(const std::function<bool()> &done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) QTest::qWait(50);
    return done();
}

int Run(const kirune::test::TScreenshotArgs &args)
{
    const QString out = args.Out;

    TShareService service;
    if (!service.start(args.Service)) {
        std::fprintf(stderr, "the local service or the FTP server did not start:\n%s\n", qPrintable(service.Error));
        return 1;
    }
    QTemporaryDir home;
    TPathInfo::SetBinPath(home.path());
    // The partner page comes from the service's web server.
    service.WriteClientSettings(TPathInfo::QZOptionFile());
    RegisterClientSubsystems();
    RegisterTransfers();
    // No modal box may hold the run: each is written out instead.
    SetMessageBoxHook([](const TMessageBoxRequest &r) {
        std::fprintf(stderr, "message box: %s\n", qPrintable(r.Text));
        return true;
    });

    int result = 0;
    {
        std::unique_ptr<TfrmMain> main = LoginMain(service.ChatPort, QStringLiteral("s001"));
        if (!main) {
            std::fprintf(stderr, "the demo login did not succeed\n");
            return 1;
        }
        TPartner c001;
        if (!c001.Login(service.ChatPort, QStringLiteral("c001"))) return 1;
        main->Client()->Friends().Update(QStringLiteral("c001"), [](TMeInfo &r) { r.IsOnline = true; });

        // A short conversation.
        auto *talk = static_cast<TfrmTalk *>(main->ShowTalkForm(QStringLiteral("c001"), true)->Form());
        talk->resize(620, 560);
        talk->MessageInput()->setPlainText(QStringLiteral("张先生您好，今天的铜期货课程资料已经放在共享文件里了。"));
        talk->SendMessage();
        WaitFor([&] { return c001.Talk != nullptr; }, 15000);
        TMessageItem reply;
        reply.ToUser = QStringLiteral("s001");
        reply.Content = QStringLiteral("收到，谢谢！晚上我再看一下。");
        reply.FontString = QStringLiteral(R"({"name":"宋体","size":12,"color":8388736,"bold":false,"italic":false,"underline":false})");
        c001.Client.SendIMMessage(reply);
        WaitFor([&] { return PaneCount(talk, QStringLiteral("谢谢")) > 0; }, 15000);
        talk->MessageInput()->setPlainText(QStringLiteral("好的，有问题随时找我。"));
        if (c001.Talk) c001.Talk->move(1100, 600); // the partner's window out of the picture
        talk->move(40, 40);
        talk->raise();
        QTest::qWaitForWindowExposed(talk);
        QTest::qWait(1500);
        if (!SaveScreenshot(talk, out + QStringLiteral("/talk.png"))) result = 1;

        // The staff member's own shared files with one upload.
        auto *files = static_cast<TfrmFileShare *>(main->ShowFileShareForm(QStringLiteral("s001"))->Form());
        WaitFor([&] { return !files->IsWaiting(); }, 20000);
        QTemporaryDir docs;
        const QString doc = docs.filePath(QStringLiteral("铜期货课程资料.pdf"));
        kirune_test::writeFile(doc, kirune_test::randomBytes(180 * 1024));
        files->AddUpFileTask(doc, QStringLiteral("8888"), QStringLiteral("本周课程讲义"));
        WaitFor([&] { return !files->IsUploading(); }, 60000);
        files->SelectRow(0);
        QTest::qWaitForWindowExposed(files);
        QTest::qWait(800);
        if (!SaveScreenshot(files, out + QStringLiteral("/fileshare.png"))) result = 1;
        talk->close();
        files->close();
        main.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    TDataManage::Instance()->Close();
    return result;
}

} // namespace

int main(int argc, char **argv)
{
    return kirune::test::ScreenshotMain(argc, argv, QString(), Run);
}
