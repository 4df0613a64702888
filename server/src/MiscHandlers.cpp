// One-to-one talk, phone messages, forcing off line, do-not-disturb, shared
// files, text-message subscriptions and microblog tokens.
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

// ---- shared files ----

// The shared-file entries are read and written on the database threads, one
// owner's after the other; each answer goes out when its work is back.

void TChatServer::onAddFileShare(TSession *s, const TJsonReader &b, int)
{
    TShareFileRow r;
    r.userId = s->user.operId;
    r.fileName = QFileInfo(b.text(K("filename"))).fileName().left(260);
    r.fileSize = b.int64(K("filesize"));
    r.saveName = b.text(K("savename")).trimmed();
    r.pwd = b.text(K("pwd")).left(50);
    r.mark = b.text(K("mark")).left(200);
    r.date = TServiceDb::nowText();
    if (r.fileName.isEmpty() || !validSaveName(r.saveName) || r.fileSize < 0) {
        sendTo(s, CMD_AddFileShare, TJsonWriter().integer(K("fileid"), 0).boolean(K("ok"), false).toString());
        return;
    }
    dbFor(
        s, s->key,
        [r](TServiceDb &db) mutable {
            return TShareFileTable(db).add(r) ? r.id : qint64(-1);
        },
        [this](TSession *s, qint64 id) {
            if (!s) return;
            const bool ok = id >= 0;
            sendTo(s, CMD_AddFileShare, TJsonWriter().integer(K("fileid"), ok ? id : 0).boolean(K("ok"), ok).toString());
        });
}

namespace {
struct TFileEdit {
    bool ok = false;
    TShareFileRow row;
};
} // namespace

void TChatServer::onEditFileShare(TSession *s, const TJsonReader &b, int)
{
    const qint64 id = b.int64(K("fileid"));
    const QString name = QFileInfo(b.text(K("filename"))).fileName().trimmed().left(260);
    dbFor(
        s, s->key,
        [id, name, staff = isStaff(s), actor = s->user.operId, pwd = b.text(K("pwd")).left(50),
         mark = b.text(K("mark")).left(200)](TServiceDb &db) {
            TFileEdit e;
            TShareFileTable files(db);
            e.ok = files.get(id, e.row) == TDbResult::Found
                && (staff || e.row.userId.compare(actor, Qt::CaseInsensitive) == 0);
            if (e.ok && !name.isEmpty()) {
                e.row.fileName = name;
                e.row.pwd = pwd;
                e.row.mark = mark;
                e.ok = files.update(e.row);
            } else {
                e.ok = false;
            }
            return e;
        },
        [this, id](TSession *s, TFileEdit &e) {
            if (!s) return;
            const TShareFileRow &r = e.row;
            const QString info = TJsonWriter()
                                     .integer(K("fileid"), id)
                                     .text(K("filename"), r.fileName)
                                     .text(K("pwd"), e.ok ? r.pwd : QString())
                                     .text(K("mark"), r.mark)
                                     .toString();
            sendTo(s, CMD_EditFileShare, TJsonWriter().text(K("fileinfo"), info).boolean(K("ok"), e.ok).toString());
        });
}

void TChatServer::onDelFileShare(TSession *s, const TJsonReader &b, int)
{
    const qint64 id = b.int64(K("fileid"));
    dbFor(
        s, s->key,
        [id, staff = isStaff(s), actor = s->user.operId, root = m_settings.ftpLocalRoot](TServiceDb &db) {
            TShareFileTable files(db);
            TShareFileRow r;
            const bool ok = files.get(id, r) == TDbResult::Found
                && (staff || r.userId.compare(actor, Qt::CaseInsensitive) == 0) && files.remove(id);
            if (ok && files.countSaveName(r.userId, r.saveName) == 0 && validSaveName(r.saveName)) {
                // The stored file goes when no entry refers to it any more.
                QFile::remove(QDir(root).filePath(QStringLiteral("ShareFiles/%1/%2").arg(r.userId, r.saveName)));
            }
            return ok;
        },
        [this, id](TSession *s, bool ok) {
            if (!s) return;
            sendTo(s, CMD_DelFileShare, TJsonWriter().integer(K("fileid"), id).boolean(K("ok"), ok).toString());
        });
}

// Whether the file stored for a shared-file entry is the one announced: it
// exists, its content has the digest that begins the stored name, and the
// stored name's extension is the file name's. Runs on a pool thread (the
// file may be large).
static bool StoredShareFileMatches(const QString &path, const QString &saveName, const QString &fileName)
{
    const QString ext = QFileInfo(fileName).suffix();
    const QString savedExt = saveName.mid(32);
    if (savedExt.compare(ext.isEmpty() ? QString() : QStringLiteral(".") + ext, Qt::CaseInsensitive) != 0) return false;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return false;
    QCryptographicHash h(QCryptographicHash::Md5);
    if (!h.addData(&f)) return false;
    return QString::fromLatin1(h.result().toHex()).compare(saveName.left(32), Qt::CaseInsensitive) == 0;
}

namespace {
struct TFileRead {
    TDbResult found = TDbResult::Error;
    TShareFileRow row;
};
} // namespace

void TChatServer::onFileUpEnd(TSession *s, const TJsonReader &b, int)
{
    const qint64 id = b.int64(K("fileid"));
    dbFor(
        s, s->key,
        [id](TServiceDb &db) {
            TFileRead f;
            f.found = TShareFileTable(db).get(id, f.row);
            return f;
        },
        [this, id](TSession *s, TFileRead &f) {
            if (!s || f.found != TDbResult::Found || f.row.userId.compare(s->user.operId, Qt::CaseInsensitive) != 0) return;
            fileUploaded(s, id, f.row);
        });
}

void TChatServer::fileUploaded(TSession *s, qint64 id, const TShareFileRow &r)
{
    if (r.isOk) {
        sendTo(s, CMD_FileUpEnd, TJsonWriter().integer(K("fileid"), id).toString());
        return;
    }
    // The entry counts only once the stored file is the announced one; a
    // missing or different file removes the entry (and a different file),
    // and the uploader gets no completion.
    const QString path = QDir(m_settings.ftpLocalRoot).filePath(QStringLiteral("ShareFiles/%1/%2").arg(r.userId, r.saveName));
    QPointer<TSession> session(s);
    QPointer<TChatServer> self(this);
    const QString key = s->key;
    QThreadPool::globalInstance()->start([self, session, path, r, id, key] {
        const bool matches = validSaveName(r.saveName) && StoredShareFileMatches(path, r.saveName, r.fileName);
        QMetaObject::invokeMethod(self, [self, session, path, r, id, key, matches] {
            if (!self) return;
            // The entry is settled on a database thread: kept, or removed
            // with a differing file.
            self->m_workers->run(
                key, self.data(),
                [path, r, id, matches](TServiceDb &db) {
                    TShareFileTable files(db);
                    TShareFileRow now;
                    if (files.get(id, now) != TDbResult::Found) return false;
                    if (!matches) {
                        qCInfo(lcChat) << "shared file" << id << "of" << r.userId
                                       << "refused: the stored file is missing or differs";
                        files.remove(id);
                        if (QFile::exists(path) && files.countSaveName(r.userId, r.saveName) == 0) QFile::remove(path);
                        return false;
                    }
                    return files.setOk(id);
                },
                [self, session, r, id](bool done) {
                    if (!self || !done) return;
                    const QString text = TJsonWriter().integer(K("fileid"), id).toString();
                    if (session && !session->isClosing()) self->sendTo(session, CMD_FileUpEnd, text);
                    // The uploader has logged in again meanwhile (here or on another instance).
                    else self->deliverToUser(r.userId, CMD_FileUpEnd, text);
                    self->flushAll();
                });
        }, Qt::QueuedConnection);
    });
}

void TChatServer::onGetFileList(TSession *s, const TJsonReader &b, int)
{
    QString owner = b.text(K("userid")).trimmed();
    if (owner.isEmpty()) owner = s->user.operId;
    // A file's password goes only to its owner and to staff; others learn
    // that there is one ("haspwd") and send what they type with the download.
    const bool seesPasswords = isStaff(s) || owner.compare(s->user.operId, Qt::CaseInsensitive) == 0;
    struct TList {
        bool ok = false;
        QList<TShareFileRow> rows;
    };
    dbFor(
        s, s->key,
        [owner](TServiceDb &db) {
            TList l;
            l.ok = TShareFileTable(db).list(owner, l.rows);
            return l;
        },
        [this, seesPasswords](TSession *s, TList &l) {
            if (!s) return;
            TJsonArrayWriter list;
            for (const TShareFileRow &r : std::as_const(l.rows)) {
                if (!r.isOk) continue; // never completed: neither listed nor served
                list.raw(TJsonWriter()
                             .integer(K("id"), r.id)
                             .text(K("userid"), r.userId)
                             .text(K("filename"), r.fileName)
                             .integer(K("filesize"), r.fileSize)
                             .text(K("savename"), r.saveName)
                             .text(K("date"), r.date)
                             .text(K("pwd"), seesPasswords ? r.pwd : QString())
                             .text(K("mark"), r.mark)
                             .boolean(K("isok"), r.isOk)
                             .boolean(K("haspwd"), !r.pwd.isEmpty())
                             .toString());
            }
            sendTo(s, CMD_GetFileList, TJsonWriter().text(K("filelist"), list.toString()).boolean(K("ok"), l.ok).toString());
        });
}

// ---- subscriptions, tokens ----

void TChatServer::onGetCmdCms(TSession *s, const TJsonReader &b, int)
{
    const QString expertId = b.text(K("expertid")).trimmed();
    const bool on = b.boolean(K("isgetcms"));
    struct TSubscribed {
        bool ok = false;
        QString expertId;
    };
    dbFor(
        s, s->key,
        [expertId, on, uid = s->user.operId](TServiceDb &db) {
            TSubscribed r;
            TOperatorRow expert;
            r.ok = TOperatorTable(db).find(expertId, expert) == TDbResult::Found && expert.type == USER_Expert
                && TUserRelTable(db).setGetSms(expert.operId, uid, on);
            r.expertId = expert.operId;
            return r;
        },
        [this, on](TSession *s, TSubscribed &r) {
            if (!s) return;
            TJsonWriter w;
            w.boolean(K("ok"), r.ok);
            if (r.ok) w.text(K("expertid"), r.expertId).boolean(K("isgetcms"), on);
            sendTo(s, CMD_GetCmdCms, w.toString());
        });
}

void TChatServer::onUpdateOauthToken(TSession *s, const TJsonReader &b, int)
{
    m_workers->post(s->key, [uid = s->user.operId, token = b.text(K("oauth_token")).left(200),
                             secret = b.text(K("oauth_token_secret")).left(200)](TServiceDb &db) {
        TWeiboTokenTable(db).set(uid, token, secret);
    });
}

} // namespace kirune
