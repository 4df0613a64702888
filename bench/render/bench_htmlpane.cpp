// Appending message fragments to a browser pane the way a room window does:
// one WriteHtml per arriving message, each in its own event-loop turn, with
// scroll to the end. Prints the time until every fragment is on the page
// (laid out: the page's height is read back) and the resident memory of this
// process and of its browser processes afterwards.
//
//   xvfb-run -a -s "-screen 0 1600x1000x24" build/bin/bench_htmlpane [--naive] [--light] [--sizes 1000,10000]
//
// --naive also times the straightforward way (one script call per fragment,
// each with its own scroll) for comparison. --light draws the pane light (a
// text view in this process, as the room and talk flows are drawn), where
// "nodes" are the text view's blocks.
#include "platform/web/HtmlPane.h"
#include "render/PaneWriter.h"
#include "render/Render.h"
#include "common/ProcMemory.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineView>
#include <cstdio>
#include <memory>
#include <unistd.h>

using namespace kirune;
using kirune::bench::procValueKiB;

namespace {

QVariant js(THtmlPane &pane, const QString &script)
{
    auto state = std::make_shared<QPair<bool, QVariant>>(false, QVariant());
    pane.page()->runJavaScript(script, QWebEngineScript::ApplicationWorld, [state](const QVariant &v) {
        state->second = v;
        state->first = true;
    });
    while (!state->first)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return state->second;
}

void waitUntil(const std::function<bool()> &cond)
{
    while (!cond())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
}

qint64 rssKiB(const QString &pid)
{
    return procValueKiB(QStringLiteral("/proc/%1/status").arg(pid), "VmRSS:");
}

// CPU time (user + system, ms) of a process.
qint64 cpuMs(const QString &pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray stat = f.readAll();
    const QList<QByteArray> rest = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    const long hz = sysconf(_SC_CLK_TCK);
    return (rest.value(11).toLongLong() + rest.value(12).toLongLong()) * 1000 / hz;
}

// The browser processes started by this one.
QStringList descendants()
{
    return kirune::bench::descendants(QString::number(getpid()));
}

// CPU time of this process and of its browser processes.
qint64 totalCpuMs()
{
    qint64 sum = cpuMs(QStringLiteral("self"));
    for (const QString &pid : descendants())
        sum += cpuMs(pid);
    return sum;
}

// Resident memory of the browser processes started by this one.
qint64 childrenRssKiB()
{
    qint64 sum = 0;
    for (const QString &pid : descendants())
        sum += rssKiB(pid);
    return sum;
}

QString fragment(int i)
{
    static const QString font = QStringLiteral("{\"name\":\"宋体\",\"size\":12,\"color\":8388736,\"bold\":false,\"italic\":false,\"underline\":false}");
    return BuildMessageHtml(1 + i % 4, QStringLiteral("用户%1").arg(i % 97), QStringLiteral("2026-12-15 03:%1:%2")
                                .arg(i / 60 % 60, 2, 10, QLatin1Char('0')).arg(i % 60, 2, 10, QLatin1Char('0')),
                            TextToHtml(QStringLiteral("第%1条消息：今天的行情 http://example.com/%1 大家注意风险").arg(i), true),
                            font);
}

struct TResult {
    qint64 ms = 0;
    qint64 batches = 0;
    int nodes = 0;
    qint64 loopMs = 0;    // the window's own work: building and handing over
    qint64 writtenMs = 0; // every batch applied by the browser
    qint64 cpuMs = 0;     // processor time of this process and the browser's
};

// One fragment per event-loop turn, as messages arrive from the socket.
TResult appendOnePerTurn(THtmlPane &pane, int count)
{
    pane.navigateBlank();
    waitUntil([&] { return pane.isLoaded(); });
    const qint64 batches0 = pane.batchCount();
    const qint64 cpu0 = totalCpuMs();
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < count; ++i) {
        WriteHtml(&pane, fragment(i), true, true);
        QCoreApplication::processEvents();
    }
    const qint64 loopMs = t.elapsed();
    waitUntil([&] { return !pane.hasQueuedWrites() && pane.pendingBatches() == 0; });
    const qint64 writtenMs = t.elapsed();
    TResult r;
    r.loopMs = loopMs;
    r.writtenMs = writtenMs;
    if (auto *text = pane.drawnLight() ? pane.findChild<QTextBrowser *>() : nullptr) {
        QTextDocument *doc = text->document();
        doc->documentLayout()->blockBoundingRect(doc->lastBlock()); // laid out to the end
        r.nodes = doc->blockCount();
    } else {
        r.nodes = js(pane, QStringLiteral("document.body.scrollHeight, document.body.childNodes.length")).toInt();
    }
    r.ms = t.elapsed();
    r.batches = pane.batchCount() - batches0;
    r.cpuMs = totalCpuMs() - cpu0;
    return r;
}

// The straightforward way: one script call per fragment with its own scroll.
qint64 appendNaive(THtmlPane &pane, int count)
{
    pane.navigateBlank();
    waitUntil([&] { return pane.isLoaded(); });
    QElapsedTimer t;
    t.start();
    int done = 0;
    for (int i = 0; i < count; ++i) {
        const QString js = QStringLiteral("document.body.insertAdjacentHTML('beforeend',%1);"
                                          "window.scrollTo(0,document.body.scrollHeight);")
                               .arg(QString::fromUtf8(QJsonDocument(QJsonArray{fragment(i)}).toJson(QJsonDocument::Compact)).mid(1).chopped(1));
        pane.page()->runJavaScript(js, QWebEngineScript::ApplicationWorld, [&done](const QVariant &) { ++done; });
        QCoreApplication::processEvents();
    }
    waitUntil([&] { return done == count; });
    return t.elapsed();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const bool naive = args.contains(QStringLiteral("--naive"));
    QList<int> sizes{1000, 10000};
    const int si = int(args.indexOf(QStringLiteral("--sizes")));
    if (si >= 0 && si + 1 < args.size()) {
        sizes.clear();
        for (const QString &s : args[si + 1].split(QLatin1Char(',')))
            sizes << s.toInt();
    }
    SetChatImageRoot(QStringLiteral("http://127.0.0.1:9/chat/images/"));

    THtmlPane pane;
    pane.setLightDrawing(args.contains(QStringLiteral("--light")));
    pane.resize(800, 600);
    pane.show();
    waitUntil([&] { return pane.isLoaded(); });
    std::printf("fragment size: %d characters\n", int(fragment(1).size()));

    for (int limit : {0, THtmlPane::kDefaultMaxFragments}) {
        pane.setMaxFragments(limit);
        pane.setLazyLayout(!args.contains(QStringLiteral("--eager")));
        for (int n : sizes) {
            const TResult r = appendOnePerTurn(pane, n);
            std::printf("one per turn, %-22s %6d fragments: %6lld ms (%.3f ms each), %lld browser calls, %d nodes on the page\n",
                        limit ? qPrintable(QStringLiteral("keeping %1:").arg(limit)) : "no limit:", n, r.ms,
                        double(r.ms) / n, r.batches, r.nodes);
            std::printf("  window loop done at %lld ms, browser done at %lld ms, laid out at %lld ms; processor time %lld ms\n",
                        r.loopMs, r.writtenMs, r.ms, r.cpuMs);
            std::printf("  resident memory: this process %lld MiB, browser processes %lld MiB%s\n",
                        rssKiB(QStringLiteral("self")) / 1024, childrenRssKiB() / 1024,
                        pane.drawnLight() ? " (drawn light)" : "");
            std::fflush(stdout);
        }
    }
    if (args.contains(QStringLiteral("--probe"))) {
        QJsonArray frags;
        for (int i = 0; i < 10000; ++i)
            frags.append(fragment(i));
        const QString F = QString::fromUtf8(QJsonDocument(frags).toJson(QJsonDocument::Compact));
        for (const char *body : {"for(var i=0;i<F.length;i++)b.insertAdjacentHTML('beforeend',F[i]);",
                                 "b.insertAdjacentHTML('beforeend',F.join(''));",
                                 "var r=document.createRange();r.selectNodeContents(b);for(var i=0;i<F.length;i++)b.appendChild(r.createContextualFragment(F[i]));",
                                 "var st=document.createElement('style');st.textContent='body>*{content-visibility:auto;contain-intrinsic-size:auto 40px}';document.head.appendChild(st);for(var i=0;i<F.length;i++)b.insertAdjacentHTML('beforeend',F[i]);",
                                 "var st=document.createElement('style');st.textContent='body>*{content-visibility:auto;contain-intrinsic-size:auto 40px}';document.head.appendChild(st);for(var i=0;i<F.length;i++)b.insertAdjacentHTML('beforeend',F[i]);var s=document.scrollingElement;s.scrollTop=s.scrollHeight;"}) {
            pane.navigateBlank();
            waitUntil([&] { return pane.isLoaded(); });
            QElapsedTimer t;
            t.start();
            const QString r = js(pane, QStringLiteral("(function(){var F=%1;var b=document.body;var t0=performance.now();%2"
                                                      "var t1=performance.now();var h=b.scrollHeight;var t2=performance.now();"
                                                      "return (t1-t0).toFixed(0)+' ms insert, '+(t2-t1).toFixed(0)+' ms layout';})()")
                                         .arg(F, QString::fromLatin1(body))).toString();
            std::printf("probe %s: %s, %lld ms round trip\n", body, qPrintable(r), t.elapsed());
            std::fflush(stdout);
        }
        return 0;
    }
    if (naive) {
        pane.setLazyLayout(false);
        pane.setMaxFragments(0);
        for (int n : {1000}) {
            const qint64 cpu0 = totalCpuMs();
            const qint64 ms = appendNaive(pane, n);
            std::printf("naive (a call and a scroll per fragment): %6d fragments: %6lld ms; processor time %lld ms\n", n, ms,
                        totalCpuMs() - cpu0);
            std::fflush(stdout);
        }
    }
    return 0;
}
