// Receive path of the messaging core: room-message frames per second from
// bytes on a loopback socket to the raised OnRecMes event, against a baseline
// that only cuts the same bytes at the zero bytes, decodes them from the code
// page and parses both JSON levels with QJsonDocument.
//
//   bench_core_receive [frames [full]]     (default 200000; "full": the socket path only)
#include "core/Envelope.h"
#include "core/FrameSplitter.h"
#include "core/Json.h"
#include "core/Protocol.h"
#include "core/QmvAppClient.h"
#include "core/WireCodec.h"
#include "platform/base/CodePage.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <thread>

using namespace kirune;

namespace {

// A typical room message as the server relays it: a few hundred bytes of
// HTML-ish Chinese content, the font description and the picture list.
QByteArray roomMessageFrame(int i)
{
    TBodyBuilder b(CMD_RoomMessage, TDir::ToClient);
    b << 1001 << QStringLiteral("D01") << QStringLiteral("expert%1").arg(i % 17) << QString() << 2 << true
      << QStringLiteral("张老师") << QStringLiteral("2024-05-01 10:%1:00").arg(i % 60, 2, 10, QLatin1Char('0'))
      << QStringLiteral("<p>今天螺纹钢主力合约早盘震荡偏强，关注3850一线压力，第%1条。"
                        "短线多单可在回调至3800附近轻仓介入，止损3780。[face:12]</p>")
             .arg(i)
      << QStringLiteral(R"({"name":"宋体","size":12,"color":8388736,"bold":false,"italic":false,"underline":false})")
      << QStringLiteral(R"({"imagelist":[]})") << false << false;
    return TCodePage::fromUnicode(b.envelope()) + QByteArray(1, '\0');
}

double perSecond(qint64 frames, qint64 ns) { return ns > 0 ? double(frames) * 1e9 / double(ns) : 0.0; }

// CPU time of the calling thread: the machine may be shared, so the figures
// are given per CPU second of the receiving thread as well as per wall second.
qint64 threadCpuNs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

struct TFigure {
    double wall = 0; // frames per wall second
    double cpu = 0;  // frames per CPU second of the receiving thread
};

// Baseline: cut, decode, parse the envelope and the nested body.
TFigure baseline(const QByteArray &stream, int frames)
{
    TFrameSplitter splitter;
    qint64 parsed = 0;
    qint64 sink = 0;
    QElapsedTimer t;
    t.start();
    const qint64 cpu0 = threadCpuNs();
    const qsizetype chunk = 64 * 1024;
    for (qsizetype pos = 0; pos < stream.size(); pos += chunk) {
        splitter.feedViews(stream.constData() + pos, qMin(chunk, stream.size() - pos), [&](const char *p, qsizetype n) {
            const QString text = DecodeWire(p, n);
            const QJsonObject env = QJsonDocument::fromJson(text.toUtf8()).object();
            const QJsonObject body = QJsonDocument::fromJson(env.value(QLatin1String("data")).toString().toUtf8()).object();
            sink += body.value(QLatin1String("roomid")).toInt();
            ++parsed;
        });
    }
    const qint64 ns = t.nsecsElapsed();
    const qint64 cpu = threadCpuNs() - cpu0;
    if (parsed != frames || sink == 0) std::fprintf(stderr, "baseline parsed %lld of %d\n", parsed, frames);
    return {perSecond(parsed, ns), perSecond(parsed, cpu)};
}

// The client without the socket: frames handed to Dispatch one by one.
TFigure dispatchOnly(const QByteArray &stream, int frames)
{
    TQmvAppClient client;
    qint64 events = 0;
    client.OnRecMes = [&](TQmvAppClient *, const TMessageItem &m) { events += m.RoomID ? 1 : 0; };
    TFrameSplitter splitter;
    QElapsedTimer t;
    t.start();
    const qint64 cpu0 = threadCpuNs();
    const qsizetype chunk = 64 * 1024;
    for (qsizetype pos = 0; pos < stream.size(); pos += chunk)
        splitter.feedViews(stream.constData() + pos, qMin(chunk, stream.size() - pos),
                           [&](const char *p, qsizetype n) { client.Dispatch(DecodeWire(p, n)); });
    const qint64 ns = t.nsecsElapsed();
    const qint64 cpu = threadCpuNs() - cpu0;
    if (events != frames) std::fprintf(stderr, "dispatch raised %lld of %d\n", events, frames);
    return {perSecond(events, ns), perSecond(events, cpu)};
}

// The full path: a peer thread writes the bytes to a loopback socket; the
// client reads, cuts, decodes, queues, drains, dispatches and raises OnRecMes.
TFigure fullPath(const QByteArray &stream, int frames)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (::bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || ::listen(listener, 1) != 0
        || ::getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
        std::perror("listen");
        return {};
    }
    const int port = ntohs(addr.sin_port);

    TQmvAppClient client;
    client.SetServer(QStringLiteral("127.0.0.1"), port);
    client.MeInfo()->UserId = QStringLiteral("bench");
    qint64 events = 0;
    std::atomic<qint64> startNs{0};
    std::atomic<bool> started{false};
    QElapsedTimer clock;
    clock.start();
    qint64 ns = 0, cpu0 = 0, cpu = 0;
    client.OnRecMes = [&](TQmvAppClient *, const TMessageItem &) {
        if (events == 0) cpu0 = threadCpuNs();
        if (++events == frames) {
            ns = clock.nsecsElapsed() - startNs.load();
            cpu = threadCpuNs() - cpu0;
            QCoreApplication::quit();
        }
    };

    std::thread peer([&] {
        const int s = ::accept(listener, nullptr, nullptr);
        char sink[4096];
        // Skip the login request (one frame), then start the clock and write.
        for (;;) {
            const ssize_t n = ::recv(s, sink, sizeof sink, 0);
            if (n <= 0 || memchr(sink, 0, size_t(n))) break;
        }
        startNs = clock.nsecsElapsed();
        started = true;
        const char *p = stream.constData();
        qsizetype left = stream.size();
        while (left > 0) {
            const ssize_t n = ::send(s, p, size_t(left), 0);
            if (n <= 0) break;
            p += n;
            left -= n;
        }
        ::shutdown(s, SHUT_WR);
        // Keep the connection until the client has read everything.
        while (::recv(s, sink, sizeof sink, 0) > 0) {
        }
        ::close(s);
    });

    QTimer::singleShot(60000, [] { QCoreApplication::quit(); });
    client.Login();
    QCoreApplication::exec();
    client.DisConnect();
    peer.join();
    ::close(listener);
    if (events != frames) std::fprintf(stderr, "full path raised %lld of %d\n", events, frames);
    return {perSecond(events, ns), perSecond(events, cpu)};
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int frames = argc > 1 ? qMax(1000, atoi(argv[1])) : 200000;

    QByteArray stream;
    stream.reserve(qsizetype(frames) * 600);
    for (int i = 0; i < frames; ++i) stream += roomMessageFrame(i);
    std::printf("room-message frames: %d, %.0f bytes each on average (GBK)\n", frames,
                double(stream.size()) / frames);

    if (argc > 2 && QByteArray(argv[2]) == "full") { // for profiling the socket path alone
        const TFigure full = fullPath(stream, frames);
        std::printf("full path: %.0f frames/s wall, %.0f per thread CPU second\n", full.wall, full.cpu);
        return 0;
    }
    const TFigure base = baseline(stream, frames);
    const TFigure dispatch = dispatchOnly(stream, frames);
    const TFigure full = fullPath(stream, frames);
    std::printf("%-55s %12s %12s\n", "frames per second", "wall", "thread CPU");
    std::printf("%-55s %12.0f %12.0f\n", "baseline  cut + decode + QJsonDocument (both levels)", base.wall, base.cpu);
    std::printf("%-55s %12.0f %12.0f\n", "client    cut + decode + Dispatch + OnRecMes", dispatch.wall, dispatch.cpu);
    std::printf("%-55s %12.0f %12.0f\n", "full path loopback socket -> OnRecMes", full.wall, full.cpu);
    std::printf("%-55s %12.2f %12.2f   (goal: full path >= 100000/s, ratio <= 2)\n", "ratio baseline / full path",
                full.wall > 0 ? base.wall / full.wall : 0.0, full.cpu > 0 ? base.cpu / full.cpu : 0.0);
    return 0;
}
