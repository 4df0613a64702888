// Screenshots of the phone-message compose window, a signed-on information
// page (the points programme) and the trade helper filled by an instruction,
// against the local service. Run by scripts/screenshots:
//   info_screenshots --service PATH/kirune-service --out DIR [--user s001]
#include "common/Screenshots.h"
#include "common/InfoService.h"

#include "core/Enums.h"
#include "core/QmvAppClient.h"
#include "core/Records.h"
#include "info/RegisterInfo.h"
#include "info/trade/TradeForm.h"
#include "info/web/WebPageForm.h"
#include "shell/ui/MainForm.h"
#include "shell/ui/MessageBox.h"
#include "shell/ui/SecretStore.h"
#include "shell/ui/ShellHint.h"
#include "sms/PhoneMesForms.h"
#include "sms/RegisterSms.h"

#include <QAction>
#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTabWidget>
#include <QWebEnginePage>

using namespace kirune;

namespace {

using kirune::test::SaveScreenshot;

// Waits until the page has loaded something that contains `text`.
bool WaitForText(TfrmWebPage *p, const QString &text, int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        bool done = false, found = false;
        p->Page->toHtml([&](const QString &h) {
            found = h.contains(text);
            done = true;
        });
        while (!done && t.elapsed() < ms) QTest::qWait(20);
        if (found) return true;
        QTest::qWait(200);
    }
    return false;
}

int Run(const kirune::test::TScreenshotArgs &args)
{
    const QString out = args.Out;

    TInfoService service;
    if (!service.start(args.Service)) {
        std::fprintf(stderr, "the local service did not start\n");
        return 1;
    }
    QTemporaryDir home;
    service.prepareClientHome(home.path());
    SetSecretStore(std::make_unique<TMemorySecretStore>(true));
    // Waiting boxes and hints are answered at once.
    SetMessageBoxHook([](const TMessageBoxRequest &) { return true; });
    SetShellHintObserver([](const QString &, const QString &) {});
    RegisterSms();
    RegisterInfo();

    TfrmMain main;
    if (!service.loginMain(main, args.User)) {
        std::fprintf(stderr, "the demo login did not succeed\n");
        return 1;
    }
    main.showMaximized();
    (void)QTest::qWaitForWindowExposed(&main);
    bool ok = true;

    // A signed-on page: the points programme.
    main.Command(u"btn1")->trigger();
    TfrmWebPage *points = main.findChild<QTabWidget *>(QStringLiteral("MainPageControl"))->currentWidget()->findChild<TfrmWebPage *>();
    if (points && WaitForText(points, main.Client()->MeInfo()->NickName, 30000)) {
        QTest::qWait(500);
        ok &= SaveScreenshot(&main, out + QStringLiteral("/info_signon_page.png"));
    } else {
        std::fprintf(stderr, "the points page did not load\n");
        ok = false;
    }

    // The phone-message compose window with two recipients and a draft.
    TQmvAppClient *client = main.Client();
    QList<const TMeInfo *> customers;
    const TFriendList &friends = client->Friends();
    for (int i = 0; i < friends.Count(); ++i)
        if (friends.At(i).UserType == USER_Customer) customers << &friends.At(i);
    TfrmSendPhoneMes *compose = SendPhoneMesToGroup(customers);
    compose->mmContent->setPlainText(QStringLiteral("今晚八点专家课堂开讲：铜价走势分析，欢迎准时参加。"));
    compose->move(40, 40);
    (void)QTest::qWaitForWindowExposed(compose);
    QTest::qWait(300);
    ok &= SaveScreenshot(compose, out + QStringLiteral("/sms_compose.png"));
    compose->close();

    // The trade helper filled by an instruction of a room.
    TfrmTrade *trade = ShowTradeForInstruction(
        QStringLiteral("交易品种代码=CU,交易品种=沪铜,交易单位=5吨/手,合约=1605,进场点=62010,止损点=61910,止盈点=62300"),
        QStringLiteral("期货VIP课堂"));
    (void)QTest::qWaitForWindowExposed(trade);
    QTest::qWait(300);
    ok &= SaveScreenshot(trade, out + QStringLiteral("/info_trade_helper.png"));
    trade->close();
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    return kirune::test::ScreenshotMain(argc, argv, QStringLiteral("s001"), Run);
}
