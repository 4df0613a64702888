// One-to-one talk, pictures, phone messages and replies, forcing off line
// and do-not-disturb.
#include "ChatServer.h"
#include "admin/Metrics.h"

#include "core/Enums.h"
#include "core/Commands.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QPointer>
#include <QRegularExpression>
#include <QThreadPool>

Q_DECLARE_LOGGING_CATEGORY(lcChat)

namespace kirune {

namespace {
const QLatin1String K(const char *s) { return QLatin1String(s); }

bool validSaveName(const QString &name)
{
    static const QRegularExpression re(QStringLiteral("^[0-9a-fA-F]{32}(\\.[A-Za-z0-9]{1,10})?$"));
    return re.match(name).hasMatch();
}

// A phone message holds at most this many characters, sender prefix included.
constexpr int kPhoneMessageChars = 70;

bool validPhone(const QString &phone)
{
    // At most 20 characters in all: the phone columns hold 20 (on every engine).
    static const QRegularExpression re(QStringLiteral("^\\+?[0-9]{5,19}$|^[0-9]{20}$"));
    return re.match(phone).hasMatch();
}
} // namespace

// Customers talk only with the people of their contact scope (or who have
// them as a contact, or who wrote to them in this session); everyone else may
// write to any account. The same rule
// holds for one-to-one text (10019) and pictures (10022).
bool TChatServer::mayWriteTo(TSession *s, const TOperatorRow &target, const QStringList &owners, TSession *peer)
{
    if (s->user.type != USER_Customer) return true;
    // The receiver may be logged in on another instance: his contact scope
    // is judged from what that instance announced.
    const TRemoteUser *remote = peer ? nullptr : remoteUser(target.operId);
    const bool peerSees = peer ? canSee(peer, s)
                               : remote && canSeeRow(remote->row, remote->key, s->user, s->ownerAdvisers);
    return canSeeRow(s, target, owners) || (target.type == USER_Adviser && s->ownerAdvisers.contains(target.operId.toLower()))
        || peerSees || s->imWriters.contains(target.operId.toLower());
}

namespace {
struct TImTarget {
    TDbResult found = TDbResult::Error;
    TOperatorRow row;
    QStringList owners; // of a customer
};
} // namespace

void TChatServer::onImMessage(TSession *s, const TJsonReader &b, int)
{
    const QString to = b.text(K("touser")).trimmed();
    if (to.isEmpty()) {
        logFor(s, QtDebugMsg, QStringLiteral("one-to-one message to an unknown user dropped"));
        return;
    }
    // A receiver on line (here or on another instance) is known without the
    // database; only a message to someone off line looks the account up.
    if (TSession *peer = onlineSession(to)) {
        imMessageTo(s, b, peer->user, peer->ownerAdvisers);
        return;
    }
    if (const TRemoteUser *remote = remoteUser(to)) {
        imMessageTo(s, b, remote->row, remote->owners);
        return;
    }
    dbFor(
        s, s->key,
        [to](TServiceDb &db) {
            TImTarget t;
            TOperatorTable ops(db);
            t.found = ops.find(to, t.row);
            if (t.found == TDbResult::Found && t.row.type == USER_Customer) t.owners = ops.ownersOf(t.row.operId);
            return t;
        },
        [this, b](TSession *s, TImTarget &t) {
            if (!s || !s->loggedIn) return;
            if (t.found != TDbResult::Found) {
                logFor(s, QtDebugMsg, QStringLiteral("one-to-one message to an unknown user dropped"));
                return;
            }
            imMessageTo(s, b, t.row, t.owners);
        });
}

void TChatServer::imMessageTo(TSession *s, const TJsonReader &b, const TOperatorRow &target, const QStringList &owners)
{
    if (!withinMessageBound(s, b.text(K("content")), "one-to-one message")
        || !withinMessageBound(s, b.text(K("font")) + b.text(K("imgdata")), "one-to-one message extras"))
        return;
    TSession *peer = onlineSession(target.operId);
    if (!mayWriteTo(s, target, owners, peer)) {
        logFor(s, QtInfoMsg, QStringLiteral("one-to-one message refused: -> ") + target.operId);
        return;
    }
    const QString body = TJsonWriter()
                             .text(K("fromuser"), s->user.operId)
                             .text(K("touser"), target.operId)
                             .integer(K("fromusertype"), s->user.type)
                             .text(K("fromnickname"), s->user.operName)
                             .text(K("createdate"), TServiceDb::nowText())
                             .text(K("content"), b.text(K("content")))
                             .text(K("font"), b.text(K("font")))
                             .text(K("imgdata"), b.text(K("imgdata")))
                             .toString();
    metrics::CountImMessage();
    QList<TSession *> targets{s};
    if (peer && peer != s) {
        targets << peer;
        peer->imWriters.insert(s->user.operId.toLower());
    }
    sendToMany(targets, CMD_ImMessage, body);
    // Logged in on another instance: the message goes to that instance only.
    if (!peer) deliverToUser(target.operId, CMD_ImMessage, body, s->user.operId);
}

void TChatServer::onImImageUploaded(TSession *s, const TJsonReader &b, int)
{
    const QString to = b.text(K("touserid")).trimmed();
    const QString name = b.text(K("md5filename"));
    if (to.isEmpty() || !validSaveName(name)) return;
    // As with a one-to-one message: a receiver on line is known without the
    // database, anyone else is looked up on a database thread.
    if (TSession *peer = onlineSession(to)) {
        imImageTo(s, to, name, peer->user, peer->ownerAdvisers);
        return;
    }
    if (const TRemoteUser *remote = remoteUser(to)) {
        imImageTo(s, to, name, remote->row, remote->owners);
        return;
    }
    dbFor(
        s, s->key,
        [to](TServiceDb &db) {
            TImTarget t;
            TOperatorTable ops(db);
            t.found = ops.find(to, t.row);
            if (t.found == TDbResult::Found && t.row.type == USER_Customer) t.owners = ops.ownersOf(t.row.operId);
            return t;
        },
        [this, to, name](TSession *s, TImTarget &t) {
            if (s && s->loggedIn && t.found == TDbResult::Found) imImageTo(s, to, name, t.row, t.owners);
        });
}

void TChatServer::imImageTo(TSession *s, const QString &to, const QString &name, const TOperatorRow &target,
                            const QStringList &owners)
{
    // The picture notice follows the scope rule of one-to-one messages.
    TSession *peer = onlineSession(to);
    if (!mayWriteTo(s, target, owners, peer)) {
        logFor(s, QtInfoMsg, QStringLiteral("one-to-one picture refused: -> ") + target.operId);
        return;
    }
    const QString body = TJsonWriter()
                             .text(K("touserid"), to)
                             .text(K("md5filename"), name)
                             .text(K("fromuserid"), s->user.operId)
                             .toString();
    QList<TSession *> targets{s};
    if (peer && peer != s) targets << peer;
    sendToMany(targets, CMD_ImImageUploaded, body);
    if (!peer) deliverToUser(target.operId, CMD_ImImageUploaded, body, s->user.operId);
}

namespace {
struct TPhoneSent {
    bool ok = false;
    bool quota = false; // refused: the sender's allowance is spent
    int smsCount = 0;   // what is left of it
};
} // namespace

void TChatServer::onPhoneMessage(TSession *s, const TJsonReader &b, int)
{
    // Every answer carries the sender's remaining allowance, read (and the
    // message stored) on a database thread.
    auto answer = [this, s](bool ok) {
        dbFor(
            s, s->key, [id = s->user.operId](TServiceDb &db) { return TOperatorTable(db).smsNum(id); },
            [this, ok](TSession *s, int count) {
                if (!s) return;
                sendTo(s, CMD_PhoneMessage, TJsonWriter().integer(K("smscount"), count).boolean(K("ok"), ok).toString());
            });
    };
    const int type = s->user.type;
    if (type != USER_Service && type != USER_Adviser && type != USER_SuperAdmin) {
        answer(false);
        return;
    }
    QStringList phones;
    for (const QString &p : b.text(K("touserlist")).split(QLatin1Char(','))) {
        const QString t = p.trimmed();
        if (t.isEmpty()) continue;
        if (!validPhone(t)) {
            answer(false);
            return;
        }
        if (!phones.contains(t)) phones << t;
    }
    QString content = b.text(K("content")).trimmed();
    if (phones.isEmpty() || content.isEmpty()) {
        answer(false);
        return;
    }
    // The sender named in the text is the logged-in user, whatever the frame says.
    const QString prefix = s->user.operName + QLatin1Char('[') + s->user.operId + QStringLiteral("]:");
    if (!content.startsWith(prefix)) content = prefix + content;
    // The client's length rule, counted in characters (prefix included).
    if (content.toUcs4().size() > kPhoneMessageChars) {
        answer(false);
        return;
    }
    dbFor(
        s, s->key,
        [sender = s->user, senderKey = s->key, phones, content, sendDate = b.text(K("senddate")).trimmed().left(20),
         onTime = b.boolean(K("isontime"))](TServiceDb &db) {
            TPhoneSent r;
            TOperatorTable ops(db);
            // The account the sender means at each number: the one account
            // of the sender's contacts that holds it (none when several
            // do). A reply from that number is credited to it
            // (deliverPhoneReply).
            auto accountAt = [&](const QString &phone) {
                QSqlQuery q;
                QStringList ids;
                if (db.exec(q, QStringLiteral("SELECT OperID FROM t_operator WHERE Mobile1 = ? ORDER BY OperID LIMIT 50"),
                            {phone}))
                    while (q.next()) ids << q.value(0).toString();
                QString found;
                for (const QString &id : std::as_const(ids)) {
                    TOperatorRow row;
                    if (ops.find(id, row) != TDbResult::Found) continue;
                    if (!canSeeRow(sender, senderKey, row,
                                   row.type == USER_Customer ? ops.ownersOf(row.operId) : QStringList()))
                        continue;
                    if (!found.isEmpty()) return QString();
                    found = row.operId;
                }
                return found;
            };
            QHash<QString, QString> accounts;
            for (const QString &p : std::as_const(phones)) accounts.insert(p, accountAt(p));
            auto finish = [&](bool ok) {
                r.ok = ok;
                r.smsCount = ops.smsNum(sender.operId);
                return r;
            };
            QSqlDatabase &conn = db.db();
            conn.transaction();
            bool dbError = false;
            if (!ops.takeSms(sender.operId, int(phones.size()), &dbError)) {
                conn.rollback();
                r.quota = true;
                return finish(false);
            }
            TSmsTable sms(db);
            for (const QString &p : std::as_const(phones)) {
                if (!sms.addOut(sender.operId, p, content, sendDate, onTime, 0)
                    || !db.exec(QStringLiteral("DELETE FROM svc_sms_recipient WHERE FromUser = ? AND PhoneNum = ?"),
                                {sender.operId, p})
                    || !db.exec(QStringLiteral("INSERT INTO svc_sms_recipient (FromUser, PhoneNum, ToUser) VALUES (?, ?, ?)"),
                                {sender.operId, p, accounts.value(p)})) {
                    conn.rollback();
                    return finish(false);
                }
            }
            // A commit that fails leaves nothing sent and is no success.
            if (!conn.commit()) {
                conn.rollback();
                return finish(false);
            }
            return finish(true);
        },
        [this](TSession *s, TPhoneSent &r) {
            if (!s) return;
            if (r.quota) logFor(s, QtInfoMsg, QStringLiteral("phone message refused (quota)"));
            sendTo(s, CMD_PhoneMessage, TJsonWriter().integer(K("smscount"), r.smsCount).boolean(K("ok"), r.ok).toString());
        });
}

void TChatServer::deliverPhoneReply(const QString &phone, const QString &content, std::function<void(const QString &)> done)
{
    // Stored and its sender's account looked up on a database thread (one
    // number's replies in order); delivered when it is back.
    struct TReply {
        QString to, fromUser, fromNick;
    };
    auto r = std::make_shared<TReply>();
    m_workers->run(
        QStringLiteral("phone ") + phone, this,
        [r, phone, content](TServiceDb &db) {
            TSmsTable sms(db);
            r->to = sms.lastSenderTo(phone);
            sms.addIn(phone, content, r->to);
            if (r->to.isEmpty()) return true;
            // The reply is credited to the account the staff member last wrote
            // to at this number. Without such a record, only to the one account
            // holding the number; a number held by several accounts (anyone may
            // register with any number) is shown as the number, never as one
            // of them.
            QString account;
            QSqlQuery q;
            if (db.exec(q, QStringLiteral("SELECT ToUser FROM svc_sms_recipient WHERE FromUser = ? AND PhoneNum = ?"),
                        {r->to, phone})
                && q.next()) {
                account = q.value(0).toString();
            } else if (db.exec(q, QStringLiteral("SELECT OperID FROM t_operator WHERE Mobile1 = ? LIMIT 2"), {phone})) {
                QStringList ids;
                while (q.next()) ids << q.value(0).toString();
                if (ids.size() == 1) account = ids.first();
            }
            TOperatorRow from;
            const bool known = !account.isEmpty() && TOperatorTable(db).find(account, from) == TDbResult::Found
                && from.mobile == phone;
            r->fromUser = known ? from.operId : phone;
            r->fromNick = known ? from.operName : phone;
            return true;
        },
        [this, r, phone, content, done = std::move(done)](bool) {
            if (!r->to.isEmpty()) {
                const QString body = TJsonWriter()
                                         .text(K("fromuser"), r->fromUser)
                                         .text(K("fromnickname"), r->fromNick)
                                         .text(K("content"), content)
                                         .text(K("phonenum"), phone)
                                         .toString();
                // Delivered where the member is logged in (here or on another
                // instance), otherwise kept for his next login.
                if (!deliverToUser(r->to, CMD_PhoneReply, body, QString(), true)) {
                    TJsonReader parsed;
                    TJsonReader::parse(body, parsed);
                    queuePhoneReply(r->to, parsed.json());
                }
                flushAll();
            }
            if (done) done(r->to);
        });
}

void TChatServer::queuePhoneReply(const QString &to, const QJsonObject &b)
{
    // Kept on the thread of the member's logins, so a login that reads the
    // queue sees every reply queued before it.
    m_workers->post(to.trimmed().toLower(), [to, b, now = TServiceDb::nowText()](TServiceDb &db) {
        db.exec(QStringLiteral("INSERT INTO svc_sms_reply_queue (ToUser, FromUser, FromNickName, PhoneNum, Content, CreateDate) "
                               "VALUES (?, ?, ?, ?, ?, ?)"),
                {to, b.value(QLatin1String("fromuser")).toString(), b.value(QLatin1String("fromnickname")).toString(),
                 b.value(QLatin1String("phonenum")).toString(), b.value(QLatin1String("content")).toString(), now});
    });
}

bool EnsurePhoneReplyQueue(TServiceDb &db)
{
    // Per sender and number, the account the sender wrote to there (empty:
    // the number was not one account's).
    if (!db.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS svc_sms_recipient (FromUser VARCHAR(6) NOT NULL, "
                                "PhoneNum VARCHAR(20) NOT NULL, ToUser VARCHAR(6), PRIMARY KEY (FromUser, PhoneNum))")))
        return false;
    return db.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS svc_sms_reply_queue (ID %1, ToUser VARCHAR(6), "
                                  "FromUser VARCHAR(20), FromNickName VARCHAR(50), PhoneNum VARCHAR(20), "
                                  "Content VARCHAR(500), CreateDate VARCHAR(19))")
                       .arg(db.isPostgres() ? QStringLiteral("SERIAL PRIMARY KEY")
                                            : QStringLiteral("INTEGER PRIMARY KEY AUTOINCREMENT")));
}

QList<QVariantList> TChatServer::ReadQueuedPhoneReplies(TServiceDb &db, const QString &operId)
{
    QList<QVariantList> out;
    QSqlQuery q;
    if (!db.exec(q, QStringLiteral("SELECT ID, FromUser, FromNickName, PhoneNum, Content FROM svc_sms_reply_queue "
                                   "WHERE lower(ToUser) = lower(?) ORDER BY ID LIMIT 200"),
                 {operId}))
        return out;
    while (q.next()) out.append({q.value(0), q.value(1), q.value(2), q.value(3), q.value(4)});
    return out;
}

void TChatServer::deliverPhoneReplies(TSession *s, const QList<QVariantList> &replies)
{
    if (replies.isEmpty()) return;
    QVariantList ids;
    for (const QVariantList &r : replies) {
        ids << r.value(0);
        sendTo(s, CMD_PhoneReply, TJsonWriter()
                                      .text(K("fromuser"), r.value(1).toString())
                                      .text(K("fromnickname"), r.value(2).toString())
                                      .text(K("content"), r.value(4).toString())
                                      .text(K("phonenum"), r.value(3).toString())
                                      .toString());
    }
    // Removed once handed to the session.
    m_workers->post(s->key, [ids](TServiceDb &db) {
        for (const QVariant &id : ids) db.exec(QStringLiteral("DELETE FROM svc_sms_reply_queue WHERE ID = ?"), {id});
    });
}

void TChatServer::onForceOffline(TSession *s, const TJsonReader &b, int)
{
    if (!isStaff(s)) {
        logFor(s, QtInfoMsg, QStringLiteral("forcing off line refused"));
        return;
    }
    TSession *target = onlineSession(b.text(K("userid")));
    if (!target) {
        // Logged in on another instance: that instance closes the session.
        const TRemoteUser *u = remoteUser(b.text(K("userid")));
        if (!u || (u->row.type == USER_SuperAdmin && s->user.type != USER_SuperAdmin)) return;
        m_presence->sendToUser(u->instance, "force",
                               {{QStringLiteral("to"), u->key},
                                {QStringLiteral("reason"), b.text(K("reason"))},
                                {QStringLiteral("by"), s->user.operId}},
                               {});
        return;
    }
    if (target == s) return;
    if (target->user.type == USER_SuperAdmin && s->user.type != USER_SuperAdmin) return;
    sendTo(target, CMD_ForceOffline, TJsonWriter().text(K("reason"), b.text(K("reason"))).toString());
    target->socket()->flush();
    closeSession(target, QStringLiteral("forced off line by ") + s->user.operId);
}

void TChatServer::onNoDisturb(TSession *s, const TJsonReader &b, int)
{
    s->allowDisturb = b.boolean(K("allowdisturb"));
    // Receivers keep the value as the user's "do not disturb" flag, so it
    // travels inverted: true means the user does not want to be disturbed.
    const QString body = TJsonWriter()
                             .text(K("userid"), s->user.operId)
                             .boolean(K("allowdisturb"), !s->allowDisturb)
                             .toString();
    QList<TSession *> to;
    for (TSession *v : std::as_const(m_online))
        if (v != s && canSee(v, s)) to << v;
    sendToMany(to, CMD_NoDisturb, body);
    m_presence->changed("dnd", {{QStringLiteral("id"), s->key},
                                {QStringLiteral("allow"), s->allowDisturb},
                                {QStringLiteral("body"), body}});
}

} // namespace kirune
