// Searching the local history at scale: saves a large mixed history (room
// messages, instructions and one-to-one messages; Chinese, Latin letters,
// contract codes, prices, HTML) through the store, then runs varied searches
// and prints the time to the first page, the cost of a save with the index
// beside a save without it, and the size of the index beside the tables. The
// same searches are also answered with LIKE '%...%' over the tables' content
// (newest first, first page per table).
//
//   bench_history_search [--rows N] [--queries N] [--like-queries N]
//                        [--dir FOLDER] [--keep] [--reuse] [--upgrade]
//
// --keep leaves the database in FOLDER; --reuse runs the searches on a
// database kept by an earlier run. --upgrade then also copies the database,
// takes the search index out of the copy (as a file from before the index)
// and times the background indexer's work on it, batch by batch: a save
// waits at most one batch. Prints figures only; no pass or fail.
#include "im/history/store/DataManage.h"
#include "im/history/store/HistoryIndexer.h"
#include "im/history/store/HistorySchema.h"
#include "im/history/store/HistorySearch.h"
#include "im/history/store/HistoryText.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimeZone>
#include <algorithm>
#include <ctime>
#include <vector>

using namespace kirune;

namespace {

// Must hold at least one word of exactly two characters and one of three or more: makeQueries
// redraws from this list until it meets such a word and would otherwise loop forever.
const QStringList kWords = {
    QStringLiteral("合同"),   QStringLiteral("到期"),   QStringLiteral("保证金"), QStringLiteral("开仓"),
    QStringLiteral("平仓"),   QStringLiteral("买入"),   QStringLiteral("卖出"),   QStringLiteral("支撑位"),
    QStringLiteral("压力位"), QStringLiteral("老师"),   QStringLiteral("请问"),   QStringLiteral("市场"),
    QStringLiteral("今天"),   QStringLiteral("行情"),   QStringLiteral("多头"),   QStringLiteral("空头"),
    QStringLiteral("止损"),   QStringLiteral("止盈"),   QStringLiteral("仓位"),   QStringLiteral("均线"),
    QStringLiteral("突破"),   QStringLiteral("回调"),   QStringLiteral("震荡"),   QStringLiteral("反弹"),
    QStringLiteral("铜"),     QStringLiteral("螺纹钢"), QStringLiteral("黄金"),   QStringLiteral("豆粕"),
    QStringLiteral("股指"),   QStringLiteral("谢谢"),   QStringLiteral("好的"),   QStringLiteral("收到"),
    QStringLiteral("the"),    QStringLiteral("market"), QStringLiteral("opened"), QStringLiteral("higher"),
    QStringLiteral("today"),  QStringLiteral("contract"), QStringLiteral("price"), QStringLiteral("buy"),
    QStringLiteral("sell"),   QStringLiteral("stop"),   QStringLiteral("target"), QStringLiteral("VIP"),
};
// Prefixes for contractOf, which puts a four-digit number after one of them, as in cu2602 or
// m2605.
const QStringList kGoods = {QStringLiteral("cu"), QStringLiteral("rb"), QStringLiteral("au"),
                            QStringLiteral("ag"), QStringLiteral("m"),  QStringLiteral("IF"),
                            QStringLiteral("ru"), QStringLiteral("zn"), QStringLiteral("al"),
                            QStringLiteral("TA")};

QString contractOf(QRandomGenerator &r)
{
    // Months 2601..2612 mostly; a few rare ones.
    const QString goods = kGoods.at(int(r.bounded(kGoods.size())));
    // bounded(n) yields 0 to n - 1, so 97 draws in 100 give one of twelve common numbers and the
    // other three give 2001 to 2500. The two ranges do not overlap, so a query from the second one
    // has few matches or none.
    const int month = r.bounded(100) < 97 ? 2601 + int(r.bounded(12)) : 2001 + int(r.bounded(500));
    return goods + QString::number(month);
}

// Builds one message body from the caller's generator, so the text depends on the seed and on
// every draw made before it. Adding or removing a draw here changes all later messages and makes
// figures hard to compare with earlier runs.
QString messageOf(QRandomGenerator &r)
{
    QString text;
    // Gives 3 to 16 words. Of these about 10% are contract codes, 8% are numbers from 1000 to 9999
    // and 82% come from kWords.
    const int words = 3 + int(r.bounded(14));
    for (int i = 0; i < words; ++i) {
        const int pick = int(r.bounded(100));
        if (pick < 10)
            text += contractOf(r);
        else if (pick < 18)
            text += QString::number(1000 + r.bounded(9000));
        else
            text += kWords.at(int(r.bounded(kWords.size())));
        // A space follows only about one word in three, so words mostly run together and a search
        // has to find its term inside a longer run of characters.
        if (r.bounded(3) == 0)
            text += QLatin1Char(' ');
    }
    // The four forms are equally likely: a paragraph, coloured text with entities, text with an
    // image, and plain text.
    switch (r.bounded(4)) {
    case 0:
        return QStringLiteral("<p>") + text + QStringLiteral("</p>");
    // The cut after eight characters can fall inside a word, which then has tags and an entity in
    // its middle. Text of eight characters or fewer leaves the second part empty.
    case 1:
        return QStringLiteral("<font color=\"#FF0000\"><b>") + text.left(8) + QStringLiteral("</b>&nbsp;")
               + text.mid(8) + QStringLiteral("</font>");
    case 2:
        return text + QStringLiteral("<br><img src=\"images/face/") + QString::number(r.bounded(90))
               + QStringLiteral(".gif\">");
    default:
        return text;
    }
}

// Integer division gives entries 0, 1 and 2 the same second and entry 3 the next one. UTC keeps
// the stamps independent of the machine's time zone, and the fixed-width format sorts as text in
// time order.
QString stampOf(qint64 i)
{
    return QDateTime::fromSecsSinceEpoch(1764547200 + i / 3, Qt::UTC)
        .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// Nearest-rank percentile with p from 0 to 1. The vector is taken by value because it is sorted
// here, while callers ask for several percentiles of the same list. An empty list gives 0.
double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    // Adding 0.5 rounds to the nearest index. For 200 values, p = 0.99 gives 0.99 * 199 + 0.5 =
    // 197.51, so index 197, the third largest; p = 1.0 gives index 199, the maximum.
    const size_t at = std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5));
    return v[at];
}

// Returns the first three fields of /proc/loadavg, the averages over 1, 5 and 15 minutes, or "?"
// where that file cannot be opened.
QString loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(f.readAll()).section(QLatin1Char(' '), 0, 2);
}

// Returns bytes, not a number of pages: the summed page sizes that SQLite's dbstat table reports
// for the named tables and indexes. dbstat exists only in SQLite builds compiled with it; where
// the query fails, the name adds nothing and the size prints as 0.
qint64 pagesOf(QSqlDatabase db, const QStringList &names)
{
    qint64 bytes = 0;
    for (const QString &n : names) {
        QSqlQuery q(db);
        // sum() over no rows is NULL, so coalesce turns an unknown name into 0. dbstat lists a
        // table and each of its indexes under separate names, so adding them up counts no page
        // twice.
        q.prepare(QStringLiteral("SELECT coalesce(sum(pgsize), 0) FROM dbstat WHERE name = ?"));
        q.addBindValue(n);
        if (q.exec() && q.next())
            bytes += q.value(0).toLongLong();
    }
    return bytes;
}

// Text is what gets searched; Kind only groups the timings in the printed report.
struct TQuery {
    QString Text;
    QString Kind;
};

// Makes n queries in a repeating cycle of ten, so the mix stays the same for any multiple of ten:
// 200 queries are 60 contract codes, 40 prices and 20 of each of the five other kinds. The fixed
// seed repeats the list from run to run, and a shorter list is the beginning of a longer one.
QVector<TQuery> makeQueries(int n)
{
    QRandomGenerator r(2026);
    QVector<TQuery> out;
    // Text that means something to a full-text query parser (AND, OR, NEAR, a minus, a star, a
    // colon, brackets, an unclosed quote) or to LIKE (% and _). Here it is meant to be searched
    // for as ordinary characters.
    const QStringList syntax = {QStringLiteral("\"AND\""), QStringLiteral("NEAR("), QStringLiteral("-cu26"),
                                QStringLiteral("*买入"), QStringLiteral("cu2602 OR"), QStringLiteral("\"未闭合"),
                                QStringLiteral("a:b"), QStringLiteral("(保证金)"), QStringLiteral("100%"),
                                QStringLiteral("x_y")};
    // Each pass appends exactly one query, so i and the list size advance together; n of zero or
    // less gives an empty list.
    for (int i = 0; out.size() < n; ++i) {
        switch (i % 10) {
        case 0:
        case 1:
        case 2:
            out.append({contractOf(r), QStringLiteral("contract code")});
            break;
        case 3:
        case 4:
            out.append({QString::number(1000 + r.bounded(9000)), QStringLiteral("price")});
            break;
        case 5: {
            QString w;
            do
                w = kWords.at(int(r.bounded(kWords.size())));
            while (w.size() < 3);
            out.append({w, QStringLiteral("word of 3+")});
            break;
        }
        // A trigram index is built from runs of three characters, so terms of one or two
        // characters cannot be looked up in it like longer ones. They are kinds of their own so
        // that their times show separately.
        case 6: {
            QString w;
            do
                w = kWords.at(int(r.bounded(kWords.size())));
            while (w.size() != 2);
            out.append({w, QStringLiteral("two characters")});
            break;
        }
        case 7:
            // The bound 9 is the number of characters in the literal; change both together.
            out.append({QString(QStringLiteral("铜金多空仓价买卖的").at(int(r.bounded(9)))),
                        QStringLiteral("one character")});
            break;
        case 8:
            out.append({kWords.at(int(r.bounded(kWords.size()))) + QLatin1Char(' ')
                            + QString::number(1000 + r.bounded(9000)),
                        QStringLiteral("two words")});
            break;
        default:
            out.append({syntax.at(int(r.bounded(syntax.size()))), QStringLiteral("syntax as text")});
            break;
        }
    }
    return out;
}

// The first page by LIKE: newest first in each table, up to 20 from each.
int likeFirstPage(QSqlDatabase db, const QStringList &terms)
{
    // Up to 20 rows from each of three tables, so at most 60, without merging them by time. LIKE
    // sees the stored content with its markup, so a word broken by tags is not matched here.
    int n = 0;
    for (const QString table : {QStringLiteral("T_RoomMessages"), QStringLiteral("T_OrderHistory"),
                                QStringLiteral("T_ImMessages")}) {
        // "WHERE 1" is true for each row and lets every term be added in the same way with AND.
        // Two terms give two LIKE conditions that must both hold; no terms at all give the newest
        // 20 rows.
        QString sql = QStringLiteral("SELECT ID FROM ") + table + QStringLiteral(" WHERE 1");
        for (int i = 0; i < terms.size(); ++i)
            sql += QStringLiteral(" AND Content LIKE ? ESCAPE '\\'");
        // With fewer than 20 matches the limit is never reached and the whole table is read, which
        // makes rare terms the slow ones.
        sql += QStringLiteral(" ORDER BY ID DESC LIMIT 20");
        QSqlQuery q(db);
        q.setForwardOnly(true);
        q.prepare(sql);
        // Positions follow the order in which the conditions were added above, one placeholder for
        // each term.
        for (int i = 0; i < terms.size(); ++i)
            q.bindValue(i, HistoryLikePattern(terms.at(i)));
        q.exec();
        // SQLite produces rows as they are stepped through, so fetching them all is part of the
        // work being timed.
        while (q.next())
            ++n;
    }
    return n;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    qint64 rows = 1000000;
    int queries = 200;
    // Negative means the option was not given; it then takes the value of --queries once all
    // arguments are read, whatever their order.
    int likeQueries = -1;
    QString dir;
    bool keep = false;
    bool reuse = false;
    bool upgrade = false;
    // An option that needs a value is ignored when it comes last, and unknown arguments are
    // skipped. A value that is not a number reads as 0.
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--rows") && i + 1 < args.size())
            rows = args[++i].toLongLong();
        else if (args[i] == QLatin1String("--queries") && i + 1 < args.size())
            queries = args[++i].toInt();
        else if (args[i] == QLatin1String("--like-queries") && i + 1 < args.size())
            likeQueries = args[++i].toInt();
        else if (args[i] == QLatin1String("--dir") && i + 1 < args.size())
            dir = args[++i];
        else if (args[i] == QLatin1String("--keep"))
            keep = true;
        else if (args[i] == QLatin1String("--reuse"))
            reuse = keep = true;
        else if (args[i] == QLatin1String("--upgrade"))
            upgrade = true;
    }
    if (likeQueries < 0)
        likeQueries = queries;
    // Declared before the store and the connection handle, so it is destroyed after them and the
    // folder is not removed while they still exist.
    QTemporaryDir temp;
    temp.setAutoRemove(!keep);
    if (dir.isEmpty())
        dir = temp.path();
    QDir().mkpath(dir);
    const QString file = QDir(dir).filePath(QStringLiteral("Data.mdb"));
    // With nothing to reuse, the run falls back to saving a new history; keep stays set.
    if (reuse && !QFile::exists(file))
        reuse = false;
    // The -wal and -shm files belong to the database beside them and must go with it, so that a
    // new file does not meet the log of an old one.
    if (!reuse)
        for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
            QFile::remove(file + suffix);

    QTextStream out(stdout);
    out << "load average at start: " << loadAverage() << "\n";
    TDataManage store;
    // Has to come before PrepareHistoryStore, so that the store opens the benchmark's file. The
    // function ignores the user name and captures the path by value.
    store.SetFileOfUser([file](const QString &) { return file; });
    if (!store.PrepareHistoryStore(QStringLiteral("me"), QString()) || !store.GetAdoCon().isOpen()
        || !store.SearchIndexed()) {
        out << "cannot create an indexed history at " << file << "\n";
        return 1;
    }
    // A QSqlDatabase copy refers to the same connection, so transactions begun on db also enclose
    // the saves the store makes through it.
    QSqlDatabase db = store.GetAdoCon();
    const QString font = QStringLiteral(
        R"({"name":"宋体","size":12,"color":8388736,"bold":false,"italic":false,"underline":false})");

    // The history: 70% room messages (one in ten private), 10% instructions,
    // 20% one-to-one; saved through the store in transactions of 100, as the
    // room writer batches a busy room.
    QRandomGenerator r(7);
    if (!reuse) {
        QElapsedTimer wall;
        wall.start();
        // On Linux std::clock adds up the processor time of all threads of the process, not just
        // this one.
        const std::clock_t cpu = std::clock();
        for (qint64 i = 0; i < rows; ++i) {
            // Begins at entries 0, 100, 200 and so on; the commit below follows entry 99 of each
            // hundred or the very last entry. With 250 rows the commits come after entries 99, 199
            // and 249.
            if (i % 100 == 0)
                db.transaction();
            // Kinds 0 to 6 are room messages, 7 is an instruction, 8 a one-to-one message to "me"
            // and 9 one from "me". Kind 0 is the private room message: one entry in ten overall,
            // one in seven of the room messages.
            const int kind = int(r.bounded(10));
            const QString who = QStringLiteral("u%1").arg(r.bounded(300));
            const QString content = messageOf(r);
            bool ok;
            if (kind < 7)
                ok = store.SaveRoomMessageValues(who, kind == 0 ? QStringLiteral("me") : QString(), stampOf(i),
                                                 content, 1 + int(r.bounded(5)), QStringLiteral("0001"), font,
                                                 who + QStringLiteral("昵称"));
            else if (kind == 7)
                ok = store.SaveRoomOrderValues(1 + int(r.bounded(5)), QStringLiteral("e001"),
                                               QStringLiteral("0001"), stampOf(i), content,
                                               QStringLiteral("cu2602|buy|3520"), font, QStringLiteral("专家"));
            else
                ok = store.SaveIMMessageValues(kind == 8 ? who : QStringLiteral("me"),
                                               kind == 8 ? QStringLiteral("me") : who, stampOf(i), content,
                                               font, who);
            // Returning here leaves the current batch uncommitted, while the batches before it
            // stay in the file.
            if (!ok) {
                out << "save failed at " << i << "\n";
                return 1;
            }
            if (i % 100 == 99 || i + 1 == rows)
                db.commit();
            if ((i + 1) % 100000 == 0) {
                out << "  " << (i + 1) << " saved (" << QString::number(wall.elapsed() / 1000.0, 'f', 0)
                    << " s, load " << loadAverage() << ")\n";
                out.flush();
            }
        }
        // Includes the time to make up the message texts, not only the saves.
        const double cpuSeconds = double(std::clock() - cpu) / CLOCKS_PER_SEC;
        out << "saved " << rows << " entries in " << QString::number(wall.elapsed() / 1000.0, 'f', 1)
            << " s wall, " << QString::number(cpuSeconds, 'f', 1) << " s CPU: "
            << QString::number(cpuSeconds * 1e6 / double(std::max<qint64>(rows, 1)), 'f', 1)
            << " us CPU per save with the index (batches of 100)\n";
    }

    // One save per transaction, as a one-to-one message is kept: with the
    // index, and the save as it was before the index (same statement, same
    // connection settings, on a file without the index).
    {
        // Runs with --reuse too, so each run on a kept database adds another 2000 messages to it.
        // Both halves call messageOf inside the timed loop, so its cost weighs on both figures
        // alike.
        const int n = 2000;
        std::clock_t cpu = std::clock();
        QElapsedTimer wall;
        wall.start();
        for (int i = 0; i < n; ++i)
            store.SaveIMMessageValues(QStringLiteral("u1"), QStringLiteral("me"), stampOf(rows + i),
                                      messageOf(r), font, QStringLiteral("u1"));
        const double with = double(std::clock() - cpu) / CLOCKS_PER_SEC * 1e6 / n;
        const double withWall = wall.nsecsElapsed() / 1e3 / n;

        const QString plainFile = QDir(dir).filePath(QStringLiteral("plain.mdb"));
        QFile::remove(plainFile);
        // Stay 0 if the comparison file cannot be opened or set up, and are then printed as 0.0.
        double without = 0, withoutWall = 0;
        {
            QSqlDatabase plain = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("plain"));
            plain.setDatabaseName(plainFile);
            if (plain.open() && ApplyHistoryPragmas(plain) && CreateHistorySchema(plain, false)) {
                // The clocks start only after the file and its tables exist, so that setup is not
                // counted as saving.
                cpu = std::clock();
                wall.restart();
                for (int i = 0; i < n; ++i) {
                    QSqlQuery q(plain);
                    q.prepare(QStringLiteral("insert into T_ImMessages(FromUser,ToUser,CreateTime,Content,"
                                             "font,FromNickName) values(?,?,?,?,?,?)"));
                    // The values follow the column order of the insert above: sender, receiver,
                    // time, content, font, nickname.
                    for (const QString &v : {QStringLiteral("u1"), QStringLiteral("me"), stampOf(rows + i),
                                             messageOf(r), font, QStringLiteral("u1")})
                        q.addBindValue(v);
                    q.exec();
                }
                without = double(std::clock() - cpu) / CLOCKS_PER_SEC * 1e6 / n;
                withoutWall = wall.nsecsElapsed() / 1e3 / n;
            }
            plain.close();
        }
        // Qt requires that no QSqlDatabase or QSqlQuery object still uses a connection when it is
        // removed, hence the inner block that ends just above.
        QSqlDatabase::removeDatabase(QStringLiteral("plain"));
        QFile::remove(plainFile);
        QFile::remove(plainFile + QStringLiteral("-wal"));
        QFile::remove(plainFile + QStringLiteral("-shm"));
        out << "one save per transaction (" << n << " saves): with the index "
            << QString::number(with, 'f', 1) << " us CPU (" << QString::number(withWall, 'f', 1)
            << " us wall), without " << QString::number(without, 'f', 1) << " us CPU ("
            << QString::number(withoutWall, 'f', 1) << " us wall); goal < 200 us\n";
    }

    // Sizes.
    {
        // Moves the write-ahead log into the main file and empties it, so that the file size
        // printed below covers everything saved.
        QSqlQuery(db).exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
        const qint64 tables = pagesOf(db, {QStringLiteral("T_RoomMessages"), QStringLiteral("T_OrderHistory"),
                                           QStringLiteral("T_ImMessages")});
        const qint64 tableIndexes = pagesOf(db, {QStringLiteral("IX_RoomMessages_ToUser"),
                                                 QStringLiteral("IX_RoomMessages_FromUser"),
                                                 QStringLiteral("IX_OrderHistory_Room"),
                                                 QStringLiteral("IX_ImMessages_Users")});
        const qint64 texts = pagesOf(db, {QStringLiteral("T_HistoryText"), QStringLiteral("IX_HistoryText_Source")});
        // An FTS5 table is virtual and has no pages under its own name; its data lies in these
        // companion tables, which have to be named one by one.
        const qint64 fts = pagesOf(db, {QStringLiteral("T_HistorySearch_data"), QStringLiteral("T_HistorySearch_idx"),
                                        QStringLiteral("T_HistorySearch_docsize"),
                                        QStringLiteral("T_HistorySearch_config")});
        auto mb = [](qint64 b) { return QString::number(b / 1048576.0, 'f', 1) + QStringLiteral(" MB"); };
        // Two ratios with different bases: with 400 MB of tables, 100 MB of their indexes and 500
        // MB of search index they read 1.25x and 1.00x. The lower bound of 1 avoids dividing by
        // zero.
        out << "size: tables " << mb(tables) << " (+ their indexes " << mb(tableIndexes) << "), search index "
            << mb(texts + fts) << " (texts " << mb(texts) << ", trigram index " << mb(fts) << "): "
            << QString::number(double(texts + fts) / double(std::max<qint64>(tables, 1)), 'f', 2)
            << "x the tables, " << QString::number(double(texts + fts) / double(std::max<qint64>(tables + tableIndexes, 1)), 'f', 2)
            << "x tables with their indexes; goal < 1.5x\n";
        out << "file: " << mb(QFileInfo(file).size()) << "\n";
    }

    // Searches: the first page, newest first, as the viewer asks for it.
    const QVector<TQuery> list = makeQueries(queries);
    // Wall time, and processor time (on a machine shared with other work
    // the wall time mostly measures the wait for a core).
    std::vector<double> ms, cpuMs, likeMs, likeCpuMs;
    QMap<QString, std::vector<double>> byKind;
    int emptyResults = 0;
    THistorySearch search(&store);
    out << "load average before the searches: " << loadAverage() << "\n";
    for (const TQuery &q : list) {
        QElapsedTimer t;
        t.start();
        const std::clock_t cpu = std::clock();
        // One search object serves all queries, so the new text has to be set before NextPage for
        // that call to return a first page. Both calls are inside the timing.
        search.SetText(q.Text);
        const int n = search.NextPage().size();
        const double e = t.nsecsElapsed() / 1e6;
        cpuMs.push_back(double(std::clock() - cpu) * 1000.0 / CLOCKS_PER_SEC);
        ms.push_back(e);
        byKind[q.Kind].push_back(e);
        if (n == 0)
            ++emptyResults;
    }
    out << "search, first page (" << list.size() << " queries, " << emptyResults << " without a match): wall p50 "
        << QString::number(percentile(ms, 0.5), 'f', 2) << " ms, p99 " << QString::number(percentile(ms, 0.99), 'f', 2)
        << " ms, max " << QString::number(percentile(ms, 1.0), 'f', 2) << " ms; CPU p50 "
        << QString::number(percentile(cpuMs, 0.5), 'f', 2) << " ms, p99 "
        << QString::number(percentile(cpuMs, 0.99), 'f', 2) << " ms; goals 30 / 100 ms\n";
    for (auto it = byKind.cbegin(); it != byKind.cend(); ++it)
        out << "  " << it.key() << ": " << it.value().size() << " queries, wall p50 "
            << QString::number(percentile(it.value(), 0.5), 'f', 2) << " ms, max "
            << QString::number(percentile(it.value(), 1.0), 'f', 2) << " ms\n";

    // Takes the first queries of the same list, at most as many as there are; 0 skips the
    // comparison. Ten or more cover every kind at least once.
    for (int i = 0; i < std::min<int>(likeQueries, list.size()); ++i) {
        QElapsedTimer t;
        t.start();
        const std::clock_t cpu = std::clock();
        // Splitting the text into terms is timed as well.
        likeFirstPage(db, HistorySearchTerms(list.at(i).Text));
        likeCpuMs.push_back(double(std::clock() - cpu) * 1000.0 / CLOCKS_PER_SEC);
        likeMs.push_back(t.nsecsElapsed() / 1e6);
    }
    if (!likeMs.empty())
        out << "same queries by LIKE '%...%' over the tables (" << likeMs.size() << " queries): wall p50 "
            << QString::number(percentile(likeMs, 0.5), 'f', 2) << " ms, p99 "
            << QString::number(percentile(likeMs, 0.99), 'f', 2) << " ms, max "
            << QString::number(percentile(likeMs, 1.0), 'f', 2) << " ms; CPU p50 "
            << QString::number(percentile(likeCpuMs, 0.5), 'f', 2) << " ms, p99 "
            << QString::number(percentile(likeCpuMs, 0.99), 'f', 2) << " ms\n";
    // Only the main file is copied below, so the log is first written back into it; entries still
    // in the log would be absent from the copy.
    if (upgrade) {
        // A copy without the index: every entry waits for the indexer.
        QSqlQuery(db).exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
        const QString older = QDir(dir).filePath(QStringLiteral("older.mdb"));
        // QFile::copy does not overwrite, so a copy left by an earlier run would make it fail.
        QFile::remove(older);
        QFile::remove(older + QStringLiteral("-wal"));
        QFile::remove(older + QStringLiteral("-shm"));
        if (!QFile::copy(file, older)) {
            out << "cannot copy " << file << "\n";
            return 1;
        }
        {
            QSqlDatabase u = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("upgrade"));
            u.setDatabaseName(older);
            // Connect options take effect when the connection is opened, so they are set before
            // open().
            u.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
            if (u.open() && ApplyHistoryPragmas(u)) {
                QSqlQuery q(u);
                // A failed drop is printed and the remaining ones still run; check for such lines
                // before relying on the upgrade figures. Dropping the FTS5 table also removes its
                // companion tables.
                for (const char *sql : {"DROP TRIGGER TR_RoomMessages_Unindex", "DROP TRIGGER TR_OrderHistory_Unindex",
                                        "DROP TRIGGER TR_ImMessages_Unindex", "DROP TABLE T_HistorySearch",
                                        "DROP TABLE T_HistoryText", "DROP TABLE T_HistorySearchBacklog"})
                    if (!q.exec(QLatin1String(sql)))
                        out << "  " << sql << ": " << q.lastError().text() << "\n";
                q.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
                if (q.exec(QStringLiteral("SELECT (SELECT count(*) FROM T_RoomMessages), (SELECT count(*) FROM sqlite_master)")) && q.next())
                    out << "upgrade: a copy with " << q.value(0).toLongLong() << " room messages and "
                        << q.value(1).toLongLong() << " schema objects, without the index\n";
                // Ends the count query, so that its open read does not get in the way of the
                // schema change and the batches that follow.
                q.finish();
                QElapsedTimer t;
                t.start();
                const bool made = CreateHistorySchema(u);
                const double createMs = t.nsecsElapsed() / 1e6;
                // Read before the first batch, so it is the full amount of work. If done stays
                // below total in the report, the loop stopped early.
                const qint64 total = TSearchIndexer::Backlog(u);
                std::vector<double> batchMs;
                const std::clock_t cpu = std::clock();
                t.restart();
                qint64 done = 0;
                for (;;) {
                    QElapsedTimer b;
                    b.start();
                    // Zero or a negative result ends the loop. That last call is left out of the
                    // batch times but is still part of the total seconds.
                    const qint64 n = TSearchIndexer::IndexBatch(u, TSearchIndexer::DefaultBatchSize);
                    if (n <= 0)
                        break;
                    batchMs.push_back(b.nsecsElapsed() / 1e6);
                    done += n;
                }
                const double seconds = t.nsecsElapsed() / 1e9;
                const double cpuSeconds = double(std::clock() - cpu) / CLOCKS_PER_SEC;
                out << "upgrade of a file without the index: index tables made in "
                    << QString::number(createMs, 'f', 1) << " ms (" << (made ? "ok" : "failed") << "); "
                    << done << " of " << total << " entries indexed in " << QString::number(seconds, 'f', 1)
                    << " s wall, " << QString::number(cpuSeconds, 'f', 1) << " s CPU; batch of " << TSearchIndexer::DefaultBatchSize << " p50 "
                    << QString::number(percentile(batchMs, 0.5), 'f', 1) << " ms, p99 "
                    << QString::number(percentile(batchMs, 0.99), 'f', 1) << " ms, max "
                    << QString::number(percentile(batchMs, 1.0), 'f', 1) << " ms (wall)\n";
            } else {
                out << "cannot open " << older << "\n";
            }
            u.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("upgrade"));
        // The copy is deleted even with --keep, which applies to the main database only.
        for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
            QFile::remove(older + suffix);
    }
    out << "load average at the end: " << loadAverage() << "\n";
    if (keep)
        out << "database kept at " << file << "\n";
    return 0;
}
