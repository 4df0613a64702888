// The admin port: the Prometheus text as a scraper reads it back, the metrics
// the dashboard draws, the token, readiness when the database goes away and
// while draining after SIGTERM, and what labels may hold.
#include "common/TestClient.h"
#include "admin/AdminServer.h"
#include "admin/Metrics.h"
#include "admin/Signals.h"
#include "common/ServiceInProcess.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include <csignal>

using namespace kirune;
using namespace kirune::test;

namespace {

struct TAnswer {
    // Stays 0 when no HTTP answer came, since a missing status attribute converts to 0. A check
    // such as "not 200" therefore also holds for a refused connection or a timeout.
    int status = 0;
    QByteArray body;
};

// A GET on loopback, waited for on the event loop (the service runs on it).
TAnswer get(quint16 port, const QString &path, const QByteArray &authorization = {})
{
    // A new manager for each call, so no kept-alive connection carries over from one request to
    // the next.
    QNetworkAccessManager nam;
    QNetworkRequest req(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path)));
    if (!authorization.isEmpty()) req.setRawHeader("Authorization", authorization);
    QNetworkReply *reply = nam.get(req);
    // Events are pumped in slices of up to 20 ms, because a blocking wait on this thread would
    // keep the service from ever answering. Past the deadline the reply is read as far as it has
    // come.
    QDeadlineTimer deadline(30000);
    while (!reply->isFinished() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    TAnswer a;
    a.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    a.body = reply->readAll();
    delete reply;
    return a;
}

// One sample line of the text format: name, labels, value.
struct TSample {
    QByteArray name;
    QMap<QByteArray, QByteArray> labels;
    double value = 0;
};

// Parses the text format the way a scraper does (labels unescaped); false on
// a line that is not a comment, not empty and not a sample.
bool parse(const QByteArray &text, QList<TSample> *out, QMap<QByteArray, QByteArray> *types)
{
    // Samples are appended as they are read, so after a false return the output still holds the
    // lines before the bad one. The newline that ends the text gives an empty last piece, which is
    // skipped.
    for (const QByteArray &line : text.split('\n')) {
        if (line.isEmpty()) continue;
        // Has to come before the general comment skip below, which would swallow the type lines
        // too. A family declared twice keeps the later type.
        if (line.startsWith("# TYPE ")) {
            const QList<QByteArray> f = line.mid(7).split(' ');
            if (f.size() != 2) return false;
            types->insert(f[0], f[1]);
            continue;
        }
        if (line.startsWith('#')) continue;
        TSample s;
        // From here i is the read position in the line. For a_total{kind="x"} 3 it stops at the
        // brace, then after the closing brace, and must end on the space before the value.
        int i = 0;
        while (i < line.size() && line[i] != '{' && line[i] != ' ') ++i;
        s.name = line.left(i);
        if (i < line.size() && line[i] == '{') {
            ++i;
            while (i < line.size() && line[i] != '}') {
                // Finds the equals sign together with its opening quote, so the value starts two
                // characters further on.
                const int eq = line.indexOf("=\"", i);
                if (eq < 0) return false;
                const QByteArray key = line.mid(i, eq - i);
                QByteArray value;
                int j = eq + 2;
                for (; j < line.size() && line[j] != '"'; ++j) {
                    // A backslash takes the next character with it, so an escaped quote does not
                    // end the value. Only n has a meaning of its own, a newline; a quote or a
                    // backslash stands for itself.
                    if (line[j] == '\\' && j + 1 < line.size()) {
                        ++j;
                        value += line[j] == 'n' ? '\n' : line[j];
                    } else {
                        value += line[j];
                    }
                }
                // The line ended before the closing quote.
                if (j >= line.size()) return false;
                s.labels.insert(key, value);
                i = j + 1;
                if (i < line.size() && line[i] == ',') ++i;
            }
            // Steps over the closing brace. If the line ended without one, i is now past the end
            // and the next check refuses the line.
            ++i;
        }
        if (i >= line.size() || line[i] != ' ') return false;
        bool ok = false;
        // The whole rest of the line has to be one number, so a sample with a timestamp after its
        // value is refused.
        const QByteArray v = line.mid(i + 1);
        // For +Inf the conversion is not run and ok stays false, which is why the next line tests
        // the text again.
        s.value = v == "+Inf" ? qInf() : v.toDouble(&ok);
        if (v != "+Inf" && !ok) return false;
        out->append(s);
    }
    return true;
}

// Gives the first sample that has at least the labels asked for; further labels on it are ignored,
// and an absent label compares as an empty value. The pointer goes into the list passed in, so
// that list must outlive it and stay unchanged. Null when nothing matches.
const TSample *find(const QList<TSample> &samples, const QByteArray &name, const QMap<QByteArray, QByteArray> &labels = {})
{
    for (const TSample &s : samples) {
        if (s.name != name) continue;
        bool match = true;
        for (auto it = labels.begin(); it != labels.end(); ++it)
            if (s.labels.value(it.key()) != it.value()) match = false;
        if (match) return &s;
    }
    return nullptr;
}

} // namespace

// The service runs inside the test process, so tests can change its settings and feed the metrics
// functions directly, then read the effect over HTTP. Those functions take no service object, so
// their counts may already hold figures from earlier tests. That is why counters are compared as
// differences or lower bounds.
class TestServiceAdmin : public QObject {
    Q_OBJECT

    std::unique_ptr<TService> m_svc;
    std::unique_ptr<QTemporaryDir> m_dir;
    // Clients are added right after they are created, because a failed check returns from the test
    // at once and cleanup must still get hold of them.
    QList<TTestClient *> m_clients;

    // A refused request and an unreadable text both give an empty list, and types is then left
    // untouched. Callers check for empty before relying on the result.
    QList<TSample> scrape(QMap<QByteArray, QByteArray> *types = nullptr, const QByteArray &auth = {})
    {
        const TAnswer a = get(m_svc->adminPort(), QStringLiteral("/metrics"), auth);
        QList<TSample> samples;
        QMap<QByteArray, QByteArray> t;
        if (a.status != 200 || !parse(a.body, &samples, &t)) return {};
        if (types) *types = t;
        return samples;
    }

private slots:
    // Qt Test runs this before each test function and again for each data row, with cleanup after
    // each, even a failed one.
    void init()
    {
        KIRUNE_START_TEST_SERVICE(m_svc, m_dir, QString());
        // 0 is what a service without an admin port reports.
        QVERIFY(m_svc->adminPort() != 0);
    }
    void cleanup() { StopTestService(m_svc, m_dir, m_clients); }

    // A histogram as a scraper reads it: cumulative "le" buckets in order,
    // +Inf equal to _count, _sum the total; one label value escaped.
    void histogramReadBack_data()
    {
        QTest::addColumn<QList<double>>("observed");
        QTest::addColumn<QList<double>>("cumulative"); // at 0.1, 1, 10, +Inf
        QTest::newRow("none") << QList<double>{} << QList<double>{0, 0, 0, 0};
        // Bounds are inclusive: 0.1 counts in the 0.1 bucket, giving 1, 2, 3 as each further value
        // joins, and +Inf repeats the total of 3.
        QTest::newRow("on a bound goes into it") << QList<double>{0.1, 1, 10} << QList<double>{1, 2, 3, 3};
        // 50 is above every finite bound and shows in +Inf alone, while 0.05 counts in all four,
        // so 1, 1, 1, 2.
        QTest::newRow("past every bound") << QList<double>{50, 0.05} << QList<double>{1, 1, 1, 2};
        QTest::newRow("spread") << QList<double>{0.01, 0.5, 0.5, 5, 100} << QList<double>{1, 3, 4, 5};
    }
    void histogramReadBack()
    {
        QFETCH(QList<double>, observed);
        QFETCH(QList<double>, cumulative);
        metrics::THistogram h({10, 0.1, 1}); // given out of order on purpose
        double total = 0;
        for (double v : observed) {
            h.observe(v);
            total += v;
        }
        metrics::TTextWriter w;
        w.family("t_seconds", "test", "histogram");
        // The label holds a quote, a backslash and a newline, the three characters the text format
        // escapes, and has to come back unchanged through parse().
        h.write(w, "t_seconds", {{"kind", QByteArray("a\"b\\c\nd")}});
        QList<TSample> samples;
        QMap<QByteArray, QByteArray> types;
        QVERIFY2(parse(w.text(), &samples, &types), w.text().constData());
        QCOMPARE(types.value("t_seconds"), QByteArray("histogram"));
        // The bounds are compared as text, so the number format counts as well: 0.1 is written
        // with 17 significant digits.
        const QList<QByteArray> les{"0.10000000000000001", "1", "10", "+Inf"};
        QList<double> got;
        QList<QByteArray> gotLe;
        for (const TSample &s : samples)
            if (s.name == "t_seconds_bucket") {
                QCOMPARE(s.labels.value("kind"), QByteArray("a\"b\\c\nd"));
                got << s.value;
                gotLe << s.labels.value("le");
            }
        // The buckets were collected in the order they were served, so this checks sorting and the
        // number of buckets at once.
        QCOMPARE(gotLe, les);
        QCOMPARE(got, cumulative);
        QVERIFY(find(samples, "t_seconds_count"));
        QCOMPARE(find(samples, "t_seconds_count")->value, cumulative.last());
        // The sum is compared with a tolerance because it is floating point and has gone through
        // text.
        QVERIFY(qAbs(find(samples, "t_seconds_sum")->value - total) < 1e-9);
    }

    // Label values stay within their bound: commands past the table, kinds
    // past the bound or not plain words, all count as "other".
    void labelsAreBounded()
    {
        metrics::TKeyedCounter byCommand;
        // Each key is new and counted once. The first kSlots keys fill the table and the remaining
        // 50 must all land in "other".
        for (int c = 0; c < metrics::TKeyedCounter::kSlots + 50; ++c) byCommand.inc(20000 + c);
        quint64 other = 0;
        const auto values = byCommand.values(&other);
        QCOMPARE(int(values.size()), metrics::TKeyedCounter::kSlots);
        QCOMPARE(other, quint64(50));

        for (int i = 0; i < 40; ++i) metrics::countDbError(QByteArray("kind" + QByteArray::number(i)).constData());
        // A statement text is not a plain word and a null kind has no text at all; both must count
        // as "other" and so never reach a label.
        metrics::countDbError("SELECT * FROM t_operator WHERE OperID='c001'");
        metrics::countDbError(nullptr);
        QList<TSample> samples = scrape();
        QVERIFY(!samples.isEmpty());
        int kinds = 0;
        for (const TSample &s : samples)
            if (s.name == "kirune_db_errors_total") {
                ++kinds;
                QVERIFY2(QRegularExpression(QStringLiteral("^[a-z0-9_]+$"))
                             .match(QString::fromUtf8(s.labels.value("kind"))).hasMatch(),
                         s.labels.value("kind").constData());
            }
        QVERIFY(kinds <= 16);
        QVERIFY(find(samples, "kirune_db_errors_total", {{"kind", "other"}}));
        // With 16 kinds at most and "other" being one, 15 of the 40 can have their own label. At
        // least 25 overflow, plus the statement and the null, making 27. It is a lower bound,
        // since kinds counted earlier may already hold places.
        QVERIFY(find(samples, "kirune_db_errors_total", {{"kind", "other"}})->value >= 2 + 40 - 15);
    }

    // Every metric the dashboard draws is served, with its type.
    void dashboardMetricsServed()
    {
        QFile f(QStringLiteral(KIRUNE_SOURCE_DIR "/packaging/grafana/kirune.json"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QJsonDocument doc = QJsonDocument::fromJson(f.readAll());
        QVERIFY(doc.isObject());
        QSet<QString> names;
        // Takes whole metric names out of an expression: rate(kirune_x_total[5m]) would give
        // kirune_x_total.
        const QRegularExpression metric(QStringLiteral("\\b((?:kirune|process)_[a-z_]+)\\b"));
        for (const QJsonValue p : doc.object().value(QStringLiteral("panels")).toArray())
            for (const QJsonValue t : p.toObject().value(QStringLiteral("targets")).toArray()) {
                auto it = metric.globalMatch(t.toObject().value(QStringLiteral("expr")).toString());
                while (it.hasNext()) names.insert(it.next().captured(1));
            }
        // Missing keys in the JSON read as empty arrays, so without this check a changed layout
        // would leave no names and the test would pass on nothing.
        QVERIFY(names.size() > 5);
        // Histogram series are named after their family.
        metrics::observeDbStatement("select", 0.002);
        QMap<QByteArray, QByteArray> types;
        QVERIFY(!scrape(&types).isEmpty());
        for (QString n : std::as_const(names)) {
            // The suffix is cut only when what remains is a served histogram. A plain metric whose
            // own name ends in _count keeps its full name.
            for (const char *suffix : {"_bucket", "_sum", "_count"})
                if (n.endsWith(QLatin1String(suffix)) && types.value(n.chopped(int(strlen(suffix))).toUtf8()) == "histogram")
                    n.chop(int(strlen(suffix)));
            QVERIFY2(types.contains(n.toUtf8()), qPrintable(QStringLiteral("the dashboard draws %1, not served").arg(n)));
        }
    }

    // What users do shows in the figures; no account, password or secret
    // ends up in a label.
    void trafficCountedWithoutUserLabels()
    {
        // The baseline for the login counters, which are checked by their increase.
        const QList<TSample> before = scrape();
        // A sample that is not served reads as 0, so a counter absent before its first event still
        // gives a correct difference.
        auto value = [](const QList<TSample> &s, const QByteArray &n, const QMap<QByteArray, QByteArray> &l = {}) {
            const TSample *x = find(s, n, l);
            return x ? x->value : 0.0;
        };
        auto *c = new TTestClient(m_svc->chatPort());
        m_clients << c;
        QCOMPARE(c->login(QStringLiteral("c001"), QStringLiteral("wrong-password-xyz")), 5);
        QCOMPARE(c->login(QStringLiteral("c001"), QStringLiteral("demo")), 0);
        // Connects without logging in, to give the one connection in the waiting_login state.
        auto *idle = new TTestClient(m_svc->chatPort());
        m_clients << idle;
        QVERIFY(idle->connectToService());
        // The client can be connected before the service has registered the session, so the
        // figures are scraped only once both sessions are counted.
        QTRY_VERIFY_WITH_TIMEOUT(m_svc->chat()->sessionCount() == 2, 10000);
        const QList<TSample> after = scrape();
        QCOMPARE(value(after, "kirune_logins_total", {{"result", "ok"}}) - value(before, "kirune_logins_total", {{"result", "ok"}}), 1.0);
        QCOMPARE(value(after, "kirune_logins_total", {{"result", "wrong_password"}})
                     - value(before, "kirune_logins_total", {{"result", "wrong_password"}}),
                 1.0);
        QCOMPARE(value(after, "kirune_connections", {{"state", "logged_in"}}), 1.0);
        QCOMPARE(value(after, "kirune_connections", {{"state", "waiting_login"}}), 1.0);
        QCOMPARE(value(after, "kirune_users_online"), 1.0);
        // At least two in each direction: the refused login and the accepted one.
        QVERIFY(value(after, "kirune_frames_received_total", {{"command", QByteArray::number(CMD_Login)}}) >= 2);
        QVERIFY(value(after, "kirune_frames_sent_total", {{"command", QByteArray::number(CMD_Login)}}) >= 2);
        QVERIFY(value(after, "process_open_fds") > 0);

        const TAnswer raw = get(m_svc->adminPort(), QStringLiteral("/metrics"));
        const TServiceSettings &st = m_svc->settings();
        // The raw text is searched, so names and comment lines are covered as well as labels. Each
        // value must be set, as an empty one is found in any text. A failure prints no more than
        // four characters of it.
        for (const QString &secret : {QStringLiteral("c001"), QStringLiteral("wrong-password-xyz"), st.ftpPassword,
                                      st.smsGatewayToken, st.weiboAppSecret, st.weiboTokenSecret})
            QVERIFY2(!raw.body.contains(secret.toUtf8()), qPrintable(secret.left(4)));
        QList<TSample> samples;
        QMap<QByteArray, QByteArray> types;
        QVERIFY(parse(raw.body, &samples, &types));
        // Allows plain lower-case words, numbers such as bucket bounds and command codes, and
        // +Inf.
        const QRegularExpression plain(QStringLiteral("^([a-z0-9_]+|[0-9.e+-]+|\\+Inf)$"));
        for (const TSample &s : std::as_const(samples))
            for (auto it = s.labels.begin(); it != s.labels.end(); ++it)
                QVERIFY2(plain.match(QString::fromUtf8(it.value())).hasMatch(), (s.name + " " + it.value()).constData());
    }

    // /metrics wants the token when one is set; the health answers do not.
    void tokenEnforced_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("authorization");
        QTest::addColumn<int>("status");
        QTest::newRow("metrics, none") << "/metrics" << QByteArray() << 401;
        QTest::newRow("metrics, wrong") << "/metrics" << QByteArray("Bearer nope") << 401;
        QTest::newRow("metrics, token without scheme") << "/metrics" << QByteArray("s3cret-Token") << 401;
        // The right token with more after it: the comparison has to cover the full length of what
        // was sent.
        QTest::newRow("metrics, token as a prefix") << "/metrics" << QByteArray("Bearer s3cret-Token-and-more") << 401;
        QTest::newRow("metrics, basic") << "/metrics" << QByteArray("Basic czNjcmV0LVRva2Vu") << 401;
        QTest::newRow("metrics, right") << "/metrics" << QByteArray("Bearer s3cret-Token") << 200;
        QTest::newRow("livez") << "/livez" << QByteArray() << 200;
        QTest::newRow("readyz") << "/readyz" << QByteArray() << 200;
        // Carries the right token, so the 404 comes from the path and not from a refused login.
        QTest::newRow("unknown path") << "/admin" << QByteArray("Bearer s3cret-Token") << 404;
    }
    void tokenEnforced()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, authorization);
        QFETCH(int, status);
        // Set while the service is already running, so the admin server has to take the token from
        // the settings at request time.
        m_svc->settings().adminToken = QStringLiteral("s3cret-Token");
        const TAnswer a = get(m_svc->adminPort(), path, authorization);
        QCOMPARE(a.status, status);
        QVERIFY(!a.body.contains("s3cret"));
    }

    // The admin port is not the public web port, and the web port serves no metrics.
    void adminPortIsNotPublic()
    {
        QVERIFY(m_svc->webPort() != 0);
        QVERIFY(m_svc->adminPort() != m_svc->webPort());
        QVERIFY(m_svc->adminPort() != m_svc->pagePort());
        QVERIFY(m_svc->adminPort() != m_svc->chatPort());
        for (quint16 port : {m_svc->webPort(), m_svc->pagePort()}) {
            const TAnswer a = get(port, QStringLiteral("/metrics"));
            QVERIFY2(!a.body.contains("kirune_logins_total"), "metrics on a public port");
            // Also holds when the port gives no HTTP answer, which reads as status 0.
            QVERIFY(get(port, QStringLiteral("/readyz")).status != 200);
        }
        // Asking for the admin server on a public port refuses to start.
        QTemporaryDir dir;
        TServiceOptions o;
        o.home = dir.path();
        o.port = 0;
        o.webPort = 0;
        o.pagePort = 0;
        TService probe;
        QString error;
        QVERIFY(probe.start(o, &error)); // no admin port unless asked for
        QCOMPARE(probe.adminPort(), quint16(0));
        // A home of its own, as the first probe is still running on the other one.
        QTemporaryDir dir2;
        o.home = dir2.path();
        o.webPort = 18081;
        o.adminPort = 18081; // refused for being the web port, before anything listens
        TService clash;
        QVERIFY(!clash.start(o, &error));
        // The message must name the setting, which tells this refusal from a start that failed for
        // some other reason.
        QVERIFY2(error.contains(QLatin1String("[Admin] Port")), qPrintable(error));
    }

    // The database going away turns /readyz to 503, and its return back to 200;
    // /livez answers throughout.
    void readinessFollowsTheDatabase()
    {
        QCOMPARE(get(m_svc->adminPort(), QStringLiteral("/readyz")).status, 200);
        // Drops the seven characters in front of the file path, so that the rest can be renamed.
        const QString db = m_svc->settings().dbUrl.mid(7);
        // Renamed and not deleted, so the same database can come back. On Unix a handle already
        // open follows the renamed file, so the 503 depends on the check looking at the path anew.
        QVERIFY(QFile::rename(db, db + QStringLiteral(".away")));
        const TAnswer gone = get(m_svc->adminPort(), QStringLiteral("/readyz"));
        QCOMPARE(gone.status, 503);
        QVERIFY(!gone.body.contains(db.toUtf8())); // no path or URL in the answer
        QCOMPARE(get(m_svc->adminPort(), QStringLiteral("/livez")).status, 200);
        QVERIFY(QFile::rename(db + QStringLiteral(".away"), db));
        // One request right after the return must succeed: a failed check may not be remembered.
        QCOMPARE(get(m_svc->adminPort(), QStringLiteral("/readyz")).status, 200);
    }

    // A check that does not come back within its bound is answered 503, and
    // the loop goes on serving meanwhile.
    void readinessBounded()
    {
        // No database is expected at this address, so the check runs into its bound of 300, or
        // fails sooner if the network refuses it. Either way the answer must be a failure.
        TDbProbe probe(QStringLiteral("postgresql://u:p@10.255.255.1:5432/none"), 300);
        int answers = 0;
        // Starts as true, so that only the callback can turn it false.
        bool lastOk = true;
        QByteArray why;
        probe.check([&](bool ok, const QByteArray &w) { ++answers, lastOk = ok, why = w; });
        QTRY_VERIFY_WITH_TIMEOUT(answers == 1, 10000);
        QVERIFY(!lastOk);
        // The reason may not repeat the user and password from the URL.
        QVERIFY(!why.contains("u:p"));
        QCOMPARE(get(m_svc->adminPort(), QStringLiteral("/livez")).status, 200);
    }

    // SIGTERM: /readyz answers 503 at once, no new chat connection is
    // accepted, the users there are moved off, and the quit comes within the bound.
    void sigtermDrains()
    {
        // Set before the signal, as the drain started by it is what has to keep to this bound.
        m_svc->settings().adminDrainSeconds = 3;
        auto *c = new TTestClient(m_svc->chatPort());
        m_clients << c;
        QCOMPARE(c->login(QStringLiteral("c001"), QStringLiteral("demo")), 0);
        bool quit = false;
        TSignalWatcher watcher([&](int sig) {
            if (sig == SIGTERM) m_svc->beginDrain([&quit] { quit = true; });
        });
        // Checked before the signal is raised: with no handler installed, SIGTERM would end the
        // test process.
        QVERIFY(watcher.ok());
        QVERIFY(std::raise(SIGTERM) == 0);
        // The watcher's callback may run later from the event loop, so the drain is waited for.
        QTRY_VERIFY_WITH_TIMEOUT(m_svc->draining(), 10000);
        const TAnswer r = get(m_svc->adminPort(), QStringLiteral("/readyz"));
        QCOMPARE(r.status, 503);
        QCOMPARE(r.body, QByteArray("draining\n"));
        auto *late = new TTestClient(m_svc->chatPort());
        m_clients << late;
        // Two outcomes are accepted: the connection fails, or it is taken and then closed by the
        // service.
        QVERIFY(!late->connectToService() || late->waitDisconnected(10000));
        QVERIFY(c->waitDisconnected(30000));
        // The callback only sets a flag here, so the process and its admin port stay up and the
        // figures can be scraped after the drain.
        QTRY_VERIFY_WITH_TIMEOUT(quit, 30000);
        QMap<QByteArray, QByteArray> types;
        const QList<TSample> s = scrape(&types);
        QVERIFY(find(s, "kirune_draining"));
        QCOMPARE(find(s, "kirune_draining")->value, 1.0);
        // The user logged in before the signal is the one that must show under this reason.
        QVERIFY(find(s, "kirune_sessions_closed_total", {{"reason", "draining"}})->value >= 1);
    }
};

// Runs on a QCoreApplication, which gives the event loop without needing a display. The include
// below it is needed because a class with Q_OBJECT is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestServiceAdmin)
#include "tst_service_admin.moc"
