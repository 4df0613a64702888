// Room broadcast benchmark: starts kirune-service (a separate process, SQLite
// in a temporary folder), connects N clients with epoll, logs them in, puts
// them all in one room and sends room messages from one of them:
//   paced: R messages per second for D seconds,
//   burst: B messages at once.
// Prints the messages delivered per second and the 50th and 99th percentile
// of send-to-receive latency; then an entry storm: all members but one leave
// and enter again at the same moment. With --attack, the paced phase runs twice more
// with heartbeats from every client, once quiet and once while the service is
// attacked (three connections flooding wrong logins, one logged-in client
// sending oversized room messages, 500 slow connections that never log in),
// and prints heartbeat and message latency of both runs, the service's peak
// resident memory and the logged-in clients it disconnected. With --metrics,
// the service runs with its admin port: /metrics is read 30 times with every
// client on line (time of each answer), and the paced phase runs twice more,
// without and with a scraper reading /metrics every 100 ms, for the service's
// CPU per delivery of both; the cost of one metrics update is timed too.
// With --tls, each client count runs twice, plain and with every client over
// TLS (a certificate made for the run, a whole handshake per login), and the
// two are compared: deliveries per second and latency, service CPU per login
// and the client's handshake time, resident memory per connection. With
// --metrics-only, the clients only log in (no room) and /metrics is timed
// with all of them on line. Usage:
//   bench_service [--service PATH] [--clients 200,2000] [--rate 100] [--seconds 5] [--burst 200] [--threads 2] [--attack] [--metrics] [--tls] [--metrics-only]
#include "Password.h"
#include "ServiceDb.h"
#include "admin/Metrics.h"

#include "core/Commands.h"
#include "core/Envelope.h"
#include "core/Json.h"
#include "platform/base/CodePage.h"
#include "platform/base/IniFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

using namespace kirune;

namespace {

qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Conn {
    int fd = -1;
    SSL *ssl = nullptr; // with --tls: the session over fd
    std::string in;
    std::string out;
    int logins = 0, entries = 0, exits = 0;
    qint64 got = 0;      // timed messages received
    qint64 lastSeq = 0;  // send time of the last one
    bool closed = false; // the service closed the connection
};

struct Stats {
    std::vector<double> latMs;
    std::vector<double> hbMs; // heartbeat round trips
    qint64 delivered = 0;
    qint64 firstNs = 0, lastNs = 0;
    void reset() { latMs.clear(); hbMs.clear(); delivered = 0; firstNs = lastNs = 0; }
};

class Bench {
public:
    // `tls`: clients speak TLS, verified against that context's trust.
    Bench(int port, SSL_CTX *tls = nullptr) : m_port(port), m_tls(tls) { m_ep = epoll_create1(0); }
    ~Bench()
    {
        for (Conn &c : m_conns) {
            if (c.ssl) SSL_free(c.ssl);
            if (c.fd >= 0) close(c.fd);
        }
        close(m_ep);
    }

    void prepare(int n)
    {
        m_conns.resize(n);
        hbSent = std::vector<std::atomic<qint64>>(size_t(n));
        m_locks.reset(new std::mutex[size_t(n)]);
    }

    // Bytes in and out of a client, plain or through its TLS session. A TLS
    // session is used by one thread at a time (a receiving thread reads while
    // the sender writes the same client), so those calls hold its lock.
    // Both return what read()/write() would: -1 with errno EAGAIN when
    // nothing can move now, 0 for a closed connection.
    ssize_t connRead(int i, char *buf, size_t n)
    {
        Conn &c = m_conns[size_t(i)];
        if (!c.ssl) return ::read(c.fd, buf, n);
        std::lock_guard<std::mutex> lock(m_locks[size_t(i)]);
        const int r = SSL_read(c.ssl, buf, int(std::min<size_t>(n, INT_MAX)));
        return r > 0 ? r : tlsFailure(c, r);
    }
    ssize_t connWrite(int i, const char *data, size_t n)
    {
        Conn &c = m_conns[size_t(i)];
        if (!c.ssl) return ::write(c.fd, data, n);
        std::lock_guard<std::mutex> lock(m_locks[size_t(i)]);
        const int w = SSL_write(c.ssl, data, int(std::min<size_t>(n, INT_MAX)));
        return w > 0 ? w : tlsFailure(c, w);
    }
    // Writes a whole frame for client i (the sender's thread).
    void writeAll(int i, const QByteArray &frame)
    {
        qsizetype done = 0;
        while (done < frame.size()) {
            const ssize_t w = connWrite(i, frame.constData() + done, size_t(frame.size() - done));
            if (w > 0) done += w;
            else usleep(100);
        }
    }
    std::vector<double> handshakeMs; // client-side time of each TLS handshake

    // Connects client i (clients connect in the login waves: the service
    // bounds the connections of one address that have not logged in yet).
    bool connectOne(int i)
    {
        {
            int fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(quint16(m_port));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
                std::fprintf(stderr, "connect %d failed: %s\n", i, strerror(errno));
                return false;
            }
            int one = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            if (m_tls) {
                // The handshake on the still blocking socket, timed.
                const qint64 h0 = nowNs();
                SSL *ssl = SSL_new(m_tls);
                SSL_set_fd(ssl, fd);
                SSL_set1_host(ssl, "127.0.0.1");
                SSL_set_mode(ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
                if (SSL_connect(ssl) != 1) {
                    char err[256];
                    ERR_error_string_n(ERR_get_error(), err, sizeof err);
                    std::fprintf(stderr, "TLS handshake %d failed: %s\n", i, err);
                    SSL_free(ssl);
                    close(fd);
                    return false;
                }
                handshakeMs.push_back((nowNs() - h0) / 1e6);
                m_conns[i].ssl = ssl;
            }
            fcntl(fd, F_SETFL, O_NONBLOCK);
            epoll_event ev{};
            ev.events = EPOLLIN;
            ev.data.u32 = quint32(i);
            epoll_ctl(m_ep, EPOLL_CTL_ADD, fd, &ev);
            m_conns[i].fd = fd;
        }
        return true;
    }

    void send(int i, int command, const TJsonWriter &body)
    {
        QByteArray b = TCodePage::fromUnicode(BuildEnvelope(command, body.toString()));
        b.append('\0');
        Conn &c = m_conns[i];
        c.out.append(b.constData(), size_t(b.size()));
        flush(c);
    }

    // Runs the loop until `done` or the time-out; false on time-out.
    template <typename Done>
    bool run(Done done, int timeoutMs)
    {
        const qint64 end = nowNs() + qint64(timeoutMs) * 1000000;
        epoll_event evs[256];
        while (!done()) {
            if (nowNs() > end) return false;
            const int n = epoll_wait(m_ep, evs, 256, 5);
            for (int k = 0; k < n; ++k)
                if (!readConn(int(evs[k].data.u32), stats))
                    epoll_ctl(m_ep, EPOLL_CTL_DEL, m_conns[evs[k].data.u32].fd, nullptr);
            if (m_tick) m_tick();
        }
        return true;
    }

    std::vector<Conn> m_conns;
    std::vector<std::atomic<qint64>> hbSent; // send time of each client's last heartbeat
    Stats stats;
    std::function<void()> m_tick;
    int logged = 0, entered = 0;

private:
    void flush(Conn &c)
    {
        while (!c.out.empty()) {
            const ssize_t w = connWrite(int(&c - m_conns.data()), c.out.data(), c.out.size());
            if (w <= 0) break; // the loop retries on the next send
            c.out.erase(0, size_t(w));
        }
    }

public:
    // False when the service closed the connection.
    bool readConn(int i, Stats &st)
    {
        Conn &c = m_conns[size_t(i)];
        // Each receiving thread reads into its own buffer.
        thread_local static char buf[262144];
        for (;;) {
            // Level-triggered: one read per wake-up unless the buffer filled up.
            const ssize_t r = connRead(i, buf, sizeof buf);
            if (r == 0 || (r < 0 && errno != EAGAIN && errno != EINTR)) {
                c.closed = true;
                return false;
            }
            if (r < 0) break;
            const qint64 t = nowNs();
            c.in.append(buf, size_t(r));
            size_t start = 0;
            for (;;) {
                const size_t z = c.in.find('\0', start);
                if (z == std::string::npos) break;
                onFrame(i, c, c.in.data() + start, z - start, t, st);
                start = z + 1;
            }
            c.in.erase(0, start);
            // A TLS read returns one record: read on until nothing is left.
            if (size_t(r) < sizeof buf && !c.ssl) break;
        }
        flush(c);
        return true;
    }

private:
    void onFrame(int i, Conn &c, const char *p, size_t n, qint64 t, Stats &stats)
    {
        const std::string_view f(p, n);
        if (f.find("\"protocol\":10000") != std::string_view::npos) {
            const qint64 sent = hbSent[size_t(i)].exchange(0);
            if (sent) stats.hbMs.push_back((t - sent) / 1e6);
            return;
        }
        if (const size_t m = f.find("#T"); m != std::string_view::npos) {
            const qint64 sent = std::strtoll(p + m + 2, nullptr, 10);
            ++c.got;
            c.lastSeq = sent;
            stats.latMs.push_back((t - sent) / 1e6);
            ++stats.delivered;
            if (!stats.firstNs) stats.firstNs = t;
            stats.lastNs = t;
            return;
        }
        if (f.find("\"protocol\":10018") != std::string_view::npos) {
            ++c.logins;
            ++logged;
        } else if (f.find("\"protocol\":10011") != std::string_view::npos) {
            ++c.entries;
            ++entered;
        } else if (f.find("\"protocol\":10012") != std::string_view::npos) {
            ++c.exits;
        }
    }

    static ssize_t tlsFailure(Conn &c, int r)
    {
        const int e = SSL_get_error(c.ssl, r);
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
            errno = EAGAIN;
            return -1;
        }
        ERR_clear_error();
        if (e == SSL_ERROR_ZERO_RETURN) return 0;
        errno = EPIPE;
        return -1;
    }

    int m_port;
    SSL_CTX *m_tls = nullptr;
    std::unique_ptr<std::mutex[]> m_locks;
    int m_ep;
};

double loadAverage()
{
    double l[1] = {0};
    return getloadavg(l, 1) == 1 ? l[0] : 0;
}

// CPU seconds (user + system) used so far by a process.
double cpuSeconds(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    const QByteArray line = f.readAll();
    const QList<QByteArray> parts = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (parts.size() < 13) return 0;
    return (parts[11].toDouble() + parts[12].toDouble()) / double(sysconf(_SC_CLK_TCK));
}

// Receives on `threads` threads (each its own epoll over a share of the
// connections) while `sender` runs on its own thread; returns the merged stats.
Stats measure(Bench &b, int threads, const std::function<void()> &sender, qint64 expected, int timeoutMs,
              bool heartbeats = false)
{
    const int n = int(b.m_conns.size());
    std::vector<Stats> parts(static_cast<size_t>(threads));
    std::atomic<qint64> delivered{0};
    std::vector<std::thread> workers;
    const qint64 end = nowNs() + qint64(timeoutMs) * 1000000;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            const int ep = epoll_create1(0);
            for (int i = t; i < n; i += threads) {
                epoll_event ev{};
                ev.events = EPOLLIN;
                ev.data.u32 = quint32(i);
                epoll_ctl(ep, EPOLL_CTL_ADD, b.m_conns[size_t(i)].fd, &ev);
            }
            epoll_event evs[256];
            Stats &st = parts[size_t(t)];
            while (delivered.load() < expected && nowNs() < end) {
                const int k = epoll_wait(ep, evs, 256, 5);
                const qint64 before = st.delivered;
                for (int e = 0; e < k; ++e)
                    if (!b.readConn(int(evs[e].data.u32), st))
                        epoll_ctl(ep, EPOLL_CTL_DEL, b.m_conns[evs[e].data.u32].fd, nullptr);
                delivered += st.delivered - before;
            }
            close(ep);
        });
    }
    std::atomic<bool> sending{true};
    // Heartbeats still unanswered from an earlier phase are not counted.
    for (std::atomic<qint64> &h : b.hbSent) h = 0;
    std::thread beats;
    if (heartbeats) {
        // Every client but the sender sends 10000 once a second, spread evenly
        // over the second (the sender's socket is written by the sender only).
        beats = std::thread([&] {
            const QByteArray hb = [] {
                QByteArray f = TCodePage::fromUnicode(BuildEnvelope(CMD_Heartbeat, QStringLiteral("{}")));
                f.append('\0');
                return f;
            }();
            const qint64 stepNs = n > 1 ? 1000000000LL / (n - 1) : 1000000000LL;
            qint64 due = nowNs();
            for (int i = 1; sending.load(); i = i + 1 < n ? i + 1 : 1) {
                due += stepNs;
                while (nowNs() < due) usleep(200);
                if (n < 2 || b.m_conns[size_t(i)].closed || b.hbSent[size_t(i)].load()) continue;
                b.hbSent[size_t(i)] = nowNs();
                if (b.connWrite(i, hb.constData(), size_t(hb.size())) != hb.size()) b.hbSent[size_t(i)] = 0;
            }
        });
    }
    std::thread send(sender);
    send.join();
    for (std::thread &w : workers) w.join();
    sending = false;
    if (beats.joinable()) beats.join();
    Stats all;
    for (const Stats &st : parts) {
        all.latMs.insert(all.latMs.end(), st.latMs.begin(), st.latMs.end());
        all.hbMs.insert(all.hbMs.end(), st.hbMs.begin(), st.hbMs.end());
        all.delivered += st.delivered;
        if (st.firstNs && (!all.firstNs || st.firstNs < all.firstNs)) all.firstNs = st.firstNs;
        all.lastNs = std::max(all.lastNs, st.lastNs);
    }
    return all;
}

QByteArray messageFrame(const char *text)
{
    QByteArray f = TCodePage::fromUnicode(BuildEnvelope(CMD_RoomMessage, TJsonWriter().integer(QLatin1String("roomid"), 1)
                                                                   .text(QLatin1String("content"), QStringLiteral("%1 #T%2#").arg(QString::fromUtf8(text)).arg(nowNs()))
                                                                   .toString()));
    f.append('\0');
    return f;
}


// Peak and current resident memory of a process, in MiB.
void residentMiB(qint64 pid, double &peak, double &now)
{
    peak = now = 0;
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return;
    for (const QByteArray &line : f.readAll().split('\n')) {
        const QList<QByteArray> parts = line.simplified().split(' ');
        if (parts.size() < 2) continue;
        if (parts[0] == "VmHWM:") peak = parts[1].toDouble() / 1024;
        if (parts[0] == "VmRSS:") now = parts[1].toDouble() / 1024;
    }
}

int connectTo(int port)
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
    fcntl(fd, F_SETFL, O_NONBLOCK);
    return fd;
}

QByteArray frame(int command, const TJsonWriter &body)
{
    QByteArray f = TCodePage::fromUnicode(BuildEnvelope(command, body.toString()));
    f.append('\0');
    return f;
}

// The attack of the second run, on its own thread: three connections flooding
// wrong logins (390 frames per write, again every 200 ms, reconnecting when
// closed), one logged-in client sending room messages of 250,000 "/" (about
// 1 MB on the wire) ten times a second, and 500 connections that never log in
// and send one byte every 5 s (reopened, 20 per 100 ms, when closed).
class TAttack {
public:
    explicit TAttack(int port) : m_port(port) {}
    ~TAttack() { stop(); }
    void start() { m_thread = std::thread([this] { run(); }); }
    void stop()
    {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
    }

    std::atomic<qint64> loginFrames{0}, oversized{0}, slowOpened{0}, closedByService{0};
    std::atomic<int> slowHeld{0};

private:
    struct Peer {
        int fd = -1;
        int kind = 0; // 0 flooder, 1 oversized sender, 2 slow
        std::string in;
        bool loggedIn = false, entered = false;
        qint64 nextNs = 0;
    };

    void open(Peer &p, int ep, int index)
    {
        p.fd = connectTo(m_port);
        p.in.clear();
        p.loggedIn = p.entered = false;
        if (p.fd < 0) return;
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u32 = quint32(index);
        epoll_ctl(ep, EPOLL_CTL_ADD, p.fd, &ev);
        if (p.kind == 1)
            put(p, frame(CMD_Login, TJsonWriter().text(QLatin1String("userid"), QStringLiteral("vbig")).text(QLatin1String("userpwd"), QStringLiteral("bench"))));
        if (p.kind == 2) ++slowOpened;
    }
    void shut(Peer &p, int ep)
    {
        if (p.fd < 0) return;
        epoll_ctl(ep, EPOLL_CTL_DEL, p.fd, nullptr);
        close(p.fd);
        p.fd = -1;
    }
    static void put(Peer &p, const QByteArray &bytes)
    {
        qsizetype done = 0;
        for (int tries = 0; done < bytes.size() && tries < 200; ++tries) {
            const ssize_t w = ::send(p.fd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
            if (w > 0) done += w;
            else if (errno == EAGAIN) usleep(500);
            else break;
        }
    }

    void run()
    {
        const int ep = epoll_create1(0);
        std::vector<Peer> peers(504);
        for (size_t i = 0; i < peers.size(); ++i) peers[i].kind = i < 3 ? 0 : i == 3 ? 1 : 2;
        QByteArray storm;
        for (int k = 0; k < 390; ++k)
            storm += frame(CMD_Login, TJsonWriter().text(QLatin1String("userid"), QStringLiteral("v%1").arg(k % 3 + 1, 4, 10, QLatin1Char('0')))
                                      .text(QLatin1String("userpwd"), QStringLiteral("guess%1").arg(k)));
        const QByteArray big = frame(CMD_RoomMessage, TJsonWriter().integer(QLatin1String("roomid"), 1).text(QLatin1String("content"), QString(250000, QLatin1Char('/'))));
        const QByteArray enter = frame(CMD_EnterRoom, TJsonWriter().integer(QLatin1String("roomid"), 1));
        static char buf[65536];
        epoll_event evs[256];
        qint64 reopenBudgetNs = 0;
        int reopened = 0;
        while (!m_stop) {
            const qint64 t = nowNs();
            if (t - reopenBudgetNs > 100000000LL) {
                reopenBudgetNs = t;
                reopened = 0;
            }
            int held = 0;
            for (size_t i = 0; i < peers.size(); ++i) {
                Peer &p = peers[i];
                if (p.fd < 0) {
                    if (p.kind == 2 && reopened >= 20) continue;
                    if (t < p.nextNs) continue;
                    if (p.kind == 2) ++reopened;
                    open(p, ep, int(i));
                    p.nextNs = t;
                    if (p.fd < 0) continue;
                }
                if (p.kind == 2) ++held;
                if (t < p.nextNs) continue;
                switch (p.kind) {
                case 0:
                    put(p, storm);
                    loginFrames += 390;
                    p.nextNs = t + 200000000LL;
                    break;
                case 1:
                    if (p.entered) {
                        put(p, big);
                        ++oversized;
                    }
                    p.nextNs = t + 100000000LL;
                    break;
                default:
                    put(p, QByteArray("{"));
                    p.nextNs = t + 5000000000LL;
                    break;
                }
            }
            slowHeld = held;
            const int n = epoll_wait(ep, evs, 256, 10);
            for (int k = 0; k < n; ++k) {
                Peer &p = peers[evs[k].data.u32];
                if (p.fd < 0) continue;
                const ssize_t r = ::read(p.fd, buf, sizeof buf);
                if (r == 0 || (r < 0 && errno != EAGAIN)) {
                    ++closedByService;
                    shut(p, ep);
                    p.nextNs = nowNs() + (p.kind == 2 ? 0 : 100000000LL);
                    continue;
                }
                if (r > 0 && p.kind == 1) {
                    p.in.append(buf, size_t(r));
                    if (!p.loggedIn && p.in.find("\"protocol\":10018") != std::string::npos) {
                        p.loggedIn = true;
                        put(p, enter);
                    }
                    if (p.loggedIn && !p.entered && p.in.find("\"protocol\":10011") != std::string::npos) p.entered = true;
                    if (p.in.size() > 1000000) p.in.erase(0, p.in.size() - 1000);
                }
            }
        }
        for (Peer &p : peers) shut(p, ep);
        close(ep);
    }

    int m_port;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

double pct(std::vector<double> v, double p)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

void report(const char *phase, int n, int sent, const Stats &s, double sendSeconds, double svcCpu, double benchCpu)
{
    const double span = s.lastNs > s.firstNs ? (s.lastNs - s.firstNs) / 1e9 : 0;
    std::printf("  %-6s clients=%d messages=%d delivered=%lld/%lld  rate=%.0f deliveries/s  p50=%.2f ms  p99=%.2f ms  max=%.2f ms"
                "  (send phase %.2f s)\n"
                "         CPU per delivery: service %.2f us, clients %.2f us\n",
                phase, n, sent, qlonglong(s.delivered), qlonglong(qint64(sent) * n), span > 0 ? s.delivered / span : 0.0,
                pct(s.latMs, 0.50), pct(s.latMs, 0.99), pct(s.latMs, 1.0), sendSeconds,
                s.delivered ? svcCpu * 1e6 / double(s.delivered) : 0.0, s.delivered ? benchCpu * 1e6 / double(s.delivered) : 0.0);
    std::fflush(stdout);
}

// Reads /metrics from the admin port (blocking; this is the bench's own
// thread); the answer's size, or -1.
qint64 scrapeMetrics(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(quint16(port));
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    const char req[] = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    if (::write(fd, req, sizeof req - 1) != ssize_t(sizeof req - 1)) {
        close(fd);
        return -1;
    }
    char buf[65536];
    qint64 total = 0;
    for (;;) {
        const ssize_t r = ::read(fd, buf, sizeof buf);
        if (r <= 0) break;
        total += r;
    }
    close(fd);
    return total;
}

int freeLoopbackPort()
{
    int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(probe, reinterpret_cast<sockaddr *>(&a), sizeof a);
    getsockname(probe, reinterpret_cast<sockaddr *>(&a), &len);
    const int port = ntohs(a.sin_port);
    close(probe);
    return port;
}

// What one run measured, for the comparison of a plain and a TLS run.
struct Figures {
    double pacedRate = 0, pacedP50 = 0, pacedP99 = 0;
    double burstRate = 0, burstP50 = 0, burstP99 = 0;
    double loginCpuUs = 0;    // service CPU per login (connection, handshake, login, answer)
    double handshakeP50 = 0, handshakeP99 = 0; // client-side wall time of a TLS handshake, ms
    double rssMiB = 0;        // service resident memory with every client logged in and in the room
    double idleRssMiB = 0;    // the same before the first client
};

// A certificate for 127.0.0.1 made for this run (ECDSA P-256, as the demo's),
// and a client context that trusts it alone.
struct TlsSetup {
    QTemporaryDir dir;
    QString cert, key;
    SSL_CTX *ctx = nullptr;
    bool make()
    {
        cert = dir.filePath(QStringLiteral("server.pem"));
        key = dir.filePath(QStringLiteral("server.key"));
        QProcess p;
        p.start(QStringLiteral("openssl"),
                {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                 QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                 QStringLiteral("-keyout"), key, QStringLiteral("-out"), cert, QStringLiteral("-days"), QStringLiteral("2"),
                 QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                 QStringLiteral("subjectAltName=IP:127.0.0.1")});
        if (!p.waitForFinished(30000) || p.exitCode() != 0) {
            std::fprintf(stderr, "openssl could not make a certificate: %s\n", p.readAllStandardError().constData());
            return false;
        }
        ctx = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
        // No session cache: every login pays a whole handshake, the worst case.
        SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
        return SSL_CTX_load_verify_locations(ctx, cert.toLocal8Bit().constData(), nullptr) == 1;
    }
    ~TlsSetup()
    {
        if (ctx) SSL_CTX_free(ctx);
    }
};

bool runOne(const QString &service, int n, int rate, int seconds, int burst, int threads, bool attack, bool withMetrics,
            TlsSetup *tls = nullptr, Figures *fig = nullptr, bool metricsOnly = false)
{
    Figures scratch;
    if (!fig) fig = &scratch;
    QTemporaryDir home;
    {
        TServiceDb db;
        QString err;
        if (!db.open(QStringLiteral("sqlite:") + home.filePath(QStringLiteral("kirune.db")), &err) || !db.createSchema(&err)
            || !db.seed(QStringLiteral("demo"), &err)) {
            std::fprintf(stderr, "database: %s\n", qPrintable(err));
            return false;
        }
        const QString pwd = HashPassword(QStringLiteral("bench"), 1000);
        db.db().transaction();
        for (int i = 0; i < n; ++i)
            db.exec(QStringLiteral("INSERT INTO t_operator (OperID, OperName, OperSex, Type, DeptID, UseFlag, password) VALUES (?, ?, 1, 1, '0001', 1, ?)"),
                    {QStringLiteral("b%1").arg(i, 5, 10, QLatin1Char('0')), QStringLiteral("测试%1").arg(i), pwd});
        // The accounts the attack floods with wrong passwords (checked at the
        // service's default cost) and the account of the oversized messages.
        const QString costly = HashPassword(QStringLiteral("secret"), 60000);
        for (int i = 1; i <= 3; ++i)
            db.exec(QStringLiteral("INSERT INTO t_operator (OperID, OperName, OperSex, Type, DeptID, UseFlag, password) VALUES (?, ?, 1, 1, '0001', 1, ?)"),
                    {QStringLiteral("v%1").arg(i, 4, 10, QLatin1Char('0')), QStringLiteral("受害%1").arg(i), costly});
        db.exec(QStringLiteral("INSERT INTO t_operator (OperID, OperName, OperSex, Type, DeptID, UseFlag, password) VALUES ('vbig', '大消息', 1, 1, '0001', 1, ?)"),
                {pwd});
        db.db().commit();
    }
    {
        TIniFile ini(home.filePath(QStringLiteral("kirune-service.ini")));
        ini.WriteValues(QStringLiteral("Chat"), {{QStringLiteral("IdleSeconds"), QStringLiteral("600")},
                                                 {QStringLiteral("FloodBurst"), QString::number(qMax(400, burst * 2))},
                                                 {QStringLiteral("FloodFramesPerSecond"), QString::number(qMax(200, rate * 2))}});
        // Stopped at once at the end, without waiting for a balancer.
        ini.WriteValues(QStringLiteral("Admin"), {{QStringLiteral("DrainSeconds"), QStringLiteral("0")}});
        // Room for every client and the scraper.
        if (n + 64 > 10000)
            ini.WriteValues(QStringLiteral("Chat"), {{QStringLiteral("MaxConnections"), QString::number(n + 64)}});
        if (tls)
            ini.WriteValues(QStringLiteral("Tls"), {{QStringLiteral("Cert"), tls->cert}, {QStringLiteral("Key"), tls->key}});
    }
    // A free port for the chat server.
    int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(probe, reinterpret_cast<sockaddr *>(&a), sizeof a);
    getsockname(probe, reinterpret_cast<sockaddr *>(&a), &len);
    const int port = ntohs(a.sin_port);
    close(probe);

    const int adminPort = withMetrics ? freeLoopbackPort() : 0;
    const int tlsPort = tls ? freeLoopbackPort() : 0;
    QProcess svc;
    svc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    svc.start(service, {QStringLiteral("--home"), home.path(), QStringLiteral("--port"), QString::number(port),
                        QStringLiteral("--web-port"), QStringLiteral("0"), QStringLiteral("--page-port"), QStringLiteral("0"),
                        QStringLiteral("--admin-port"), QString::number(adminPort), QStringLiteral("--tls-port"),
                        QString::number(tlsPort)});
    if (!svc.waitForStarted(5000) || !svc.waitForReadyRead(10000)) {
        std::fprintf(stderr, "kirune-service did not start\n");
        return false;
    }
    // The chat port that is used must accept before the first client.
    for (int i = 0; i < 200; ++i) {
        const int probeFd = connectTo(tls ? tlsPort : port);
        if (probeFd >= 0) {
            close(probeFd);
            break;
        }
        usleep(50000);
    }
    Bench b(tls ? tlsPort : port, tls ? tls->ctx : nullptr);
    b.prepare(n);
    const qint64 svcPid = svc.processId();
    const qint64 myPid = QCoreApplication::applicationPid();
    {
        double peak = 0;
        residentMiB(svcPid, peak, fig->idleRssMiB);
    }
    const double loginCpu0 = cpuSeconds(svcPid);
    const qint64 t0 = nowNs();
    // Log in and enter the room in waves, so the accept queue never overflows.
    int next = 0;
    b.m_tick = [&] {
        while (next < n && next - b.logged < 48) {
            if (!b.connectOne(next)) return;
            b.send(next, 10018, TJsonWriter().text(QLatin1String("userid"), QStringLiteral("b%1").arg(next, 5, 10, QLatin1Char('0')))
                                    .text(QLatin1String("userpwd"), QStringLiteral("bench")));
            ++next;
        }
    };
    if (!b.run([&] { return b.logged >= n; }, std::max(120000, n * 40))) {
        std::fprintf(stderr, "logins timed out (%d of %d)\n", b.logged, n);
        return false;
    }
    const double loginSec = (nowNs() - t0) / 1e9;
    fig->loginCpuUs = (cpuSeconds(svcPid) - loginCpu0) * 1e6 / n;
    if (!b.handshakeMs.empty()) {
        fig->handshakeP50 = pct(b.handshakeMs, 0.5);
        fig->handshakeP99 = pct(b.handshakeMs, 0.99);
    }
    if (metricsOnly) {
        // Every client on line, none in a room: only the scrape is timed.
        b.run([] { return false; }, 1000);
        std::vector<double> ms;
        qint64 bytes = 0;
        for (int i = 0; i < 100; ++i) {
            const qint64 s0 = nowNs();
            bytes = scrapeMetrics(adminPort);
            ms.push_back((nowNs() - s0) / 1e6);
        }
        const double c0 = cpuSeconds(svcPid);
        for (int i = 0; i < 100; ++i) scrapeMetrics(adminPort);
        const double scrapeCpuMs = (cpuSeconds(svcPid) - c0) * 1000 / 100;
        std::printf("clients=%d: logins %.2f s (service CPU %.0f us per login)\n", n, loginSec, fig->loginCpuUs);
        std::printf("  metrics: /metrics with %d users on line: %lld bytes, p50=%.2f ms  p90=%.2f ms  max=%.2f ms;"
                    " service CPU %.2f ms per scrape (load average %.1f)\n",
                    n, qlonglong(bytes), pct(ms, 0.5), pct(ms, 0.9), pct(ms, 1.0), scrapeCpuMs, loadAverage());
        std::fflush(stdout);
        svc.terminate();
        svc.waitForFinished(5000);
        return bytes > 0;
    }
    int nextEnter = 0;
    b.m_tick = [&] {
        while (nextEnter < n && nextEnter - b.entered < 16) {
            b.send(nextEnter, 10005, TJsonWriter().integer(QLatin1String("roomid"), 1));
            ++nextEnter;
        }
    };
    const qint64 t1 = nowNs();
    if (!b.run([&] { return b.entered >= n; }, 600000)) {
        std::fprintf(stderr, "room entries timed out (%d of %d)\n", b.entered, n);
        return false;
    }
    // Let the last entry broadcasts drain.
    b.m_tick = nullptr;
    b.run([] { return false; }, 1500);
    std::printf("clients=%d%s: logins %.2f s (service CPU %.0f us per login), room entries %.2f s (machine load average %.1f)\n",
                n, tls ? " over TLS" : "", loginSec, fig->loginCpuUs, (nowNs() - t1) / 1e9, loadAverage());
    {
        double peak = 0;
        residentMiB(svcPid, peak, fig->rssMiB);
    }

    // Paced phase: one sender thread keeps the rate, receivers on their own threads.
    b.m_tick = nullptr;
    double svcCpu0 = cpuSeconds(svcPid), myCpu0 = cpuSeconds(myPid);
    const int total = rate * seconds;
    const int sender = 0; // client 0 sends, and receives like every member
    qint64 sendEnd = 0;
    const qint64 start = nowNs();
    Stats paced = measure(b, threads, [&] {
        const qint64 stepNs = 1000000000LL / rate;
        for (int k = 0; k < total; ++k) {
            const qint64 due = start + k * stepNs;
            while (nowNs() < due) usleep(200);
            b.writeAll(sender, messageFrame("行情点评"));
        }
        sendEnd = nowNs();
    }, qint64(total) * n, seconds * 1000 + 30000);
    report("paced", n, total, paced, (sendEnd - start) / 1e9, cpuSeconds(svcPid) - svcCpu0, cpuSeconds(myPid) - myCpu0);
    fig->pacedRate = paced.lastNs > paced.firstNs ? paced.delivered / ((paced.lastNs - paced.firstNs) / 1e9) : 0;
    fig->pacedP50 = pct(paced.latMs, 0.5);
    fig->pacedP99 = pct(paced.latMs, 0.99);
    int shown = 0;
    for (int i = 0; i < n && shown < 5; ++i)
        if (b.m_conns[size_t(i)].got != total) {
            std::printf("         client %d received %lld of %d\n", i, qlonglong(b.m_conns[size_t(i)].got), total);
            ++shown;
        }

    // Burst phase: every message at once.
    svcCpu0 = cpuSeconds(svcPid);
    myCpu0 = cpuSeconds(myPid);
    const qint64 bs = nowNs();
    Stats burstStats = measure(b, threads, [&] {
        QByteArray all;
        for (int i = 0; i < burst; ++i) all += messageFrame("快讯");
        b.writeAll(sender, all);
    }, qint64(burst) * n, 60000);
    burstStats.firstNs = bs;
    report("burst", n, burst, burstStats, 0, cpuSeconds(svcPid) - svcCpu0, cpuSeconds(myPid) - myCpu0);
    fig->burstRate = burstStats.lastNs > burstStats.firstNs ? burstStats.delivered / ((burstStats.lastNs - burstStats.firstNs) / 1e9) : 0;
    fig->burstP50 = pct(burstStats.latMs, 0.5);
    fig->burstP99 = pct(burstStats.latMs, 0.99);

    // Entry storm: everyone but client 0 leaves, then all of them enter the
    // room at the same moment. Each entry is announced to every member and
    // answered with the member list, so the work grows with the square of N.
    b.m_tick = nullptr;
    const int stayer = b.m_conns[0].exits;
    svcCpu0 = cpuSeconds(svcPid);
    const qint64 x0 = nowNs();
    for (int i = 1; i < n; ++i) b.send(i, 10012, TJsonWriter().integer(QLatin1String("roomid"), 1));
    if (!b.run([&] { return b.m_conns[0].exits - stayer >= n - 1; }, 600000)) {
        std::fprintf(stderr, "exits timed out (%d of %d)\n", b.m_conns[0].exits - stayer, n - 1);
        return false;
    }
    const double exitSec = (nowNs() - x0) / 1e9;
    const double exitCpu = cpuSeconds(svcPid) - svcCpu0;
    b.entered = 0;
    svcCpu0 = cpuSeconds(svcPid);
    const qint64 e0 = nowNs();
    for (int i = 1; i < n; ++i) b.send(i, 10005, TJsonWriter().integer(QLatin1String("roomid"), 1));
    if (!b.run([&] { return b.entered >= n - 1; }, 600000)) {
        std::fprintf(stderr, "entry storm timed out (%d of %d)\n", b.entered, n - 1);
        return false;
    }
    const double stormSec = (nowNs() - e0) / 1e9;
    // The announcements of the last entries still travel; let them drain.
    b.run([] { return false; }, 1500);
    std::printf("  storm  clients=%d: %d leave in %.2f s (service CPU %.2f s); %d enter at once, all answered in %.2f s"
                " (%.0f entries/s, service CPU %.2f s incl. the drain)\n",
                n, n - 1, exitSec, exitCpu, n - 1, stormSec, (n - 1) / std::max(stormSec, 1e-9),
                cpuSeconds(svcPid) - svcCpu0);

    if (attack) {
        // The same paced traffic with heartbeats from every client, quiet and
        // then under attack.
        auto paced = [&](const char *phase) {
            const qint64 s0 = nowNs();
            const double c0 = cpuSeconds(svcPid), m0 = cpuSeconds(myPid);
            for (Conn &c : b.m_conns) c.got = 0;
            Stats st = measure(b, threads, [&] {
                const qint64 stepNs = 1000000000LL / rate;
                for (int k = 0; k < total; ++k) {
                    const qint64 due = s0 + k * stepNs;
                    while (nowNs() < due) usleep(200);
                    b.writeAll(sender, messageFrame("行情点评"));
                }
            }, qint64(total) * n, seconds * 1000 + 30000, true);
            report(phase, n, total, st, (nowNs() - s0) / 1e9, cpuSeconds(svcPid) - c0, cpuSeconds(myPid) - m0);
            std::printf("         heartbeats: %zu  p50=%.2f ms  p99=%.2f ms  max=%.2f ms\n", st.hbMs.size(), pct(st.hbMs, 0.5),
                        pct(st.hbMs, 0.99), pct(st.hbMs, 1.0));
            return st;
        };
        double peak0 = 0, rss0 = 0;
        residentMiB(svcPid, peak0, rss0);
        // Peak resident memory from here on (the kernel resets it on "5").
        QFile clear(QStringLiteral("/proc/%1/clear_refs").arg(svcPid));
        const bool peakReset = clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
        clear.close();
        const Stats quiet = paced("quiet");
        TAttack att(port);
        att.start();
        usleep(1000000); // the attack under way
        const Stats hostile = paced("attack");
        att.stop();
        double peak = 0, rss = 0;
        residentMiB(svcPid, peak, rss);
        int dropped = 0;
        for (const Conn &c : b.m_conns) dropped += c.closed ? 1 : 0;
        std::printf("  attack: %lld wrong-login frames, %lld oversized messages, slow connections held %d "
                    "(%lld opened), %lld attacker connections closed by the service\n",
                    qlonglong(att.loginFrames.load()), qlonglong(att.oversized.load()), att.slowHeld.load(),
                    qlonglong(att.slowOpened.load()), qlonglong(att.closedByService.load()));
        std::printf("  attack vs quiet: message p99 %.2f / %.2f ms (x%.2f), heartbeat p99 %.2f / %.2f ms (x%.2f)\n",
                    pct(hostile.latMs, 0.99), pct(quiet.latMs, 0.99),
                    pct(quiet.latMs, 0.99) > 0 ? pct(hostile.latMs, 0.99) / pct(quiet.latMs, 0.99) : 0.0,
                    pct(hostile.hbMs, 0.99), pct(quiet.hbMs, 0.99),
                    pct(quiet.hbMs, 0.99) > 0 ? pct(hostile.hbMs, 0.99) / pct(quiet.hbMs, 0.99) : 0.0);
        std::printf("  service resident memory: %.1f MiB before, peak %.1f MiB (%s); logged-in clients disconnected: %d of %d "
                    "(load average %.1f)\n",
                    rss0, peak, peakReset ? "during the two runs" : "since start", dropped, n, loadAverage());
        std::fflush(stdout);
    }
    if (withMetrics) {
        std::vector<double> ms;
        qint64 bytes = 0;
        for (int i = 0; i < 30; ++i) {
            const qint64 s0 = nowNs();
            bytes = scrapeMetrics(adminPort);
            ms.push_back((nowNs() - s0) / 1e6);
        }
        std::sort(ms.begin(), ms.end());
        std::printf("  metrics: /metrics with %d users on line: %lld bytes, p50=%.2f ms  max=%.2f ms\n", n, qlonglong(bytes),
                    ms[ms.size() / 2], ms.back());
        auto pacedRun = [&](const char *phase, bool scraping) {
            std::atomic<bool> stop{false};
            std::atomic<int> scrapes{0};
            std::thread scraper([&] {
                while (scraping && !stop.load()) {
                    if (scrapeMetrics(adminPort) > 0) ++scrapes;
                    usleep(100000);
                }
            });
            const qint64 s0 = nowNs();
            const double c0 = cpuSeconds(svcPid), m0 = cpuSeconds(myPid);
            for (Conn &c : b.m_conns) c.got = 0;
            Stats st = measure(b, threads, [&] {
                const qint64 stepNs = 1000000000LL / rate;
                for (int k = 0; k < total; ++k) {
                    const qint64 due = s0 + k * stepNs;
                    while (nowNs() < due) usleep(200);
                    b.writeAll(sender, messageFrame("行情点评"));
                }
            }, qint64(total) * n, seconds * 1000 + 30000);
            const double cpu = cpuSeconds(svcPid) - c0;
            stop = true;
            scraper.join();
            report(phase, n, total, st, (nowNs() - s0) / 1e9, cpu, cpuSeconds(myPid) - m0);
            return std::make_pair(st.delivered ? cpu * 1e6 / double(st.delivered) : 0.0, scrapes.load());
        };
        const auto without = pacedRun("plain", false);
        const auto with = pacedRun("scraped", true);
        std::printf("  metrics: service CPU per delivery %.3f us without, %.3f us with %d scrapes (every 100 ms): %+.1f%%\n",
                    without.first, with.first, with.second,
                    without.first > 0 ? (with.first - without.first) * 100.0 / without.first : 0.0);
        // The updates themselves (always on): one labelled counter add, timed here.
        const int calls = 10000000;
        const qint64 u0 = nowNs();
        for (int i = 0; i < calls; ++i) kirune::metrics::CountFramesOut(10006 + (i & 1), 1);
        const double nsPerCall = double(nowNs() - u0) / calls;
        std::printf("  metrics: one update %.1f ns; at 2 updates per delivery (an upper bound: a broadcast is one update for all its receivers) that is %.2f%% of the service's %.3f us\n",
                    nsPerCall, without.first > 0 ? 2 * nsPerCall / 1000.0 * 100.0 / without.first : 0.0, without.first);
        std::fflush(stdout);
    }
    svc.terminate();
    svc.waitForFinished(5000);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    rlimit lim{};
    if (getrlimit(RLIMIT_NOFILE, &lim) == 0) {
        lim.rlim_cur = lim.rlim_max;
        setrlimit(RLIMIT_NOFILE, &lim);
    }
    QString service = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../bin/kirune-service"));
    if (!QFile::exists(service)) service = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("kirune-service"));
    QList<int> clients{200, 2000};
    int rate = 100, seconds = 5, burst = 200, threads = 2;
    QStringList args = app.arguments();
    const bool attack = args.removeAll(QStringLiteral("--attack")) > 0;
    const bool withMetrics = args.removeAll(QStringLiteral("--metrics")) > 0;
    const bool metricsOnly = args.removeAll(QStringLiteral("--metrics-only")) > 0;
    const bool withTls = args.removeAll(QStringLiteral("--tls")) > 0;
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--service")) service = args[i + 1];
        else if (args[i] == QLatin1String("--clients")) {
            clients.clear();
            for (const QString &c : args[i + 1].split(QLatin1Char(','))) clients << c.toInt();
        } else if (args[i] == QLatin1String("--rate")) rate = qMax(1, args[i + 1].toInt());
        else if (args[i] == QLatin1String("--seconds")) seconds = qMax(1, args[i + 1].toInt());
        else if (args[i] == QLatin1String("--burst")) burst = qMax(1, args[i + 1].toInt());
        else if (args[i] == QLatin1String("--threads")) threads = qBound(1, args[i + 1].toInt(), 16);
    }
    std::printf("kirune-service room broadcast: %s, %d msg/s for %d s, burst %d, %d receiving threads\n", qPrintable(service),
                rate, seconds, burst, threads);
    if (metricsOnly) {
        for (int n : clients)
            if (!runOne(service, n, rate, seconds, burst, threads, false, true, nullptr, nullptr, true)) return 1;
        return 0;
    }
    if (!withTls) {
        for (int n : clients)
            if (!runOne(service, n, rate, seconds, burst, threads, attack, withMetrics)) return 1;
        return 0;
    }
    // The same run plain and over TLS, one after the other, and the two compared.
    TlsSetup tls;
    if (!tls.make()) return 1;
    for (int n : clients) {
        Figures plain, secure;
        if (!runOne(service, n, rate, seconds, burst, threads, false, false, nullptr, &plain)) return 1;
        if (!runOne(service, n, rate, seconds, burst, threads, false, false, &tls, &secure)) return 1;
        const auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
        std::printf("tls vs plain, clients=%d:\n", n);
        std::printf("  paced: %.0f / %.0f deliveries/s (x%.2f), p50 %.2f / %.2f ms (x%.2f), p99 %.2f / %.2f ms (x%.2f)\n",
                    secure.pacedRate, plain.pacedRate, ratio(plain.pacedRate, secure.pacedRate), secure.pacedP50,
                    plain.pacedP50, ratio(secure.pacedP50, plain.pacedP50), secure.pacedP99, plain.pacedP99,
                    ratio(secure.pacedP99, plain.pacedP99));
        std::printf("  burst: %.0f / %.0f deliveries/s (x%.2f slower), p50 %.2f / %.2f ms (x%.2f), p99 %.2f / %.2f ms (x%.2f)\n",
                    secure.burstRate, plain.burstRate, ratio(plain.burstRate, secure.burstRate), secure.burstP50,
                    plain.burstP50, ratio(secure.burstP50, plain.burstP50), secure.burstP99, plain.burstP99,
                    ratio(secure.burstP99, plain.burstP99));
        std::printf("  login: service CPU %.0f / %.0f us per login (handshake +%.0f us); client handshake p50 %.2f ms, p99 %.2f ms\n",
                    secure.loginCpuUs, plain.loginCpuUs, secure.loginCpuUs - plain.loginCpuUs, secure.handshakeP50,
                    secure.handshakeP99);
        const double perConnKiB = ((secure.rssMiB - secure.idleRssMiB) - (plain.rssMiB - plain.idleRssMiB)) * 1024 / n;
        std::printf("  memory: service %.1f / %.1f MiB with every client on line (%.1f / %.1f idle): %+.1f KiB per TLS connection over plain\n",
                    secure.rssMiB, plain.rssMiB, secure.idleRssMiB, plain.idleRssMiB, perConnKiB);
        std::fflush(stdout);
    }
    return 0;
}
