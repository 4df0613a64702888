// A login storm on one instance, with the database beside it and one relay
// hop away: one kirune-service process against PostgreSQL (KIRUNE_TEST_PG_URL;
// bench/cluster/run-login-storm starts it). A user already on line sends a
// heartbeat every 10 ms (one at a time) while N accounts log in at once.
// Printed per run: logins per second, the login answers other than 0, and
// the heartbeat's answer time p50 / p99 / max during the storm. The relay
// (tests/common/DelayRelay.h) adds --db-delay-ms each way, as between two
// machines of one data centre. Passwords are hashed with --hash-iterations
// (default 1000, so that the figures show the database's share; the
// service's own default is 60000).
//
// With --entry-storm N, N accounts log in first and then all enter one room
// at once (every entry is announced to every member already there); printed:
// the time until every member holds the full member list (the list at its
// entry plus the entries announced after it), and the entry answers' p50 /
// p99, with the database beside and one relay hop away.
// Usage:
//   bench_login_storm [--service PATH] [--logins 600] [--db-delay-ms 1] [--hash-iterations 1000]
//                     [--entry-storm 2000]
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
#include <QUrl>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <map>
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

// Reads the steady clock, which does not jump when the wall time is set. The value has no meaning
// as a date, so callers use it just for differences and deadlines.
qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Builds one message as it goes on the wire: the body's JSON text is wrapped in the envelope,
// converted to the code page that main sets, and closed with a zero byte. The zero is the only
// frame boundary, and pump splits the answers at the same byte.
QByteArray frame(int command, const TJsonWriter &body)
{
    QByteArray f = TCodePage::fromUnicode(BuildEnvelope(command, body.toString()));
    f.append('\0');
    return f;
}

double pct(std::vector<double> v, double p)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

// Pads to five digits, so 7 becomes L00007. main inserts the accounts with this same function,
// which keeps the logins and the table rows in step.
QString account(int i) { return QStringLiteral("L%1").arg(i, 5, 10, QLatin1Char('0')); }

// State of one client connection. Entries are never removed from Clients::conns, so an index stays
// valid for the life of the Clients object, while a reference may dangle after the next open()
// makes the vector grow.
struct Conn {
    int fd = -1;
    // Bytes received but not yet split into frames; between pumps it holds at most the start of an
    // unfinished frame.
    std::string in;
    int loginError = -1; // -1: no answer yet
    int heartbeats = 0;
    // Set when the peer closed or the read failed. The descriptor itself stays open until
    // ~Clients, so its number is not reused meanwhile.
    bool closed = false;
    int members = -1;    // room members known: -1 until the member list came
    qint64 enteredNs = 0; // the entry answer came
};

// Clients on one epoll, on this thread.
class Clients {
public:
    Clients() { m_ep = epoll_create1(0); }
    ~Clients()
    {
        for (Conn &c : conns)
            if (c.fd >= 0) close(c.fd);
        close(m_ep);
    }
    std::vector<Conn> conns;

    // Connects to the service on the loopback address and returns the index in conns that the
    // other methods take, or -1 if the connection was refused.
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
        // The frames are small and their answer times are measured in milliseconds, so they must
        // not wait in the kernel to be merged with later data.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // Switched after connect, so that connect itself still blocks until the connection stands
        // and its result is final. From here on, a full send buffer shows as EAGAIN.
        fcntl(fd, F_SETFL, O_NONBLOCK);
        conns.push_back({});
        conns.back().fd = fd;
        epoll_event ev{};
        ev.events = EPOLLIN;
        // The index is stored rather than a pointer, because push_back may move the Conn objects.
        ev.data.u32 = quint32(conns.size() - 1);
        epoll_ctl(m_ep, EPOLL_CTL_ADD, fd, &ev);
        return int(conns.size() - 1);
    }
    // Sends all the bytes, in several parts if the socket takes only some. While the send buffer
    // is full it pumps the answers of all the clients, so the service is not held up by unread
    // output while this side waits to write. Answers can therefore be counted before put returns.
    // It gives up after 1000 rounds or on another error and reports nothing; callers see that as a
    // missing answer.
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
    // Waits up to waitMs for input, does one read for each ready connection and hands every
    // complete frame to onFrame. What a read leaves behind is reported again by the next
    // epoll_wait, since the events are level triggered. This is the only place where the answers
    // are taken in, so every waiting loop has to call it.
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
                // An ended connection stays readable for ever. Left in the epoll set it would wake
                // every later wait at once and turn the loops into busy ones.
                epoll_ctl(m_ep, EPOLL_CTL_DEL, c.fd, nullptr);
                continue;
            }
            if (r < 0) continue;
            c.in.append(buf, size_t(r));
            size_t start = 0;
            for (;;) {
                const size_t z = c.in.find('\0', start);
                if (z == std::string::npos) break;
                // The view points into c.in, so onFrame must not change that buffer.
                onFrame(c, std::string_view(c.in.data() + start, z - start));
                start = z + 1;
            }
            // Erased once after the loop instead of per frame, so the remaining bytes are moved
            // only once however many frames the read brought.
            c.in.erase(0, start);
        }
    }

private:
    // Recognises a frame by searching its text for the command number instead of parsing the JSON,
    // which keeps this side cheap when very many frames arrive. The search depends on the exact
    // spelling, with no space after the colon.
    static void onFrame(Conn &c, std::string_view f)
    {
        if (f.find("\"protocol\":10000") != std::string_view::npos) {
            ++c.heartbeats;
        } else if (f.find("\"protocol\":10018") != std::string_view::npos) {
            // The body is a JSON string inside the envelope, so its quotes arrive escaped. The
            // text searched for is 10 characters long, hence e + 10 is the first digit of the
            // value. atoi stops at the latest at the zero byte that still follows the frame in the
            // buffer. An answer without the field counts as error 99.
            const size_t e = f.find("errorid\\\":");
            c.loginError = e == std::string_view::npos ? 99 : std::atoi(f.data() + e + 10);
        } else if (f.find("\"protocol\":10011") != std::string_view::npos) {
            // The member list at the entry: one "userid" per member.
            int n = 0;
            // Steps on by 6, the length of the word searched for.
            for (size_t at = f.find("userid"); at != std::string_view::npos; at = f.find("userid", at + 6)) ++n;
            c.members = n;
        } else if (f.find("\"protocol\":10005") != std::string_view::npos) {
            // An entry: its own answer first, then the others' after the list.
            if (!c.enteredNs) c.enteredNs = nowNs();
            else if (c.members >= 0) ++c.members;
        }
    }
    int m_ep;
};

// One running service with its own home directory. Members are destroyed in reverse order, home
// before proc, so main stops the process and waits for it before it lets the instance go.
struct TInstance {
    QProcess proc;
    QTemporaryDir home;
    int port = 0;
};

// Writes the settings, starts the service and returns it once its port is known; nullptr if it
// does not start, prints nothing within 30 s, or its first output names no port.
std::unique_ptr<TInstance> startInstance(const QString &service, const QString &db, int connections)
{
    auto i = std::make_unique<TInstance>();
    QFile ini(QDir(i->home.path()).filePath(QStringLiteral("kirune-service.ini")));
    ini.open(QIODevice::WriteOnly);
    ini.write(QStringLiteral("[Chat]\nMaxConnections=20000\nMaxPendingPerAddress=20000\nIdleSeconds=120\nLoginTimeoutSeconds=300\n"
                             "[Database]\nConnections=%1\n")
                  .arg(connections)
                  .toUtf8());
    // Closed before the start, so that the settings are on disk when the process comes up.
    ini.close();
    // Errors of the service go straight to this program's stderr, while its stdout stays readable
    // here for the port line.
    i->proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Port 0 lets the system choose free ports; the chat port is then read from the output.
    i->proc.start(service, {QStringLiteral("--home"), i->home.path(), QStringLiteral("--db"), db, QStringLiteral("--port"),
                            QStringLiteral("0"), QStringLiteral("--web-port"), QStringLiteral("0"), QStringLiteral("--page-port"),
                            QStringLiteral("0")});
    if (!i->proc.waitForStarted(5000) || !i->proc.waitForReadyRead(30000)) return nullptr;
    static const QRegularExpression line(QStringLiteral("chat on [0-9.]+:([0-9]+)"));
    // Without a match the captured text is empty and toInt gives 0, which the next line turns into
    // nullptr.
    i->port = line.match(QString::fromUtf8(i->proc.readAllStandardOutput())).captured(1).toInt();
    return i->port > 0 ? std::move(i) : nullptr;
}

// Result of one run. If storm gives up early the figures stay 0, and main then skips the
// comparison when the first run has no rate.
struct TStorm {
    double loginsPerSecond = 0, seconds = 0;
    std::map<int, int> errors;
    std::vector<double> heartbeatMs;
};

// Logs in the watcher, opens all the other connections, then starts the clock and sends all the
// logins. One loop then takes in the answers and keeps the heartbeat going.
TStorm storm(int port, int logins)
{
    TStorm out;
    Clients cl;
    const int watcher = cl.open(port);
    if (watcher < 0) return out;
    cl.put(watcher, frame(10018, TJsonWriter().text(QLatin1String("userid"), QStringLiteral("s001")).text(QLatin1String("userpwd"), QStringLiteral("demo"))));
    const qint64 loginDeadline = nowNs() + 30000000000LL;
    while (cl.conns[size_t(watcher)].loginError < 0 && nowNs() < loginDeadline) cl.pump(5);
    if (cl.conns[size_t(watcher)].loginError != 0) {
        std::fprintf(stderr, "the watching user could not log in (%d)\n", cl.conns[size_t(watcher)].loginError);
        return out;
    }
    // All connections are made before the clock starts, so the time covers the logins and not the
    // connects.
    std::vector<int> ids;
    for (int i = 0; i < logins; ++i) {
        const int c = cl.open(port);
        if (c < 0) {
            std::fprintf(stderr, "connection %d refused\n", i);
            return out;
        }
        ids.push_back(c);
    }
    cl.pump(50);
    const QByteArray heartbeat = frame(10000, TJsonWriter());
    const qint64 start = nowNs();
    for (int i = 0; i < logins; ++i)
        cl.put(ids[size_t(i)], frame(10018, TJsonWriter().text(QLatin1String("userid"), account(i)).text(QLatin1String("userpwd"), QStringLiteral("bench"))));
    // One heartbeat at a time, every 10 ms, until every login is answered.
    qint64 hbSent = 0, nextHb = start;
    // hbSent is 0 while no heartbeat is under way, otherwise its send time. hbSeen is the count
    // already accounted for; a higher count means the answer came.
    int hbSeen = cl.conns[size_t(watcher)].heartbeats;
    const qint64 deadline = start + 300000000000LL;
    int answered = 0;
    while (nowNs() < deadline) {
        const qint64 t = nowNs();
        if (!hbSent && t >= nextHb) {
            cl.put(watcher, heartbeat);
            hbSent = t;
        }
        // The short wait lets the next heartbeat go out close to its time even when no answers
        // arrive.
        cl.pump(1);
        if (hbSent && cl.conns[size_t(watcher)].heartbeats > hbSeen) {
            hbSeen = cl.conns[size_t(watcher)].heartbeats;
            out.heartbeatMs.push_back((nowNs() - hbSent) / 1e6);
            // Counted from the sending, not from the answer: after an answer in 3 ms the next goes
            // out 7 ms later, after one in 25 ms it goes out on the next pass. A long stall thus
            // gives one large sample, not many.
            nextHb = hbSent + 10000000;
            hbSent = 0;
        }
        answered = 0;
        // A closed connection counts as answered, otherwise one dropped client would hold the loop
        // until the 300 s deadline.
        for (int c : ids) answered += cl.conns[size_t(c)].loginError >= 0 || cl.conns[size_t(c)].closed;
        if (answered == logins) break;
    }
    if (hbSent) out.heartbeatMs.push_back((nowNs() - hbSent) / 1e6); // still waiting at the end
    out.seconds = (nowNs() - start) / 1e9;
    // Keys are the service's error numbers, plus -1 for no answer by the deadline and -2 for a
    // connection closed without one.
    for (int c : ids) ++out.errors[cl.conns[size_t(c)].closed && cl.conns[size_t(c)].loginError < 0 ? -2 : cl.conns[size_t(c)].loginError];
    // Only logins answered 0 count: 590 of 600 in 2 s make 295 per second. The lower bound
    // prevents a division by zero.
    out.loginsPerSecond = out.errors[0] / std::max(1e-9, out.seconds);
    return out;
}

struct TEntryStorm {
    bool ok = false;
    double allKnowAllSeconds = 0;
    std::vector<double> entryMs;
    int complete = 0;
};

// N accounts log in, then all enter room 1 at once.
TEntryStorm entryStorm(int port, int members)
{
    TEntryStorm out;
    Clients cl;
    std::vector<int> ids;
    for (int i = 0; i < members; ++i) {
        const int c = cl.open(port);
        if (c < 0) {
            std::fprintf(stderr, "connection %d refused\n", i);
            return out;
        }
        ids.push_back(c);
        cl.put(c, frame(10018, TJsonWriter().text(QLatin1String("userid"), account(i)).text(QLatin1String("userpwd"), QStringLiteral("bench"))));
        // Takes in whatever has arrived without waiting, so answers do not pile up while the
        // remaining connections are opened.
        cl.pump(0);
    }
    const qint64 loginDeadline = nowNs() + 300000000000LL;
    for (;;) {
        int answered = 0;
        for (int c : ids) answered += cl.conns[size_t(c)].loginError >= 0;
        if (answered == members) break;
        if (nowNs() > loginDeadline) {
            std::fprintf(stderr, "logins not all answered\n");
            return out;
        }
        cl.pump(5);
    }
    // One refused login would keep every count below the target, so the run ends here instead of
    // waiting for the deadline.
    for (int c : ids)
        if (cl.conns[size_t(c)].loginError != 0) {
            std::fprintf(stderr, "a login was refused (%d)\n", cl.conns[size_t(c)].loginError);
            return out;
        }
    cl.pump(50);
    const QByteArray enter = frame(10005, TJsonWriter().integer(QLatin1String("roomid"), 1).text(QLatin1String("roompwd"), QString()));
    const qint64 start = nowNs();
    for (int c : ids) cl.put(c, enter);
    const qint64 deadline = start + 300000000000LL;
    while (nowNs() < deadline) {
        cl.pump(1);
        int done = 0;
        // A member whose list named 500 and who then saw 1500 entries announced has reached 2000.
        for (int c : ids) done += cl.conns[size_t(c)].members >= members;
        out.complete = done;
        if (done == members) break;
    }
    out.allKnowAllSeconds = (nowNs() - start) / 1e9;
    // Members without an entry answer are left out of the percentiles, as their enteredNs is still
    // 0.
    for (int c : ids)
        if (cl.conns[size_t(c)].enteredNs) out.entryMs.push_back((cl.conns[size_t(c)].enteredNs - start) / 1e6);
    out.ok = out.complete == members;
    return out;
}

// Prints one result line. The counts for errors other than 0 are listed by number, with -2 shown
// as closed and -1 as none.
void print(const char *name, const TStorm &s, int logins)
{
    QString errors;
    for (const auto &[e, n] : s.errors)
        if (e != 0) errors += QStringLiteral(" error %1: %2;").arg(e == -2 ? QStringLiteral("closed") : e == -1 ? QStringLiteral("none") : QString::number(e)).arg(n);
    std::printf("  %-22s %d logins in %.2f s: %.0f logins/s;%s heartbeat during the storm p50 %.1f ms, p99 %.1f ms, max %.1f ms (%zu answers)\n",
                name, logins, s.seconds, s.loginsPerSecond, errors.isEmpty() ? " all answered 0;" : qPrintable(errors),
                pct(s.heartbeatMs, 0.5), pct(s.heartbeatMs, 0.99), s.heartbeatMs.empty() ? 0.0 : *std::max_element(s.heartbeatMs.begin(), s.heartbeatMs.end()),
                s.heartbeatMs.size());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QString service = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../bin/kirune-service"));
    int logins = 600, delayMs = 1, iterations = 1000, connections = 4, entryMembers = 0;
    const QStringList args = app.arguments();
    // Options are read in pairs of name and value. An unknown name is skipped together with its
    // value, a last name without a value is ignored, and a value that is no number becomes 0.
    // --connections, the service's number of database connections, is read here too.
    for (int i = 1; i + 1 < args.size(); i += 2) {
        const QString k = args[i], v = args[i + 1];
        if (k == QLatin1String("--service")) service = v;
        else if (k == QLatin1String("--logins")) logins = v.toInt();
        else if (k == QLatin1String("--db-delay-ms")) delayMs = v.toInt();
        else if (k == QLatin1String("--hash-iterations")) iterations = v.toInt();
        else if (k == QLatin1String("--connections")) connections = v.toInt();
        else if (k == QLatin1String("--entry-storm")) entryMembers = v.toInt();
    }
    const QString pg = qEnvironmentVariable("KIRUNE_TEST_PG_URL");
    if (pg.isEmpty()) {
        std::fprintf(stderr, "bench_login_storm: KIRUNE_TEST_PG_URL must be set (bench/cluster/run-login-storm starts PostgreSQL)\n");
        return 2;
    }
    // Every client takes one descriptor in this process, so the soft limit is raised to the hard
    // one. The service is started afterwards and inherits the raised limit.
    rlimit lim{};
    if (getrlimit(RLIMIT_NOFILE, &lim) == 0) {
        lim.rlim_cur = lim.rlim_max;
        setrlimit(RLIMIT_NOFILE, &lim);
    }
    // Has to come before the first frame is built, since frame converts to this code page.
    TCodePage::setName("GBK");
    QUrl db(pg);
    db.setPath(QStringLiteral("/kirune_bench_login_storm"));
    {
        TServiceDb admin;
        QString err;
        // Connects to the database named in the given URL, not to the bench's own: PostgreSQL does
        // not drop a database that the session itself is connected to.
        if (!admin.open(pg, &err)) {
            std::fprintf(stderr, "database: %s\n", qPrintable(err));
            return 1;
        }
        admin.exec(QStringLiteral("DROP DATABASE IF EXISTS kirune_bench_login_storm"));
        admin.exec(QStringLiteral("CREATE DATABASE kirune_bench_login_storm"));
        TServiceDb d;
        if (!d.open(db.toString(), &err) || !d.createSchema(&err) || !d.seed(QStringLiteral("demo"), &err)) {
            std::fprintf(stderr, "database: %s\n", qPrintable(err));
            return 1;
        }
        // Hashed once and stored for every account, so preparing thousands of accounts costs one
        // hash.
        const QString pwd = HashPassword(QStringLiteral("bench"), iterations);
        // One transaction for all the rows saves a commit per account.
        d.db().transaction();
        // Enough accounts for either mode: with --entry-storm 2000 and the default 600 logins,
        // 2000 are made.
        for (int i = 0; i < std::max(logins, entryMembers); ++i)
            d.exec(QStringLiteral("INSERT INTO t_operator (OperID, OperName, OperSex, Type, DeptID, BID, UseFlag, password) "
                                  "VALUES (?, ?, 1, 1, '0001', '0001', 1, ?)"),
                   {account(i), QStringLiteral("测试%1").arg(i), pwd});
        d.db().commit();
    }
    const QUrl pgUrl(pg);
    kirune::test::TDelayRelay relay(QHostAddress(pgUrl.host().isEmpty() ? QStringLiteral("127.0.0.1") : pgUrl.host()),
                                    quint16(pgUrl.port(5432)), delayMs);
    if (!relay.start()) {
        std::fprintf(stderr, "relay did not start\n");
        return 1;
    }
    // Same database, user and options as db, but reached through the relay's port.
    QUrl far = db;
    far.setHost(QStringLiteral("127.0.0.1"));
    far.setPort(relay.port());

    // Kept in a variable of its own because names[1] points into its bytes until the last print.
    const QByteArray farName = QStringLiteral("database %1 ms away").arg(delayMs).toUtf8();
    if (entryMembers > 0) {
        std::printf("bench_login_storm --entry-storm: one instance, %d members enter one room at once, %d database connections\n",
                    entryMembers, connections);
        // Run 0 uses the database directly, run 1 through the relay, each with a fresh instance so
        // that no login or room member is left over.
        for (int run = 0; run < 2; ++run) {
            auto inst = startInstance(service, run == 0 ? db.toString() : far.toString(), connections);
            if (!inst) {
                std::fprintf(stderr, "the instance did not start\n");
                return 1;
            }
            QThread::msleep(500);
            const TEntryStorm e = entryStorm(inst->port, entryMembers);
            std::printf("  %-22s every member holds the full list after %.2f s (%d of %d complete); entry answered p50 %.0f ms,"
                        " p99 %.0f ms\n",
                        run == 0 ? "database beside" : farName.constData(), e.allKnowAllSeconds, e.complete, entryMembers,
                        pct(e.entryMs, 0.5), pct(e.entryMs, 0.99));
            std::fflush(stdout);
            inst->proc.terminate();
            inst->proc.waitForFinished(10000);
        }
        relay.stop();
        return 0;
    }
    std::printf("bench_login_storm: one instance, %d accounts log in at once (PBKDF2 %d iterations), %d database connections;"
                " a user on line sends a heartbeat every 10 ms\n",
                logins, iterations, connections);
    TStorm results[2];
    const char *names[2] = {"database beside", nullptr};
    names[1] = farName.constData();
    for (int run = 0; run < 2; ++run) {
        // The accounts are logged out between runs by stopping the instance.
        auto inst = startInstance(service, run == 0 ? db.toString() : far.toString(), connections);
        if (!inst) {
            std::fprintf(stderr, "the instance did not start\n");
            return 1;
        }
        QThread::msleep(500);
        results[run] = storm(inst->port, logins);
        print(names[run], results[run], logins);
        inst->proc.terminate();
        inst->proc.waitForFinished(10000);
    }
    // Compares the second run with the first: 240 against 300 logins per second prints 80%.
    // Skipped when the first run has no rate to divide by.
    if (results[0].loginsPerSecond > 0)
        std::printf("  logins/s %.0f%% of the rate beside\n", 100.0 * results[1].loginsPerSecond / results[0].loginsPerSecond);
    relay.stop();
    return 0;
}
