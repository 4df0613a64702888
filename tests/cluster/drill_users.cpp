// Users for the operator's drill (scripts/drill), on the application
// client's own core (TQmvAppClient, as the desktop client and kirune-cli use
// it), so they log in, heartbeat and meet TLS exactly as real users do.
//
//   drill_users create --db-url-file FILE --prefix P --count N [--iterations I]
//       adds the accounts P0001 ... (customers of the demo's department 0001)
//       with the password read from KIRUNE_DRILL_PASSWORD; the database's URL
//       (it carries a password) is read from FILE, never from the command line.
//   drill_users run [--host ADDR] --port N [--ca FILE] --prefix P --count N
//       logs every account in at ADDR (default 127.0.0.1; over TLS when --ca
//       names the CA), keeps them on
//       line, and logs a session in again whenever its connection drops: a
//       lost instance's users come back through the balancer as real clients
//       do. Prints a status line whenever the figures change:
//         drill-users: online=N dropped=N logins=N refused=N
//       (dropped: sessions that were logged in and lost their connection;
//       logins: successful logins; refused: login answers other than success,
//       such as "already logged in" while the cluster has not yet noticed the
//       lost instance). Runs until it is stopped.
#include "Password.h"
#include "ServiceDb.h"

#include "core/Enums.h"
#include "core/MessageBoxHook.h"
#include "core/QmvAppClient.h"
#include "platform/base/CodePage.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <vector>

using namespace kirune;

namespace {

constexpr int kExitUsage = 64;

QString account(const QString &prefix, int i)
{
    return prefix + QStringLiteral("%1").arg(i, 4, 10, QLatin1Char('0'));
}

int usage(const char *problem)
{
    std::fprintf(stderr,
                 "drill_users: %s\n"
                 "usage: drill_users create --db-url-file FILE --prefix P --count N [--iterations I]\n"
                 "       drill_users run [--host ADDR] --port N [--ca FILE] --prefix P --count N\n"
                 "(the password comes from KIRUNE_DRILL_PASSWORD)\n",
                 problem);
    return kExitUsage;
}

int createAccounts(const QString &urlFile, const QString &prefix, int count, int iterations, const QString &password)
{
    QFile f(urlFile);
    if (!f.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "drill_users: cannot read %s\n", qPrintable(urlFile));
        return 1;
    }
    const QString url = QString::fromUtf8(f.readAll()).trimmed();
    TServiceDb db;
    QString error;
    if (!db.open(url, &error)) {
        std::fprintf(stderr, "drill_users: database: %s\n", qPrintable(error));
        return 1;
    }
    // One hash for every account: the drill measures moving users, not
    // password checks, so a low iteration count keeps its logins quick.
    const QString hash = HashPassword(password, iterations);
    db.db().transaction();
    for (int i = 1; i <= count; ++i) {
        if (!db.exec(QStringLiteral("INSERT INTO t_operator (OperID, OperName, OperSex, Type, DeptID, BID, UseFlag, password) "
                                    "VALUES (?, ?, 1, 1, '0001', '0001', 1, ?)"),
                     {account(prefix, i), QStringLiteral("演练%1").arg(i), hash})) {
            db.db().rollback();
            std::fprintf(stderr, "drill_users: could not add %s\n", qPrintable(account(prefix, i)));
            return 1;
        }
    }
    if (!db.db().commit()) {
        std::fprintf(stderr, "drill_users: the accounts could not be committed\n");
        return 1;
    }
    std::printf("drill-users: %d accounts %s to %s\n", count, qPrintable(account(prefix, 1)),
                qPrintable(account(prefix, count)));
    return 0;
}

// One user: logs in, stays on line, and logs in again after a drop or a
// refused login, after a short random pause (so that a lost instance's users
// do not all return in the same millisecond, as the real client spreads its
// retries too).
class TUsers {
public:
    enum class TState { Waiting, LoggingIn, Online };
    struct TUser {
        std::unique_ptr<TQmvAppClient> client;
        TState state = TState::Waiting;
        qint64 retryAtMs = 0;  // Waiting: when to try again
        qint64 deadlineMs = 0; // LoggingIn: give up on this attempt then
    };

    TUsers(const QString &host, int port, const QString &ca, const QString &prefix, int count, const QString &password)
    {
        m_clock.start();
        for (int i = 1; i <= count; ++i) {
            auto u = std::make_unique<TUser>();
            TUser *p = u.get();
            u->client = std::make_unique<TQmvAppClient>([host, port, ca] {
                TConnectionSettings s;
                s.Host = host;
                s.Port = port;
                s.Tls = !ca.isEmpty();
                s.CaFile = ca;
                return s;
            });
            u->client->MeInfo()->UserId = account(prefix, i);
            u->client->MeInfo()->UserPwd = password;
            u->client->OnLogin = [this, p](TQmvAppClient *, int error) {
                if (p->state != TState::LoggingIn) return;
                if (error == LE_Ok) {
                    p->state = TState::Online;
                    ++m_logins;
                } else {
                    ++m_refused;
                    retryLater(*p); // before closing: the close then counts as no drop
                    p->client->DisConnect();
                }
                changed();
            };
            // A connection that could not be made, and one that closed.
            u->client->OnConnect = [this, p](TQmvAppClient *, bool ok) {
                if (!ok) lost(*p);
            };
            u->client->OnDisConnect = [this, p](TQmvAppClient *) { lost(*p); };
            // Spread the first logins over a second.
            p->retryAtMs = QRandomGenerator::global()->bounded(1000);
            m_users.push_back(std::move(u));
        }
        QObject::connect(&m_tick, &QTimer::timeout, [this] { tick(); });
        m_tick.start(100);
    }

private:
    void lost(TUser &u)
    {
        if (u.state == TState::Waiting) return;
        if (u.state == TState::Online) ++m_dropped;
        retryLater(u);
        changed();
    }
    void retryLater(TUser &u)
    {
        u.state = TState::Waiting;
        u.retryAtMs = m_clock.elapsed() + 500 + QRandomGenerator::global()->bounded(1000);
    }
    void tick()
    {
        const qint64 now = m_clock.elapsed();
        for (auto &u : m_users) {
            if (u->state == TState::Waiting && now >= u->retryAtMs) {
                u->client->DisConnect(); // a half-open connection of the last try, while still Waiting
                u->state = TState::LoggingIn;
                u->deadlineMs = now + 20000;
                u->client->Login();
            } else if (u->state == TState::LoggingIn && now >= u->deadlineMs) {
                ++m_refused;
                retryLater(*u);
                u->client->DisConnect();
                changed();
            }
        }
        if (m_dirty) print();
    }
    void changed() { m_dirty = true; }
    void print()
    {
        m_dirty = false;
        int online = 0;
        for (const auto &u : m_users) online += u->state == TState::Online;
        std::printf("drill-users: online=%d dropped=%d logins=%d refused=%d\n", online, m_dropped, m_logins, m_refused);
        std::fflush(stdout);
    }

    std::vector<std::unique_ptr<TUser>> m_users;
    QElapsedTimer m_clock;
    QTimer m_tick;
    int m_dropped = 0, m_logins = 0, m_refused = 0;
    bool m_dirty = true;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    TCodePage::setName("GBK");
    SetMessageBoxHook([](const TMessageBoxRequest &m) {
        std::fprintf(stderr, "drill_users: %s\n", qPrintable(m.Text));
        return true;
    });
    const QStringList args = app.arguments().mid(1);
    if (args.isEmpty()) return usage("a command is needed");
    const QString command = args.first();
    QString urlFile, ca, prefix, host = QStringLiteral("127.0.0.1");
    int port = 0, count = 0, iterations = 1000;
    for (int i = 1; i < args.size(); ++i) {
        const QString &a = args[i];
        const bool hasValue = i + 1 < args.size();
        if (!hasValue) return usage(qPrintable(QStringLiteral("%1 needs a value").arg(a)));
        const QString v = args[++i];
        bool ok = true;
        if (a == QLatin1String("--db-url-file")) urlFile = v;
        else if (a == QLatin1String("--ca")) ca = v;
        else if (a == QLatin1String("--host")) host = v;
        else if (a == QLatin1String("--prefix")) prefix = v;
        else if (a == QLatin1String("--port")) port = v.toInt(&ok);
        else if (a == QLatin1String("--count")) count = v.toInt(&ok);
        else if (a == QLatin1String("--iterations")) iterations = v.toInt(&ok);
        else return usage(qPrintable(QStringLiteral("unknown option %1").arg(a)));
        if (!ok) return usage(qPrintable(QStringLiteral("%1 needs a number").arg(a)));
    }
    const QString password = qEnvironmentVariable("KIRUNE_DRILL_PASSWORD");
    if (password.isEmpty()) return usage("KIRUNE_DRILL_PASSWORD is not set");
    // Account IDs have at most six characters.
    if (prefix.isEmpty() || prefix.size() > 2) return usage("--prefix needs one or two characters");
    if (count < 1 || count > 9999) return usage("--count must be 1 to 9999");
    if (command == QLatin1String("create")) {
        if (urlFile.isEmpty()) return usage("--db-url-file is needed");
        if (iterations < 1) return usage("--iterations must be positive");
        return createAccounts(urlFile, prefix, count, iterations, password);
    }
    if (command == QLatin1String("run")) {
        if (port < 1 || port > 65535) return usage("--port is needed");
        TUsers users(host, port, ca, prefix, count, password);
        return app.exec();
    }
    return usage("the command is create or run");
}
