// The client's footprint: proportional memory (PSS) of the client process and
// of every browser-engine process it started, after each step of a customer's
// session, and the times a customer waits for.
//
//   xvfb-run -a -s "-screen 0 1600x1000x24" build/bin/bench_footprint
//        [--runs 5] [--user c001] [--room 1] [--talks 10] [--messages 20]
//        [--settle-ms 3000] [--service PATH] [--processes] [--grab DIR]
//
// The bench starts the local service (demo data, free loopback ports), writes
// a few messages into the room as its expert (they are replayed to whoever
// enters), and then starts the client N times as a child process of its own
// (`--run`): the same start-up as build/bin/kirune (the same parts registered,
// the renderer cap, the translations), with the remembered password kept in
// memory instead of the system's secret store and message boxes answered.
// Each run:
//   1. login window shown                  -> memory
//   2. login pressed -> main window with the room list filled -> memory
//   3. double-click on the room -> room window with its members and the
//      replayed messages drawn             -> memory
//   4. N talk windows opened               -> memory
//   5. the talk windows and the room closed -> memory (what is given back)
// Memory is sampled after each step has settled (--settle-ms): PSS from
// /proc/PID/smaps_rollup of the client and of every QtWebEngineProcess under
// it. Times: process start to login window exposed, login pressed to main
// window with the room list, double-click to room window drawn. The table
// shows the median of the runs (times also min-max) and the load average.
// --grab DIR saves pictures of the main window and the room window of each
// run there (footprint_main.png, footprint_room.png), to see that the panes
// are drawn.
#include "common/LocalService.h"
#include "app/subsystems/Subsystems.h"

#include "backoffice/ui/BackOffice.h"
#include "core/QmvAppClient.h"
#include "core/FriendList.h"
#include "core/Records.h"
#include "im/history/store/DataManage.h"
#include "im/history/viewer/ViewHistory.h"
#include "im/talk/RegisterIm.h"
#include "im/talk/TalkForm.h"
#include "info/RegisterInfo.h"
#include "platform/base/ToolkitLanguage.h"
#include "app/wiring/ImageUploadRegistration.h"
#include "platform/web/HtmlPane.h"
#include "render/PaneWriter.h"
#include "rooms/ui/Chat.h"
#include "rooms/ui/ChatMain.h"
#include "rooms/ui/RegisterRooms.h"
#include "rooms/ui/RoomUserModel.h"
#include "settings/LoginContext.h"
#include "settings/PathInfo.h"
#include "settings/Settings.h"
#include "shell/notices/AboutDialog.h"
#include "shell/notices/RegDialog.h"
#include "shell/ui/LoginForm.h"
#include "shell/ui/MainForm.h"
#include "shell/ui/MessageBox.h"
#include "shell/ui/SecretStore.h"
#include "shell/ui/ShellRegistry.h"
#include "sms/RegisterSms.h"
#include "common/ProcMemory.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

using namespace kirune;
using kirune::bench::descendants;
using kirune::bench::procValueKiB;

namespace {

// ------------------------------------------------------------------ memory

qint64 privateKiB(const QString &smapsRollup)
{
    // A file that cannot be read, or a key that is missing, counts as 0, so this sum never fails.
    return procValueKiB(smapsRollup, "Private_Clean:") + procValueKiB(smapsRollup, "Private_Dirty:");
}

// One memory reading of one step. The child run fills it in sampleMemory and sends it as JSON in
// its RESULT line, and the driver turns it back with fromJson. The zero defaults mean that a
// figure nobody filled in reads as 0 MB.
struct TSample {
    double ClientPss = 0, EnginePss = 0, Rss = 0; // MB
    // Memory no other process shares (private clean and dirty pages), client
    // and engine processes summed: unlike PSS it does not move when other
    // programs on the machine map the same libraries.
    double Private = 0; // MB
    int Processes = 0;                           // the client and its browser-engine processes
    double Total() const { return ClientPss + EnginePss; }
};

// Takes the calling process first and adds its engine processes one by one. PSS charges each
// process only its share of a shared page, so the PSS figures can be summed; the RSS sum counts a
// shared page once for each process that has it mapped and comes out higher.
TSample sampleMemory()
{
    TSample s;
    s.ClientPss = procValueKiB(QStringLiteral("/proc/self/smaps_rollup"), "Pss:") / 1024.0;
    s.Rss = procValueKiB(QStringLiteral("/proc/self/status"), "VmRSS:") / 1024.0;
    s.Private = privateKiB(QStringLiteral("/proc/self/smaps_rollup")) / 1024.0;
    s.Processes = 1;
    for (const QString &pid : descendants(QString::number(getpid()))) {
        QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
        // The kernel keeps only 15 characters of a process name in comm, so QtWebEngineProcess
        // appears there as "QtWebEngineProc"; the full name would not match. Other children are
        // left out, as is a process that ended after descendants listed it, because its comm can
        // no longer be opened.
        if (!comm.open(QIODevice::ReadOnly) || !comm.readAll().startsWith("QtWebEngineProc")) continue;
        const double pss = procValueKiB(QStringLiteral("/proc/%1/smaps_rollup").arg(pid), "Pss:") / 1024.0;
        s.EnginePss += pss;
        // The switch arrives through the environment: runDriver sets the variable and the child
        // inherits it, since --processes itself is not among the child's arguments.
        if (qEnvironmentVariableIsSet("BENCH_FOOTPRINT_PROCESSES")) {
            // Which engine processes there are (--processes): type and memory.
            QFile cmd(QStringLiteral("/proc/%1/cmdline").arg(pid));
            cmd.open(QIODevice::ReadOnly);
            QByteArray type = "?";
            // Arguments in cmdline are separated by zero bytes, hence the split on '\0'. Only the
            // process type and the zygote flag are picked out of the list.
            for (const QByteArray &a : cmd.readAll().split('\0'))
                if (a.startsWith("--type=") || a == "--no-zygote-sandbox") type += ' ' + a;
            std::fprintf(stderr, "  process %s: %.1f MB%s\n", qPrintable(pid), pss, type.constData());
        }
        s.Rss += procValueKiB(QStringLiteral("/proc/%1/status").arg(pid), "VmRSS:") / 1024.0;
        s.Private += privateKiB(QStringLiteral("/proc/%1/smaps_rollup").arg(pid)) / 1024.0;
        ++s.Processes;
    }
    return s;
}

// Prints the step's name before sampling, so that the process lines of sampleMemory follow under
// their heading. The driver passes on only stderr lines starting with "m_" or "  process ", so a
// new step name has to keep the "m_" prefix.
TSample sampleStep(const char *step)
{
    if (qEnvironmentVariableIsSet("BENCH_FOOTPRINT_PROCESSES")) std::fprintf(stderr, "%s:\n", step);
    return sampleMemory();
}

// The keys are a contract with fromJson, which runs in the driver process; a key renamed on one
// side only would read as 0 there without an error.
QJsonObject toJson(const TSample &s)
{
    return {{QStringLiteral("client"), s.ClientPss}, {QStringLiteral("engine"), s.EnginePss},
            {QStringLiteral("rss"), s.Rss}, {QStringLiteral("private"), s.Private},
            {QStringLiteral("procs"), s.Processes}};
}

TSample fromJson(const QJsonObject &o)
{
    TSample s;
    s.ClientPss = o.value(QStringLiteral("client")).toDouble();
    s.EnginePss = o.value(QStringLiteral("engine")).toDouble();
    s.Rss = o.value(QStringLiteral("rss")).toDouble();
    s.Private = o.value(QStringLiteral("private")).toDouble();
    s.Processes = o.value(QStringLiteral("procs")).toInt();
    return s;
}

// ------------------------------------------------------------------ helpers

qint64 nowMs()
{
    // The monotonic clock shared by the driver and its child runs.
    QElapsedTimer t;
    // The timer is started only to be read: msecsSinceReference gives the distance of that start
    // from the clock's reference point. That point is the same for both processes, so the child
    // can subtract the driver's t0 from its own reading.
    t.start();
    return t.msecsSinceReference();
}

// Polls cond about every 10 ms and runs the event loop in between, so sockets, timers and painting
// go on while it waits. The condition is tested before the first pause and once more after the
// last one, so a late success still counts. Times measured through it are coarse by about one
// polling step.
bool waitFor(const std::function<bool()> &cond, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!cond()) {
        if (t.elapsed() > ms) return false;
        QTest::qWait(10);
    }
    return true;
}

QString loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    if (!f.open(QIODevice::ReadOnly)) return QStringLiteral("?");
    // The line looks like "0.52 0.58 0.59 1/467 12345"; sections 0 to 2 keep the three averages
    // "0.52 0.58 0.59".
    return QString::fromLatin1(f.readAll()).section(QLatin1Char(' '), 0, 2);
}

// Returns the argument after the first occurrence of name, whatever it looks like, and the
// fallback when name is absent or comes last. An empty argument is returned as an empty value,
// which the driver relies on when it passes --grab without a folder.
QString option(const QStringList &args, const QString &name, const QString &fallback)
{
    const qsizetype i = args.indexOf(name);
    return i >= 0 && i + 1 < args.size() ? args.at(i + 1) : fallback;
}

// ------------------------------------------------------------------ one run (the client)

int runClient(int argc, char **argv)
{
    // Collected from argv by hand because the arguments are needed before the QApplication exists.
    QStringList args;
    for (int i = 0; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
    // The driver's clock reading just before it started this process. Without --t0 the value is 0,
    // and t_login_window would then count from the clock's reference point instead of the process
    // start.
    const qint64 t0 = option(args, QStringLiteral("--t0"), QStringLiteral("0")).toLongLong();
    if (!TPathInfo::ApplyCommandLine(args)) return 2;

    THtmlPane::PrepareSoftwareDrawing();
    THtmlPane::LimitRendererProcesses();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Zentavo Kirune"));
    QApplication::setApplicationDisplayName(QStringLiteral("Zentavo Kirune"));
    // The main window is shown only after the login has finished and windows are closed along the
    // way, so closing the last visible one must not end the application in the middle of a run.
    QApplication::setQuitOnLastWindowClosed(false);
    LoadToolkitTranslations();
    ApplyCodePageSetting();
    ApplyRenderPaths();
    RegisterSubsystems();
    SetSecretStore(std::make_unique<TMemorySecretStore>(true));
    // Nobody is there to click, so each box is answered with true at once and its text goes to
    // stderr, where the driver shows it if the run gives no result.
    SetMessageBoxHook([](const TMessageBoxRequest &r) {
        std::fprintf(stderr, "message box: %s\n", qPrintable(r.Text));
        return true;
    });

    const QString user = option(args, QStringLiteral("--user"), QStringLiteral("c001"));
    const int roomId = option(args, QStringLiteral("--room"), QStringLiteral("1")).toInt();
    const int talks = option(args, QStringLiteral("--talks"), QStringLiteral("10")).toInt();
    const int messages = option(args, QStringLiteral("--messages"), QStringLiteral("20")).toInt();
    const int settle = option(args, QStringLiteral("--settle-ms"), QStringLiteral("3000")).toInt();

    QJsonObject result;
    // Faults that still leave something to measure are gathered here and travel with the result;
    // those that make the later steps impossible return 1 without a RESULT line.
    QStringList problems;
    qint64 loginPressed = 0;

    TfrmMain main;
    // Must be queued before main.Start(): the timer fires once an event loop runs, which is the
    // one inside Start while the login window is up. The lambda then plays the customer, and Start
    // returns when the login is decided.
    QTimer::singleShot(0, &main, [&] {
        TfrmLogin *dlg = main.LoginForm();
        if (!dlg || !QTest::qWaitForWindowExposed(dlg, 30000)) {
            problems << QStringLiteral("no login window");
            // Closes the dialog so that Start can return with a failure instead of waiting for a
            // login nobody will make.
            if (dlg) dlg->reject();
            return;
        }
        // Noted before the settling pause, so the pause is not part of the time. The later steps
        // keep the same order: time, pause, memory.
        result.insert(QStringLiteral("t_login_window"), double(nowMs() - t0));
        QTest::qWait(settle);
        result.insert(QStringLiteral("m_login"), toJson(sampleStep("m_login")));
        dlg->edUserName->setText(user);
        dlg->edPassword->setText(QStringLiteral("demo"));
        // Read before the click, because whatever the click handler does already belongs to the
        // time the customer waits.
        loginPressed = nowMs();
        QTest::mouseClick(dlg->BtnLogin, Qt::LeftButton);
    });
    if (!main.Start()) {
        std::fprintf(stderr, "the login did not succeed: %s\n", qPrintable(problems.join(QStringLiteral("; "))));
        return 1;
    }
    main.showMaximized();
    TfrmChatMain *list = nullptr;
    // The order of the tests matters: the list form may not exist yet, so it is looked up until
    // found and its other conditions are asked only then. The exposure test comes last with a 1 ms
    // limit, which leaves the real waiting to waitFor.
    const bool listed = waitFor(
        [&] {
            if (!list) list = main.findChild<TfrmChatMain *>();
            return list && list->isVisible() && list->FindRoomItem(roomId)
                   && list->RoomListView()->topLevelItemCount() >= 2 && QTest::qWaitForWindowExposed(&main, 1);
        },
        60000);
    if (!listed) {
        std::fprintf(stderr, "the room list did not fill\n");
        return 1;
    }
    result.insert(QStringLiteral("t_main_window"), double(nowMs() - loginPressed));
    QTest::qWait(settle);
    result.insert(QStringLiteral("m_main"), toJson(sampleStep("m_main")));
    const QString grabDir = option(args, QStringLiteral("--grab"), QString());
    if (!grabDir.isEmpty()) {
        // Pictures are taken after the step's sample, so that drawing them does not add to its
        // memory. The file names are fixed, so each run overwrites the pictures of the one before
        // and those of the last run remain.
        main.grab().save(grabDir + QStringLiteral("/footprint_main.png"));
        // The hint popup of the login (the welcome), when it is still up.
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->inherits("kirune::TfrmHintNotice"))
                w->grab().save(grabDir + QStringLiteral("/footprint_popup.png"));
    }

    // The room: double-click on its row.
    QTreeWidgetItem *row = list->FindRoomItem(roomId);
    // Scrolling comes first because visualItemRect gives viewport coordinates, and a row outside
    // the visible part could not be hit. For the same reason the clicks go to the viewport and not
    // to the tree widget.
    list->RoomListView()->scrollToItem(row);
    list->RoomListView()->setCurrentItem(row);
    const QPoint at = list->RoomListView()->visualItemRect(row).center();
    // A user's double-click: press and release, then the second press (a
    // double-click event) and release.
    const qint64 clicked = nowMs();
    QTest::mouseClick(list->RoomListView()->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseDClick(list->RoomListView()->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    TfrmChat *room = nullptr;
    // A room form alone is not enough: it has to be enabled, list at least one member, and have a
    // loaded pane with no queued writes or pending batches. With --messages 20 the pane must have
    // taken 20 messages or more; with 0 that test holds from the start.
    const bool drawn = waitFor(
        [&] {
            room = list->FindRoomForm(roomId);
            return room && room->IsEnabled() && room->UserCount() >= 1
                   && room->Pane(IT_PubMes)->appendedCount() >= messages && room->Pane(IT_PubMes)->isLoaded()
                   && !room->Pane(IT_PubMes)->hasQueuedWrites() && room->Pane(IT_PubMes)->pendingBatches() == 0;
        },
        60000);
    if (!drawn) {
        // A value of -1 means there was no room form at all, while 0 means a form that stayed
        // empty. The run goes on, and t_room_window then holds the whole waiting time, about 60000
        // ms.
        problems << QStringLiteral("room window not drawn (members %1, messages %2)")
                        .arg(room ? room->UserCount() : -1)
                        .arg(room ? room->Pane(IT_PubMes)->appendedCount() : -1);
    }
    result.insert(QStringLiteral("t_room_window"), double(nowMs() - clicked));
    QTest::qWait(settle);
    result.insert(QStringLiteral("m_room"), toJson(sampleStep("m_room")));
    if (!grabDir.isEmpty() && room) room->window()->grab().save(grabDir + QStringLiteral("/footprint_room.png"));

    // Talk windows: the friend list first, then other accounts.
    QStringList partners;
    // Takes friends in list order, leaving out empty ids, duplicates and the customer's own
    // account, which is compared without regard to case.
    const TFriendList &friends = main.Client()->Friends();
    for (int i = 0; i < friends.Count() && partners.size() < talks; ++i) {
        const QString id = friends.At(i).UserId;
        if (!id.isEmpty() && id.compare(user, Qt::CaseInsensitive) != 0 && !partners.contains(id)) partners << id;
    }
    // Fills up with made-up account names until the number is reached: with 10 talks wanted and 4
    // usable friends, these are t900 to t905.
    for (int i = 0; partners.size() < talks; ++i) partners << QStringLiteral("t%1").arg(900 + i);
    // Guarded pointers, since a window may be destroyed before the closing loop gets to it; the
    // pointer is then null and is skipped.
    QList<QPointer<QWidget>> talkWindows;
    for (const QString &id : partners) {
        ITalkForm *form = main.ShowTalkForm(id, true);
        auto *talk = form ? qobject_cast<TfrmTalk *>(form->Form()) : nullptr;
        if (!talk) {
            problems << QStringLiteral("no talk window for ") + id;
            continue;
        }
        talkWindows << talk;
        // The panes are awaited one after the other, up to 30 seconds each. This counts towards
        // the five minutes the driver allows for the whole run, as do the settling pauses, which
        // add up to six times --settle-ms (18 seconds by default).
        if (!waitFor([&] { return talk->MessagePane()->isLoaded(); }, 30000))
            problems << QStringLiteral("talk pane not loaded for ") + id;
    }
    QTest::qWait(settle);
    result.insert(QStringLiteral("m_talks"), toJson(sampleStep("m_talks")));
    // The number really opened, not the number asked for, because the driver divides by it to get
    // the memory per talk window.
    result.insert(QStringLiteral("talks"), int(talkWindows.size()));

    // Everything closed again: the talk windows and the room.
    for (const QPointer<QWidget> &w : talkWindows)
        if (w) w->close();
    list->LeaveRoom(roomId);
    waitFor([&] { return !list->FindRoomForm(roomId); }, 10000);
    // Destroys at once whatever was handed to deleteLater, so that the pause below is spent on
    // memory and processes already released. An engine process still listed in /proc after that
    // pause is counted.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QTest::qWait(2 * settle);
    result.insert(QStringLiteral("m_closed"), toJson(sampleStep("m_closed")));
    if (!problems.isEmpty()) result.insert(QStringLiteral("problems"), problems.join(QStringLiteral("; ")));

    // Compact JSON contains no line breaks, so the result is one line, which the driver cuts out
    // from "RESULT " to the next newline.
    std::printf("RESULT %s\n", QJsonDocument(result).toJson(QJsonDocument::Compact).constData());
    // Needed because _Exit does not flush stdio buffers: stdout is a pipe here, and the buffered
    // RESULT line would be lost.
    std::fflush(stdout);
    // The measurement is done; the quit steps of the client are not part of it.
    std::_Exit(0);
}

// ------------------------------------------------------------------ the driver

// Writes messages into the room as its expert and stays in it (a member the
// customer sees). Returns the connected client, or null.
std::unique_ptr<TQmvAppClient> seedRoom(int port, int roomId, int messages)
{
    auto c = std::make_unique<TQmvAppClient>();
    c->SetServer(QStringLiteral("127.0.0.1"), port);
    c->MeInfo()->UserId = QStringLiteral("e001");
    c->MeInfo()->UserPwd = QStringLiteral("demo");
    // Stays -1 until the server has answered; 0 is success and a positive value an error, which
    // ends the wait below early.
    int login = -1;
    bool friends = false, entered = false;
    std::unique_ptr<TRoomItem> room;
    c->OnLogin = [&](TQmvAppClient *, int e) { login = e; };
    c->OnImFriendList = [&](TQmvAppClient *, const QString &) { friends = true; };
    // Each announced room is handed over with its ownership. Only the wanted one is moved out and
    // kept; the others are freed when the handler returns.
    c->OnAddRoomItem = [&](TQmvAppClient *, std::unique_ptr<TRoomItem> r) {
        if (r && r->RoomID == roomId) room = std::move(r);
    };
    c->OnEnterRoom = [&](TQmvAppClient *, std::unique_ptr<TMeInfo>, const TRoomItem &, bool ok, const QString &) {
        entered = ok;
    };
    c->Login();
    // Success needs both the friend list and a login code of 0. A timeout, an error code or a list
    // without a login answer gives null.
    if (!waitFor([&] { return friends || login > 0; }, 30000) || login != 0) return nullptr;
    c->Connect();
    if (!waitFor([&] { return bool(room); }, 20000)) return nullptr;
    c->EnterRoom(room->Deptid, room->RoomID, room->CreateUser, QString(), room->Belong, room->AssistantList);
    if (!waitFor([&] { return entered; }, 20000)) return nullptr;
    for (int i = 0; i < messages; ++i) {
        TMessageItem m;
        m.RoomID = roomId;
        m.Deptid = room->Deptid;
        m.Content = QStringLiteral("第%1条：今天重点关注沪铜的支撑位，3450附近有较强支撑，轻仓试多，严格止损。").arg(i + 1);
        c->SendMes(m);
        // Runs the event loop between the messages so that they can leave while the loop is still
        // going; 20 messages take at least 600 ms.
        QTest::qWait(30);
    }
    QTest::qWait(1000);
    // The handlers capture local variables of this function by reference. The client outlives the
    // function, so they have to be removed before it returns, or a later event would write to a
    // dead stack frame.
    c->OnLogin = nullptr;
    c->OnImFriendList = nullptr;
    c->OnAddRoomItem = nullptr;
    c->OnEnterRoom = nullptr;
    return c;
}

// Copies the files below from, keeping their relative paths: "images/a/x.png" copied from "images"
// to "home/images" becomes "home/images/a/x.png". Empty folders are not created. Returns false for
// a missing source or at the first file that cannot be copied; what was copied until then stays.
bool copyTree(const QString &from, const QString &to)
{
    QDir src(from);
    if (!src.exists()) return false;
    QDirIterator it(from, QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        const QString target = to + QLatin1Char('/') + src.relativeFilePath(file);
        QDir().mkpath(QFileInfo(target).absolutePath());
        // QFile::copy refuses to overwrite, so an existing target has to go first.
        QFile::remove(target);
        if (!QFile::copy(file, target)) return false;
    }
    return true;
}

// Takes the list by value because sorting changes it. {3, 1, 2} gives 2, {1, 2, 3, 4} gives 2.5,
// and an empty list gives 0.
double median(QList<double> v)
{
    if (v.isEmpty()) return 0;
    std::sort(v.begin(), v.end());
    const qsizetype n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Prepares service, client folder and room once, then runs the client as a child N times in
// sequence and prints medians over the runs that gave a result. Returns 1 when the service or the
// seeding fails or no run succeeds; single failed runs and reported problems still end with 0.
int runDriver(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int runs = option(args, QStringLiteral("--runs"), QStringLiteral("5")).toInt();
    if (args.contains(QStringLiteral("--processes"))) qputenv("BENCH_FOOTPRINT_PROCESSES", "1");
    const QString user = option(args, QStringLiteral("--user"), QStringLiteral("c001"));
    const QString roomId = option(args, QStringLiteral("--room"), QStringLiteral("1"));
    const QString talks = option(args, QStringLiteral("--talks"), QStringLiteral("10"));
    const QString messages = option(args, QStringLiteral("--messages"), QStringLiteral("20"));
    const QString settle = option(args, QStringLiteral("--settle-ms"), QStringLiteral("3000"));
    const QString bin = QCoreApplication::applicationDirPath();
    const QString serviceProgram = option(args, QStringLiteral("--service"), bin + QStringLiteral("/kirune-service"));

    const QString loadBefore = loadAverage();
    TLocalService service;
    if (!service.start(serviceProgram)) {
        std::fprintf(stderr, "the local service did not start (%s):\n%s\n", qPrintable(serviceProgram),
                     service.output().constData());
        return 1;
    }
    // The client's folder: the shipped files of build/bin, pointed at the service.
    QTemporaryDir home;
    for (const QString &sub : {QStringLiteral("images"), QStringLiteral("Data"), QStringLiteral("Sound")})
        copyTree(bin + QLatin1Char('/') + sub, home.filePath(sub));
    QFile::copy(bin + QStringLiteral("/QZOption.ini"), home.filePath(QStringLiteral("QZOption.ini")));
    // Changes the copy only; the settings file in build/bin stays as it is.
    service.WriteClientSettings(home.filePath(QStringLiteral("QZOption.ini")));

    // Has to stay connected until the last run is over: the expert is a member of the room, and
    // the room step waits for at least one.
    auto expert = seedRoom(service.port(), roomId.toInt(), messages.toInt());
    if (!expert) {
        std::fprintf(stderr, "could not write the room's messages as e001\n");
        return 1;
    }

    QList<QJsonObject> results;
    for (int r = 0; r < runs; ++r) {
        QProcess child;
        child.setProcessChannelMode(QProcess::SeparateChannels);
        child.setProgram(QCoreApplication::applicationFilePath());
        // Read just before the start, so the time to the login window includes creating the
        // process and loading its libraries.
        const qint64 t0 = nowMs();
        child.setArguments({QStringLiteral("--run"), QStringLiteral("--home"), home.path(), QStringLiteral("--t0"),
                            QString::number(t0), QStringLiteral("--user"), user, QStringLiteral("--room"), roomId,
                            QStringLiteral("--talks"), talks, QStringLiteral("--messages"), messages,
                            QStringLiteral("--settle-ms"), settle, QStringLiteral("--grab"),
                            option(args, QStringLiteral("--grab"), QString())});
        child.start();
        QByteArray out, err;
        QElapsedTimer t;
        t.start();
        // Waits in slices of at most 100 ms, because the expert's connection lives in this process
        // and needs processEvents between them. A child still running after 300000 ms (five
        // minutes) is killed.
        while (child.state() != QProcess::NotRunning && t.elapsed() < 300000) {
            child.waitForReadyRead(100);
            out += child.readAllStandardOutput();
            err += child.readAllStandardError();
            QCoreApplication::processEvents();
        }
        if (child.state() != QProcess::NotRunning) {
            child.kill();
            child.waitForFinished(3000);
        }
        // Fetches what arrived between the last read in the loop and the end of the child, which
        // is where the RESULT line usually sits.
        out += child.readAllStandardOutput();
        err += child.readAllStandardError();
        const qsizetype at = out.indexOf("RESULT ");
        if (at < 0) {
            std::fprintf(stderr, "run %d gave no result:\n%s\n", r + 1, err.right(4000).constData());
            // A run without a result is left out, and the medians are taken over the remaining
            // ones.
            continue;
        }
        if (args.contains(QStringLiteral("--processes")))
            for (const QByteArray &l : err.split('\n'))
                if (l.startsWith("m_") || l.startsWith("  process ")) std::fprintf(stderr, "%s\n", l.constData());
        // The 7 is the length of "RESULT " with its space.
        const QByteArray line = out.mid(at + 7).split('\n').value(0);
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        results << o;
        std::fprintf(stderr, "run %d: %s\n", r + 1, line.constData());
        // The engine's processes of the run are gone before the next starts.
        QTest::qWait(1000);
    }
    const QString loadAfter = loadAverage();
    expert->DisConnect();
    if (results.isEmpty()) return 1;

    struct TStep {
        const char *Key;
        const char *Caption;
    };
    // The keys must match those runClient inserts, and the order is fixed: the differences below
    // use the positions 0 login, 1 main, 2 room, 3 talks, 4 closed. A further step also needs
    // larger sum and priv arrays.
    const TStep steps[] = {{"m_login", "login window"},
                           {"m_main", "main window, room list"},
                           {"m_room", "+ one room window"},
                           {"m_talks", "+ talk windows"},
                           {"m_closed", "all closed again"}};
    // Each column gets its own median, so client and engine need not add up to the sum. With
    // clients of 100, 110, 120 and engines of 50, 40, 80 the medians are 110 and 50, but the
    // median of the sums 150, 150, 200 is 150.
    auto stepMedian = [&](const char *key, auto field) {
        QList<double> v;
        for (const QJsonObject &o : results) v << field(fromJson(o.value(QLatin1String(key)).toObject()));
        return median(v);
    };
    std::printf("bench_footprint: user %s, room %s, %s talk windows, %lld runs (medians), settle %s ms\n",
                qPrintable(user), qPrintable(roomId), qPrintable(talks), qlonglong(results.size()), qPrintable(settle));
    std::printf("QTWEBENGINE_CHROMIUM_FLAGS=%s\n\n", qgetenv("QTWEBENGINE_CHROMIUM_FLAGS").constData());
    std::printf("| Step | Client PSS MB | Engine PSS MB | Sum PSS MB | Processes | RSS sum MB | Private sum MB |\n");
    std::printf("|---|---|---|---|---|---|---|\n");
    double sum[5], priv[5];
    int i = 0;
    for (const TStep &s : steps) {
        const double c = stepMedian(s.Key, [](const TSample &x) { return x.ClientPss; });
        const double e = stepMedian(s.Key, [](const TSample &x) { return x.EnginePss; });
        const double t = stepMedian(s.Key, [](const TSample &x) { return x.Total(); });
        const double p = stepMedian(s.Key, [](const TSample &x) { return double(x.Processes); });
        const double rss = stepMedian(s.Key, [](const TSample &x) { return x.Rss; });
        const double own = stepMedian(s.Key, [](const TSample &x) { return x.Private; });
        priv[i] = own;
        sum[i++] = t;
        std::printf("| %s | %.1f | %.1f | %.1f | %.0f | %.0f | %.1f |\n", s.Caption, c, e, t, p, rss, own);
    }
    // The first run's count stands for all of them, and 0 prints 0.0 instead of dividing. With
    // sums of 400, 460, 660 and 420 MB from the main window on and 10 talks, the line reads 60 for
    // the room, 20 per talk window and +20 (+5.0%) after closing.
    const int talkCount = results.first().value(QStringLiteral("talks")).toInt();
    std::printf("\nroom window %.1f MB; per talk window %.1f MB; closed vs main window %+.1f MB (%+.1f%%)\n",
                sum[2] - sum[1], talkCount ? (sum[3] - sum[2]) / talkCount : 0.0, sum[4] - sum[1],
                sum[1] > 0 ? 100.0 * (sum[4] - sum[1]) / sum[1] : 0.0);
    std::printf("private memory: room window %.1f MB; per talk window %.1f MB; closed vs main window %+.1f MB (%+.1f%%)\n",
                priv[2] - priv[1], talkCount ? (priv[3] - priv[2]) / talkCount : 0.0, priv[4] - priv[1],
                priv[1] > 0 ? 100.0 * (priv[4] - priv[1]) / priv[1] : 0.0);

    // Gives text such as "812 ms (790-845)". Calling first() and last() requires at least one
    // result, which the early return above ensures.
    auto times = [&](const char *key) {
        QList<double> v;
        for (const QJsonObject &o : results) v << o.value(QLatin1String(key)).toDouble();
        std::sort(v.begin(), v.end());
        return QStringLiteral("%1 ms (%2-%3)").arg(median(v), 0, 'f', 0).arg(v.first(), 0, 'f', 0).arg(v.last(), 0, 'f', 0);
    };
    std::printf("\n| Time (median, min-max) | |\n|---|---|\n");
    std::printf("| start to login window | %s |\n", qPrintable(times("t_login_window")));
    std::printf("| login pressed to main window with the room list | %s |\n", qPrintable(times("t_main_window")));
    std::printf("| double-click to room window drawn | %s |\n", qPrintable(times("t_room_window")));
    std::printf("\nload average before %s, after %s\n", qPrintable(loadBefore), qPrintable(loadAfter));
    for (const QJsonObject &o : results)
        if (o.contains(QStringLiteral("problems")))
            std::printf("problem: %s\n", qPrintable(o.value(QStringLiteral("problems")).toString()));
    return 0;
}

} // namespace

// The program plays both roles, and --run at any position selects the client. This is decided on
// the bare argv because the roles create different application objects, a QApplication for the
// client and a QCoreApplication for the driver, and a process can have only one.
int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i)
        if (qstrcmp(argv[i], "--run") == 0) return runClient(argc, argv);
    return runDriver(argc, argv);
}
