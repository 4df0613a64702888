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
// connection costs.
// With "away" in --runs: the same room on a second set of three instances
// whose PostgreSQL and Redis are --away-ms (default 1) away each way, behind
// the relay of tests/common/DelayRelay.h, beside the first set's figures of
// the same run. With "failover": on that set, --failover users (default
// 2000) on each instance; one instance killed (SIGKILL), its users logging in
// again on the survivors as clients do (at once, then after 1-2 s while they
// are answered "already logged in"): the time until all are back, the
// answers of error 1 and 2, the survivors' users disconnected, and the
// heartbeat answer of a user on each survivor (one at a time, every 20 ms)
// meanwhile. Usage:
//   bench_cluster [--service PATH] [--members 300] [--rate 50] [--seconds 5] [--idle 10000]
//                 [--runs room,cross,idle,away,failover] [--away-ms 1] [--failover 2000]
// (--runs defaults to room,cross,idle)
#include "common/DelayRelay.h"

#include "Password.h"
#include "ServiceDb.h"

#include "core/Envelope.h"
#include "core/Json.h"
#include "platform/base/CodePage.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QRandomGenerator>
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
#include <signal.h>
#include <string>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using namespace kirune;

namespace {

// Monotonic, so a clock adjustment during a run can't bend a latency. The sender's stamp and the
// receiver's time both come from this process and this clock, which is what makes their difference
// a send-to-receive time.
qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The envelope goes out in the code page set by main, closed by one NUL byte. Clients::pump splits
// incoming data at the same byte, so the terminator is what marks the end of a message in both
// directions.
QByteArray frame(int command, const TJsonWriter &body)
{
    QByteArray f = TCodePage::fromUnicode(BuildEnvelope(command, body.toString()));
    f.append('\0');
    return f;
}

// User plus system time of the process so far, in seconds; 0 when the entry can't be read. Callers
// take the difference of two readings, so only the growth between them counts.
double cpuSeconds(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    const QByteArray line = f.readAll();
    // The process name stands in parentheses and may itself hold spaces or brackets, so fields are
    // counted from after the last ')'. There parts[0] is the state, which puts user and system
    // time, in clock ticks, at parts[11] and parts[12].
    const QList<QByteArray> parts = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (parts.size() < 13) return 0;
    return (parts[11].toDouble() + parts[12].toDouble()) / double(sysconf(_SC_CLK_TCK));
}

double rssMiB(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    // The kernel gives this figure in kB, so a line with 204800 comes back as 200 MiB. Without
    // such a line the result is 0.
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.simplified().split(' ').value(1).toDouble() / 1024;
    return 0;
}

// Takes its own copy because it sorts, leaving the caller's samples in order of arrival. Empty
// input gives 0.
double pct(std::vector<double> v, double p)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    // Picks the nearest sample and does not interpolate: with 5 values and p = 0.5 the index is
    // int(0.5 * 4 + 0.5) = 2, the middle one; with 300 values and p = 0.99 it is int(296.51) =
    // 296.
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

// Redis's own figures: CPU seconds and commands processed so far.
bool redisInfo(const QUrl &url, double &cpu, double &commands)
{
    // Speaks to Redis over a short-lived socket. The host must be a numeric IPv4 address, as no
    // name is looked up here. On failure cpu and commands keep the caller's values, which is why
    // callers start them at 0.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(quint16(url.port(6379)));
    inet_pton(AF_INET, url.host().toLatin1().constData(), &a.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return false;
    }
    // An inline command: Redis accepts plain text ended by CR LF as well as its framed form, so no
    // encoder is needed.
    const char cmd[] = "INFO\r\n";
    if (::write(fd, cmd, sizeof cmd - 1) < 0) {
        close(fd);
        return false;
    }
    std::string text;
    char buf[65536];
    // The connection stays open after the reply, so a read would block for good once it is all in.
    // The loop ends at the Keyspace heading, which comes after the sections needed here, and this
    // timeout of 2 s ends it if the heading never comes.
    timeval tv{2, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    for (;;) {
        const ssize_t r = ::read(fd, buf, sizeof buf);
        if (r <= 0) break;
        text.append(buf, size_t(r));
        if (text.find("# Keyspace") != std::string::npos) break;
    }
    close(fd);
    // Keys are passed with their colon, so that "used_cpu_sys:" does not match longer names such
    // as used_cpu_sys_children. strtod stops at the line end; a missing key counts as 0.
    auto value = [&](const char *key) {
        const size_t p = text.find(key);
        return p == std::string::npos ? 0.0 : std::strtod(text.c_str() + p + std::strlen(key), nullptr);
    };
    cpu = value("used_cpu_sys:") + value("used_cpu_user:");
    commands = value("total_commands_processed:");
    return true;
}

// State of one simulated client. Its place in Clients::conns is its identity: epoll events carry
// that index, and reopen resets the entry in place so that the index stays valid over a reconnect.
struct Conn {
    int fd = -1;
    qint64 lastHbNs = 0;
    // Bytes received but not yet closed by a NUL; a frame split over several reads is put together
    // here.
    std::string in;
    bool loggedIn = false, entered = false, closed = false;
    int loginError = -1; // the last login answer's error, -1 before one
    int heartbeats = 0;  // heartbeat answers received
    std::vector<double> latMs; // this client's send-to-receive times
};

// Connects while the socket still blocks, so the caller gets a finished connection or -1, and only
// then switches to non-blocking for the epoll loop.
int connectLoopback(int port)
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
    // Without this the kernel may hold back a small frame until earlier data is acknowledged, and
    // that delay would show up in the latencies.
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    fcntl(fd, F_SETFL, O_NONBLOCK);
    return fd;
}

// Clients on one epoll, all on this thread.
class Clients {
public:
    Clients() { m_ep = epoll_create1(0); }
    ~Clients()
    {
        closeAll();
        close(m_ep);
    }
    // May reallocate in open, so a Conn reference must not be held across that call; indexes stay
    // good.
    std::vector<Conn> conns;
    std::vector<double> latMs;
    qint64 delivered = 0, firstNs = 0, lastNs = 0;

    // Returns the new client's index, or -1 with nothing added. The first client opened on an
    // empty object is 0, the next 1, and loginAll and crossProbe rely on this numbering.
    int open(int port)
    {
        const int fd = connectLoopback(port);
        if (fd < 0) return -1;
        conns.push_back({});
        conns.back().fd = fd;
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u32 = quint32(conns.size() - 1);
        epoll_ctl(m_ep, EPOLL_CTL_ADD, fd, &ev);
        return int(conns.size() - 1);
    }
    // Client i again on a new connection to `port` (its old one closed):
    // false when the connection could not be made.
    bool reopen(int i, int port)
    {
        Conn &c = conns[size_t(i)];
        if (c.fd >= 0) {
            epoll_ctl(m_ep, EPOLL_CTL_DEL, c.fd, nullptr);
            close(c.fd);
        }
        // Clears the login answer, the closed flag and any half-received frame along with the
        // counters. The failover loop depends on it: a loginError left from the last attempt would
        // be taken for the answer to the new one.
        c = Conn{};
        c.fd = connectLoopback(port);
        if (c.fd < 0) {
            c.closed = true;
            return false;
        }
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u32 = quint32(i);
        epoll_ctl(m_ep, EPOLL_CTL_ADD, c.fd, &ev);
        return true;
    }
    // Sends the whole frame although the socket is non-blocking: after a partial send it goes on
    // from `done`. When the send buffer is full it pumps for up to 1 ms, so answers are read
    // meanwhile and the state of other clients may change during this call. It gives up after 1000
    // tries or on another error.
    void put(int i, const QByteArray &bytes)
    {
        qsizetype done = 0;
        for (int tries = 0; done < bytes.size() && tries < 1000; ++tries) {
            // MSG_NOSIGNAL turns a write to a connection the peer has closed into an error return;
            // otherwise SIGPIPE would end the benchmark, notably after failover kills an instance.
            const ssize_t w = ::send(conns[size_t(i)].fd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
            if (w > 0) done += w;
            else if (errno == EAGAIN) pump(1);
            else break;
        }
    }
    // Waits up to waitMs for input and does one read per ready connection. The epoll is
    // level-triggered, so data beyond the buffer, or clients beyond the 512 events, are reported
    // again by the next call.
    void pump(int waitMs)
    {
        epoll_event evs[512];
        const int n = epoll_wait(m_ep, evs, 512, waitMs);
        static char buf[262144];
        for (int k = 0; k < n; ++k) {
            Conn &c = conns[evs[k].data.u32];
            const ssize_t r = ::read(c.fd, buf, sizeof buf);
            if (r == 0 || (r < 0 && errno != EAGAIN && errno != EINTR)) {
                // Taken off the epoll at once, as a hung-up socket would otherwise be reported
                // ready on each call. The descriptor itself stays open until reopen or closeAll,
                // so its number can't be handed to another client meanwhile.
                c.closed = true;
                epoll_ctl(m_ep, EPOLL_CTL_DEL, c.fd, nullptr);
                continue;
            }
            if (r < 0) continue;
            // Taken once per read: frames that arrived together get the same receive time, and the
            // time spent parsing the earlier ones is not added to the later ones.
            const qint64 t = nowNs();
            c.in.append(buf, size_t(r));
            size_t start = 0;
            for (;;) {
                const size_t z = c.in.find('\0', start);
                if (z == std::string::npos) break;
                onFrame(c, std::string_view(c.in.data() + start, z - start), t);
                start = z + 1;
            }
            // Drops the complete frames in one go after the loop; the unfinished tail stays for
            // the next read. The views given to onFrame point into this string, so it must not
            // change before they are done with.
            c.in.erase(0, start);
        }
    }
    // Pumps until done() holds, or returns false after timeoutMs. The condition is tested before
    // the clock, so one already met returns true at once. Called with a condition that is never
    // true, it serves as a pause that keeps reading, which a plain sleep would not.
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
        // Built on the first call, by when main has set the code page that frame uses.
        static const QByteArray hb = frame(10000, TJsonWriter());
        const qint64 t = nowNs();
        for (size_t i = 0; i < conns.size(); ++i) {
            Conn &c = conns[i];
            if (!c.loggedIn || c.closed || t - c.lastHbNs < 5000000000LL) continue;
            // A client that just logged in still has 0 here, so its first heartbeat normally goes
            // out on the next call and the 5 s spacing starts from there.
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
    // Called once the entry announcements have settled, so that the figures cover the measured
    // messages alone. Logins and room entries are kept.
    void resetStats()
    {
        latMs.clear();
        for (Conn &c : conns) c.latMs.clear();
        delivered = firstNs = lastNs = 0;
    }

private:
    void onFrame(Conn &c, std::string_view f, qint64 t)
    {
        // Chat messages carry their send time in the text, as in "#T123456789#". Whoever receives
        // one, the sender included, computes its latency from that, with no table of messages
        // sent; strtoll stops at the closing '#'.
        if (const size_t m = f.find("#T"); m != std::string_view::npos) {
            const qint64 sent = std::strtoll(f.data() + m + 2, nullptr, 10);
            latMs.push_back((t - sent) / 1e6);
            c.latMs.push_back((t - sent) / 1e6);
            ++delivered;
            if (!firstNs) firstNs = t;
            lastNs = t;
            return;
        }
        if (f.find("\"protocol\":10018") != std::string_view::npos) {
            // The body travels as a JSON string inside the envelope, so its quotes are escaped and
            // the raw bytes to look for are errorid, backslash, quote, colon. An answer without
            // that key becomes 99, which counts as a failed login.
            static constexpr std::string_view key = "errorid\\\":";
            const size_t e = f.find(key);
            c.loginError = e == std::string_view::npos ? 99 : int(std::strtol(f.data() + e + key.size(), nullptr, 10));
            c.loggedIn = c.loginError == 0;
        } else if (f.find("\"protocol\":10000") != std::string_view::npos) ++c.heartbeats;
        else if (f.find("\"protocol\":10011") != std::string_view::npos) c.entered = true;
    }
    int m_ep;
};

struct TInstance {
    QProcess proc;
    QTemporaryDir home;
    int port = 0;
};

// Pads to five digits: account(42) is b00042. main inserts the same names into t_operator, so each
// number used here must lie below the count inserted there.
QString account(int i) { return QStringLiteral("b%1").arg(i, 5, 10, QLatin1Char('0')); }

// Logs clients [from, to) in, each on ports[i % ports.size()], at most
// `wave` waiting at once (the service bounds connections without a login per address).
bool loginAll(Clients &cl, const std::vector<int> &ports, int from, int to, int firstAccount)
{
    // The index k serves both as the client's number in cl and, with firstAccount added, as its
    // account, so `from` must equal the number of clients cl already holds. With three ports,
    // clients 0, 3, 6 and so on land on the first; failover picks its victims by this.
    const int wave = 200;
    for (int i = from; i < to; i += wave) {
        const int end = std::min(to, i + wave);
        for (int k = i; k < end; ++k) {
            const int c = cl.open(ports[size_t(k) % ports.size()]);
            if (c < 0) return false;
            cl.put(c, frame(10018, TJsonWriter().text(QLatin1String("userid"), account(firstAccount + k)).text(QLatin1String("userpwd"), QStringLiteral("bench"))));
        }
        // Logging in thousands of clients takes many waves, and those from earlier waves must not
        // fall silent for too long meanwhile.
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

// Results of one room run. All stay 0 when the members could not log in, so callers check for 0
// before dividing by one.
struct TRun {
    double rate = 0, p50 = 0, p99 = 0, cpuUs = 0, redisCpuMs = 0, redisCmds = 0;
    qint64 delivered = 0, expected = 0;
};

// Client 0 is the sender and sits on ports[0]. `ports` decides the spread: one port puts the whole
// room on one instance, three spread it. CPU is summed over `inst` in both cases, so the two
// figures cover the same set of processes.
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
    for (auto &i : inst) cpu0 += cpuSeconds(i->proc.processId());
    redisInfo(redis, rcpu0, rcmd0);
    const int messages = rate * seconds;
    // Nanoseconds between messages: a rate of 50 gives 20,000,000.
    const qint64 step = 1000000000LL / qMax(1, rate);
    const qint64 start = nowNs();
    for (int m = 0; m < messages; ++m) {
        // Due times count from the start and not from the previous send, so one late message does
        // not push back the rest. Until then the loop pumps without waiting, which keeps receive
        // times close to arrival at the price of a busy core.
        const qint64 due = start + m * step;
        while (nowNs() < due) cl.pump(0);
        cl.put(0, frame(10006, TJsonWriter().integer(QLatin1String("roomid"), 1)
                                   .text(QLatin1String("content"), QStringLiteral("行情 #T%1#").arg(nowNs()))));
    }
    // The sender gets its own message back too, so each one counts once per member: 250 messages
    // to 300 members make 75,000. If some are missing the wait ends after 30 s and the printed
    // delivered/expected pair shows it.
    const qint64 expected = qint64(messages) * members;
    cl.runUntil([&] { return cl.delivered >= expected; }, 30000);
    // Includes the wait for the last deliveries, since the instances' heartbeats reach Redis
    // during that time as well and are subtracted for the same span.
    const double elapsed = (nowNs() - start) / 1e9;
    double cpu1 = 0, rcpu1 = 0, rcmd1 = 0;
    for (auto &i : inst) cpu1 += cpuSeconds(i->proc.processId());
    redisInfo(redis, rcpu1, rcmd1);
    // Throughput is taken from the first to the last delivery, leaving out the time before the
    // first arrives and any timeout at the end.
    const double span = cl.lastNs > cl.firstNs ? (cl.lastNs - cl.firstNs) / 1e9 : 0;
    out.delivered = cl.delivered;
    out.expected = expected;
    out.rate = span > 0 ? cl.delivered / span : 0;
    out.p50 = pct(cl.latMs, 0.5);
    out.p99 = pct(cl.latMs, 0.99);
    out.cpuUs = cl.delivered ? (cpu1 - cpu0) * 1e6 / double(cl.delivered) : 0;
    // With 10 idle commands/s and 5.1 s elapsed, 51 are taken off before dividing by the messages.
    // The idle rate is only a sample, so the difference can fall below zero and is held at 0.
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
    // With three instances this becomes four clients: 0 sends, 1 receives on the same instance, 2
    // and 3 receive on the other two. The sender's own copies count towards the expected total but
    // enter neither median.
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
    // Samples from the other instances are pooled before the percentile is taken. At 20 messages/s
    // for 5 s that is 200 samples elsewhere against 100 beside the sender.
    for (int k = 2; k < n; ++k) elsewhere.insert(elsewhere.end(), cl.conns[size_t(k)].latMs.begin(), cl.conns[size_t(k)].latMs.end());
    const double local = pct(cl.conns[1].latMs, 0.5), remote = pct(elsewhere, 0.5);
    std::printf("  crossing alone %d messages at %d/s: p50 %.2f ms beside the sender, %.2f ms on the other instances:"
                " p50 added by crossing %+.2f ms (p99 %.2f / %.2f ms)\n",
                messages, rate, local, remote, remote - local, pct(cl.conns[1].latMs, 0.99), pct(elsewhere, 0.99));
    std::fflush(stdout);
    cl.closeAll();
}

// One instance of three killed with `perInstance` users on each: the time
// until all of its users are logged in again on the survivors, and what the
// survivors' users saw meanwhile.
void failover(std::vector<std::unique_ptr<TInstance>> &inst, int perInstance, int firstAccount)
{
    Clients cl;
    const std::vector<int> ports{inst[0]->port, inst[1]->port, inst[2]->port};
    const int users = 3 * perInstance;
    const qint64 t0 = nowNs();
    if (!loginAll(cl, ports, 0, users, firstAccount)) {
        std::printf("  failover: the %d users did not all log in\n", users);
        return;
    }
    std::printf("  failover: %d users logged in over 3 instances in %.1f s\n", users, (nowNs() - t0) / 1e9);
    std::fflush(stdout);
    // A user on each survivor whose heartbeats are timed.
    int probes[2];
    for (int p = 0; p < 2; ++p) {
        // Opened after the room's users, so their indexes are users and users + 1, and their
        // accounts follow in the same way. That is where the 2 extra accounts inserted by main go.
        probes[p] = cl.open(ports[size_t(p + 1)]);
        if (probes[p] < 0) return;
        cl.put(probes[p], frame(10018, TJsonWriter().text(QLatin1String("userid"), account(firstAccount + users + p)).text(QLatin1String("userpwd"), QStringLiteral("bench"))));
    }
    if (!cl.runUntil([&] { return cl.conns[size_t(probes[0])].loggedIn && cl.conns[size_t(probes[1])].loggedIn; }, 60000)) return;
    cl.runUntil([] { return false; }, 2000);

    std::vector<int> victims, survivors{probes[0], probes[1]};
    // loginAll put client k on ports[k % 3], so the multiples of three are the ones on the
    // instance about to be killed. The probes count as survivors too.
    for (int k = 0; k < users; ++k) (k % 3 == 0 ? victims : survivors).push_back(k);
    // A victim: 0 on its old connection, 1 waiting for a login answer, 2
    // waiting to try again, 3 back.
    std::vector<int> phase(size_t(users), 0);
    std::vector<qint64> retryAt(size_t(users), 0);
    std::vector<double> backMs, heartbeatMs;
    double slowestAtMs = 0; // when the slowest heartbeat was sent, after the kill
    int errors1 = 0, errors2 = 0, errorsOther = 0, noAnswer = 0, attempts = 0, next = 0;
    static const QByteArray hb = frame(10000, TJsonWriter());
    qint64 hbSent[2] = {0, 0}, hbNext[2] = {0, 0};
    int hbSeen[2] = {cl.conns[size_t(probes[0])].heartbeats, cl.conns[size_t(probes[1])].heartbeats};

    // Taken before the signal, so the time clients need to notice the broken connection is part of
    // the recovery time.
    const qint64 killed = nowNs();
    ::kill(pid_t(inst[0]->proc.processId()), SIGKILL);
    inst[0]->proc.waitForFinished(5000);
    // The phase is set before reconnecting: if the connection fails, reopen leaves the client
    // marked closed and the next pass counts it under phase 1 as no answer and schedules a retry.
    // Attempts alternate between the two survivors.
    auto login = [&](int v) {
        ++attempts;
        phase[size_t(v)] = 1;
        if (!cl.reopen(v, ports[size_t(1 + (next++ % 2))])) return;
        cl.put(v, frame(10018, TJsonWriter().text(QLatin1String("userid"), account(firstAccount + v)).text(QLatin1String("userpwd"), QStringLiteral("bench"))));
    };
    auto again = [&](int v, qint64 t) {
        phase[size_t(v)] = 2;
        // A random 1000 to 1999 ms, so that thousands of clients turned away together do not all
        // come back at the same moment.
        retryAt[size_t(v)] = t + 1000000000LL + qint64(QRandomGenerator::global()->bounded(1000)) * 1000000;
    };
    size_t back = 0;
    qint64 lastBeat = 0;
    // Gives up 180 s after the kill; the report then shows fewer users back than there were
    // victims.
    const qint64 bound = killed + 180000000000LL;
    while (back < victims.size() && nowNs() < bound) {
        cl.pump(1);
        const qint64 t = nowNs();
        for (int v : victims) {
            Conn &c = cl.conns[size_t(v)];
            switch (phase[size_t(v)]) {
            case 0:
                if (c.closed) login(v);
                break;
            case 1:
                // The answer is looked at before the closed flag, so a refusal followed by a
                // disconnect counts as that error and not as no answer.
                if (c.loginError == 0) {
                    phase[size_t(v)] = 3;
                    c.lastHbNs = t;
                    backMs.push_back((t - killed) / 1e6);
                    ++back;
                } else if (c.loginError >= 0) {
                    (c.loginError == 1 ? errors1 : c.loginError == 2 ? errors2 : errorsOther)++;
                    again(v, t);
                } else if (c.closed) {
                    ++noAnswer;
                    again(v, t);
                }
                break;
            case 2:
                if (t >= retryAt[size_t(v)]) login(v);
                break;
            default:
                break;
            }
        }
        for (int p = 0; p < 2; ++p) {
            Conn &c = cl.conns[size_t(probes[p])];
            // At most one timed heartbeat per probe is under way, and hbSent of 0 means none is.
            // The next is due 20 ms after the last was sent: sent at 100 ms and answered at 103,
            // the next goes at 120; answered at 150, it goes on the next pass.
            if (!hbSent[p] && t >= hbNext[p]) {
                cl.put(probes[p], hb);
                hbSent[p] = t;
            } else if (hbSent[p] && c.heartbeats > hbSeen[p]) {
                hbSeen[p] = c.heartbeats;
                heartbeatMs.push_back((nowNs() - hbSent[p]) / 1e6);
                if (heartbeatMs.back() >= *std::max_element(heartbeatMs.begin(), heartbeatMs.end())) slowestAtMs = (hbSent[p] - killed) / 1e6;
                hbNext[p] = hbSent[p] + 20000000;
                hbSent[p] = 0;
            }
        }
        // Looking through all the clients on each pass would slow down the loop that does the
        // timing, so it is done about five times a second.
        if (t - lastBeat > 200000000) {
            cl.heartbeatDue();
            lastBeat = t;
        }
    }
    // Leaving these out would make a survivor that stopped answering look quick, because only its
    // answered heartbeats would be in the percentiles.
    for (int p = 0; p < 2; ++p)
        if (hbSent[p]) heartbeatMs.push_back((nowNs() - hbSent[p]) / 1e6); // still waiting at the end
    int survivorsClosed = 0;
    for (int k : survivors) survivorsClosed += cl.conns[size_t(k)].closed;
    const double allBack = backMs.empty() ? 0 : *std::max_element(backMs.begin(), backMs.end());
    std::printf("  failover: 1 of 3 instances killed with %zu users: %zu logged in again on the survivors, the last %.1f s after the kill"
                " (half of them by %.1f s); %d login attempts, answered error 1 (already logged in) %d times, error 2 %d, other %d,"
                " no answer %d; survivors' users disconnected: %d of %zu; a survivor's heartbeat meanwhile p50 %.1f ms, p99 %.1f ms,"
                " max %.1f ms, sent %.1f s after the kill (%zu answers)\n",
                victims.size(), back, allBack / 1000, pct(backMs, 0.5) / 1000, attempts, errors1, errors2, errorsOther, noAnswer,
                survivorsClosed, survivors.size(), pct(heartbeatMs, 0.5), pct(heartbeatMs, 0.99),
                heartbeatMs.empty() ? 0.0 : *std::max_element(heartbeatMs.begin(), heartbeatMs.end()), slowestAtMs / 1000,
                heartbeatMs.size());
    std::fflush(stdout);
    cl.closeAll();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QString service = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../bin/kirune-service"));
    int members = 300, rate = 50, seconds = 5, idle = 10000, awayMs = 1, perInstance = 2000;
    QStringList runs{QStringLiteral("room"), QStringLiteral("cross"), QStringLiteral("idle")};
    const QStringList args = app.arguments();
    // Options are read strictly in pairs of name and value.
    for (int i = 1; i + 1 < args.size(); i += 2) {
        const QString k = args[i], v = args[i + 1];
        if (k == QLatin1String("--service")) service = v;
        else if (k == QLatin1String("--members")) members = v.toInt();
        else if (k == QLatin1String("--rate")) rate = v.toInt();
        else if (k == QLatin1String("--seconds")) seconds = v.toInt();
        else if (k == QLatin1String("--idle")) idle = v.toInt();
        else if (k == QLatin1String("--away-ms")) awayMs = v.toInt();
        else if (k == QLatin1String("--failover")) perInstance = v.toInt();
        else if (k == QLatin1String("--runs")) runs = v.split(QLatin1Char(','), Qt::SkipEmptyParts);
        else {
            std::fprintf(stderr, "bench_cluster: unknown option %s\n", qPrintable(k));
            return 2;
        }
    }
    // Checked before any database or process is touched, so a misspelt run name costs nothing.
    for (const QString &r : std::as_const(runs))
        if (!QStringList{QStringLiteral("room"), QStringLiteral("cross"), QStringLiteral("idle"), QStringLiteral("away"), QStringLiteral("failover")}.contains(r)) {
            std::fprintf(stderr, "bench_cluster: --runs takes room, cross, idle, away and failover, not %s\n", qPrintable(r));
            return 2;
        }
    // A count of 0 skips the idle run and also keeps its accounts out of the number inserted
    // below.
    if (!runs.contains(QLatin1String("idle"))) idle = 0;
    const bool failoverRun = runs.contains(QLatin1String("failover")) && perInstance > 0;
    // The failover's accounts come after the room's, so that none is still
    // being logged out from the room runs.
    const int failoverFirst = members + 2;
    const QString pg = qEnvironmentVariable("KIRUNE_TEST_PG_URL");
    const QString redisEnv = qEnvironmentVariable("KIRUNE_TEST_REDIS_URL");
    if (pg.isEmpty() || redisEnv.isEmpty()) {
        std::fprintf(stderr, "bench_cluster: KIRUNE_TEST_PG_URL and KIRUNE_TEST_REDIS_URL must be set (bench/cluster/run starts both)\n");
        return 2;
    }
    rlimit lim{};
    // Each client is a descriptor in this process, and 10,000 of them exceed the usual soft limit.
    // The service processes started later inherit the raised limit.
    if (getrlimit(RLIMIT_NOFILE, &lim) == 0) {
        lim.rlim_cur = lim.rlim_max;
        setrlimit(RLIMIT_NOFILE, &lim);
    }
    TCodePage::setName("GBK");
    // The database number in the environment's address is replaced, as is the PostgreSQL database
    // name below, so the benchmark works in places of its own on both servers.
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
        // Issued over the connection to the given database, since PostgreSQL can't drop the
        // database a session is connected to.
        admin.exec(QStringLiteral("DROP DATABASE IF EXISTS kirune_bench_cluster"));
        admin.exec(QStringLiteral("CREATE DATABASE kirune_bench_cluster"));
        TServiceDb d;
        if (!d.open(db.toString(), &err) || !d.createSchema(&err) || !d.seed(QStringLiteral("demo"), &err)) {
            std::fprintf(stderr, "database: %s\n", qPrintable(err));
            return 1;
        }
        // Hashed once and shared by all the accounts, as hashing is slow by design and thousands
        // are inserted. The 1000 here matches Pbkdf2Iterations in the instances' ini.
        const QString pwd = HashPassword(QStringLiteral("bench"), 1000);
        // One transaction for all the inserts, which spares a commit for each row.
        d.db().transaction();
        // Enough for the greediest run. With the defaults plus failover: 304 for the room, 10,000
        // idle, and 302 + 6000 + 2 = 6304 for failover, so 10,000. The 4 covers crossProbe, which
        // uses accounts 0 to 3 however small the room is.
        for (int i = 0; i < std::max({members + 4, idle, failoverRun ? failoverFirst + 3 * perInstance + 2 : 0}); ++i)
            d.exec(QStringLiteral("INSERT INTO t_operator (OperID, OperName, OperSex, Type, DeptID, UseFlag, password) VALUES (?, ?, 1, 1, '0001', 1, ?)"),
                   {account(i), QStringLiteral("测试%1").arg(i), pwd});
        d.db().commit();
    }

    // Three instances on the database `dbUrl` and the Redis `redisUrl`;
    // empty when one did not start.
    auto startSet = [&](const QUrl &dbUrl, const QUrl &redisUrl, const QString &name) {
        std::vector<std::unique_ptr<TInstance>> set;
        for (int n = 0; n < 3; ++n) {
            auto i = std::make_unique<TInstance>();
            QFile ini(QDir(i->home.path()).filePath(QStringLiteral("kirune-service.ini")));
            ini.open(QIODevice::WriteOnly);
            // All the clients come from one address, so the per-address bound must exceed the 200
            // that loginAll keeps waiting and the burst of users coming back in failover.
            // IdleSeconds leaves ample room above the 5 s heartbeat.
            ini.write("[Chat]\nMaxConnections=20000\nMaxPendingPerAddress=5000\nLoginQueue=5000\nIdleSeconds=60\n"
                      "[Security]\nPbkdf2Iterations=1000\n");
            ini.close();
            // Errors of the service go straight to the terminal, while its standard output stays
            // captured, as the port is read from there.
            i->proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            i->proc.start(service, {QStringLiteral("--home"), i->home.path(), QStringLiteral("--db"), dbUrl.toString(),
                                    QStringLiteral("--engine"), QStringLiteral("redis"), QStringLiteral("--redis-url"), redisUrl.toString(),
                                    QStringLiteral("--instance"), QStringLiteral("%1%2").arg(name).arg(n), QStringLiteral("--port"), QStringLiteral("0"),
                                    QStringLiteral("--web-port"), QStringLiteral("0"), QStringLiteral("--page-port"), QStringLiteral("0")});
            // Started with port 0, an instance takes a free port and names it in its first output,
            // so this wait also tells that it is listening. On failure the local set is destroyed,
            // and QProcess kills the instances already started.
            if (!i->proc.waitForStarted(5000) || !i->proc.waitForReadyRead(20000)) {
                std::fprintf(stderr, "instance %s%d did not start\n", qPrintable(name), n);
                return std::vector<std::unique_ptr<TInstance>>{};
            }
            static const QRegularExpression line(QStringLiteral("chat on [0-9.]+:([0-9]+)"));
            i->port = line.match(QString::fromUtf8(i->proc.readAllStandardOutput())).captured(1).toInt();
            set.push_back(std::move(i));
        }
        return set;
    };
    auto stopSet = [](std::vector<std::unique_ptr<TInstance>> &set) {
        for (auto &i : set) {
            i->proc.terminate();
            i->proc.waitForFinished(5000);
        }
        // Destroys the processes, killing one that did not end within its 5 s, and removes their
        // temporary home folders.
        set.clear();
    };
    std::vector<std::unique_ptr<TInstance>> inst = startSet(db, redis, QStringLiteral("bench"));
    if (inst.empty()) return 1;
    std::vector<int> ports;
    for (auto &i : inst) ports.push_back(i->port);
    QThread::msleep(1500);

    // Redis's load with no traffic: the instances' heartbeats.
    double c0 = 0, k0 = 0, c1 = 0, k1 = 0;
    redisInfo(redis, c0, k0);
    QThread::msleep(2000);
    redisInfo(redis, c1, k1);
    // Per second, from two readings 2 s apart: 1000 commands growing to 1060 give 30.
    const double idleCmds = (k1 - k0) / 2.0, idleCpu = (c1 - c0) / 2.0;
    std::printf("bench_cluster: 3 instances, one room, sender on the first; Redis idle load %.1f commands/s\n", idleCmds);
    TRun one, three;
    const bool away = runs.contains(QLatin1String("away"));
    // The away run is compared with these figures, so they are measured for it even when "room"
    // was not asked for.
    if (runs.contains(QLatin1String("room")) || away) {
        one = roomRun("one instance", inst, {ports[0]}, redis, members, rate, seconds, idleCmds, idleCpu);
        // The next run logs in the same accounts, and the service needs a moment to log out those
        // whose connections were just closed.
        QThread::msleep(1500);
        three = roomRun("three instances", inst, ports, redis, members, rate, seconds, idleCmds, idleCpu);
        std::printf("  cross-instance cost: p50 %+.2f ms, CPU per delivery x%.2f\n", three.p50 - one.p50,
                    one.cpuUs > 0 ? three.cpuUs / one.cpuUs : 0.0);
        std::fflush(stdout);
    }
    if (runs.contains(QLatin1String("cross"))) {
        QThread::msleep(1500);
        crossProbe(ports, 20, seconds);
    }

    if (idle > 0) {
        QThread::msleep(1500);
        double before = 0;
        // Read after the room runs, so memory the instances already gained there is not charged to
        // the idle connections.
        for (auto &i : inst) before += rssMiB(i->proc.processId());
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
            after += rssMiB(i->proc.processId());
            cpu += cpuSeconds(i->proc.processId());
        }
        // Growth of 240 MiB over 10,000 clients prints as 24.6 KiB per connection.
        std::printf("  idle clients   %d logged in over 3 instances in %.1f s, heartbeating every 5 s: %d closed by the service;"
                    " service memory %.0f -> %.0f MiB, %.1f KiB per connection\n",
                    idle, loginSeconds, closed, before, after, (after - before) * 1024 / idle);
        std::fflush(stdout);
    }
    if (away || failoverRun) {
        // A second cluster (its own Redis database number) whose PostgreSQL
        // and Redis are a relay hop away, as on other machines.
        const QUrl pgUrl(pg);
        // Both relays must outlive the instances that connect through them; they live in this
        // block, and stopSet(far) ends those instances before it closes.
        kirune::test::TDelayRelay dbRelay(QHostAddress(pgUrl.host()), quint16(pgUrl.port(5432)), awayMs);
        kirune::test::TDelayRelay redisRelay(QHostAddress(redis.host()), quint16(redis.port(6379)), awayMs);
        if (!dbRelay.start() || !redisRelay.start()) {
            std::fprintf(stderr, "bench_cluster: the relays did not start\n");
            return 1;
        }
        // Only host and port change for PostgreSQL, so the second set works on the same database
        // and finds the accounts inserted above.
        QUrl farDb = db, farRedis = redis;
        farDb.setHost(QStringLiteral("127.0.0.1"));
        farDb.setPort(dbRelay.port());
        farRedis.setHost(QStringLiteral("127.0.0.1"));
        farRedis.setPort(redisRelay.port());
        farRedis.setPath(QStringLiteral("/10"));
        std::vector<std::unique_ptr<TInstance>> far = startSet(farDb, farRedis, QStringLiteral("far"));
        if (far.empty()) return 1;
        std::vector<int> farPorts;
        for (auto &i : far) farPorts.push_back(i->port);
        QThread::msleep(1500);
        // Measured anew because Redis counts for the whole server, not per database number: six
        // instances are now sending heartbeats. The readings go to Redis directly, not through the
        // relay.
        double fc0 = 0, fk0 = 0, fc1 = 0, fk1 = 0;
        redisInfo(redis, fc0, fk0);
        QThread::msleep(2000);
        redisInfo(redis, fc1, fk1);
        if (away) {
            // Beside and away take turns, so that the machine's other load
            // falls on both alike.
            std::printf("bench_cluster: the same room with PostgreSQL and Redis %d ms away each way (a relay hop), same run,"
                        " one instance, beside and away in turn\n", awayMs);
            std::fflush(stdout);
            // The earlier one-instance run is the first "beside" sample, so round 0 runs only
            // "away" and round 1 runs both. The order is beside, away, beside, away, with two
            // samples on each side.
            std::vector<double> nearP50{one.p50}, farP50;
            for (int round = 0; round < 2; ++round) {
                if (round > 0) {
                    QThread::msleep(1500);
                    nearP50.push_back(roomRun("beside", inst, {ports[0]}, redis, members, rate, seconds, (fk1 - fk0) / 2.0, (fc1 - fc0) / 2.0).p50);
                }
                QThread::msleep(1500);
                farP50.push_back(roomRun("away", far, {farPorts[0]}, redis, members, rate, seconds, (fk1 - fk0) / 2.0, (fc1 - fc0) / 2.0).p50);
            }
            QThread::msleep(1500);
            const TRun farThree = roomRun("away, three", far, farPorts, redis, members, rate, seconds, (fk1 - fk0) / 2.0, (fc1 - fc0) / 2.0);
            double nearSum = 0, farSum = 0;
            for (double v : nearP50) nearSum += v;
            for (double v : farP50) farSum += v;
            // Both sides hold the same number of runs, so the ratio of the sums equals the ratio
            // of the means.
            std::printf("  room of %d, p50 %d ms away against beside: one instance %.2f / %.2f ms (x%.2f, the mean of %zu runs each),"
                        " three instances %.2f / %.2f ms (x%.2f)\n",
                        members, awayMs, farSum / double(farP50.size()), nearSum / double(nearP50.size()), nearSum > 0 ? farSum / nearSum : 0.0,
                        farP50.size(), farThree.p50, three.p50, three.p50 > 0 ? farThree.p50 / three.p50 : 0.0);
            std::fflush(stdout);
            QThread::msleep(1500);
        }
        // The first set is stopped so that it takes no processor time from the failover. The call
        // at the end of main then finds an empty set and does nothing.
        stopSet(inst);
        if (failoverRun) {
            std::printf("bench_cluster: failover with PostgreSQL and Redis %d ms away each way, TimeoutMs at its default\n", awayMs);
            std::fflush(stdout);
            failover(far, perInstance, failoverFirst);
        }
        stopSet(far);
    }
    stopSet(inst);
    return 0;
}
