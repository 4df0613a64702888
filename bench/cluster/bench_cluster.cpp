// The service as a cluster, measured: three kirune-service processes on the
// redis engine against one PostgreSQL and one Redis (KIRUNE_TEST_PG_URL and
// KIRUNE_TEST_REDIS_URL, as scripts/test.d starts them; bench/cluster/run does
// that). One room, the same members and the same sender at the same rate,
// first with every member on one instance, then spread over the three.
// Printed per run: deliveries per second, p50/p99 send-to-receive, service
// CPU per delivery (all instances), Redis CPU and Redis commands per room
// message (the instances' own heartbeats subtracted). Then the crossing
// alone: p50 of a few receivers on other instances against one beside the
// sender, at a low rate (what crossing adds, without a room's queueing).
// Then many idle clients
// spread over the three instances, heartbeating, with the memory each
// connection costs. Usage:
//   bench_cluster [--service PATH] [--members 300] [--rate 50] [--seconds 5] [--idle 10000]
#include "common/ServiceProcess.h"

#include "Password.h"
#include "ServiceDb.h"

#include "core/Envelope.h"
#include "core/Json.h"
#include "platform/base/CodePage.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using namespace kirune;

namespace {

qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

QByteArray frame(int command, const TJsonWriter &body)
{
    QByteArray f = TCodePage::fromUnicode(BuildEnvelope(command, body.toString()));
    f.append('\0');
    return f;
}

double cpuSeconds(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    const QByteArray line = f.readAll();
    const QList<QByteArray> parts = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (parts.size() < 13) return 0;
    return (parts[11].toDouble() + parts[12].toDouble()) / double(sysconf(_SC_CLK_TCK));
}

double rssMiB(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.simplified().split(' ').value(1).toDouble() / 1024;
    return 0;
}

double pct(std::vector<double> v, double p)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

// Redis's own figures: CPU seconds and commands processed so far.
bool redisInfo(const QUrl &url, double &cpu, double &commands)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(quint16(url.port(6379)));
    inet_pton(AF_INET, url.host().toLatin1().constData(), &a.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return false;
    }
    const char cmd[] = "INFO\r\n";
    if (::write(fd, cmd, sizeof cmd - 1) < 0) {
        close(fd);
        return false;
    }
    std::string text;
    char buf[65536];
    timeval tv{2, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    for (;;) {
        const ssize_t r = ::read(fd, buf, sizeof buf);
        if (r <= 0) break;
        text.append(buf, size_t(r));
        if (text.find("# Keyspace") != std::string::npos) break;
    }
    close(fd);
    auto value = [&](const char *key) {
        const size_t p = text.find(key);
        return p == std::string::npos ? 0.0 : std::strtod(text.c_str() + p + std::strlen(key), nullptr);
    };
    cpu = value("used_cpu_sys:") + value("used_cpu_user:");
    commands = value("total_commands_processed:");
    return true;
}

struct Conn {
    int fd = -1;
    qint64 lastHbNs = 0;
    std::string in;
    bool loggedIn = false, entered = false, closed = false;
    std::vector<double> latMs; // this client's send-to-receive times
};

// Clients on one epoll, all on this thread.
class Clients {
public:
    Clients() { m_ep = epoll_create1(0); }
    ~Clients()
    {
        closeAll();
        close(m_ep);
    }
    std::vector<Conn> conns;
    std::vector<double> latMs;
    qint64 delivered = 0, firstNs = 0, lastNs = 0;

    int open(int port)
    {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(quint16(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
            close(fd);
            return -1;
        }
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        fcntl(fd, F_SETFL, O_NONBLOCK);
        conns.push_back({});
        conns.back().fd = fd;
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u32 = quint32(conns.size() - 1);
        epoll_ctl(m_ep, EPOLL_CTL_ADD, fd, &ev);
        return int(conns.size() - 1);
    }
    void put(int i, const QByteArray &bytes)
    {
        qsizetype done = 0;
        for (int tries = 0; done < bytes.size() && tries < 1000; ++tries) {
            const ssize_t w = ::send(conns[size_t(i)].fd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
            if (w > 0) done += w;
            else if (errno == EAGAIN) pump(1);
            else break;
        }
    }
    void pump(int waitMs)
    {
        epoll_event evs[512];
        const int n = epoll_wait(m_ep, evs, 512, waitMs);
        static char buf[262144];
        for (int k = 0; k < n; ++k) {
            Conn &c = conns[evs[k].data.u32];
            const ssize_t r = ::read(c.fd, buf, sizeof buf);
            if (r == 0 || (r < 0 && errno != EAGAIN && errno != EINTR)) {
                c.closed = true;
                epoll_ctl(m_ep, EPOLL_CTL_DEL, c.fd, nullptr);
                continue;
            }
            if (r < 0) continue;
            const qint64 t = nowNs();
            c.in.append(buf, size_t(r));
            size_t start = 0;
            for (;;) {
                const size_t z = c.in.find('\0', start);
                if (z == std::string::npos) break;
                onFrame(c, std::string_view(c.in.data() + start, z - start), t);
                start = z + 1;
            }
            c.in.erase(0, start);
        }
    }
    template <typename Done>
    bool runUntil(Done done, int timeoutMs)
    {
        const qint64 end = nowNs() + qint64(timeoutMs) * 1000000;
        while (!done()) {
            if (nowNs() > end) return false;
            pump(5);
        }
        return true;
    }
    // Heartbeats from every logged-in client whose last one is older than 5 s
    // (the service closes a client silent for IdleSeconds).
    void heartbeatDue()
    {
        static const QByteArray hb = frame(10000, TJsonWriter());
        const qint64 t = nowNs();
        for (size_t i = 0; i < conns.size(); ++i) {
            Conn &c = conns[i];
            if (!c.loggedIn || c.closed || t - c.lastHbNs < 5000000000LL) continue;
            c.lastHbNs = t;
            put(int(i), hb);
        }
    }
    void closeAll()
    {
        for (Conn &c : conns)
            if (c.fd >= 0) close(c.fd);
        conns.clear();
    }
    void resetStats()
    {
        latMs.clear();
        for (Conn &c : conns) c.latMs.clear();
        delivered = firstNs = lastNs = 0;
    }

private:
    void onFrame(Conn &c, std::string_view f, qint64 t)
    {
        if (const size_t m = f.find("#T"); m != std::string_view::npos) {
            const qint64 sent = std::strtoll(f.data() + m + 2, nullptr, 10);
            latMs.push_back((t - sent) / 1e6);
            c.latMs.push_back((t - sent) / 1e6);
            ++delivered;
            if (!firstNs) firstNs = t;
            lastNs = t;
            return;
        }
        if (f.find("\"protocol\":10018") != std::string_view::npos) c.loggedIn = f.find("errorid\\\":0") != std::string_view::npos;
        else if (f.find("\"protocol\":10011") != std::string_view::npos) c.entered = true;
    }
    int m_ep;
};

// The instances' log lines go to the bench's standard error: the bench drives
// its clients from its own loop, never the event loop that would read them.
using TInstance = kirune::test::TServiceProcess;

QString account(int i) { return QStringLiteral("b%1").arg(i, 5, 10, QLatin1Char('0')); }

// Logs clients [from, to) in, each on ports[i % ports.size()], at most
// `wave` waiting at once (the service bounds connections without a login per address).
bool loginAll(Clients &cl, const std::vector<int> &ports, int from, int to, int firstAccount)
{
    const int wave = 200;
    for (int i = from; i < to; i += wave) {
        const int end = std::min(to, i + wave);
        for (int k = i; k < end; ++k) {
            const int c = cl.open(ports[size_t(k) % ports.size()]);
            if (c < 0) return false;
            cl.put(c, frame(10018, TJsonWriter().text(QLatin1String("userid"), account(firstAccount + k)).text(QLatin1String("userpwd"), QStringLiteral("bench"))));
        }
        cl.heartbeatDue();
        if (!cl.runUntil([&] {
                for (int k = i; k < end; ++k)
                    if (!cl.conns[size_t(k)].loggedIn) return false;
                return true;
            }, 60000)) {
            std::fprintf(stderr, "logins %d..%d not answered\n", i, end);
            return false;
        }
    }
    return true;
}

struct TRun {
    double rate = 0, p50 = 0, p99 = 0, cpuUs = 0, redisCpuMs = 0, redisCmds = 0;
    qint64 delivered = 0, expected = 0;
};

TRun roomRun(const char *name, std::vector<std::unique_ptr<TInstance>> &inst, const std::vector<int> &ports, const QUrl &redis,
             int members, int rate, int seconds, double idleCmdsPerSec, double idleRedisCpuPerSec)
{
    TRun out;
    Clients cl;
    if (!loginAll(cl, ports, 0, members, 0)) return out;
    const QByteArray enter = frame(10005, TJsonWriter().integer(QLatin1String("roomid"), 1));
    for (int i = 0; i < members; ++i) cl.put(i, enter);
    cl.runUntil([&] {
        for (int i = 0; i < members; ++i)
            if (!cl.conns[size_t(i)].entered) return false;
        return true;
    }, 60000);
    cl.runUntil([] { return false; }, 1000); // entry announcements settle
    cl.resetStats();
    double cpu0 = 0, rcpu0 = 0, rcmd0 = 0;
    for (auto &i : inst) cpu0 += cpuSeconds(i->ProcessId());
    redisInfo(redis, rcpu0, rcmd0);
    const int messages = rate * seconds;
    const qint64 step = 1000000000LL / qMax(1, rate);
    const qint64 start = nowNs();
    for (int m = 0; m < messages; ++m) {
        const qint64 due = start + m * step;
        while (nowNs() < due) cl.pump(0);
        cl.put(0, frame(10006, TJsonWriter().integer(QLatin1String("roomid"), 1)
                                   .text(QLatin1String("content"), QStringLiteral("行情 #T%1#").arg(nowNs()))));
    }
    const qint64 expected = qint64(messages) * members;
    cl.runUntil([&] { return cl.delivered >= expected; }, 30000);
    const double elapsed = (nowNs() - start) / 1e9;
    double cpu1 = 0, rcpu1 = 0, rcmd1 = 0;
    for (auto &i : inst) cpu1 += cpuSeconds(i->ProcessId());
    redisInfo(redis, rcpu1, rcmd1);
    const double span = cl.lastNs > cl.firstNs ? (cl.lastNs - cl.firstNs) / 1e9 : 0;
    out.delivered = cl.delivered;
    out.expected = expected;
    out.rate = span > 0 ? cl.delivered / span : 0;
    out.p50 = pct(cl.latMs, 0.5);
    out.p99 = pct(cl.latMs, 0.99);
    out.cpuUs = cl.delivered ? (cpu1 - cpu0) * 1e6 / double(cl.delivered) : 0;
    out.redisCmds = std::max(0.0, (rcmd1 - rcmd0 - idleCmdsPerSec * elapsed)) / qMax(1, messages);
    out.redisCpuMs = std::max(0.0, (rcpu1 - rcpu0 - idleRedisCpuPerSec * elapsed)) * 1000 / qMax(1, messages);
    std::printf("  %-14s members=%d messages=%d delivered=%lld/%lld  %.0f deliveries/s  p50=%.2f ms  p99=%.2f ms\n"
                "                 service CPU per delivery %.2f us (all instances)  Redis: %.1f commands and %.3f ms CPU per room message\n",
                name, members, messages, qlonglong(out.delivered), qlonglong(expected), out.rate, out.p50, out.p99, out.cpuUs,
                out.redisCmds, out.redisCpuMs);
    std::fflush(stdout);
    cl.closeAll();
    return out;
}

// The crossing alone, without the queueing of a large room: a sender and a
// receiver on the first instance and one receiver on each other instance, a
// few messages a second; the p50 of the receivers elsewhere minus the p50 of
// the receiver beside the sender is what crossing instances adds.
void crossProbe(const std::vector<int> &ports, int rate, int seconds)
{
    Clients cl;
    std::vector<int> at{ports[0], ports[0]};
    for (size_t i = 1; i < ports.size(); ++i) at.push_back(ports[i]);
    const int n = int(at.size());
    for (int k = 0; k < n; ++k) {
        if (cl.open(at[size_t(k)]) < 0) return;
        cl.put(k, frame(10018, TJsonWriter().text(QLatin1String("userid"), account(k)).text(QLatin1String("userpwd"), QStringLiteral("bench"))));
    }
    if (!cl.runUntil([&] { return std::all_of(cl.conns.begin(), cl.conns.end(), [](const Conn &c) { return c.loggedIn; }); }, 60000))
        return;
    const QByteArray enter = frame(10005, TJsonWriter().integer(QLatin1String("roomid"), 1));
    for (int k = 0; k < n; ++k) cl.put(k, enter);
    cl.runUntil([&] { return std::all_of(cl.conns.begin(), cl.conns.end(), [](const Conn &c) { return c.entered; }); }, 60000);
    cl.runUntil([] { return false; }, 1000);
    cl.resetStats();
    const int messages = rate * seconds;
    const qint64 step = 1000000000LL / qMax(1, rate);
    const qint64 start = nowNs();
    for (int m = 0; m < messages; ++m) {
        const qint64 due = start + m * step;
        while (nowNs() < due) cl.pump(0);
        cl.put(0, frame(10006, TJsonWriter().integer(QLatin1String("roomid"), 1)
                                   .text(QLatin1String("content"), QStringLiteral("探测 #T%1#").arg(nowNs()))));
    }
    cl.runUntil([&] { return cl.delivered >= qint64(messages) * n; }, 10000);
    std::vector<double> elsewhere;
    for (int k = 2; k < n; ++k) elsewhere.insert(elsewhere.end(), cl.conns[size_t(k)].latMs.begin(), cl.conns[size_t(k)].latMs.end());
    const double local = pct(cl.conns[1].latMs, 0.5), remote = pct(elsewhere, 0.5);
    std::printf("  crossing alone %d messages at %d/s: p50 %.2f ms beside the sender, %.2f ms on the other instances:"
                " p50 added by crossing %+.2f ms (p99 %.2f / %.2f ms)\n",
                messages, rate, local, remote, remote - local, pct(cl.conns[1].latMs, 0.99), pct(elsewhere, 0.99));
    std::fflush(stdout);
    cl.closeAll();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QString service = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../bin/kirune-service"));
    int members = 300, rate = 50, seconds = 5, idle = 10000;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        const QString k = args[i], v = args[i + 1];
        if (k == QLatin1String("--service")) service = v;
        else if (k == QLatin1String("--members")) members = v.toInt();
        else if (k == QLatin1String("--rate")) rate = v.toInt();
        else if (k == QLatin1String("--seconds")) seconds = v.toInt();
        else if (k == QLatin1String("--idle")) idle = v.toInt();
    }
    const QString pg = qEnvironmentVariable("KIRUNE_TEST_PG_URL");
    const QString redisEnv = qEnvironmentVariable("KIRUNE_TEST_REDIS_URL");
    if (pg.isEmpty() || redisEnv.isEmpty()) {
        std::fprintf(stderr, "bench_cluster: KIRUNE_TEST_PG_URL and KIRUNE_TEST_REDIS_URL must be set (bench/cluster/run starts both)\n");
        return 2;
    }
    rlimit lim{};
    if (getrlimit(RLIMIT_NOFILE, &lim) == 0) {
        lim.rlim_cur = lim.rlim_max;
        setrlimit(RLIMIT_NOFILE, &lim);
    }
    TCodePage::setName("GBK");
    QUrl redis(redisEnv);
    redis.setPath(QStringLiteral("/9"));
    QUrl db(pg);
    db.setPath(QStringLiteral("/kirune_bench_cluster"));
    {
        TServiceDb admin;
        QString err;
        if (!admin.open(pg, &err)) {
            std::fprintf(stderr, "database: %s\n", qPrintable(err));
            return 1;
        }
        admin.exec(QStringLiteral("DROP DATABASE IF EXISTS kirune_bench_cluster"));
        admin.exec(QStringLiteral("CREATE DATABASE kirune_bench_cluster"));
        TServiceDb d;
        if (!d.open(db.toString(), &err) || !d.createSchema(&err) || !d.seed(QStringLiteral("demo"), &err)) {
            std::fprintf(stderr, "database: %s\n", qPrintable(err));
            return 1;
        }
        const QString pwd = HashPassword(QStringLiteral("bench"), 1000);
        d.db().transaction();
        for (int i = 0; i < std::max(members, idle); ++i)
            d.exec(QStringLiteral("INSERT INTO t_operator (OperID, OperName, OperSex, Type, DeptID, UseFlag, password) VALUES (?, ?, 1, 1, '0001', 1, ?)"),
                   {account(i), QStringLiteral("测试%1").arg(i), pwd});
        d.db().commit();
    }

    std::vector<std::unique_ptr<TInstance>> inst;
    std::vector<int> ports;
    for (int n = 0; n < 3; ++n) {
        auto i = std::make_unique<TInstance>();
        QFile ini(i->HomeFile(QStringLiteral("kirune-service.ini")));
        ini.open(QIODevice::WriteOnly);
        ini.write("[Chat]\nMaxConnections=20000\nMaxPendingPerAddress=5000\nLoginQueue=5000\nIdleSeconds=60\n"
                  "[Security]\nPbkdf2Iterations=1000\n");
        ini.close();
        TInstance::TOptions o;
        o.DemoData = false;
        o.WebServer = false;
        o.PageServer = false;
        o.ForwardLog = true;
        o.Db = db.toString();
        o.Args = QStringList{QStringLiteral("--engine"), QStringLiteral("redis"), QStringLiteral("--redis-url"),
                             redis.toString(), QStringLiteral("--instance"), QStringLiteral("bench%1").arg(n)};
        if (!i->Start(service, o)) {
            std::fprintf(stderr, "instance %d did not start: %s\n", n, i->Output().constData());
            return 1;
        }
        ports.push_back(i->ChatPort());
        inst.push_back(std::move(i));
    }
    QThread::msleep(1500);

    // Redis's load with no traffic: the instances' heartbeats.
    double c0 = 0, k0 = 0, c1 = 0, k1 = 0;
    redisInfo(redis, c0, k0);
    QThread::msleep(2000);
    redisInfo(redis, c1, k1);
    const double idleCmds = (k1 - k0) / 2.0, idleCpu = (c1 - c0) / 2.0;
    std::printf("bench_cluster: 3 instances, one room, sender on the first; Redis idle load %.1f commands/s\n", idleCmds);
    const TRun one = roomRun("one instance", inst, {ports[0]}, redis, members, rate, seconds, idleCmds, idleCpu);
    QThread::msleep(1500);
    const TRun three = roomRun("three instances", inst, ports, redis, members, rate, seconds, idleCmds, idleCpu);
    std::printf("  cross-instance cost: p50 %+.2f ms, CPU per delivery x%.2f\n", three.p50 - one.p50,
                one.cpuUs > 0 ? three.cpuUs / one.cpuUs : 0.0);
    std::fflush(stdout);
    QThread::msleep(1500);
    crossProbe(ports, 20, seconds);

    if (idle > 0) {
        QThread::msleep(1500);
        double before = 0;
        for (auto &i : inst) before += rssMiB(i->ProcessId());
        Clients cl;
        const qint64 t0 = nowNs();
        if (!loginAll(cl, ports, 0, idle, 0)) return 1;
        const double loginSeconds = (nowNs() - t0) / 1e9;
        // Heartbeats every 5 s from every client for 15 s more.
        const qint64 start = nowNs();
        while (nowNs() - start < 15000000000LL) {
            cl.heartbeatDue();
            cl.pump(5);
        }
        int closed = 0;
        for (const Conn &c : cl.conns) closed += c.closed;
        double after = 0, cpu = 0;
        for (auto &i : inst) {
            after += rssMiB(i->ProcessId());
            cpu += cpuSeconds(i->ProcessId());
        }
        std::printf("  idle clients   %d logged in over 3 instances in %.1f s, heartbeating every 5 s: %d closed by the service;"
                    " service memory %.0f -> %.0f MiB, %.1f KiB per connection\n",
                    idle, loginSeconds, closed, before, after, (after - before) * 1024 / idle);
        std::fflush(stdout);
    }
    for (auto &i : inst) i->Stop();
    return 0;
}
