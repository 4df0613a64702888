// The service's guards on their own, with a clock the test sets: growing
// delays after failed logins (keyed by address and account), budgets that
// refill, the room-password lock, the per-connection log
// budget, address counts, zero characters in frames, log rotation and
// owner-only files, the plain and JSON log lines and their writer under
// several threads.
#include "Guards.h"
#include "ServiceLog.h"

#include "common/TestEnv.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimeZone>

#include <memory>
#include <vector>

#include <sys/resource.h>

using namespace kirune;

class TestServiceGuards : public QObject {
    Q_OBJECT
private slots:
    void throttleDelaysGrowAndAreForgotten()
    {
        TAttemptThrottle t;
        t.configure(3, 4000, 60000);
        const QString k = QStringLiteral("u:c001");
        qint64 now = 1000;
        // Three failures cost nothing.
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(t.delayMs(k, now), 0);
            t.failed(k, now);
        }
        QCOMPARE(t.delayMs(k, now), 0);
        // Then 500 ms, 1 s, 2 s, and the bound.
        const qint64 expected[] = {500, 1000, 2000, 4000, 4000};
        for (qint64 want : expected) {
            t.failed(k, now);
            QCOMPARE(t.delayMs(k, now), want);
            QCOMPARE(t.delayMs(k, now + want / 2), want - want / 2); // the wait runs from the last failure
            QCOMPARE(t.delayMs(k, now + want), 0);
        }
        // Other keys are not touched.
        QCOMPARE(t.delayMs(QStringLiteral("u:c002"), now), 0);
        // A quiet key starts afresh; a success clears it.
        QCOMPARE(t.failures(k, now + 60001), 0);
        t.failed(k, now + 60001);
        QCOMPARE(t.failures(k, now + 60001), 1);
        for (int i = 0; i < 5; ++i) t.failed(k, now);
        t.succeeded(k);
        QCOMPARE(t.delayMs(k, now), 0);
    }

    void waitingAttemptsAreSpreadOut()
    {
        // Many connections of one address waiting for the same wait must not
        // all be checked at the moment it ends.
        TAttemptThrottle t;
        t.configure(0, 8000, 60000);
        const QString k = QStringLiteral("a:10.0.0.9");
        QCOMPARE(t.reserve(k, 0), 0); // nothing failed yet
        t.failed(k, 0);               // first failure over the free ones: 500 ms
        QCOMPARE(t.reserve(k, 100), 400);
        QCOMPARE(t.reserve(k, 100), 900);
        QCOMPARE(t.reserve(k, 100), 1400);
        QCOMPARE(t.reserve(k, 5000), 0); // the line has passed
        QCOMPARE(t.reserve(QStringLiteral("a:10.0.0.8"), 100), 0);
    }

    void loginDelaysDoNotHoldOthersBehindOneAddress()
    {
        // The usual bound: 3 free failures, delays up to 16 s.
        TLoginThrottle t;
        t.configure(3, 16000, 600000);
        const QString nat = QStringLiteral("10.0.0.1"), home = QStringLiteral("10.9.9.9");
        qint64 now = 0;
        // A user behind a NAT mistypes many times: that user waits ...
        for (int i = 0; i < 8; ++i) t.failed(nat, QStringLiteral("c001"), now);
        QCOMPARE(t.delayMs(nat, QStringLiteral("c001"), now), 8000);
        // ... the others behind the same address do not,
        QCOMPARE(t.delayMs(nat, QStringLiteral("c002"), now), 0);
        // nor does the same account from elsewhere, until the account's own (looser) bound.
        QCOMPARE(t.delayMs(home, QStringLiteral("C001"), now), 0);
        for (int i = 0; i < 5; ++i) t.failed(QStringLiteral("10.1.0.%1").arg(i), QStringLiteral("c001"), now);
        QCOMPARE(t.delayMs(home, QStringLiteral("c001"), now), 500); // 13 failures of the account: one over its 12
        // One address trying many accounts is held too, after many more
        // failures and for at most 2 s, so that a NAT's users still get in.
        const QString sprayer = QStringLiteral("10.2.0.1");
        for (int i = 0; i < 30; ++i) t.failed(sprayer, QStringLiteral("u%1").arg(i), now);
        QCOMPARE(t.delayMs(sprayer, QStringLiteral("fresh"), now), 0);
        for (int i = 0; i < 10; ++i) t.failed(sprayer, QStringLiteral("v%1").arg(i), now);
        QCOMPARE(t.delayMs(sprayer, QStringLiteral("fresh"), now), 2000);
        // A correct login clears the account, not the address.
        t.succeeded(nat, QStringLiteral("c001"));
        QCOMPARE(t.delayMs(nat, QStringLiteral("c001"), now), 0);
        QCOMPARE(t.delayMs(home, QStringLiteral("c001"), now), 0);
        t.succeeded(sprayer, QStringLiteral("u1"));
        QCOMPARE(t.delayMs(sprayer, QStringLiteral("fresh"), now), 2000);
        // Reserving books every key: waiting attempts of a pair are spread out.
        for (int i = 0; i < 4; ++i) t.failed(home, QStringLiteral("e001"), now);
        QCOMPARE(t.reserve(home, QStringLiteral("e001"), now), 500);
        QCOMPARE(t.reserve(home, QStringLiteral("e001"), now), 1000);
    }

    void rateLimitRefills()
    {
        TRateLimit r;
        r.configure(2, 1000);
        const QString k = QStringLiteral("10.0.0.1");
        QVERIFY(r.take(k, 0));
        QVERIFY(r.take(k, 0));
        QVERIFY(!r.take(k, 10));
        QVERIFY(r.take(QStringLiteral("10.0.0.2"), 10)); // other keys keep their budget
        QVERIFY(!r.take(k, 900));
        QVERIFY(r.take(k, 1000)); // one back per period
        QVERIFY(!r.take(k, 1500));
        QVERIFY(r.take(k, 10000));
        QVERIFY(r.take(k, 10000)); // never more than the capacity
        QVERIFY(!r.take(k, 10000));
    }

    void roomPasswordLock()
    {
        TLockout l;
        l.configure(3, 60000);
        const QString k = QStringLiteral("c002|2");
        QVERIFY(!l.failed(k, 0));
        QVERIFY(!l.failed(k, 10));
        QVERIFY(!l.locked(k, 10));
        QVERIFY(l.failed(k, 20)); // the third locks
        QVERIFY(l.locked(k, 20));
        QVERIFY(l.locked(k, 60019));
        QVERIFY(!l.locked(k, 60020));
        QVERIFY(!l.locked(QStringLiteral("c002|1"), 20));
        // A right password clears earlier failures.
        QVERIFY(!l.failed(k, 70000));
        l.succeeded(k);
        QVERIFY(!l.failed(k, 70001));
        QVERIFY(!l.failed(k, 70002));
        QVERIFY(l.failed(k, 70003));
    }

    void logBudgetCountsWhatItLeavesOut()
    {
        TLogBudget b;
        int suppressed = -1;
        for (int i = 0; i < 5; ++i) QVERIFY(b.allow(0, 5, 10000, &suppressed));
        QCOMPARE(suppressed, 0);
        for (int i = 0; i < 1000; ++i) QVERIFY(!b.allow(5000, 5, 10000, &suppressed));
        // The next window's first line reports the lines left out.
        QVERIFY(b.allow(10000, 5, 10000, &suppressed));
        QCOMPARE(suppressed, 1000);
        QVERIFY(!b.allow(10000, 0, 10000, &suppressed));
        QCOMPARE(b.takeSuppressed(), 1);
        QCOMPARE(b.takeSuppressed(), 0);
    }

    void addressCountsAndBudget()
    {
        TAddressCounter c;
        QVERIFY(c.tryAdd(QStringLiteral("10.0.0.1"), 2));
        QVERIFY(c.tryAdd(QStringLiteral("10.0.0.1"), 2));
        QVERIFY(!c.tryAdd(QStringLiteral("10.0.0.1"), 2));
        QVERIFY(c.tryAdd(QStringLiteral("10.0.0.2"), 2));
        c.remove(QStringLiteral("10.0.0.1"));
        QVERIFY(c.tryAdd(QStringLiteral("10.0.0.1"), 2));
        QCOMPARE(c.count(QStringLiteral("10.0.0.1")), 2);

        TConnectionBudget b(10);
        QVERIFY(b.limit() >= 8 && b.limit() <= 10);
        b.setLimit(2);
        QVERIFY(b.tryTake());
        QVERIFY(b.tryTake());
        QVERIFY(!b.tryTake());
        b.give();
        QVERIFY(b.tryTake());
    }

    // The connection budget is the configured maximum, lowered to what the
    // process's open-file limit leaves after the service's own descriptors
    // (96), never below 8.
    void connectionBudgetFollowsTheFileLimit_data()
    {
        QTest::addColumn<int>("files");
        QTest::addColumn<int>("maximum");
        QTest::addColumn<int>("limit");
        QTest::newRow("the maximum is lower") << 1000 << 10 << 10;
        QTest::newRow("the maximum fits exactly") << 1000 << 904 << 904;
        QTest::newRow("the file limit is lower") << 1000 << 10000 << 904;
        QTest::newRow("few files") << 200 << 10000 << 104;
        QTest::newRow("too few files: the floor") << 50 << 10000 << 8;
    }
    void connectionBudgetFollowsTheFileLimit()
    {
        QFETCH(int, files);
        QFETCH(int, maximum);
        QFETCH(int, limit);
        rlimit before{};
        QVERIFY(getrlimit(RLIMIT_NOFILE, &before) == 0);
        KIRUNE_REQUIRE(before.rlim_max == RLIM_INFINITY || before.rlim_max >= rlim_t(files),
                       QStringLiteral("a hard open-file limit of at least %1").arg(files));
        rlimit lowered = before;
        lowered.rlim_cur = rlim_t(files);
        QVERIFY(setrlimit(RLIMIT_NOFILE, &lowered) == 0);
        const auto restore = qScopeGuard([&] { setrlimit(RLIMIT_NOFILE, &before); });
        QCOMPARE(TConnectionBudget(maximum).limit(), limit);
    }

    void zeroCharactersLeaveFrames_data()
    {
        QTest::addColumn<QString>("in");
        QTest::addColumn<QString>("out");
        QTest::newRow("escape in a value") << "{\"content\":\"ab\\u0000cd\"}" << "{\"content\":\"abcd\"}";
        QTest::newRow("several") << "{\"a\":\"\\u0000\\u0000x\",\"b\":\"\\u0000\"}" << "{\"a\":\"x\",\"b\":\"\"}";
        QTest::newRow("raw zero character") << QStringLiteral("{\"a\":\"x") + QChar(0) + QStringLiteral("y\"}") << "{\"a\":\"xy\"}";
        QTest::newRow("escaped backslash stays text") << "{\"a\":\"\\\\u0000\"}" << "{\"a\":\"\\\\u0000\"}";
        QTest::newRow("other escapes kept") << "{\"a\":\"\\u0041\\\"\\/\"}" << "{\"a\":\"\\u0041\\\"\\/\"}";
        QTest::newRow("nothing to do") << "{\"a\":\"u0000\"}" << "{\"a\":\"u0000\"}";
    }
    void zeroCharactersLeaveFrames()
    {
        QFETCH(QString, in);
        QFETCH(QString, out);
        QString s = in;
        QCOMPARE(StripJsonNul(s), in != out);
        QCOMPARE(s, out);
    }

    void logRotatesBySizeAndIsOwnerOnly()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("kirune-service.log"));
        TServiceLog log;
        QVERIFY(log.open(path, 4096, 2));
        const auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther | QFileDevice::WriteOther;
        QVERIFY(QFile::exists(path));
        QVERIFY(!(QFile::permissions(path) & others));
        const QByteArray line(100, 'x');
        for (int i = 0; i < 200; ++i) log.write(line + '\n');
        log.close();
        // The current file and two older ones, each within the bound; older ones are gone.
        for (const QString &p : {path, path + QStringLiteral(".1"), path + QStringLiteral(".2")}) {
            QVERIFY2(QFile::exists(p), qPrintable(p));
            QVERIFY(QFileInfo(p).size() <= 4096);
            QVERIFY(!(QFile::permissions(p) & others));
        }
        QVERIFY(!QFile::exists(path + QStringLiteral(".3")));

        // An existing file readable by others is made owner-only.
        const QString other = dir.filePath(QStringLiteral("old.db"));
        QFile f(other);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        QVERIFY(f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther | QFileDevice::ReadGroup));
        QVERIFY(MakeOwnerOnlyFile(other));
        QVERIFY(!(QFile::permissions(other) & others));
    }

    void logLineForms_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("category");
        QTest::addColumn<QString>("instance");
        QTest::newRow("plain text") << QStringLiteral("chat on 127.0.0.1:8821") << QStringLiteral("kirune.chat")
                                    << QStringLiteral("node-a");
        // A received frame that carries line breaks must not forge a line of its own.
        QTest::newRow("forged line") << QStringLiteral("bad frame dropped: x\n2026-01-01 00:00:00 critical [b] c: forged\r\nz")
                                     << QStringLiteral("kirune.chat") << QStringLiteral("node-a");
        QTest::newRow("quotes, backslashes, tab, other scripts")
            << QStringLiteral("{\"a\":\"b\\\"c\"}\t大家好") << QStringLiteral("default") << QStringLiteral("host:8821");
        QTest::newRow("no instance yet") << QStringLiteral("starting") << QStringLiteral("default") << QString();
        QTest::newRow("control characters and separators")
            << QStringLiteral("a") + QChar(0x1b) + QStringLiteral("[2Jb") + QChar(QChar::LineSeparator) + QStringLiteral("c")
            << QStringLiteral("kirune.web") << QStringLiteral("n");
    }
    void logLineForms()
    {
        QFETCH(QString, message);
        QFETCH(QString, category);
        QFETCH(QString, instance);
        const QDateTime at(QDate(2026, 3, 4), QTime(5, 6, 7, 890), QTimeZone::utc());

        const QByteArray plain = FormatLogLine(TLogFormat::Plain, at.toLocalTime(), QtWarningMsg, instance, category, message);
        QVERIFY(plain.endsWith('\n'));
        QCOMPARE(plain.count('\n'), 1);
        QVERIFY(!plain.contains('\r'));
        QVERIFY(!plain.contains('\x1b'));
        QVERIFY(plain.startsWith(at.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toUtf8() + " warning ["
                                 + instance.toUtf8() + "] " + category.toUtf8() + ": "));

        const QByteArray json = FormatLogLine(TLogFormat::Json, at, QtCriticalMsg, instance, category, message);
        QVERIFY(json.endsWith('\n'));
        QCOMPARE(json.count('\n'), 1);
        QJsonParseError error{};
        const QJsonObject o = QJsonDocument::fromJson(json, &error).object();
        QCOMPARE(error.error, QJsonParseError::NoError);
        QCOMPARE(o.size(), 5);
        QCOMPARE(o.value(QStringLiteral("time")).toString(), QStringLiteral("2026-03-04T05:06:07.890Z"));
        QCOMPARE(o.value(QStringLiteral("level")).toString(), QStringLiteral("critical"));
        QCOMPARE(o.value(QStringLiteral("instance")).toString(), instance);
        QCOMPARE(o.value(QStringLiteral("category")).toString(), category);
        // The collector gets the message exactly as it was.
        QCOMPARE(o.value(QStringLiteral("message")).toString(), message);
    }

    void logFormatNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("known");
        QTest::addColumn<bool>("json");
        QTest::newRow("plain") << QStringLiteral("plain") << true << false;
        QTest::newRow("json") << QStringLiteral("json") << true << true;
        QTest::newRow("any case, spaces") << QStringLiteral(" JSON ") << true << true;
        QTest::newRow("empty is plain") << QString() << true << false;
        QTest::newRow("unknown") << QStringLiteral("xml") << false << false;
    }
    void logFormatNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, known);
        QFETCH(bool, json);
        TLogFormat f = TLogFormat::Plain;
        QCOMPARE(ParseLogFormat(name, &f), known);
        if (known) QCOMPARE(f == TLogFormat::Json, json);
    }

    // Lines written from several threads at once, across rotations, arrive
    // whole: every line of every thread once, none cut or mixed with another.
    void logWriterKeepsLinesWholeAcrossThreads()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("kirune-service.log"));
        TServiceLog file;
        QVERIFY(file.open(path, 65536, 99)); // about 700 KB of lines: rotated some ten times
        TServiceLogWriter writer;
        writer.setFile(&file);
        writer.setFormat(TLogFormat::Json);
        writer.setInstance(QStringLiteral("node-a"));
        const int threads = 4, lines = 500;
        std::vector<std::unique_ptr<QThread>> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back(QThread::create([&writer, t] {
                for (int i = 0; i < lines; ++i)
                    writer.log(QtInfoMsg, "kirune.db", QStringLiteral("thread %1 line %2 ").arg(t).arg(i) + QString(200, u'x'));
            }));
            workers.back()->start();
        }
        for (auto &w : workers) QVERIFY(w->wait(120000));
        file.close();

        QSet<QString> seen;
        QVERIFY(QFile::exists(path + QStringLiteral(".5")));
        for (int n = 0; n < 99; ++n) {
            QFile f(n == 0 ? path : path + QLatin1Char('.') + QString::number(n));
            if (!f.open(QIODevice::ReadOnly)) continue;
            while (!f.atEnd()) {
                const QByteArray line = f.readLine();
                const QJsonObject o = QJsonDocument::fromJson(line).object();
                QVERIFY2(!o.isEmpty(), line.constData());
                QCOMPARE(o.value(QStringLiteral("instance")).toString(), QStringLiteral("node-a"));
                seen.insert(o.value(QStringLiteral("message")).toString().section(u' ', 0, 3));
            }
        }
        QCOMPARE(seen.size(), threads * lines);
    }
};

QTEST_GUILESS_MAIN(TestServiceGuards)
#include "tst_service_guards.moc"
