// The service's handling of frames in logged-in sessions, without sockets.
// Each input starts from the demo data in a throw-away SQLite database:
// session A is logged in as c001 (customer, VIP), session B as e001 (the
// expert who owns both rooms), session C is not logged in. The input is cut
// at zero bytes; a frame whose first byte is 0x01 goes to B, 0x02 to C (that
// byte removed), every other frame to A. Besides surviving, the service must
// keep its promise about what it writes: every frame it queues for a session
// is a well-formed envelope in the code page whose body is a JSON object.
#include "ChatServer.h"
#include "ServiceDb.h"
#include "ServiceSettings.h"

#include "core/Commands.h"
#include "core/Envelope.h"
#include "core/Json.h"
#include "platform/base/CodePage.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QPasswordDigestor>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace kirune {

class TChatServerTestAccess {
public:
    static TSession *addSession(TChatServer &server)
    {
        auto *s = new TSession(new QTcpSocket, &server);
        s->address = QStringLiteral("192.0.2.1");
        s->floodTokens = server.m_settings.floodBurst;
        server.m_sessions.insert(s);
        return s;
    }
    // Logins go through the database threads and the password threads, each
    // step answering through the event loop: waits for both and delivers
    // their answers until nothing is in flight (a throttled login waits on a
    // timer and is not waited for).
    static void finishLogins(TChatServer &server)
    {
        QDeadlineTimer deadline(10000);
        do {
            server.m_loginPool.waitForDone(10000);
            while (server.m_workers->queued() > 0 && !deadline.hasExpired()) QThread::msleep(1);
            QCoreApplication::processEvents();
        } while ((server.m_loginActive > 0 || !server.m_loginFinishing.isEmpty() || server.m_workers->queued() > 0)
                 && !deadline.hasExpired());
    }
    static void frame(TChatServer &server, TSession *s, const QByteArray &bytes)
    {
        if (!s->closing) server.handleFrame(s, bytes);
    }
};

} // namespace kirune

using namespace kirune;

namespace {

// In memory where the system offers it: the tables are rewritten for every input.
QString tempTemplate()
{
    const QString shm = QStringLiteral("/dev/shm");
    return QFileInfo(shm).isDir() && QFileInfo(shm).isWritable() ? shm + QStringLiteral("/kirune-fuzz-XXXXXX")
                                                                  : QDir::tempPath() + QStringLiteral("/kirune-fuzz-XXXXXX");
}

struct Fixture {
    QTemporaryDir dir{tempTemplate()};
    TServiceSettings settings;
    TServiceDb db; // one connection for every input, its tables restored before each
    std::vector<QSqlQuery> restore;
};

void fail(const char *what, const QByteArray &detail)
{
    std::fprintf(stderr, "service harness: %s: %.300s\n", what, detail.constData());
    std::abort();
}

// One PBKDF2 round instead of tens of thousands: two logins per input stay cheap.
QString cheapHash(const QString &password)
{
    const QByteArray salt("kirune-fuzz-salt");
    const QByteArray hash = QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, password.toUtf8(), salt, 1, 32);
    return QStringLiteral("pbkdf2-sha256$1$%1$%2").arg(QString::fromLatin1(salt.toBase64()), QString::fromLatin1(hash.toBase64()));
}

Fixture *makeFixture()
{
    auto *f = new Fixture;
    if (!f->dir.isValid()) fail("temporary folder", QByteArray());
    const QString templateDb = f->dir.filePath(QStringLiteral("template.db"));
    TCodePage::setName("GBK");
    QLoggingCategory::setFilterRules(QStringLiteral("kirune.*=false")); // the service logs every bad frame
    QString err;
    if (!f->db.open(QStringLiteral("sqlite:") + f->dir.filePath(QStringLiteral("work.db")), &err) || !f->db.createSchema(&err)
        || !f->db.seed(QStringLiteral("demo"), &err))
        fail("demo database", err.toUtf8());
    f->db.exec(QStringLiteral("UPDATE t_operator SET password = ?"), {cheapHash(QStringLiteral("demo"))});
    f->db.exec(QStringLiteral("PRAGMA synchronous=OFF"));
    // The seeded state is kept in an attached copy; before each input every
    // table (and the AUTOINCREMENT counters) is put back from it, so that an
    // input runs the same way alone as in a long fuzzing session.
    f->db.exec(QStringLiteral("VACUUM INTO ?"), {templateDb});
    f->db.exec(QStringLiteral("ATTACH DATABASE ? AS tpl"), {templateDb});
    QSqlQuery names(f->db.db());
    names.exec(QStringLiteral("SELECT name FROM main.sqlite_master WHERE type = 'table'"));
    QStringList tables;
    while (names.next()) tables << names.value(0).toString();
    if (tables.size() < 10) fail("demo database tables", QByteArray());
    for (const QString &t : std::as_const(tables))
        for (const QString &sql : {QStringLiteral("DELETE FROM main.\"%1\""), QStringLiteral("INSERT INTO main.\"%1\" SELECT * FROM tpl.\"%1\"")}) {
            QSqlQuery q(f->db.db());
            if (!q.prepare(sql.arg(t))) fail("restore statement", sql.arg(t).toUtf8());
            f->restore.push_back(std::move(q));
        }
    f->settings.home = f->dir.path();
    f->settings.ftpLocalRoot = f->dir.filePath(QStringLiteral("ftp"));
    f->settings.pbkdf2Iterations = 1000;
    f->settings.historySize = 10;
    return f;
}

void restoreTables(Fixture &f)
{
    f.db.db().transaction();
    for (QSqlQuery &q : f.restore)
        if (!q.exec()) fail("restore of the demo data", (q.lastQuery() + QStringLiteral(": ") + q.lastError().text()).toUtf8());
    f.db.db().commit();
}

QByteArray frame(int command, const TJsonWriter &body)
{
    return TCodePage::fromUnicode(BuildEnvelope(command, body.toString()));
}

QByteArray loginFrame(const char *user)
{
    return frame(CMD_Login, TJsonWriter().text(QLatin1String("userid"), QString::fromLatin1(user)).text(QLatin1String("userpwd"), QStringLiteral("demo")));
}

// Every frame queued for the session must read back as an envelope whose body is an object.
void checkOutput(TSession *s)
{
    const QByteArray out = s->pendingOut;
    s->pendingOut.clear();
    qsizetype start = 0;
    while (start < out.size()) {
        const qsizetype z = out.indexOf('\0', start);
        if (z < 0) fail("output frame without its zero byte", out.mid(start, 300));
        const QByteArray f = out.mid(start, z - start);
        start = z + 1;
        TEnvelope env;
        if (!ParseEnvelope(TCodePage::toUnicode(f), env)) fail("output frame is not an envelope", f);
        TJsonReader body;
        if (!TJsonReader::parse(env.body, body)) fail("output body is not a JSON object", f);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz_service";
    static char *argv[] = {name, nullptr};
    static QCoreApplication *app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    (void)app;
    static const std::unique_ptr<Fixture> fx(makeFixture()); // removes its folder at exit

    restoreTables(*fx);
    {
        auto *server = new TChatServer(fx->settings, fx->db);
        TSession *sessions[3] = {TChatServerTestAccess::addSession(*server), TChatServerTestAccess::addSession(*server),
                                 TChatServerTestAccess::addSession(*server)};
        TChatServerTestAccess::frame(*server, sessions[0], loginFrame("c001"));
        TChatServerTestAccess::frame(*server, sessions[1], loginFrame("e001"));
        TChatServerTestAccess::finishLogins(*server);
        if (!sessions[0]->loggedIn || !sessions[1]->loggedIn) fail("demo logins", QByteArray());
        for (TSession *s : sessions) s->pendingOut.clear();

        const char *p = reinterpret_cast<const char *>(data);
        const char *end = p + size;
        while (p < end) {
            const char *z = static_cast<const char *>(memchr(p, 0, size_t(end - p)));
            const char *stop = z ? z : end;
            int target = 0;
            const char *from = p;
            if (from < stop && (*from == 1 || *from == 2)) target = *from++;
            TChatServerTestAccess::frame(*server, sessions[target], QByteArray(from, stop - from));
            for (TSession *s : sessions) checkOutput(s);
            p = z ? z + 1 : end;
        }
        TChatServerTestAccess::finishLogins(*server); // logins the input asked for
        for (TSession *s : sessions) checkOutput(s);
        delete server; // logs the sessions out; the sessions go with it
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return 0;
}
