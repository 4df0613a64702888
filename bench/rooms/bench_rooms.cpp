// Room window benchmark (run under a display, e.g. xvfb-run -a bench_rooms):
//   1. the member list of a room with N members (default 5,000) arriving in
//      one event: time from the event to the list painted;
//   2. entries and exits of members at that size: time per event in the room
//      list and room window (the pane's own drawing excluded: its writes are
//      queued and drawn later in one batch);
//   3. a burst of room messages (default 1,000 per second for 3 s) into the
//      open room window with the history saves: whether the window keeps up,
//      how long it takes to answer input meanwhile, and how the saves are
//      batched.
// The messages are handed to the room list as the application client hands
// them over (the socket and dispatch path has its own benchmark).
//   bench_rooms [--members 5000] [--rate 1000] [--seconds 3]
#include "core/QmvAppClient.h"
#include "im/history/store/DataManage.h"
#include "platform/web/HtmlPane.h"
#include "rooms/logic/RoomHistoryWriter.h"
#include "rooms/ui/Chat.h"
#include "rooms/ui/ChatMain.h"
#include "settings/PathInfo.h"
#include "shell/ui/MessageBox.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QListView>
#include <QPlainTextEdit>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

using namespace kirune;

namespace {

double Percentile(std::vector<double> v, double p)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[size_t(std::min<double>(v.size() - 1, p * (v.size() - 1) + 0.5))];
}

// CPU time of the calling thread in milliseconds: on a loaded machine the
// wall clock also counts other programs' turns.
double ThreadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

QString MemberList(int n, int offset)
{
    QString s = QStringLiteral("{\"userlist\":[");
    s.reserve(n * 70);
    for (int i = 0; i < n; ++i) {
        if (i) s += QLatin1Char(',');
        s += QStringLiteral("{\"userid\":\"u%1\",\"usertype\":1,\"sex\":%2,\"username\":\"会员%1\"}").arg(i + offset).arg(i % 2);
    }
    s += QStringLiteral("]}");
    return s;
}

// Measures how long posted key presses wait before the input gets them.
class TInputProbe : public QObject {
public:
    std::vector<double> delaysMs;
    QElapsedTimer clock;
    QList<qint64> posted;
    explicit TInputProbe(QWidget *target)
        : target(target)
    {
        clock.start();
        target->installEventFilter(this);
    }
    void Post()
    {
        posted << clock.nsecsElapsed();
        QCoreApplication::postEvent(target, new QKeyEvent(QEvent::KeyPress, Qt::Key_Shift, Qt::NoModifier));
    }
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(e)->key() == Qt::Key_Shift && !posted.isEmpty())
            delaysMs.push_back((clock.nsecsElapsed() - posted.takeFirst()) / 1e6);
        return false;
    }

private:
    QWidget *target;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    int members = 5000, rate = 1000, seconds = 3;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--members")) members = std::max(1, args[i + 1].toInt());
        else if (args[i] == QLatin1String("--rate")) rate = std::max(1, args[i + 1].toInt());
        else if (args[i] == QLatin1String("--seconds")) seconds = std::max(1, args[i + 1].toInt());
    }
    QTemporaryDir home;
    TPathInfo::SetBinPath(home.path());
    TDataManage store;
    TDataManage::SetInstance(&store);
    store.PrepareHistoryStore(QStringLiteral("c001"));
    SetMessageBoxHook([](const TMessageBoxRequest &) { return true; });

    TQmvAppClient client; // not connected: requests go nowhere
    client.MeInfo()->UserId = QStringLiteral("c001");
    client.MeInfo()->NickName = QStringLiteral("张先生");
    client.MeInfo()->UserType = 1;
    TfrmChatMain list(&client);
    list.resize(1400, 850);
    list.show();
    auto room = std::make_unique<TRoomItem>();
    room->RoomID = 1;
    room->RoomName = QStringLiteral("股票直播间");
    room->CreateUser = QStringLiteral("e001");
    room->NickName = QStringLiteral("王专家");
    room->AssistantList = QStringLiteral("|");
    room->Notice = QStringLiteral("欢迎光临股票直播间！");
    const TRoomItem roomCopy = *room;
    list.DoAddRoomItem(std::move(room));
    list.ShowNewChatRoom(roomCopy);
    TfrmChat *chat = list.FindRoomForm(1);
    chat->EnableAllControl(true);
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 2000) app.processEvents(QEventLoop::AllEvents, 50);

    std::printf("bench_rooms: %d members, %d messages/s for %d s\n", members, rate, seconds);

    // 1. The member list in one event, painted.
    std::vector<double> listMs, listCpuMs;
    for (int round = 0; round < 5; ++round) {
        const QString json = MemberList(members, round * members);
        QElapsedTimer t;
        t.start();
        const double cpu0 = ThreadCpuMs();
        list.DoAddRoomUserItem(1, true, json);
        chat->findChild<QWidget *>(QStringLiteral("ListViewUser"))->repaint();
        app.processEvents();
        listMs.push_back(t.nsecsElapsed() / 1e6);
        listCpuMs.push_back(ThreadCpuMs() - cpu0);
    }
    std::printf("  member list of %d: shown in %.1f ms wall, %.1f ms CPU (medians of 5; wall min %.1f, max %.1f);"
                " goal < 100 ms\n",
                chat->UserCount(), Percentile(listMs, 0.5), Percentile(listCpuMs, 0.5),
                *std::min_element(listMs.begin(), listMs.end()), *std::max_element(listMs.begin(), listMs.end()));

    // 2. Entries and exits at that size.
    const int events = 2000;
    TRoomItem answer = roomCopy;
    QElapsedTimer t;
    t.start();
    double cpu0 = ThreadCpuMs();
    for (int i = 0; i < events; ++i) {
        auto user = std::make_unique<TMeInfo>();
        user->UserId = QStringLiteral("n%1").arg(i);
        user->NickName = QStringLiteral("新会员%1").arg(i);
        user->UserType = 1;
        answer.UserCount = members + i + 1;
        list.DoEnterRoom(std::move(user), answer, true, QString());
    }
    const double enterUs = t.nsecsElapsed() / 1e3 / events;
    const double enterCpuUs = (ThreadCpuMs() - cpu0) * 1e3 / events;
    const int afterEntries = chat->UserCount();
    t.restart();
    cpu0 = ThreadCpuMs();
    for (int i = 0; i < events; ++i)
        list.DoExitRoom(1, 1, members + events - i - 1, QStringLiteral("n%1").arg(i), QStringLiteral("新会员%1").arg(i));
    const double exitUs = t.nsecsElapsed() / 1e3 / events;
    const double exitCpuUs = (ThreadCpuMs() - cpu0) * 1e3 / events;
    std::printf("  entries at %d members: %.1f us per entry (%.1f us CPU), exits: %.1f us per exit (%.1f us CPU)"
                " (members %d -> %d -> %d); goal < 1000 us\n",
                members, enterUs, enterCpuUs, exitUs, exitCpuUs, members, afterEntries, chat->UserCount());
    settle.restart();
    while (settle.elapsed() < 1500) app.processEvents(QEventLoop::AllEvents, 50);

    // 3. A burst of messages with the history saves, input probed meanwhile.
    const qint64 commits0 = list.HistoryWriter()->Commits();
    const qint64 shown0 = chat->Pane(IT_PubMes)->appendedCount();
    TInputProbe probe(chat->MessageInput());
    const int total = rate * seconds;
    int sent = 0;
    QElapsedTimer clock;
    clock.start();
    QTimer feeder;
    feeder.setTimerType(Qt::PreciseTimer);
    feeder.setInterval(10);
    QObject::connect(&feeder, &QTimer::timeout, [&] {
        const int due = std::min<qint64>(total, clock.elapsed() * rate / 1000);
        for (; sent < due; ++sent) {
            TMessageItem m;
            m.RoomID = 1;
            m.FromUser = QStringLiteral("e001");
            m.FromUserType = 2;
            m.FromNickName = QStringLiteral("王专家");
            m.CreateDate = QStringLiteral("2026-12-15 09:30:00");
            m.Content = QStringLiteral("第%1条：沪铜3450附近有较强支撑，轻仓试多，严格止损。").arg(sent);
            m.FontString = QStringLiteral("{\"name\":\"宋体\",\"size\":12,\"color\":8388736,\"bold\":false,\"italic\":false,\"underline\":false}");
            list.DoRecMes(m);
        }
        if (sent >= total) feeder.stop();
    });
    QTimer prober;
    prober.setInterval(20);
    QObject::connect(&prober, &QTimer::timeout, [&] { probe.Post(); });
    feeder.start();
    prober.start();
    while (feeder.isActive()) app.processEvents(QEventLoop::AllEvents, 5);
    const double feedSec = clock.nsecsElapsed() / 1e9;
    prober.stop();
    QElapsedTimer drain;
    drain.start();
    while ((chat->Pane(IT_PubMes)->pendingBatches() > 0 || chat->Pane(IT_PubMes)->hasQueuedWrites() || list.HistoryWriter()->Pending() > 0)
           && drain.elapsed() < 60000)
        app.processEvents(QEventLoop::AllEvents, 5);
    const double drainMs = drain.nsecsElapsed() / 1e6;
    QSqlQuery q(store.GetAdoCon());
    q.exec(QStringLiteral("select count(*) from T_RoomMessages"));
    const int stored = q.next() ? q.value(0).toInt() : -1;
    std::printf("  burst: %d messages in %.2f s (%.0f/s offered %d/s); pane got %lld, drained %.0f ms after the last;"
                " history %d rows in %lld transactions\n",
                total, feedSec, total / feedSec, rate, qlonglong(chat->Pane(IT_PubMes)->appendedCount() - shown0), drainMs, stored,
                qlonglong(list.HistoryWriter()->Commits() - commits0));
    std::printf("  input during the burst: %zu probes, answered in p50 %.1f ms, p99 %.1f ms, max %.1f ms; goal < 50 ms\n",
                probe.delaysMs.size(), Percentile(probe.delaysMs, 0.5), Percentile(probe.delaysMs, 0.99),
                probe.delaysMs.empty() ? 0.0 : *std::max_element(probe.delaysMs.begin(), probe.delaysMs.end()));
    return 0;
}
