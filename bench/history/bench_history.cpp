// Local history at scale: saves a large number of room messages through the
// store, then counts and pages one room's public history, and compares the
// page read with the classic "top N ... where ID not in (top M ...)" paging
// on the same data.
//
//   bench_history [--rows N] [--dir FOLDER] [--keep] [--reuse]
//
// --keep leaves the database in FOLDER; --reuse measures the reads on a
// database kept by an earlier run instead of saving again.
//
// Prints figures only; there is no pass or fail.
#include "im/history/store/DataManage.h"
#include "im/history/store/HistoryQuery.h"

#include <QCoreApplication>
#include <QDir>
#include <QDateTime>
#include <QElapsedTimer>
#include <QTimeZone>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTextStream>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <vector>

using namespace kirune;

namespace {

const QString kDept = QStringLiteral("D1");
const int kRoom = 1;

double medianMs(int runs, const std::function<void()> &f)
{
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        f();
        ms.push_back(t.nsecsElapsed() / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

QString stampOf(qint64 i)
{
    // Three messages a second, so many share a time stamp.
    return QDateTime::fromSecsSinceEpoch(1764547200 + i / 3, Qt::UTC)
        .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// The classic paging statement on the same data: page 1 is the top ten of the
// ordered source, page n keeps the top ten whose ID is not among the
// (n - 1) * 10 first.
int classicPage(QSqlDatabase db, int page)
{
    const QString source = QStringLiteral(
        "select * from T_RoomMessages where touser='' and roomId=? and deptid=? "
        "order by createtime desc");
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (page == 1) {
        q.prepare(QStringLiteral("select * from (") + source + QStringLiteral(") limit 10"));
        q.addBindValue(kRoom);
        q.addBindValue(kDept);
    } else {
        q.prepare(QStringLiteral("select * from (") + source
                  + QStringLiteral(") where (ID not in (select ID from (") + source
                  + QStringLiteral(") limit ?)) limit 10"));
        q.addBindValue(kRoom);
        q.addBindValue(kDept);
        q.addBindValue(kRoom);
        q.addBindValue(kDept);
        q.addBindValue((page - 1) * 10);
    }
    q.exec();
    int n = 0;
    while (q.next())
        ++n;
    return n;
}

// The classic count: fetch every ID of the conversation and count the rows.
int classicCount(QSqlDatabase db)
{
    QSqlQuery q(db);
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("select ID from T_RoomMessages where touser='' and roomId=? and deptid=?"));
    q.addBindValue(kRoom);
    q.addBindValue(kDept);
    q.exec();
    int n = 0;
    while (q.next())
        ++n;
    return n;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments();
    qint64 rows = 1000000;
    QString dir;
    bool keep = false;
    bool reuse = false;
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--rows") && i + 1 < args.size())
            rows = args[++i].toLongLong();
        else if (args[i] == QLatin1String("--dir") && i + 1 < args.size())
            dir = args[++i];
        else if (args[i] == QLatin1String("--keep"))
            keep = true;
        else if (args[i] == QLatin1String("--reuse"))
            reuse = keep = true;
    }
    QTemporaryDir temp;
    temp.setAutoRemove(!keep);
    if (dir.isEmpty())
        dir = temp.path();
    QDir().mkpath(dir);
    const QString file = QDir(dir).filePath(QStringLiteral("Data.mdb"));
    if (reuse && !QFile::exists(file))
        reuse = false;
    if (!reuse) {
        QFile::remove(file);
        QFile::remove(file + QStringLiteral("-wal"));
        QFile::remove(file + QStringLiteral("-shm"));
    }

    QTextStream out(stdout);
    TDataManage store;
    store.SetFileOfUser([file](const QString &) { return file; });
    if (!store.PrepareHistoryStore(QStringLiteral("bench"), QString())) {
        out << "cannot create " << file << "\n";
        return 1;
    }

    // 90% public messages of the measured room, 5% private messages in it,
    // 5% public messages of another room.
    const QString font = QStringLiteral(
        R"({"name":"宋体","size":12,"color":8388736,"bold":false,"italic":false,"underline":false})");
    qint64 publicRows = 0;
    QElapsedTimer insertTimer;
    insertTimer.start();
    const std::clock_t insertCpuStart = std::clock();
    for (qint64 i = 0; i < rows && !reuse; ++i) {
        const int kind = int(i % 20);
        const QString from = QStringLiteral("user%1").arg(i % 97);
        const QString content = QStringLiteral(
            "<p>message %1 from %2: the market opened higher&nbsp;today</p>").arg(i).arg(from);
        bool ok;
        if (kind == 0)
            ok = store.SaveRoomMessageValues(from, QStringLiteral("bench"), stampOf(i), content,
                                             kRoom, kDept, font, from);
        else if (kind == 1)
            ok = store.SaveRoomMessageValues(from, QString(), stampOf(i), content, kRoom + 1,
                                             kDept, font, from);
        else {
            ok = store.SaveRoomMessageValues(from, QString(), stampOf(i), content, kRoom, kDept,
                                             font, from);
            ++publicRows;
        }
        if (!ok) {
            out << "save failed at " << i << "\n";
            return 1;
        }
        if ((i + 1) % 100000 == 0) {
            out << "  " << (i + 1) << " saved\n";
            out.flush();
        }
    }
    const double insertSeconds = insertTimer.nsecsElapsed() / 1e9;
    const double insertCpuSeconds = double(std::clock() - insertCpuStart) / CLOCKS_PER_SEC;
    if (!reuse) {
        out << "rows saved:                 " << rows << " (" << publicRows
            << " public in the measured room)\n";
        out << "inserts per second:         " << qint64(rows / insertSeconds) << " ("
            << QString::number(insertSeconds, 'f', 1) << " s, one transaction per save, WAL)\n";
        // On a busy machine the wall-clock rate mostly measures the wait for a core.
        out << "CPU time per save:          " << QString::number(insertCpuSeconds * 1e6 / rows, 'f', 1)
            << " us (user + system; at most " << qint64(rows / insertCpuSeconds)
            << " saves per second of one core)\n";
    }

    THistoryQuery q(&store);
    q.SetHistoryType(HT_PubMes);
    q.SetRoomID(kRoom);
    q.SetDeptID(kDept);
    int count = 0;
    const double countMs = medianMs(3, [&] { count = q.DataCount(); });
    const int pages = q.PageCount();
    out << "count (with page anchors):  " << QString::number(countMs, 'f', 1) << " ms -> "
        << count << " entries, " << pages << " pages\n";
    QSqlDatabase db = store.GetAdoCon();
    int classicN = 0;
    const double classicCountMs = medianMs(3, [&] { classicN = classicCount(db); });
    out << "count (select ID, fetch all): " << QString::number(classicCountMs, 'f', 1)
        << " ms -> " << classicN << " rows\n";

    const QList<int> probe = {1, 5000, std::max(1, pages / 2), std::max(1, pages)};
    double worst = 0;
    for (int page : probe) {
        int n = 0;
        const double ms = medianMs(21, [&] { n = q.LoadPage(page).size(); });
        worst = std::max(worst, ms);
        out << "page " << page << ":" << QString(std::max(0, 23 - int(QString::number(page).size())), QLatin1Char(' '))
            << QString::number(ms, 'f', 3) << " ms (" << n << " entries)\n";
    }
    out << "slowest probed page:        " << QString::number(worst, 'f', 3) << " ms (goal: under 10 ms)\n";

    for (int page : {1, 5000}) {
        if (page > pages)
            continue;
        int n = 0;
        const double ours = medianMs(21, [&] { n = q.LoadPage(page).size(); });
        const double classic = medianMs(3, [&] { n = classicPage(db, page); });
        out << "page " << page << " top-N/NOT IN: " << QString::number(classic, 'f', 3)
            << " ms (" << n << " entries); ratio to ours: "
            << QString::number(classic / std::max(ours, 1e-6), 'f', 1) << "x\n";
    }
    if (keep)
        out << "database kept at " << file << "\n";
    return 0;
}
