// Thirty talk windows open at once: the time to open each (until both of its
// browser panes have loaded and a first message is on the page) and the
// memory they cost: resident and proportional memory of this process and of
// the browser processes it started, before and after, divided by 30.
// Every pane uses the browser engine's one default profile.
//
//   xvfb-run -a build/bin/bench_talk [--windows N] [--no-limit]
#include "core/QmvAppClient.h"
#include "core/FriendList.h"
#include "core/Records.h"
#include "im/talk/TalkForm.h"
#include "platform/web/HtmlPane.h"
#include "settings/PathInfo.h"
#include "common/ProcMemory.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QTemporaryDir>
#include <QWebEngineProfile>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

using namespace kirune;
using kirune::bench::descendants;
using kirune::bench::procValueKiB;

namespace {

struct TMemory {
    qint64 SelfRss = 0, ChildRss = 0, SelfPss = 0, ChildPss = 0;
    int Children = 0;
};

TMemory memory()
{
    TMemory m;
    m.SelfRss = procValueKiB(QStringLiteral("/proc/self/status"), "VmRSS:");
    m.SelfPss = procValueKiB(QStringLiteral("/proc/self/smaps_rollup"), "Pss:");
    const QStringList kids = descendants(QString::number(getpid()));
    m.Children = int(kids.size());
    for (const QString &pid : kids) {
        m.ChildRss += procValueKiB(QStringLiteral("/proc/%1/status").arg(pid), "VmRSS:");
        m.ChildPss += procValueKiB(QStringLiteral("/proc/%1/smaps_rollup").arg(pid), "Pss:");
    }
    return m;
}

void waitUntil(const std::function<bool()> &cond, int ms = 60000)
{
    QElapsedTimer t;
    t.start();
    while (!cond() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // As the client does (--no-limit: the engine's own process model).
    bool limit = true;
    for (int i = 1; i < argc; ++i) limit = limit && qstrcmp(argv[i], "--no-limit") != 0;
    if (limit) THtmlPane::LimitRendererProcesses();
    QApplication app(argc, argv);
    int windows = 30;
    const QStringList args = app.arguments();
    if (int i = int(args.indexOf(QStringLiteral("--windows"))); i > 0 && i + 1 < args.size()) windows = args[i + 1].toInt();

    // A client that is not connected, with the partners in its friend list,
    // and the partner pages as local files (no network in the figures).
    QTemporaryDir home;
    TPathInfo::SetBinPath(home.path());
    QDir().mkpath(home.filePath(QStringLiteral("site/expert")));
    for (const char *page : {"cman", "cwoman", "guwen", "service"}) {
        QFile f(home.filePath(QStringLiteral("site/expert/%1.html").arg(QLatin1String(page))));
        f.open(QIODevice::WriteOnly);
        f.write("<html><body><img id=\"exp\" alt=\"\"><b>Zentavo</b></body></html>");
    }
    TQmvAppClient client;
    client.MeInfo()->UserId = QStringLiteral("s001");
    client.MeInfo()->NickName = QStringLiteral("客服小周");
    client.MeInfo()->UserType = 3;
    client.SetImageWebRoot(QUrl::fromLocalFile(home.filePath(QStringLiteral("site/images/"))).toString());
    for (int i = 0; i < windows; ++i) {
        auto p = std::make_unique<TMeInfo>();
        p->UserId = QStringLiteral("c%1").arg(i + 100);
        p->NickName = QStringLiteral("客户%1").arg(i);
        p->UserType = i % 3 == 2 ? 4 : 1;
        p->Sex = i % 2;
        p->IsOnline = true;
        client.Friends().Add(std::move(p));
    }

    // The browser engine itself (first pane) is not counted per window.
    {
        THtmlPane warm;
        warm.show();
        waitUntil([&] { return warm.isLoaded(); });
    }
    QCoreApplication::processEvents();
    const TMemory before = memory();

    QList<TfrmTalk *> open;
    QList<double> ms;
    for (int i = 0; i < windows; ++i) {
        QElapsedTimer t;
        t.start();
        auto *w = new TfrmTalk(&client);
        w->SetToUserID(QStringLiteral("c%1").arg(i + 100));
        w->show();
        TMessageItem m;
        m.FromUser = QStringLiteral("c%1").arg(i + 100);
        m.FromNickName = QStringLiteral("客户%1").arg(i);
        m.CreateDate = QStringLiteral("2026-12-15 08:00:00");
        m.Content = QStringLiteral("老师好，请问今天的行情怎么看？");
        m.FontString = QStringLiteral("{}");
        w->AddMessage(m);
        bool written = false;
        QObject::connect(w->MessagePane(), &THtmlPane::writesDone, w, [&written] { written = true; });
        waitUntil([&] { return w->MessagePane()->isLoaded() && w->PartnerPane()->isLoaded() && written; });
        ms << t.nsecsElapsed() / 1e6;
        open << w;
    }
    waitUntil([] { return false; }, 1500); // let the renderers settle
    const TMemory after = memory();

    std::sort(ms.begin(), ms.end());
    double sum = 0;
    for (double v : ms) sum += v;
    std::printf("talk windows: %d, one browser profile (%s)\n", windows,
                QWebEngineProfile::defaultProfile()->isOffTheRecord() ? "default, off the record" : "default");
    std::printf("open time per window: median %.0f ms, mean %.0f ms, max %.0f ms (first %.0f ms)\n",
                ms[ms.size() / 2], sum / ms.size(), ms.last(), ms.first());
    std::printf("browser processes: %d before, %d after\n", before.Children, after.Children);
    const auto perWindow = [&](qint64 a, qint64 b) { return double(b - a) / 1024.0 / windows; };
    std::printf("resident memory per window: %.1f MB (this process %.1f MB, browser processes %.1f MB)\n",
                perWindow(before.SelfRss + before.ChildRss, after.SelfRss + after.ChildRss),
                perWindow(before.SelfRss, after.SelfRss), perWindow(before.ChildRss, after.ChildRss));
    std::printf("proportional memory per window: %.1f MB (shared pages counted once)\n",
                perWindow(before.SelfPss + before.ChildPss, after.SelfPss + after.ChildPss));
    std::printf("total after: resident %.0f MB, proportional %.0f MB\n",
                (after.SelfRss + after.ChildRss) / 1024.0, (after.SelfPss + after.ChildPss) / 1024.0);
    qDeleteAll(open);
    return 0;
}
