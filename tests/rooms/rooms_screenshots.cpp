// Screenshots of the rooms against the local service: the room list, and a
// room window with members, messages, instructions and the notice, seen by
// the expert who owns the room and by a subscribed customer. Run by
// scripts/screenshots:
//   rooms_screenshots --service PATH/kirune-service --out DIR
#include "common/Screenshots.h"
#include "common/LocalService.h"
#include "RoomsFixture.h"

#include "im/history/store/DataManage.h"
#include "platform/web/HtmlPane.h"
#include "rooms/ui/Chat.h"
#include "rooms/ui/InstructionComposer.h"
#include "rooms/ui/RoomNoticeEditor.h"
#include "shell/ui/Shell.h"
#include "settings/LoginContext.h"
#include "settings/PathInfo.h"
#include "shell/ui/MessageBox.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTreeWidget>

using namespace kirune;
using namespace kirune::test;

namespace {

// Shows `w` alone on the display (the browser panes of a hidden or covered
// window are not painted) and takes its picture.
bool Save(QWidget *w, const QList<QWidget *> &others, const QString &file)
{
    // `others` may hold `w` itself, so it is skipped here and stays visible while the rest are
    // hidden.
    for (QWidget *o : others)
        if (o != w) o->hide();
    w->show();
    w->raise();
    w->activateWindow();
    // qWait keeps the event loop running for 2.5 s, so the browser panes can load and paint before
    // the picture; a blocking sleep would stop them.
    QTest::qWait(2500);
    return kirune::test::SaveScreenshot(w, file);
}

// Sets up the service, a temporary home and the message store before the logins, then plays one
// scene and takes three pictures. Returns 0 when each picture was saved, and 1 when a picture or
// an earlier step failed.
int Run(const kirune::test::TScreenshotArgs &args)
{
    const QString out = args.Out;

    // Declared before the users so that it is destroyed after them: their destructors call
    // DisConnect while the service object still exists.
    TLocalService service;
    if (!service.start(args.Service)) {
        std::fprintf(stderr, "the local service did not start:\n%s\n", service.output().constData());
        return 1;
    }
    QTemporaryDir home;
    // The temporary folder stands in as the program folder; it is set before the settings file
    // path is asked for below.
    TPathInfo::SetBinPath(home.path());
    const QString data = QCoreApplication::applicationDirPath() + QStringLiteral("/../bin/");
    for (const QString &sub : {QStringLiteral("images"), QStringLiteral("Data")}) {
        QDir from(data + sub);
        QDir().mkpath(home.filePath(sub));
        for (const QString &f : from.entryList(QDir::Files)) QFile::copy(from.filePath(f), home.filePath(sub + QLatin1Char('/') + f));
    }
    // The expert pane loads the expert's page from the service's web server.
    service.WriteClientSettings(TPathInfo::QZOptionFile());
    // Registered by address as the shared instance, so it has to outlive the three users declared
    // after it.
    TDataManage store;
    TDataManage::SetInstance(&store);
    // Answers each message box request with true, so that no box waits for a click in an
    // unattended run.
    SetMessageBoxHook([](const TMessageBoxRequest &) { return true; });
    LoginContext().CurModules = QStringLiteral("0,80");

    auto e = LoginRoomUser(service.port(), QStringLiteral("e001"));
    auto c = LoginRoomUser(service.port(), QStringLiteral("c001"));
    auto s = LoginRoomUser(service.port(), QStringLiteral("s001"));
    if (!e || !c || !s) {
        std::fprintf(stderr, "the demo logins did not succeed\n");
        return 1;
    }
    // `&=` still evaluates Save after an earlier failure, so one bad picture does not cost the
    // later ones.
    bool ok = true;
    const QList<QWidget *> all{e->List, c->List, s->List};
    c->List->resize(1500, 900);
    c->List->RoomListView()->setCurrentItem(c->List->FindRoomItem(2));
    ok &= Save(c->List, all, out + QStringLiteral("/rooms_list.png"));

    if (!EnterAndWait(*e, 2) || !EnterAndWait(*c, 2) || !EnterAndWait(*s, 2)) {
        std::fprintf(stderr, "entering the room did not succeed\n");
        return 1;
    }
    TfrmChat *expert = e->Room(2);
    // s001 is logged in to send this notice; no picture is taken of its window.
    s->Room(2)->NoticeEditor()->SetText(QStringLiteral("今晚20:00 铜铝走势直播，欢迎准时参加！"));
    s->Room(2)->NoticeEditor()->Send();
    const QStringList lines{QStringLiteral("各位好，今天重点关注沪铜的支撑位。"),
                            QStringLiteral("3450附近有较强支撑，轻仓试多，严格止损。"),
                            QStringLiteral("铝的走势相对偏弱，暂时观望。")};
    for (const QString &l : lines) {
        expert->MessageInput()->setPlainText(l);
        expert->BtnSendClick();
    }
    c->Room(2)->MessageInput()->setPlainText(QStringLiteral("老师，沪铜1701合约现在可以进吗？"));
    c->Room(2)->BtnSendClick();
    // The direction words fit the prices: entry 3500 with the stop below at 3450 is 多头, and the
    // next one, entry 3050 with the stop above at 3100, is 空头.
    expert->Composer()->SetText(QStringLiteral("沪铜,合约:1701,仓位:30%,进场点:3500,止损点:3450,多头,开仓"));
    expert->Composer()->Send();
    expert->Composer()->SetText(QStringLiteral("沪铝,合约:1702,仓位:20%,进场点:3050,止损点:3100,空头,开仓"));
    expert->Composer()->Send();
    // Waits for the instruction that was sent last to reach the customer's pane. After 15 s the
    // pictures are taken whatever has arrived.
    WaitFor([&] { return c->Room(2)->Pane(IT_ZhiLin)->text().contains(QStringLiteral("沪铝")); }, 15000);

    c->List->resize(1500, 900);
    ok &= Save(c->List, all, out + QStringLiteral("/room_window.png"));
    e->List->resize(1500, 900);
    ok &= Save(e->List, all, out + QStringLiteral("/room_window_expert.png"));
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    return kirune::test::ScreenshotMain(argc, argv, QString(), Run);
}
