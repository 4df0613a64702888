// Soak of the local service. Starts kirune-service (a separate process, SQLite
// in a temporary folder, default settings), creates N accounts in departments
// of ten (two customer-service staff and eight customers each) and runs the N
// clients on one epoll loop for D seconds:
//
//   legitimate clients (19 in 20) heartbeat every 5 s, enter and leave rooms 1
//   and 2 (room 2 with its password), talk in the rooms they are in and
//   one-to-one with the other side of their department;
//   hostile clients (1 in 20) send garbage, oversized frames, malformed JSON,
//   unknown commands, wrong-type values, commands they have no right to,
//   wrong passwords and floods below and above the flood limit; when the
//   service cuts them they come back a few seconds later.
//
// Every legitimate message carries a marker "#M<n>#". Who must receive it is
// known exactly: a one-to-one message goes to its sender and its receiver; a
// room message goes to the room's members at the moment the service handles
// it, and the sender learns that set from its own stream (the user list at
// entry, then every entry and exit broadcast, up to the echo of its message),
// because the service writes to each session in the order it handles frames.
// After the run the expected deliveries are compared with the received ones.
//
// Usage: bench_soak [--clients 500] [--seconds 600] [--room-every 30] [--im-every 20]
//                   [--service PATH] [--seed N] [--pbkdf2 1000]
#include "ServiceDb.h"

#include "core/Commands.h"
#include "core/Envelope.h"
#include "core/Json.h"
#include "platform/base/CodePage.h"
#include "platform/base/IniFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <random>
#include <string>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using namespace kirune;

namespace {

// The steady clock does not jump when the system time is set, so deadlines and latencies stay
// right. Its zero point means nothing by itself: compare these values only with each other.
qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

constexpr qint64 kSec = 1000000000LL;

// A set of client indices.
struct Bits {
    // Sixty-four clients to a word: client 130 is bit 2 of word 2, since 130 >> 6 is 2 and 130 &
    // 63 is 2.
    std::vector<quint64> w;
    // Also empties the set. 500 clients need (500 + 63) / 64 = 8 words. The methods below do not
    // check the index, so resize must come first and i must lie in 0 to n - 1.
    void resize(int n) { w.assign(size_t((n + 63) / 64), 0); }
    void set(int i) { w[size_t(i) >> 6] |= 1ULL << (i & 63); }
    void reset(int i) { w[size_t(i) >> 6] &= ~(1ULL << (i & 63)); }
    bool test(int i) const { return w[size_t(i) >> 6] >> (i & 63) & 1; }
    // Keeps the word count, so loops that combine two sets word by word still line up afterwards.
    void clear() { std::fill(w.begin(), w.end(), 0); }
};

enum Kind { KRoom, KIm, KKinds };
const char *const kKindName[KKinds] = {"room", "one-to-one"};

// The position of a message in m_msgs is the number in its marker, so entries are appended and
// never removed or reordered. A one-to-one message gets its expected set when it is sent, a room
// message when its echo arrives.
struct Msg {
    quint8 kind = KRoom;
    quint8 room = 0;
    bool echoed = false; // room: the sender has seen its own message come back
    int sender = -1;
    // The time of the tick that sent the message, taken before that tick served its first client.
    // The latency therefore includes the work done for clients earlier in the same tick.
    qint64 sentNs = 0;
    Bits expected, received;
};

// What a hostile client does.
enum HAct { HGarbage, HOversized, HBigFrame, HMalformed, HUnknown, HWrongTypes, HNoRights, HFloodOk, HFloodCut, HBadLogin, HActs };
const char *const kHActName[HActs] = {"garbage",     "over the frame bound", "3/4 of the bound", "malformed JSON", "unknown command",
                                      "wrong types", "no rights",          "flood within limit", "flood over limit", "wrong password"};
// Relative weights, not percentages. They add up to 94, so garbage is chosen 15 times in 94 and an
// oversized frame twice in 94.
const int kHWeight[HActs] = {15, 2, 4, 15, 10, 20, 14, 8, 3, 3};

// One client's knowledge of one room. It goes from entering to member when the service confirms
// the entry, to listed when the user list comes, to leaving when the client asks to go, and back
// to empty when its own exit is broadcast.
struct RoomView {
    bool member = false;     // the service has confirmed the entry
    bool listed = false;     // the user list has arrived: the view is complete
    bool entering = false;
    bool leaving = false;
    Bits members;
};

// The index doubles as the position in m_c and as the tag on epoll events, and staff role,
// department and hostility are all worked out from it, so it must not change after run() has set
// it.
struct Client {
    int idx = 0;
    std::string id; // k00012
    QString qid;
    bool hostile = false;
    bool staff = false;
    int fd = -1;
    // The start of a frame whose closing zero byte has not arrived yet, and the bytes the kernel
    // has not accepted yet.
    std::string in, out;
    // Mirrors whether EPOLLOUT is registered for the socket. flush() keeps the two in step.
    bool wantOut = false;
    bool loggedIn = false;
    bool loginSent = false;
    // Indexed directly by the room number, so element 0 stays empty.
    RoomView rooms[3]; // 1 and 2
    qint64 nextHb = 0, nextRoomAct = 0, nextRoomMsg = 0, nextIm = 0, nextHostile = 0, reconnectAt = 0;
    // Equal counts mean that no heartbeat is outstanding. allDelivered() and report() rely on
    // this.
    qint64 hbSent = 0, hbAnswered = 0;
    // Legitimate clients: faults seen.
    bool disconnected = false;
    std::string disconnectWhy;
    int enterRefused = 0, removedFromRoom = 0, forcedOff = 0;
    // Hostile clients.
    int lastAct = -1;
    qint64 lastActNs = 0;
    bool expectCut = false; // the last action must make the service cut the connection
    qint64 loginSentNs = 0;
};

struct Options {
    QString service;
    int clients = 500;
    int seconds = 600;
    double roomEvery = 30; // seconds between a client's room messages (mean)
    double imEvery = 20;   // seconds between a client's one-to-one messages (mean)
    quint64 seed = 1;
    int pbkdf2 = 1000; // rounds of the password hash written at first login
};

// Five digits with leading zeros, so 12 becomes k00012. The fixed length means that no account id
// can be a part of another one, which the search for an id in a kick notice depends on.
QString accountId(int i)
{
    return QStringLiteral("k%1").arg(i, 5, 10, QLatin1Char('0'));
}

// The inverse of accountId(). Other accounts, such as those not starting with k, give -1. The
// upper bound is not tested here, so callers compare the result with the number of clients before
// using it in a Bits.
int indexOfAccount(const QString &id)
{
    if (id.size() != 6 || id[0] != QLatin1Char('k')) return -1;
    bool ok = false;
    const int i = id.mid(1).toInt(&ok);
    return ok ? i : -1;
}

// Converts the envelope to the code page chosen in run() and adds the zero byte that ends a frame
// on the wire.
QByteArray frame(int command, const QString &body)
{
    QByteArray b = TCodePage::fromUnicode(BuildEnvelope(command, body));
    b.append('\0');
    return b;
}

// Skips both the envelope builder and the code page conversion, so that broken or wrongly encoded
// bytes reach the service exactly as written.
QByteArray rawFrame(const QByteArray &text)
{
    QByteArray b = text;
    b.append('\0');
    return b;
}

// Reads one value in kB from the status file of the process: the key is cut off, the rest trimmed,
// and the first word taken, so "VmRSS:   51200 kB" gives 51200. A process that has gone gives 0,
// so call it while the service still runs.
long rssKb(qint64 pid, const char *key = "VmRSS:")
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(key)) return line.mid(int(strlen(key))).trimmed().split(' ').value(0).toLong();
    return 0;
}

double cpuSeconds(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    const QByteArray line = f.readAll();
    // The process name stands in parentheses and may itself hold spaces or parentheses, so the
    // split starts two characters after the last one. Part 0 is then the process state, and parts
    // 11 and 12 are user and system time in clock ticks.
    const QList<QByteArray> parts = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (parts.size() < 13) return 0;
    return (parts[11].toDouble() + parts[12].toDouble()) / double(sysconf(_SC_CLK_TCK));
}

std::string loadText()
{
    double l[3] = {0, 0, 0};
    getloadavg(l, 3);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f, %.2f, %.2f", l[0], l[1], l[2]);
    return buf;
}

// Nearest-rank percentile for p from 0 to 1. With 201 values and p = 0.5, k is int(100.5) = 100,
// the middle one; p = 1 gives the largest. It reorders v, so the samples are no longer in order of
// arrival afterwards.
double pct(std::vector<float> &v, double p)
{
    if (v.empty()) return 0;
    // The minimum keeps k inside the vector whatever the rounding does.
    const size_t k = std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5));
    std::nth_element(v.begin(), v.begin() + long(k), v.end());
    return v[k];
}

// One thread does all the work. loop() waits for sockets, hands input to readClient() and calls
// tick() for the timed actions; run() changes the phase through m_talking and m_hostileOn. Because
// nothing runs in parallel, the clients, messages and counters need no locks.
class Soak {
public:
    // The seed fixes the sequence of random draws, but which client gets which draw depends on
    // timing, so two runs with the same seed are similar rather than identical.
    explicit Soak(const Options &o) : m_o(o), m_rng(o.seed) {}
    int run();

private:
    bool prepareDatabase(const QString &home);
    bool startService(const QString &home);
    bool connectClient(Client &c);
    void dropClient(Client &c, const char *why);
    void closeClient(Client &c);
    void send(Client &c, const QByteArray &bytes);
    void flush(Client &c);
    void readClient(Client &c);
    void onFrame(Client &c, const char *p, size_t n, qint64 t);
    void onLegitFrame(Client &c, int cmd, const char *p, size_t n, qint64 t);
    void delivered(Client &c, const char *p, size_t n, qint64 t, int kind);
    void loop(qint64 untilNs, const std::function<bool()> &done);
    void tick(qint64 t);
    void legitTick(Client &c, qint64 t);
    void hostileTick(Client &c, qint64 t);
    void hostileAct(Client &c, int act);
    void sendLogin(Client &c, const QString &user, const QString &pwd);
    void roomMessage(Client &c, int room, qint64 t);
    void imMessage(Client &c, qint64 t);
    int randomLegit(int notSelf);
    // Half to one and a half times the mean, so 20 s becomes 10 to 30 s. The spread keeps the
    // clients from sending in step.
    qint64 jitter(double meanSeconds) { return qint64(meanSeconds * kSec * std::uniform_real_distribution<double>(0.5, 1.5)(m_rng)); }
    // Gives 0 to n - 1; n must be at least 1.
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(m_rng); }
    void sample(const char *label);
    bool allDelivered() const;
    int report();

    Options m_o;
    std::mt19937_64 m_rng;
    QProcess m_svc;
    qint64 m_pid = 0;
    int m_port = 0;
    QString m_home;
    int m_ep = -1;
    // Sized once at the start of run(). References to clients and the indices carried by epoll
    // events stay valid because it never grows after that.
    std::vector<Client> m_c;
    std::vector<Msg> m_msgs;
    // The clients whose deliveries are checked. Hostile ones are left out, since nobody records
    // what they receive.
    Bits m_legit;
    bool m_talking = false;   // soak phase: messages and room changes
    bool m_hostileOn = false; // hostile clients act
    qint64 m_t0 = 0;
    // The starting value serves as the default when the service's settings file does not name a
    // bound; startService() replaces it.
    int m_maxFrame = 262144; // the service's bound on an incoming frame after the login
    // Figures.
    qint64 m_sent[KKinds] = {0, 0};
    qint64 m_duplicates = 0, m_badMarker = 0, m_history = 0, m_otherRoomFrames = 0, m_framesIn = 0, m_bytesIn = 0;
    // Milliseconds, one value for each first arrival at a legitimate client, so the size is also
    // the number of deliveries that sample() prints.
    std::vector<float> m_lat[KKinds];
    qint64 m_hActs[HActs] = {};
    // Counted by the action the client did last before the connection ended. Cuts that follow no
    // recent action go to m_hCutOther.
    qint64 m_hCuts[HActs] = {};
    qint64 m_hCutOther = 0, m_hReconnects = 0, m_hLoginsOk = 0;
    long m_rssStart = 0, m_rssSoak = 0;
    double m_svcCpu0 = 0, m_myCpu0 = 0;
    std::string m_load0;
};

// Runs before the service starts, so the accounts are already there when the first login comes.
bool Soak::prepareDatabase(const QString &home)
{
    TServiceDb db;
    QString err;
    if (!db.open(QStringLiteral("sqlite:") + QDir(home).filePath(QStringLiteral("kirune.db")), &err) || !db.createSchema(&err)
        || !db.seed(QStringLiteral("demo"), &err)) {
        std::fprintf(stderr, "database: %s\n", qPrintable(err));
        return false;
    }
    // One transaction around all the inserts spares SQLite a separate commit for each row.
    db.db().transaction();
    // Counts departments until ten times the number reaches the client count: 25 clients give
    // departments 0, 1 and 2, the last with five members.
    for (int d = 0; d * 10 < m_o.clients; ++d)
        db.exec(QStringLiteral("INSERT INTO T_Dept (DeptID, DeptName, Notes) VALUES (?, ?, ?)"),
                {QStringLiteral("D%1").arg(d, 3, 10, QLatin1Char('0')), QStringLiteral("压力测试%1部").arg(d), QStringLiteral("欢迎")});
    // The department is the index divided by ten, so client 37 belongs to D003. imMessage() uses
    // the same division to find a partner, and the two must agree.
    for (const Client &c : m_c)
        // The legacy clear password: the service accepts it and re-hashes it at the first login.
        db.exec(QStringLiteral("INSERT INTO t_operator (OperID, OperName, OperSex, Type, EnumModule, DeptID, Mobile1, UseFlag, BID, password)"
                               " VALUES (?, ?, 1, ?, '0', ?, ?, 1, '0001', 'demo')"),
                {c.qid, QStringLiteral("%1%2").arg(c.staff ? QStringLiteral("客服") : QStringLiteral("客户")).arg(c.idx),
                 c.staff ? 3 : 1, QStringLiteral("D%1").arg(c.idx / 10, 3, 10, QLatin1Char('0')),
                 QStringLiteral("139%1").arg(c.idx, 8, 10, QLatin1Char('0'))});
    if (!db.db().commit()) {
        std::fprintf(stderr, "database: the accounts were not written\n");
        return false;
    }
    return true;
}

// The order matters: the settings must be on disk before the process starts, the port must be
// known for its command line, and the frame bound is read back once the service has reported
// itself.
bool Soak::startService(const QString &home)
{
    {
        // Default settings, except the cost of the password hash written at each
        // account's first login: 500 first logins at 60,000 rounds take minutes on
        // a busy machine, and the login path is not what this soak measures.
        TIniFile ini(QDir(home).filePath(QStringLiteral("kirune-service.ini")));
        ini.WriteValues(QStringLiteral("Security"), {{QStringLiteral("Pbkdf2Iterations"), QString::number(m_o.pbkdf2)}});
    }
    // Binding to port 0 lets the kernel choose a free port. getsockname() reads the choice back,
    // and the socket is closed so that the service can take the port.
    int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(probe, reinterpret_cast<sockaddr *>(&a), sizeof a);
    getsockname(probe, reinterpret_cast<sockaddr *>(&a), &len);
    m_port = ntohs(a.sin_port);
    close(probe);
    // The service logs every bad frame; its own log file is kept, standard error is not.
    m_svc.setStandardErrorFile(QProcess::nullDevice());
    m_svc.start(m_o.service, {QStringLiteral("--home"), home, QStringLiteral("--port"), QString::number(m_port),
                              QStringLiteral("--web-port"), QStringLiteral("0"), QStringLiteral("--page-port"), QStringLiteral("0")});
    // The first output on standard output is taken as the sign that the service is up: 5 s are
    // allowed for the process to start and 20 s for that output.
    if (!m_svc.waitForStarted(5000) || !m_svc.waitForReadyRead(20000)) {
        std::fprintf(stderr, "kirune-service did not start\n");
        return false;
    }
    m_pid = m_svc.processId();
    // The bounds the hostile clients aim at, as the service wrote them at its first start.
    TIniFile ini(QDir(home).filePath(QStringLiteral("kirune-service.ini")));
    // Keeps the bound at 4096 or more, because the oversized and the three-quarter frames are
    // computed from it.
    m_maxFrame = qMax(4096, ini.ReadInteger(QStringLiteral("Chat"), QStringLiteral("MaxFrameBytes"), m_maxFrame));
    return true;
}

// Opens a connection and resets whatever belongs to one connection. The counters, the last hostile
// action and the timers live on, since they describe the client over the whole run. It does not
// log in; the caller does that.
bool Soak::connectClient(Client &c)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (c.hostile) {
        // Each attacker comes from an address of its own (127.0.1.N): the
        // service's login delays after wrong passwords apply per address, and
        // the customers' address must not pay for them.
        sockaddr_in from{};
        from.sin_family = AF_INET;
        // Clients 19 and 39 get the last bytes 1 and 2, as 19 / 20 is 0 and 39 / 20 is 1. The
        // remainder keeps the byte within 1 to 250, so hostile clients begin to share addresses
        // when there are more than 250 of them.
        from.sin_addr.s_addr = htonl((127u << 24) | (1u << 8) | quint32(1 + c.idx / 20 % 250));
        if (bind(fd, reinterpret_cast<sockaddr *>(&from), sizeof from) != 0)
            std::fprintf(stderr, "bind %s to its own address failed: %s\n", c.id.c_str(), strerror(errno));
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(quint16(m_port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        std::fprintf(stderr, "connect %s failed: %s\n", c.id.c_str(), strerror(errno));
        close(fd);
        return false;
    }
    int one = 1;
    // Without this the kernel may hold back a small frame until earlier data is acknowledged, and
    // that wait would show up as service latency.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Set after connect(), which may then simply block until the connection stands. From here on
    // the read and write loops need EAGAIN to know when to stop.
    fcntl(fd, F_SETFL, O_NONBLOCK);
    epoll_event ev{};
    ev.events = EPOLLIN;
    // The index travels with the event, and loop() finds the client by it.
    ev.data.u32 = quint32(c.idx);
    epoll_ctl(m_ep, EPOLL_CTL_ADD, fd, &ev);
    c.fd = fd;
    // A half frame left from the previous connection would otherwise be glued to the first frame
    // of this one.
    c.in.clear();
    c.out.clear();
    c.wantOut = false;
    c.loggedIn = c.loginSent = false;
    // The members sets keep their size and only lose their contents; entry has to be confirmed
    // again on a new connection.
    for (RoomView &r : c.rooms) {
        r.member = r.listed = r.entering = r.leaving = false;
        r.members.clear();
    }
    return true;
}

// Closes without judging why, and needs an open socket. hostileTick() calls it directly when the
// client itself gives up, so that this is not counted as a cut by the service. The fd of -1 is
// what the other methods test to see that a client is off line.
void Soak::closeClient(Client &c)
{
    epoll_ctl(m_ep, EPOLL_CTL_DEL, c.fd, nullptr);
    close(c.fd);
    c.fd = -1;
    c.loggedIn = false;
}

// Handles a connection that was lost or refused. A legitimate client stays off line for the rest
// of the run and makes it fail; a hostile one is given a time to come back. The first test makes a
// second report for the same connection harmless.
void Soak::dropClient(Client &c, const char *why)
{
    if (c.fd < 0) return;
    closeClient(c);
    const qint64 t = nowNs();
    if (!c.hostile) {
        c.disconnected = true;
        c.disconnectWhy = why;
        std::printf("  ! legitimate client %s lost its connection at %.1f s: %s\n", c.id.c_str(), (t - m_t0) / 1e9, why);
        std::fflush(stdout);
        return;
    }
    // The service cut a hostile client: count it against what the client did last.
    if (c.lastAct >= 0 && (c.expectCut || t - c.lastActNs < 3 * kSec)) ++m_hCuts[c.lastAct];
    else ++m_hCutOther;
    // No cut is awaited on the next connection until a new action asks for one.
    c.expectCut = false;
    // Back after 2 s plus 0 to 1999 ms, so clients cut together do not all return together.
    c.reconnectAt = t + 2 * kSec + pick(2000) * 1000000LL;
}

// Queues the bytes and tries to write them at once. The write can fail and drop the client, so
// c.fd may be -1 on return. Bytes for a client that is off line are discarded.
void Soak::send(Client &c, const QByteArray &bytes)
{
    if (c.fd < 0) return;
    c.out.append(bytes.constData(), size_t(bytes.size()));
    flush(c);
}

// Writes until the queue is empty or the kernel takes no more. What remains is sent when loop()
// sees the socket become writable.
void Soak::flush(Client &c)
{
    while (!c.out.empty()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error code; otherwise SIGPIPE
        // would end the whole benchmark as soon as the service cuts a client.
        const ssize_t w = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
        if (w > 0) {
            c.out.erase(0, size_t(w));
            continue;
        }
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        dropClient(c, w < 0 ? strerror(errno) : "write failed");
        return;
    }
    const bool want = !c.out.empty();
    // EPOLLOUT is registered only while bytes are waiting. A socket with room in its buffer is
    // always writable, so leaving it on would wake epoll_wait() without pause.
    if (want != c.wantOut) {
        epoll_event ev{};
        ev.events = EPOLLIN | (want ? EPOLLOUT : 0);
        ev.data.u32 = quint32(c.idx);
        epoll_ctl(m_ep, EPOLL_CTL_MOD, c.fd, &ev);
        c.wantOut = want;
    }
}

// Reads what the socket holds and cuts it into frames at the zero bytes. End of stream and read
// errors both lead to dropClient().
void Soak::readClient(Client &c)
{
    // One buffer serves all clients: the data is copied into c.in before a frame is handled, and
    // frame handling never comes back into this method.
    static char buf[262144];
    for (;;) {
        const ssize_t r = ::read(c.fd, buf, sizeof buf);
        if (r == 0) {
            dropClient(c, "closed by the service");
            return;
        }
        if (r < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) return;
            dropClient(c, strerror(errno));
            return;
        }
        m_bytesIn += r;
        // One time for the whole block, so the time spent here on earlier frames of the block does
        // not count as latency of the later ones.
        const qint64 t = nowNs();
        c.in.append(buf, size_t(r));
        size_t start = 0;
        for (;;) {
            const size_t z = c.in.find('\0', start);
            if (z == std::string::npos) break;
            // The pointer leads into c.in, which the frame handlers must not change. The zero byte
            // still stands at p[n], and the number parsing with atoi() and strtol() further down
            // stops there at the latest.
            onFrame(c, c.in.data() + start, z - start, t);
            // A refused login closes the connection inside onFrame(), and the rest of the block is
            // then of no interest.
            if (c.fd < 0) return;
            start = z + 1;
        }
        // Removes all complete frames in one step. From "A", zero, "B", zero, "Cd" the "Cd"
        // remains and waits for its end.
        c.in.erase(0, start);
        // A read that did not fill the buffer has most likely emptied the socket. If more arrives,
        // epoll reports it again, since the registration is level-triggered.
        if (size_t(r) < sizeof buf) return;
    }
}

// Takes the command number from the start of the frame without parsing JSON, because most of the
// traffic needs no more than that. It works only while the protocol member comes first with no
// spaces. Any other beginning gives 0, which is handled as a command of no interest.
int commandOf(const char *p, size_t n)
{
    static const char head[] = "{\"protocol\":";
    // sizeof counts the closing zero of the text as well, so this asks for at least one character
    // after the prefix.
    if (n < sizeof head || memcmp(p, head, sizeof head - 1) != 0) return 0;
    return std::atoi(p + sizeof head - 1);
}

void Soak::onFrame(Client &c, const char *p, size_t n, qint64 t)
{
    ++m_framesIn;
    const int cmd = commandOf(p, n);
    if (c.hostile) {
        // The body is JSON text inside a JSON string, hence the backslash before the quote in the
        // pattern. The comma makes sure that the whole value is 0, and the test of loggedIn counts
        // one login per connection.
        if (cmd == CMD_Login && std::string_view(p, n).find("errorid\\\":0,") != std::string_view::npos && !c.loggedIn) {
            c.loggedIn = true;
            ++m_hLoginsOk;
        }
        return;
    }
    onLegitFrame(c, cmd, p, n, t);
}

// Books one received chat message. History replays, unknown markers and repeats go to counters of
// their own and stay out of the received set; a first arrival is marked and timed.
void Soak::delivered(Client &c, const char *p, size_t n, qint64 t, int kind)
{
    const std::string_view f(p, n);
    // Searching the undecoded bytes works because the marker is plain ASCII and # never occurs as
    // the second byte of a GBK character.
    const size_t m = f.find("#M");
    if (m == std::string_view::npos) {
        if (kind == KRoom) ++m_otherRoomFrames; // from a hostile client, or an earlier run's history
        return;
    }
    // A replay on entering a room is not a live delivery. Counted as one, it would appear as
    // unexpected for a client that was not in the room when the message was sent.
    if (f.find("Ishistory\\\":true") != std::string_view::npos) {
        ++m_history;
        return;
    }
    // The number ends at the closing #, so "#M17#" gives 17.
    const long id = std::strtol(p + m + 2, nullptr, 10);
    if (id < 0 || size_t(id) >= m_msgs.size() || m_msgs[size_t(id)].kind != kind) {
        ++m_badMarker;
        return;
    }
    Msg &msg = m_msgs[size_t(id)];
    if (msg.received.test(c.idx)) {
        ++m_duplicates;
        return;
    }
    msg.received.set(c.idx);
    m_lat[kind].push_back(float((t - msg.sentNs) / 1e6));
    if (kind == KRoom && msg.sender == c.idx && !msg.echoed) {
        // The service has just handled this message: the members it went to are
        // the ones this client's view of the room holds now.
        msg.echoed = true;
        const Bits &view = c.rooms[msg.room].members;
        // Hostile members are masked out because their reception is not recorded: a view holding
        // clients 3, 7 and 19 leaves 3 and 7 as expected. Copies that reached others before this
        // echo are already in the received set, so the order of arrival across clients does not
        // matter.
        for (size_t w = 0; w < view.w.size(); ++w) msg.expected.w[w] = view.w[w] & m_legit.w[w];
    }
}

// Works in two steps. The first switch settles heartbeats and chat messages from the raw bytes and
// drops what is not needed; the second handles the few commands whose body must be parsed. A newly
// handled command of that sort has to be added to both.
void Soak::onLegitFrame(Client &c, int cmd, const char *p, size_t n, qint64 t)
{
    switch (cmd) {
    case 10000:
        ++c.hbAnswered;
        return;
    case 10006:
        delivered(c, p, n, t, KRoom);
        return;
    case 10019:
        delivered(c, p, n, t, KIm);
        return;
    case 10005:
    case 10011:
    case 10012:
    case 10018:
    case 10014:
    case 10025:
        break;
    default:
        return;
    }
    TEnvelope env;
    TJsonReader b;
    // Two levels of JSON: the envelope first, then the text it carries as its body.
    if (!ParseEnvelope(TCodePage::toUnicode(p, qsizetype(n)), env) || !TJsonReader::parse(env.body, b)) {
        std::printf("  ! %s: unreadable frame from the service: %.200s\n", c.id.c_str(), std::string(p, n).c_str());
        return;
    }
    const int room = b.integer(QLatin1String("roomid"));
    // Stays null for any room other than 1 and 2, so the room cases below test it before use.
    RoomView *rv = room == 1 || room == 2 ? &c.rooms[room] : nullptr;
    switch (cmd) {
    case 10018:
        if (b.integer(QLatin1String("errorid")) == 0) c.loggedIn = true;
        else {
            std::printf("  ! %s: login refused with error %d\n", c.id.c_str(), b.integer(QLatin1String("errorid")));
            // Marks the client as lost for good. The login phase in run() can then no longer reach
            // its full count and ends at its deadline.
            dropClient(c, "login refused");
        }
        return;
    // The same command is the answer to the client's own request and the broadcast that someone
    // else has entered; the user id tells them apart.
    case 10005: {
        if (!rv) return;
        const QString who = b.text(QLatin1String("userid"));
        if (!b.boolean(QLatin1String("ok"))) {
            // A refusal goes to the one who asked only.
            rv->entering = false;
            ++c.enterRefused;
            std::printf("  ! %s: entry to room %d refused: %s\n", c.id.c_str(), room, qPrintable(b.text(QLatin1String("info"))));
            return;
        }
        const int i = indexOfAccount(who);
        if (i == c.idx) {
            // The view starts empty and is not complete until the user list follows. legitTick()
            // sends no message to the room before that.
            rv->member = true;
            rv->entering = false;
            rv->listed = false;
            rv->members.clear();
        } else if (rv->member && i >= 0 && i < m_o.clients) {
            rv->members.set(i);
        }
        return;
    }
    // The list replaces the view instead of adding to it. Entry and exit broadcasts after it keep
    // the view current. Accounts the soak did not create have no index and are left out.
    case 10011: {
        if (!rv || !rv->member) return;
        const QJsonArray users = b.object(QLatin1String("data")).array(QLatin1String("userlist"));
        rv->members.clear();
        for (const QJsonValue &u : users) {
            const int i = indexOfAccount(u.toObject().value(QLatin1String("userid")).toString());
            if (i >= 0 && i < m_o.clients) rv->members.set(i);
        }
        rv->listed = true;
        return;
    }
    case 10012: {
        if (!rv) return;
        const int i = indexOfAccount(b.text(QLatin1String("userid")));
        if (i == c.idx) {
            // legitTick() sets leaving when it asks to go, so an exit without that flag was not
            // the client's wish and counts against the run.
            if (!rv->leaving) {
                ++c.removedFromRoom;
                std::printf("  ! %s: removed from room %d without asking\n", c.id.c_str(), room);
            }
            rv->member = rv->listed = rv->leaving = false;
            rv->members.clear();
        } else if (i >= 0 && i < m_o.clients) {
            rv->members.reset(i);
        }
        return;
    }
    case 10014:
        // The field can name several accounts with separators between them, so it is searched and
        // not compared.
        if (b.text(QLatin1String("userid")).contains(c.qid)) {
            ++c.removedFromRoom;
            std::printf("  ! %s: kicked from room %d\n", c.id.c_str(), room);
        }
        return;
    case 10025:
        ++c.forcedOff;
        std::printf("  ! %s: told to go off line\n", c.id.c_str());
        return;
    }
}

// Leaves loginSent and loginSentNs to the caller, because a hostile client also uses this for
// wrong passwords while it is already logged in.
void Soak::sendLogin(Client &c, const QString &user, const QString &pwd)
{
    send(c, frame(CMD_Login, TJsonWriter().text(QLatin1String("userid"), user).text(QLatin1String("userpwd"), pwd).toString()));
}

// Draws again until a legitimate client other than notSelf comes up, so at least one must exist.
// With 19 in 20 legitimate, one or two draws are usually enough.
int Soak::randomLegit(int notSelf)
{
    for (;;) {
        const int i = pick(m_o.clients);
        if (i != notSelf && m_legit.test(i)) return i;
    }
}

void Soak::roomMessage(Client &c, int room, qint64 t)
{
    // The third text carries quotes, a slash and a backslash, which have to survive escaping in
    // the body and again in the envelope. The draw below assumes five entries.
    static const char *const texts[] = {"铜价在支撑位企稳，短线可轻仓试多", "今天大盘怎么看？", "看涨/看跌 \"短线\" 反弹\\回调",
                                        "请老师点评一下螺纹钢", "收到，谢谢老师！"};
    Msg m;
    m.kind = KRoom;
    m.room = quint8(room);
    m.sender = c.idx;
    m.sentNs = t;
    // Both sets span all clients so that their words line up with the room views and m_legit. The
    // expected set stays empty until the sender's echo shows who was in the room.
    m.expected.resize(m_o.clients);
    m.received.resize(m_o.clients);
    // Taken before the append, so it is the index the message is about to get and the number that
    // goes into its marker.
    const size_t id = m_msgs.size();
    m_msgs.push_back(std::move(m));
    ++m_sent[KRoom];
    send(c, frame(CMD_RoomMessage, TJsonWriter()
                             .integer(QLatin1String("roomid"), room)
                             .text(QLatin1String("content"), QStringLiteral("%1 #M%2#").arg(QString::fromUtf8(texts[pick(5)])).arg(id))
                             .text(QLatin1String("font"), QStringLiteral("宋体|10|0|0"))
                             .text(QLatin1String("imgdata"), QString())
                             .boolean(QLatin1String("isalone"), false)
                             .text(QLatin1String("touser"), QString())
                             .toString()));
}

// Both receivers are known in advance here, so the expected set is complete before the message
// leaves.
void Soak::imMessage(Client &c, qint64 t)
{
    // Staff write to a customer of their department, customers to one of its two staff.
    const int base = c.idx / 10 * 10;
    int peer = -1;
    // A draw can hit a hostile client or, in an incomplete last department, an index past the end.
    // After 20 misses nothing is sent or counted; with two clients in all, both are staff and have
    // nobody to write to.
    for (int tries = 0; tries < 20 && peer < 0; ++tries) {
        // For client 37 the base is 30: it writes to 30 or 31, and those two write to 32 to 39.
        const int i = c.staff ? base + 2 + pick(8) : base + pick(2);
        if (i < m_o.clients && i != c.idx && m_legit.test(i)) peer = i;
    }
    if (peer < 0) return;
    Msg m;
    m.kind = KIm;
    m.sender = c.idx;
    m.sentNs = t;
    m.expected.resize(m_o.clients);
    m.received.resize(m_o.clients);
    m.expected.set(c.idx); // the echo
    m.expected.set(peer);
    const size_t id = m_msgs.size();
    m_msgs.push_back(std::move(m));
    ++m_sent[KIm];
    send(c, frame(CMD_ImMessage, TJsonWriter()
                             .text(QLatin1String("touser"), m_c[size_t(peer)].qid)
                             .text(QLatin1String("content"), QStringLiteral("您好，关于账户的问题 #M%1#").arg(id))
                             .text(QLatin1String("font"), QStringLiteral("宋体|10|0|0"))
                             .text(QLatin1String("imgdata"), QString())
                             .toString()));
}

// Heartbeats go on in every phase once the client is logged in. Room changes and messages happen
// only while m_talking is set, so the drain phase adds nothing new to wait for.
void Soak::legitTick(Client &c, qint64 t)
{
    if (c.fd < 0 || !c.loggedIn) return;
    if (t >= c.nextHb) {
        ++c.hbSent;
        send(c, frame(CMD_Heartbeat, QStringLiteral("{}")));
        c.nextHb = t + 5 * kSec;
    }
    if (!m_talking) return;
    if (t >= c.nextRoomAct) {
        RoomView &r1 = c.rooms[1], &r2 = c.rooms[2];
        const bool in1 = r1.member || r1.entering, in2 = r2.member || r2.entering;
        // One room change at a time: while an entry or exit is unanswered, the client looks again
        // a second later and does not start another.
        if (r1.entering || r2.entering || r1.leaving || r2.leaving) {
            c.nextRoomAct = t + kSec; // wait for the answer
        } else if (!in1 && !in2) {
            const int room = 1 + pick(2);
            c.rooms[room].entering = true;
            TJsonWriter w;
            w.integer(QLatin1String("roomid"), room);
            if (room == 2) w.text(QLatin1String("roompwd"), QStringLiteral("8888"));
            send(c, frame(CMD_EnterRoom, w.toString()));
            c.nextRoomAct = t + 30 * kSec + pick(60000) * 1000000LL; // stay 30 to 90 s
        } else if (in1 != in2 && pick(4) == 0) {
            // Also enter the other room for a while.
            const int room = in1 ? 2 : 1;
            c.rooms[room].entering = true;
            TJsonWriter w;
            w.integer(QLatin1String("roomid"), room);
            if (room == 2) w.text(QLatin1String("roompwd"), QStringLiteral("8888"));
            send(c, frame(CMD_EnterRoom, w.toString()));
            // Reached one time in four by a client in exactly one room. It then stays in both for
            // 20 to 40 s, and its next change leaves both.
            c.nextRoomAct = t + 20 * kSec + pick(20000) * 1000000LL;
        } else {
            // Leaves every room the client is in, so the next change starts from outside again.
            for (int room = 1; room <= 2; ++room)
                if (c.rooms[room].member) {
                    c.rooms[room].leaving = true;
                    send(c, frame(CMD_ExitRoom, TJsonWriter().integer(QLatin1String("roomid"), room).toString()));
                }
            c.nextRoomAct = t + kSec + pick(4000) * 1000000LL; // out for 1 to 5 s
        }
    }
    if (t >= c.nextRoomMsg) {
        // Only rooms with a complete view that are not being left qualify. Without the list the
        // expected set would lack members, and after an exit request the service would handle the
        // message when the sender is no longer in the room.
        int rooms[2], n = 0;
        for (int room = 1; room <= 2; ++room)
            if (c.rooms[room].member && c.rooms[room].listed && !c.rooms[room].leaving) rooms[n++] = room;
        if (n) roomMessage(c, rooms[pick(n)], t);
        // The timer moves on even if no room qualified, so a missed turn is skipped and not made
        // up later.
        c.nextRoomMsg = t + jitter(m_o.roomEvery);
    }
    if (t >= c.nextIm) {
        imMessage(c, t);
        c.nextIm = t + jitter(m_o.imEvery);
    }
}

// Goes through the stages in order: reconnect, log in, wait for the answer, keep the heartbeat,
// act. With m_hostileOn off, as during the first logins and the drain, a client neither reconnects
// nor acts but keeps its heartbeat.
void Soak::hostileTick(Client &c, qint64 t)
{
    if (c.fd < 0) {
        if (!m_hostileOn || t < c.reconnectAt) return;
        if (!connectClient(c)) {
            c.reconnectAt = t + 2 * kSec;
            return;
        }
        ++m_hReconnects;
        // Commands before the login: dropped (the room service answers "ok": false).
        if (pick(2) == 0) {
            QByteArray junk = frame(CMD_JoinRoomService, QStringLiteral("{}"));
            junk += frame(CMD_RoomMessage, TJsonWriter().integer(QLatin1String("roomid"), 1).text(QLatin1String("content"), QStringLiteral("抢先")).toString());
            junk += frame(CMD_ForceOffline, TJsonWriter().text(QLatin1String("userid"), m_c[size_t(randomLegit(c.idx))].qid).toString());
            send(c, junk);
        }
    }
    // connectClient() clears the flag, so each reconnection logs in once. For the first
    // connections run() sends the login itself and sets it.
    if (!c.loginSent) {
        c.loginSent = true;
        c.loginSentNs = t;
        sendLogin(c, c.qid, QStringLiteral("demo"));
        c.nextHb = t + 5 * kSec;
        return;
    }
    if (!c.loggedIn) {
        if (m_hostileOn && t - c.loginSentNs > 40 * kSec) { // refused or unanswered (logins after failures wait up to 16 s): start again
            // Not dropClient(): the client gives up by itself here, and that must not count as a
            // cut by the service.
            closeClient(c);
            c.reconnectAt = t + 2 * kSec;
        }
        return;
    }
    if (t >= c.nextHb) {
        send(c, frame(CMD_Heartbeat, QStringLiteral("{}")));
        c.nextHb = t + 5 * kSec;
    }
    if (!m_hostileOn || t < c.nextHostile) return;
    // After an action that must end the connection, the client stays quiet for up to 10 s, so that
    // the cut is counted against that action and not a later one.
    if (c.expectCut && t - c.lastActNs < 10 * kSec) return; // wait for the cut
    c.expectCut = false;
    c.nextHostile = t + kSec + pick(2000) * 1000000LL;
    int total = 0;
    for (int w : kHWeight) total += w;
    // Weighted choice: the weights are taken off the draw until it falls inside one. A draw of 16
    // becomes 1 after garbage (15), and 1 is below 2, so it selects the oversized frame.
    int r = pick(total), act = 0;
    while (r >= kHWeight[act]) r -= kHWeight[act++];
    // Recorded before the action is carried out, because sending may already fail and call
    // dropClient(), which reads these fields.
    c.lastAct = act;
    c.lastActNs = t;
    c.expectCut = act == HOversized || act == HFloodCut;
    ++m_hActs[act];
    hostileAct(c, act);
}

// Most actions collect their bytes in out and send them in one go at the end, so several frames
// arrive as one burst.
void Soak::hostileAct(Client &c, int act)
{
    // Puts the text after "data" without quoting it, so a case can pass a string holding JSON, as
    // a proper client would, or a bare array, number or object.
    auto body = [](int cmd, const char *json) { return rawFrame(QByteArray("{\"protocol\":") + QByteArray::number(cmd) + ",\"data\":" + json + ",\"version\":50}"); };
    const QString victim = m_c[size_t(randomLegit(c.idx))].qid;
    QByteArray out;
    switch (act) {
    case HGarbage: {
        const int frames = 1 + pick(20);
        for (int f = 0; f < frames; ++f) {
            QByteArray g(1 + pick(400), Qt::Uninitialized);
            for (char &ch : g) ch = char(1 + pick(255)); // no zero byte inside
            out += g;
            out += '\0';
        }
        break;
    }
    case HOversized:
        // More than the frame bound, no zero byte: the service must cut the connection.
        out = QByteArray(m_maxFrame + 64 * 1024, 'A');
        break;
    case HBigFrame: {
        // Below the bound: read, found unreadable, useless or too long a message, dropped.
        const int size = m_maxFrame * 3 / 4;
        // A run of opening braces, a valid heartbeat with a huge extra member, or a one-to-one
        // message with a huge text.
        const int kind = pick(3);
        if (kind == 0) out = rawFrame(QByteArray(size, '{'));
        else if (kind == 1) out = rawFrame("{\"protocol\":10000,\"data\":\"{}\",\"pad\":\"" + QByteArray(size, 'x') + "\"}");
        else out = rawFrame("{\"protocol\":10019,\"data\":\"{\\\"touser\\\":\\\"" + victim.toLatin1() + "\\\",\\\"content\\\":\\\"" + QByteArray(size, 'y') + "\\\"}\"}");
        break;
    }
    case HMalformed: {
        static const char *const bad[] = {
            "{\"protocol\":10006,\"data\":\"{\\\"roomid\\\":1,",
            "{\"protocol\":10000,\"data\":\"{}\",\"version\":50",
            "{\"protocol\":10019,\"data\":\"{\\\"touser\\\":\\\"k00000\\\",\\\"content\\\":\\\"\\\\ud800\\\"}\"}",
            "{\"protocol\":10000,\"protocol\":10006,\"data\":\"{}\"}",
            "{\"protocol\":1e999,\"data\":\"{}\"}",
            "null", "{}", "\"\"", "[]", "{\"data\":\"{}\"}", "{\"protocol\":10005,\"data\":\"{\\\"roomid\\\":1e400}\"}",
            "{\"protocol\":10006,\"data\":\"{\\\"roomid\\\":1,\\\"content\\\":\\\"a\\\\u0000b\\\"}\"}",
            "{\"protocol\":10019,\"data\":\"{\\\"touser\\\":\\\"\x81\x20\xff\\\",\\\"content\\\":\\\"\xfe\xfe\\\"}\"}",
            "{'protocol':10000}", "{\"protocol\":10000,\"data\":\"{\\\"a\\\":tru}\"}", "\xef\xbb\xbf{\"protocol\":10000,\"data\":\"{}\"}",
        };
        const int frames = 1 + pick(8);
        for (int f = 0; f < frames; ++f) {
            // The draw goes two past the end of the table; those two values select the deeply
            // nested frames, which are built on the spot.
            const int k = pick(int(sizeof bad / sizeof *bad) + 2);
            if (k < int(sizeof bad / sizeof *bad)) out += rawFrame(bad[k]);
            else if (k == int(sizeof bad / sizeof *bad)) // deep nesting in the envelope
                out += rawFrame("{\"protocol\":10000,\"data\":" + QByteArray(20000, '[') + QByteArray(20000, ']') + "}");
            else // deep nesting inside the body text
                out += rawFrame("{\"protocol\":10000,\"data\":\"{\\\"a\\\":" + QByteArray(20000, '[') + QByteArray(20000, ']') + "}\"}");
        }
        break;
    }
    case HUnknown: {
        // Values at and beyond the limits of a 32-bit integer, such as 2147483647 and 2147483648,
        // and a text, a fraction, a boolean and an array in place of the number.
        static const char *const nums[] = {"0", "-1", "10004", "10009", "10023", "10024", "10033", "10034", "65535",
                                           "2147483647", "2147483648", "99999999999", "\"10000\"", "10000.5", "true", "[10000]"};
        const int frames = 1 + pick(6);
        for (int f = 0; f < frames; ++f)
            out += rawFrame(QByteArray("{\"protocol\":") + nums[pick(int(sizeof nums / sizeof *nums))] + ",\"data\":\"{}\",\"version\":50}");
        break;
    }
    case HWrongTypes: {
        const QByteArray v = victim.toLatin1();
        // Built anew each time because some entries name the current victim. Wrong types appear
        // both inside the body text and in place of it, so both levels of parsing are exercised.
        const QByteArray frames[] = {
            body(CMD_EnterRoom, "\"{\\\"roomid\\\":\\\"abc\\\"}\""),
            body(CMD_EnterRoom, "\"{\\\"roomid\\\":{\\\"a\\\":1}}\""),
            body(CMD_EnterRoom, "\"{\\\"roomid\\\":[1],\\\"roompwd\\\":8888}\""),
            body(CMD_EnterRoom, "\"{\\\"roomid\\\":-2147483649}\""),
            body(CMD_EnterRoom, "\"{\\\"roomid\\\":\\\"1\\\"}\""),
            body(CMD_RoomMessage, "\"{\\\"roomid\\\":1,\\\"content\\\":{\\\"x\\\":[1,2]},\\\"font\\\":5,\\\"isalone\\\":\\\"yes\\\",\\\"touser\\\":[\\\"k00000\\\"]}\""),
            body(CMD_RoomMessage, "\"{\\\"roomid\\\":\\\"1\\\",\\\"content\\\":12345,\\\"imgdata\\\":null}\""),
            body(CMD_ImMessage, "\"{\\\"touser\\\":{\\\"a\\\":1},\\\"content\\\":123}\""),
            body(CMD_ImMessage, "\"{\\\"touser\\\":\\\"" + v + "\\\",\\\"content\\\":[\\\"a\\\"]}\""),
            body(CMD_ExitRoom, "\"{\\\"roomid\\\":null}\""),
            body(CMD_Login, "\"{\\\"userid\\\":[\\\"x\\\"],\\\"userpwd\\\":{\\\"a\\\":1}}\""),
            body(CMD_NoDisturb, "\"{\\\"userid\\\":123,\\\"allowdisturb\\\":\\\"maybe\\\"}\""),
            body(CMD_GetFileList, "\"{\\\"userid\\\":{\\\"$ne\\\":1}}\""),
            body(CMD_GetBox, "\"{\\\"roomid\\\":\\\"2; DROP TABLE t_operator\\\"}\""),
            body(CMD_EnterRoom, "[1,2]"),
            body(CMD_RoomMessage, "12345"),
            body(CMD_ImMessage, "{\"touser\":\"" + v + "\",\"content\":\"对象形式\"}"),
            rawFrame("{\"protocol\":10000,\"data\":\"{}\",\"version\":\"x\"}"),
            body(CMD_FriendList, "\"[]\""),
            body(CMD_GetSeconds, "\"{\\\"sec\\\":-1}\""),
        };
        const int n = int(sizeof frames / sizeof *frames);
        const int count = 1 + pick(6);
        for (int f = 0; f < count; ++f) out += frames[pick(n)];
        break;
    }
    case HNoRights: {
        // A customer asking for what only staff, experts or managers may do: all refused.
        const int k = pick(11);
        TJsonWriter j;
        // The room id goes into each of these bodies, and the chosen case adds the members its
        // command needs.
        j.integer(QLatin1String("roomid"), 1 + pick(2));
        int cmd = 0;
        switch (k) {
        case 0: cmd = 10025; j.text(QLatin1String("userid"), victim).text(QLatin1String("reason"), QStringLiteral("下线")); break;
        case 1: cmd = 10014; j.text(QLatin1String("userid"), victim + QLatin1Char('|')); break;
        case 2: cmd = 10015; j.text(QLatin1String("backlist"), QLatin1Char('|') + victim + QLatin1Char('|')); break;
        case 3: cmd = 10003; break;
        case 4: cmd = 10013; j.text(QLatin1String("roomname"), QStringLiteral("被改名")).text(QLatin1String("roompwd"), QStringLiteral("0000")).text(QLatin1String("roommark"), QStringLiteral("x")); break;
        case 5: cmd = 10016; j.text(QLatin1String("assistant"), QLatin1Char('|') + c.qid + QLatin1Char('|')); break;
        case 6: cmd = 10002; j.text(QLatin1String("roomname"), QStringLiteral("黑客课堂")).text(QLatin1String("userid"), QStringLiteral("e001")).text(QLatin1String("belong"), QStringLiteral("0001")); break;
        case 7: cmd = 10008; j.integer(QLatin1String("noticetype"), 1).text(QLatin1String("content"), QStringLiteral("假公告")); break;
        case 8: cmd = 10007; j.text(QLatin1String("content"), QStringLiteral("假指令 CU 买入")); break;
        case 9: cmd = 10020; j.text(QLatin1String("touserlist"), QStringLiteral("13900000001")).text(QLatin1String("content"), QStringLiteral("假短信")); break;
        default: cmd = 10018; j.text(QLatin1String("userid"), victim).text(QLatin1String("userpwd"), QStringLiteral("demo")); break; // already on line: error 1
        }
        out = frame(cmd, j.toString());
        break;
    }
    case HFloodOk:
        // 150 frames at once: under the burst allowance (400), not a flood.
        for (int f = 0; f < 150; ++f) out += frame(CMD_Heartbeat, QStringLiteral("{}"));
        break;
    case HFloodCut:
        // A single burst of 1000, well over the allowance of 400 named above. The cut that follows
        // is counted under this action.
        for (int f = 0; f < 1000; ++f) out += frame(CMD_Heartbeat, QStringLiteral("{}"));
        break;
    case HBadLogin:
        // Tries another account's name from a connection that is already logged in, and returns
        // early because sendLogin() sends by itself.
        sendLogin(c, victim, QStringLiteral("wrong-%1").arg(pick(1000)));
        return;
    }
    send(c, out);
}

void Soak::tick(qint64 t)
{
    for (Client &c : m_c) {
        if (c.hostile) hostileTick(c, t);
        else legitTick(c, t);
    }
}

// Runs until the deadline or until done() holds, whichever comes first. done may be empty;
// otherwise it is asked once per round, so it should be cheap.
void Soak::loop(qint64 untilNs, const std::function<bool()> &done)
{
    epoll_event evs[256];
    qint64 lastTick = 0;
    while (nowNs() < untilNs && !(done && done())) {
        // Waits at most 5 ms, so the timed actions are not held up when no traffic comes in.
        const int n = epoll_wait(m_ep, evs, 256, 5);
        for (int k = 0; k < n; ++k) {
            Client &c = m_c[evs[k].data.u32];
            if (c.fd < 0) continue;
            // Errors and hang-ups also go through reading: it first takes what is still buffered,
            // then meets the end or the error and drops the client.
            if (evs[k].events & (EPOLLIN | EPOLLERR | EPOLLHUP)) readClient(c);
            // Reading may just have closed the connection, hence the second test of the fd.
            if (c.fd >= 0 && (evs[k].events & EPOLLOUT)) flush(c);
        }
        const qint64 t = nowNs();
        // At most one tick every 5 ms. Under heavy traffic epoll_wait() returns at once, and going
        // through all clients after each return would cost the benchmark its time.
        if (t - lastTick >= 5000000) {
            lastTick = t;
            tick(t);
        }
    }
}

// True when nothing is outstanding. A room message without its echo counts as outstanding because
// its expected set is not known yet. Extra deliveries do not matter here, and clients that lost
// their connection are not waited for on heartbeats.
bool Soak::allDelivered() const
{
    for (const Msg &m : m_msgs) {
        if (m.kind == KRoom && !m.echoed) return false;
        for (size_t w = 0; w < m.expected.w.size(); ++w)
            if (m.expected.w[w] & ~m.received.w[w]) return false;
    }
    for (const Client &c : m_c)
        if (!c.hostile && c.fd >= 0 && c.hbAnswered < c.hbSent) return false;
    return true;
}

void Soak::sample(const char *label)
{
    qint64 delivered = 0;
    for (int k = 0; k < KKinds; ++k) delivered += qint64(m_lat[k].size());
    int legitUp = 0, hostileUp = 0, inRoom = 0;
    for (const Client &c : m_c) {
        if (c.fd < 0) continue;
        (c.hostile ? hostileUp : legitUp) += 1;
        if (!c.hostile && (c.rooms[1].member || c.rooms[2].member)) ++inRoom;
    }
    std::printf("  %-6s t=%5.0f s  service RSS %6.1f MB  sent room %lld, one-to-one %lld  delivered %lld  "
                "connected %d legitimate (%d in a room), %d hostile  load %s\n",
                label, (nowNs() - m_t0) / 1e9, rssKb(m_pid) / 1024.0, qlonglong(m_sent[KRoom]), qlonglong(m_sent[KIm]),
                qlonglong(delivered), legitUp, inRoom, hostileUp, loadText().c_str());
    std::fflush(stdout);
}

// The phases are setup, logins, soak, drain and report. A setup or login failure returns 2;
// otherwise the result is that of report(), 0 for a pass and 1 for a failure.
int Soak::run()
{
    // The folder with the database, settings and log is deleted when run() returns, so report()
    // reads the log size and stops the service before that.
    QTemporaryDir home;
    m_home = home.path();
    m_c.resize(size_t(m_o.clients));
    m_legit.resize(m_o.clients);
    int hostiles = 0;
    for (int i = 0; i < m_o.clients; ++i) {
        Client &c = m_c[size_t(i)];
        c.idx = i;
        c.qid = accountId(i);
        c.id = c.qid.toStdString();
        c.staff = i % 10 < 2;
        // A hostile index always ends in 9, so these clients are never staff, which the actions
        // without rights depend on.
        c.hostile = i % 20 == 19;
        hostiles += c.hostile;
        if (!c.hostile) m_legit.set(i);
        for (RoomView &r : c.rooms) r.members.resize(m_o.clients);
    }
    // Must come before the first frame is built or read, as both directions convert through this
    // setting.
    TCodePage::setName("GBK");
    if (!prepareDatabase(m_home) || !startService(m_home)) return 2;
    m_ep = epoll_create1(0);
    m_load0 = loadText();
    std::printf("kirune-service soak: %s, %d clients (%d legitimate, %d hostile), %d s; room message every %.0f s, "
                "one-to-one every %.0f s per client; load average %s\n",
                qPrintable(m_o.service), m_o.clients, m_o.clients - hostiles, hostiles, m_o.seconds, m_o.roomEvery, m_o.imEvery,
                m_load0.c_str());
    m_rssStart = rssKb(m_pid);

    // Log in, at most 16 waiting at a time (the first login of each account re-hashes its password).
    m_t0 = nowNs();
    int next = 0;
    auto loggedCount = [&] {
        int n = 0;
        for (const Client &c : m_c) n += c.loggedIn;
        return n;
    };
    // A minute plus half a second for each client: 310 s for 500 clients.
    const qint64 loginDeadline = m_t0 + qint64(60 + m_o.clients / 2) * kSec;
    while (nowNs() < loginDeadline) {
        const int logged = loggedCount();
        if (logged >= m_o.clients) break;
        // next minus logged is the number of clients connected but not yet answered.
        while (next < m_o.clients && next - logged < 16) {
            Client &c = m_c[size_t(next++)];
            if (!connectClient(c)) return 2;
            c.loginSent = true;
            c.loginSentNs = nowNs();
            sendLogin(c, c.qid, QStringLiteral("demo"));
            c.nextHb = nowNs() + 5 * kSec;
            c.nextHostile = nowNs() + kSec;
        }
        loop(nowNs() + 50000000, nullptr);
    }
    if (loggedCount() < m_o.clients) {
        std::fprintf(stderr, "logins timed out: %d of %d\n", loggedCount(), m_o.clients);
        return 2;
    }
    std::printf("  logins: %.1f s\n", (nowNs() - m_t0) / 1e9);
    for (Client &c : m_c)
        if (!c.hostile) send(c, frame(CMD_JoinRoomService, QStringLiteral("{}"))); // the room list, as the client asks for it

    // The soak.
    const qint64 start = nowNs();
    // The first actions are spread out: room changes over 10 s, and room messages no earlier than
    // 5 s in, when some clients have had time to enter.
    for (Client &c : m_c) {
        c.nextRoomAct = start + pick(10000) * 1000000LL;
        c.nextRoomMsg = start + 5 * kSec + jitter(m_o.roomEvery);
        c.nextIm = start + jitter(m_o.imEvery);
    }
    m_talking = m_hostileOn = true;
    // From here on, printed times count from the start of the soak and not from the first login.
    m_t0 = start;
    // Taken after the logins, so the password hashing does not appear in the reported CPU time.
    m_svcCpu0 = cpuSeconds(m_pid);
    m_myCpu0 = cpuSeconds(QCoreApplication::applicationPid());
    sample("start");
    const qint64 end = start + qint64(m_o.seconds) * kSec;
    // t moves by the planned stops and not by the clock, so the samples keep to 30 s steps and the
    // comparison below can be exact. In a run shorter than 30 s that moment never comes and
    // m_rssSoak stays 0.
    for (qint64 t = start; t < end;) {
        const qint64 stop = std::min(end, t + 30 * kSec);
        loop(stop, nullptr);
        t = stop;
        if (t == start + 30 * kSec) m_rssSoak = rssKb(m_pid); // once the rooms are populated
        sample("");
    }
    // Drain: no new messages or hostile frames; heartbeats go on until everything has arrived.
    m_talking = m_hostileOn = false;
    const qint64 drain0 = nowNs();
    // Up to a minute, ended early once nothing is outstanding. What is still missing after this
    // and the last heartbeat round counts as lost.
    loop(drain0 + 60 * kSec, [&] { return allDelivered(); });
    // Last check: every legitimate client still answers a heartbeat.
    for (Client &c : m_c)
        if (!c.hostile && c.fd >= 0) {
            ++c.hbSent;
            send(c, frame(CMD_Heartbeat, QStringLiteral("{}")));
        }
    loop(nowNs() + 15 * kSec, [&] { return allDelivered(); });
    std::printf("  drain: %.1f s\n", (nowNs() - drain0) / 1e9);
    sample("end");
    return report();
}

// Compares the sets, prints the figures and decides the result. The process figures come from the
// running service, so they are read before it is stopped at the end.
int Soak::report()
{
    const double svcCpu = cpuSeconds(m_pid) - m_svcCpu0;
    const double myCpu = cpuSeconds(QCoreApplication::applicationPid()) - m_myCpu0;
    const long rssEnd = rssKb(m_pid), hwm = rssKb(m_pid, "VmHWM:");
    qint64 expected[KKinds] = {}, got[KKinds] = {}, lost[KKinds] = {}, unexpected[KKinds] = {}, noEcho = 0;
    for (const Msg &m : m_msgs) {
        if (m.kind == KRoom && !m.echoed) {
            // Without the echo nobody knows who should have received the message, so it counts as
            // one expected and one lost delivery, and copies that reached others are ignored.
            ++noEcho;
            ++lost[KRoom]; // at least the sender's own copy
            ++expected[KRoom];
            continue;
        }
        for (size_t w = 0; w < m.expected.w.size(); ++w) {
            // With clients 1, 2 and 3 expected and 2, 3 and 4 received, this gives 3 expected, 2
            // delivered, 1 lost and 1 unexpected.
            expected[m.kind] += __builtin_popcountll(m.expected.w[w]);
            got[m.kind] += __builtin_popcountll(m.received.w[w] & m.expected.w[w]);
            lost[m.kind] += __builtin_popcountll(m.expected.w[w] & ~m.received.w[w]);
            unexpected[m.kind] += __builtin_popcountll(m.received.w[w] & ~m.expected.w[w]);
        }
    }
    int legit = 0, stayed = 0, answered = 0, refused = 0, removed = 0, forced = 0;
    for (const Client &c : m_c) {
        if (c.hostile) continue;
        ++legit;
        stayed += !c.disconnected;
        answered += c.fd >= 0 && c.hbAnswered == c.hbSent;
        refused += c.enterRefused;
        removed += c.removedFromRoom;
        forced += c.forcedOff;
    }
    const QFileInfo log(QDir(m_home).filePath(QStringLiteral("kirune-service.log")));
    std::printf("\nresult after %d s with %d clients (load average at start %s, at end %s):\n", m_o.seconds, m_o.clients,
                m_load0.c_str(), loadText().c_str());
    for (int k = 0; k < KKinds; ++k) {
        std::printf("  %-10s messages sent %lld: deliveries expected %lld, delivered %lld, lost %lld, unexpected %lld; "
                    "latency p50 %.1f ms, p99 %.1f ms, max %.1f ms\n",
                    kKindName[k], qlonglong(m_sent[k]), qlonglong(expected[k]), qlonglong(got[k]), qlonglong(lost[k]),
                    qlonglong(unexpected[k]), pct(m_lat[k], 0.5), pct(m_lat[k], 0.99), pct(m_lat[k], 1.0));
    }
    std::printf("  room messages never echoed to their sender: %lld; duplicates %lld; unknown markers %lld; "
                "history replays %lld; room frames from hostile clients %lld\n",
                qlonglong(noEcho), qlonglong(m_duplicates), qlonglong(m_badMarker), qlonglong(m_history), qlonglong(m_otherRoomFrames));
    std::printf("  legitimate clients: %d of %d stayed connected, %d answered the final heartbeat; entries refused %d, "
                "removed from a room %d, told to go off line %d\n",
                stayed, legit, answered, refused, removed, forced);
    std::printf("  hostile clients: %lld reconnections, %lld logins; actions and the connections the service cut after them:\n",
                qlonglong(m_hReconnects), qlonglong(m_hLoginsOk));
    for (int a = 0; a < HActs; ++a)
        std::printf("    %-20s %7lld actions, %5lld cut\n", kHActName[a], qlonglong(m_hActs[a]), qlonglong(m_hCuts[a]));
    if (m_hCutOther) std::printf("    cut with no recent action: %lld\n", qlonglong(m_hCutOther));
    std::printf("  service memory (VmRSS): %.1f MB after start, %.1f MB 30 s into the soak, %.1f MB at the end; peak %.1f MB\n",
                m_rssStart / 1024.0, m_rssSoak / 1024.0, rssEnd / 1024.0, hwm / 1024.0);
    std::printf("  CPU: service %.1f s, soak clients %.1f s; frames received %lld (%.1f MB); service log %.1f MB\n", svcCpu, myCpu,
                qlonglong(m_framesIn), m_bytesIn / 1048576.0, log.size() / 1048576.0);
    // Each sum adds counts that cannot be negative, so zero means that all of them are zero. A
    // hostile client cut after an action within the limits also fails the run. Duplicates, unknown
    // markers and the other hostile figures are printed but do not decide.
    const bool ok = lost[KRoom] + lost[KIm] + unexpected[KRoom] + unexpected[KIm] == 0 && stayed == legit && answered == legit
        && refused + removed + forced == 0 && m_hCuts[HFloodOk] + m_hCuts[HBigFrame] == 0;
    std::printf("%s\n", ok ? "PASS: nothing lost, every legitimate client stayed" : "FAIL");
    std::fflush(stdout);
    m_svc.terminate();
    // Gives the service up to 10 s to finish while its folder still exists.
    m_svc.waitForFinished(10000);
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    rlimit lim{};
    if (getrlimit(RLIMIT_NOFILE, &lim) == 0) {
        // Each client takes a descriptor here and another in the service, so the soft limit is
        // raised to the hard one. The service inherits it because it is started later.
        lim.rlim_cur = lim.rlim_max;
        setrlimit(RLIMIT_NOFILE, &lim);
    }
    Options o;
    o.service = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("kirune-service"));
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        const QString a = args[i];
        // Options come in pairs of name and value. A name at the end has an empty value, which
        // reads as 0 and is raised to the minimum, so a lone --clients gives 2. The upper limit of
        // 9990 clients keeps department numbers within three digits.
        const QString v = i + 1 < args.size() ? args[i + 1] : QString();
        if (a == QLatin1String("--service")) o.service = v;
        else if (a == QLatin1String("--clients")) o.clients = qBound(2, v.toInt(), 9990);
        else if (a == QLatin1String("--seconds")) o.seconds = qMax(1, v.toInt());
        else if (a == QLatin1String("--room-every")) o.roomEvery = qMax(0.1, v.toDouble());
        else if (a == QLatin1String("--im-every")) o.imEvery = qMax(0.1, v.toDouble());
        else if (a == QLatin1String("--seed")) o.seed = v.toULongLong();
        else if (a == QLatin1String("--pbkdf2")) o.pbkdf2 = qMax(1000, v.toInt());
        else {
            std::fprintf(stderr, "usage: bench_soak [--clients 500] [--seconds 600] [--room-every 30] [--im-every 20] "
                                 "[--service PATH] [--seed N] [--pbkdf2 ROUNDS]\n");
            return 64;
        }
        // Steps over the value that was just used.
        ++i;
    }
    Soak soak(o);
    return soak.run();
}
