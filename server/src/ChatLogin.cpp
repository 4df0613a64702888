// Logins (queued per address, the password checked on its workers, the
// account read and the login recorded on the database threads) and the
// web sign-on: keys, digests and password hashing for the pages.
#include "ChatServer.h"

#include "admin/Metrics.h"
#include "RoomHub.h"

#include "Password.h"

#include "core/Commands.h"
#include "core/Envelope.h"
#include "core/Enums.h"
#include "core/Protocol.h"
#include "core/RecordCodec.h"
#include "platform/base/CodePage.h"

#include <QLoggingCategory>
#include <QCryptographicHash>
#include <QRandomGenerator>

#ifdef Q_OS_LINUX
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

Q_DECLARE_LOGGING_CATEGORY(lcChat)

namespace kirune {

namespace {
// The login answer as the service writes it: the catalogue's body with the
// account ID after the error number (the client takes the ID it logged in
// with, so the catalogue leaves it out).
const TBodySpec &LoginAnswerShape()
{
    static const std::vector<TKeySpec> keys = [] {
        const TBodySpec *given = FindBodySpec(CMD_Login, TDir::ToClient);
        std::vector<TKeySpec> k(given->keys, given->keys + given->count);
        k.insert(k.begin() + 1, TKeySpec{"userid", TKind::Text});
        return k;
    }();
    static const TBodySpec shape{CMD_Login, TDir::ToClient, "login answer", keys.data(), int(keys.size())};
    return shape;
}
} // namespace

// ---- login ----

void TChatServer::loginAnswer(TSession *s, int errorId)
{
    metrics::CountLoginAnswer(errorId);
    sendTo(s, CMD_Login, TJsonWriter().integer(QLatin1String("errorid"), errorId).toString());
}

// A login goes through these steps so that the event loop never waits for a
// password check or the database: this handler (immediate refusals, then the
// wait that earlier failures of the address or account impose, on a timer),
// the login queue (one turn per address in order), startLoginCheck (the
// account row with everything the answer needs, in one statement on a
// database thread, then the check on a password thread), loginChecked,
// finishLogin (the login recorded and the contacts read on a database
// thread) and loginRecorded (the answer).
// One login per connection is in progress at a time.
void TChatServer::onLogin(TSession *s, const TJsonReader &b, int version)
{
    if (s->loginPending) {
        logFor(s, QtInfoMsg, QStringLiteral("login frame dropped: the previous login is still being checked"));
        return;
    }
    if (version < m_settings.minVersion) {
        loginAnswer(s, LE_VersionTooOld);
        return;
    }
    const QString userId = b.text(QLatin1String("userid")).trimmed();
    const QString pwd = b.text(QLatin1String("userpwd"));
    if (userId.isEmpty()) {
        loginAnswer(s, LE_WrongPassword);
        return;
    }
    // The settings may change while the service runs (tests do).
    m_loginThrottle.configure(m_settings.loginFreeFailures, qint64(m_settings.loginMaxDelaySeconds) * 1000);
    m_loginPool.setMaxThreadCount(qMax(1, m_settings.loginWorkers));
    const qint64 now = m_clock.elapsed();
    const qint64 wait = m_loginThrottle.reserve(s->address, userId, now);
    s->loginPending = true;
    if (wait > 0) metrics::CountLogin(metrics::TLoginResult::Throttled);
    if (wait <= 0) {
        enqueueLogin(s, userId, pwd);
        return;
    }
    QPointer<TSession> ps(s);
    QTimer::singleShot(wait, s, [this, ps, userId, pwd] {
        if (!ps || ps->closing) return;
        enqueueLogin(ps, userId, pwd);
        flushAll();
    });
}

void TChatServer::enqueueLogin(TSession *s, const QString &userId, const QString &pwd)
{
    if (m_loginQueued >= qMax(1, m_settings.loginQueue)) {
        // The queue is at its bound: "server busy" now rather than a queue without end.
        s->loginPending = false;
        logFor(s, QtWarningMsg, QStringLiteral("login refused: logins are queued to the bound"));
        loginAnswer(s, LE_ServerError);
        return;
    }
    ++m_loginQueued;
    QList<TLoginRequest> &waiting = m_loginWaiting[s->address];
    if (waiting.isEmpty()) m_loginTurns.append(s->address);
    waiting.append(TLoginRequest{s, userId, pwd});
    admitLogins();
}

void TChatServer::admitLogins()
{
    // Enough logins at once to keep the password threads and the database
    // connections busy; the others wait, each address in its turn, so that
    // one address with many connections does not hold back the rest.
    const int running = qMax(1, m_settings.loginWorkers) * 2 + m_workers->threads() * 2 + 2;
    while (m_loginActive < running && !m_loginTurns.isEmpty()) {
        const QString address = m_loginTurns.takeFirst();
        auto it = m_loginWaiting.find(address);
        if (it == m_loginWaiting.end()) continue;
        const TLoginRequest r = it->takeFirst();
        if (it->isEmpty()) m_loginWaiting.erase(it);
        else m_loginTurns.append(address);
        if (!r.session || r.session->closing) {
            --m_loginQueued;
            continue;
        }
        ++m_loginActive;
        startLoginCheck(r.session, r.userId, r.pwd);
    }
}

void TChatServer::loginDone()
{
    --m_loginActive;
    --m_loginQueued;
    admitLogins();
}

void TChatServer::startLoginCheck(TSession *s, const QString &userId, const QString &pwd)
{
    QPointer<TSession> ps(s);
    const QString address = s->address;
    m_workers->run(
        userId.toLower(), this,
        [userId](TServiceDb &db) {
            // A read only: tried once more when the connection had to be opened again.
            const int reconnects = db.reconnects();
            TLoginLookup found = TOperatorTable(db).findForLogin(userId);
            if (found.result == TDbResult::Error && db.reconnects() != reconnects) found = TOperatorTable(db).findForLogin(userId);
            return found;
        },
        [this, ps, address, userId, pwd](TLoginLookup found) {
            TSession *s = ps && !ps->closing ? ps.data() : nullptr;
            if (found.result != TDbResult::Found || !s) {
                loginDone();
                if (found.result == TDbResult::NotFound) {
                    loginFailed(s, address, userId);
                } else if (s) {
                    s->loginPending = false;
                    loginAnswer(s, LE_ServerError);
                }
                flushAll();
                return;
            }
            const int iterations = m_settings.pbkdf2Iterations;
            m_loginPool.start([this, ps, address, found = std::move(found), pwd, iterations]() mutable {
#ifdef Q_OS_LINUX
                // Checks run niced, so that under a login storm the chat traffic of
                // the main thread gets the processor first.
                thread_local const bool niced = setpriority(PRIO_PROCESS, pid_t(syscall(SYS_gettid)), 10) == 0;
                Q_UNUSED(niced);
#endif
                const TPasswordCheck check = VerifyPassword(pwd, found.row.password);
                // A legacy clear password is hashed here too, off the event loop.
                const QString rehash = check.ok && check.needsRehash ? HashPassword(pwd, iterations) : QString();
                QMetaObject::invokeMethod(
                    this,
                    [this, ps = std::move(ps), address, found = std::move(found), pwd, check, rehash]() mutable {
                        loginChecked(ps, address, std::move(found), pwd, check, rehash);
                        flushAll();
                    },
                    Qt::QueuedConnection);
            });
        });
}

void TChatServer::loginFailed(TSession *s, const QString &address, const QString &userId)
{
    const qint64 now = m_clock.elapsed();
    m_loginThrottle.failed(address, userId, now);
    if (!s || s->closing) return;
    s->loginPending = false;
    logFor(s, QtInfoMsg, QStringLiteral("login refused (account or password) for ") + userId.left(20));
    loginAnswer(s, LE_WrongPassword);
    if (++s->loginFailures >= qMax(1, m_settings.loginAttemptsPerConnection))
        closeSession(s, QStringLiteral("too many failed logins"));
}

void TChatServer::loginChecked(const QPointer<TSession> &ps, const QString &address, TLoginLookup found,
                               const QString &pwd, const TPasswordCheck &check, const QString &rehash)
{
    loginDone();
    TSession *s = ps.data();
    if (!check.ok) {
        loginFailed(s, address, found.row.operId);
        return;
    }
    m_loginThrottle.succeeded(address, found.row.operId);
    if (!s || s->closing) return;
    s->loginPending = false;
    finishLogin(s, std::move(found), pwd, rehash);
}

// What a login writes and reads besides the account row, on a database thread.
struct TChatServer::TLoginRecord {
    bool ok = false;
    bool rehashFailed = false;
    QStringList owners;
    QList<TOperatorRow> contacts;
    QStringList smsExperts;
    qint64 loginLogId = 0;
    QList<QVariantList> phoneReplies; // ID, sender, sender's name, number, content
};

void TChatServer::finishLogin(TSession *s, TLoginLookup found, const QString &pwd, const QString &rehash)
{
    const TOperatorRow row = found.row;
    if (!row.useFlag) {
        loginAnswer(s, LE_Barred);
        return;
    }
    const QString key = row.operId.toLower();
    TSession *live = m_online.value(key, nullptr);
    if ((live && live != s) || m_remoteUsers.contains(key) || m_loginFinishing.contains(key)) {
        loginAnswer(s, LE_AlreadyLoggedIn);
        return;
    }
    const bool relogin = s->loggedIn && s->key == key;
    const QDateTime now = QDateTime::currentDateTime();
    m_loginFinishing.insert(key);
    s->loginPending = true;
    QPointer<TSession> ps(s);
    m_workers->run(
        key, this,
        [row, rehash, relogin, when = TServiceDb::timeText(now)](TServiceDb &db) {
            TLoginRecord rec;
            TOperatorTable ops(db);
            if (!rehash.isEmpty()) rec.rehashFailed = !ops.setPassword(row.operId, rehash);
            if (row.type == USER_Customer) rec.owners = ops.ownersOf(row.operId);
            if (!ops.contactsOf(row, rec.contacts)) return rec;
            rec.smsExperts = TUserRelTable(db).smsExpertsOf(row.operId);
            if (!relogin) {
                rec.loginLogId = TLoginLogTable(db).openLogin(row.operId, when);
                rec.phoneReplies = ReadQueuedPhoneReplies(db, row.operId);
            }
            rec.ok = true;
            return rec;
        },
        [this, ps, found = std::move(found), pwd, relogin, now](TLoginRecord rec) mutable {
            TSession *s = ps && !ps->closing ? ps.data() : nullptr;
            if (s) s->loginPending = false;
            loginRecorded(s, found, pwd, relogin, now, rec);
            flushAll();
        });
}

void TChatServer::loginRecorded(TSession *s, TLoginLookup &found, const QString &pwd, bool relogin, const QDateTime &now,
                                TLoginRecord &rec)
{
    TOperatorRow &row = found.row;
    const QString key = row.operId.toLower();
    m_loginFinishing.remove(key);
    const auto dropLogRow = [this, &rec, &row, key] {
        // The login was recorded but the session does not go on line.
        if (rec.loginLogId <= 0) return;
        m_workers->post(key, [id = rec.loginLogId, operId = row.operId](TServiceDb &db) {
            TLoginLogTable(db).close(id, TServiceDb::nowText(), 0, operId);
        });
    };
    if (rec.rehashFailed) qCWarning(lcChat) << "could not re-hash the legacy password of" << row.operId;
    if (!s) {
        dropLogRow();
        return;
    }
    if (!rec.ok) {
        dropLogRow();
        loginAnswer(s, LE_ServerError);
        return;
    }
    TSession *live = m_online.value(key, nullptr);
    if ((live && live != s) || m_remoteUsers.contains(key)) {
        // Logged in elsewhere while this login was being recorded.
        dropLogRow();
        loginAnswer(s, LE_AlreadyLoggedIn);
        return;
    }
    if (s->loggedIn && !relogin) logout(s);

    const QString previousLogin = row.loginDate;
    row.password.clear();
    s->user = row;
    s->key = key;
    s->pwdDigest = PasswordDigest(pwd);
    s->ownerAdvisers = row.type == USER_Customer ? rec.owners : QStringList();

    const QString contacts = contactListJson(s, rec.contacts, rec.smsExperts);
    if (!relogin) {
        s->loginAt = now;
        s->loginMs = now.toMSecsSinceEpoch();
        s->loginLogId = rec.loginLogId;
    }
    const QString &token = found.token;
    const QString &tokenSecret = found.tokenSecret;
    // The service's own microblog application and account are for staff
    // and experts only; customers get empty values.
    const bool officialWeibo = row.type == USER_Expert || row.type == USER_Service || row.type == USER_Adviser
                               || row.type == USER_SuperAdmin;
    auto weiboValue = [officialWeibo](const QString &v) { return officialWeibo ? v : QString(); };
    QString deptNotice = m_settings.deptNotice;
    if (deptNotice.isEmpty()) deptNotice = found.deptNotes;
    const QString web = m_settings.webBase();
    const double onlineHours = found.onlineMinutes / 60.0;

    TMeInfo me;
    me.UserId = row.operId;
    me.Deptid = row.deptId;
    me.Belong = row.bid;
    me.IfOpen = found.ifOpen;
    me.UserType = row.type;
    me.IBTeach = row.ibTeach;
    me.IBOperID = row.ibOperId;
    me.Vipsdate = row.vipSDate;
    me.Vipedate = row.vipEDate;
    me.Logindate = previousLogin;
    me.OnlineTime = onlineHours;
    me.Sex = row.wireSex();
    me.NickName = row.operName;
    me.OperName = row.operName;
    me.DeptName = found.deptName;
    me.EnumModule = row.enumModule;
    me.PhoneNum = row.mobile;
    me.UserList = contacts;
    me.PhoneMesCount = row.smsNum;
    me.oauth_token = token;
    me.oauth_token_secret = tokenSecret;
    me.Jifen = row.loginTimes * 10;
    me.Money = row.money;
    me.Role = row.ibTeach ? QStringLiteral("白金会员") : QStringLiteral("普通会员");
    TBodyBuilder w(LoginAnswerShape());
    w.put(QLatin1StringView("errorid"), LE_Ok);
    Encode(w, me);
    const auto put = [&w](const char *key, const TWireValue &v) { w.put(QLatin1StringView(key), v); };
    put("systemappkey", weiboValue(m_settings.weiboAppKey));
    put("systemappsecret", weiboValue(m_settings.weiboAppSecret));
    put("systemoauth_token", weiboValue(m_settings.weiboToken));
    put("systemoauth_token_secret", weiboValue(m_settings.weiboTokenSecret));
    put("systemnotice", m_settings.systemNotice);
    put("deptnotice", deptNotice);
    put("fnotice", m_settings.fNotice);
    put("stockurl", m_settings.stockUrl.isEmpty() ? web + QStringLiteral("quotes.aspx?m=stock") : m_settings.stockUrl);
    put("futuresurl", m_settings.futuresUrl.isEmpty() ? web + QStringLiteral("quotes.aspx?m=futures") : m_settings.futuresUrl);
    put("globalurl", m_settings.globalUrl.isEmpty() ? web + QStringLiteral("quotes.aspx?m=global") : m_settings.globalUrl);
    put("systime", TServiceDb::nowText());
    put("ftphost", m_settings.ftpHost);
    put("ftpport", m_settings.ftpPort);
    put("ftpuser", m_settings.ftpUser);
    put("ftppwd", m_settings.ftpPassword);
    put("maxmessagechars", m_settings.maxMessageChars);
    put("ftprootdir", m_settings.ftpRootDir);
    put("imagewebroot", m_settings.effectiveImageWebRoot());
    put("filewebroot", m_settings.effectiveFileWebRoot());
    put("friendlistwebroot", m_settings.effectiveFriendListWebRoot());
    // Only when set: the answer of a service without FTPS stays as it was.
    if (m_settings.ftpTls != 0) put("ftptls", true);
    s->loggedIn = true;
    s->splitter.setMaxFrame(qMax<qsizetype>(TSession::kLoginFrameBytes, m_settings.maxFrameBytes));
    if (s->countedPending) {
        // Logged in: no longer among its address's connections without login.
        m_pendingPerAddress.remove(s->address);
        s->countedPending = false;
    }
    metrics::CountLogin(metrics::TLoginResult::Ok);
    sendTo(s, CMD_Login, w.toString());
    if (!relogin) {
        m_online.insert(key, s);
        m_presence->loggedIn(userObject(s));
        m_hub->roomsChanged();
        qCInfo(lcChat) << "login" << row.operId;
        announcePresence(s, true);
        deliverPhoneReplies(s, rec.phoneReplies);
    }
}


// ---- web sign-on ----

bool TChatServer::mayReadRoomNotes(const QString &operId, const TRoomRow &room, const QStringList &black) const
{
    return m_hub->mayReadRoomNotes(operId, room, black);
}

TSignOn TChatServer::checkSignOn(const QString &operId, const QString &digest, const QString &key,
                                 const QString &address, bool spend)
{
    // The key is checked first and every failure looks the same, so that the
    // pages tell nothing about an account or its password to someone without
    // the key; failures count in the login throttle of the chat port.
    m_loginThrottle.configure(m_settings.loginFreeFailures, qint64(m_settings.loginMaxDelaySeconds) * 1000);
    const qint64 now = m_clock.elapsed();
    if (operId.trimmed().isEmpty() || m_loginThrottle.delayMs(address, operId, now) > 0) return TSignOn::Refused;
    TSession *s = onlineSession(operId);
    // A user logged in on another instance, which told us the key it issued.
    TRemoteUser *remote = nullptr;
    if (!s) {
        if (auto it = m_remoteUsers.find(operId.trimmed().toLower()); it != m_remoteUsers.end()) remote = &it.value();
    }
    QString *signKey = s ? &s->signKey : remote ? &remote->signKey : nullptr;
    const qint64 expiresMs = s ? s->signKeyExpiresMs : remote ? remote->signKeyExpiresMs : 0;
    bool keyHolds = signKey && !signKey->isEmpty() && key.trimmed() == *signKey && now <= expiresMs;
    // With other instances, a key opens a page only where it was claimed on
    // the bus first (claimSignKey).
    if (keyHolds && spend && m_bus->shared() && !m_signKeyClaims.remove(key.trimmed())) {
        signKey->clear();
        keyHolds = false;
    }
    if (!keyHolds) {
        m_loginThrottle.failed(address, operId, now);
        return TSignOn::Refused;
    }
    // Spent, right digest or not: a key seen in a page address (history, a
    // proxy) opens nothing more. A HEAD request (a link preview) spends nothing.
    if (spend) {
        signKey->clear();
        m_presence->changed("keyspent", {{QStringLiteral("id"), s ? s->key : remote->key}});
    }
    const QString given = digest.trimmed().toLower();
    const bool digestHolds = s ? given == s->pwdDigest
                               : QCryptographicHash::hash(given.toUtf8(), QCryptographicHash::Sha256) == remote->digestHash;
    if (!digestHolds) {
        m_loginThrottle.failed(address, operId, now);
        return TSignOn::Refused;
    }
    if (spend) m_loginThrottle.succeeded(address, operId);
    return TSignOn::Ok;
}

void TChatServer::hashPassword(const QString &pwd, std::function<void(const QString &)> done)
{
    m_loginPool.setMaxThreadCount(qMax(1, m_settings.loginWorkers));
    ++m_loginQueued;
    const int iterations = m_settings.pbkdf2Iterations;
    // The pool is emptied and waited for before this server goes.
    m_loginPool.start([this, pwd, iterations, done = std::move(done)]() mutable {
        const QString hash = HashPassword(pwd, iterations);
        QMetaObject::invokeMethod(
            this,
            [this, hash, done = std::move(done)] {
                --m_loginQueued;
                done(hash);
            },
            Qt::QueuedConnection);
    });
}

void TChatServer::onGetSeconds(TSession *s, const TJsonReader &, int)
{
    // A fresh random key, bound to this session, valid for a short time.
    QByteArray raw(16, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(raw.data()), 4);
    s->signKey = QString::fromLatin1(raw.toHex());
    s->signKeyExpiresMs = m_clock.elapsed() + qint64(m_settings.signKeySeconds) * 1000;
    sendTo(s, CMD_GetSeconds, TJsonWriter().text(QLatin1String("sec"), s->signKey).toString());
    // The page may be served by another instance's web server.
    m_presence->changed("signkey", {{QStringLiteral("id"), s->key},
                                    {QStringLiteral("key"), s->signKey},
                                    {QStringLiteral("ms"), m_settings.signKeySeconds * 1000}});
}

} // namespace kirune
