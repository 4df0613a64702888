// Shared files (entries on the database threads, the stored file checked at
// the end of an upload), text-message subscriptions and microblog tokens.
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

// Handles client requests about shared-file entries, message subscriptions to experts and
// microblog tokens. A handler copies what it needs out of the session and request, runs its table
// work through the database workers under the session's key, and, where there is an answer, sends
// it from a second callback. An upload is registered first, then confirmed by a separate request
// that hashes the stored file on a pool thread. Until that check sets the entry's isOk flag, the
// file list leaves the entry out.
Q_DECLARE_LOGGING_CATEGORY(lcChat)

namespace kirune {

namespace {
// Wraps the pointer without copying the characters, so the argument has to outlive the result; the
// callers here pass string literals.
const QLatin1String K(const char *s) { return QLatin1String(s); }

// Accepts 32 hex digits, optionally followed by a dot and 1 to 10 ASCII letters or digits. The
// pattern admits no slash, which matters because the name becomes the last part of a path under
// ShareFiles. The digits are later compared with the MD5 of the stored content.
bool validSaveName(const QString &name)
{
    static const QRegularExpression re(QStringLiteral("^[0-9a-fA-F]{32}(\\.[A-Za-z0-9]{1,10})?$"));
    return re.match(name).hasMatch();
}
} // namespace

// ---- shared files ----

// The shared-file entries are read and written on the database threads, one
// owner's after the other; each answer goes out when its work is back.

void TChatServer::onAddFileShare(TSession *s, const TJsonReader &b, int)
{
    TShareFileRow r;
    r.userId = s->user.operId;
    // Keeps only the last path component, so "docs/plan.txt" is stored as "plan.txt" and "docs/"
    // becomes empty, which is refused below.
    r.fileName = QFileInfo(b.text(K("filename"))).fileName().left(260);
    r.fileSize = b.int64(K("filesize"));
    r.saveName = b.text(K("savename")).trimmed();
    r.pwd = b.text(K("pwd")).left(50);
    r.mark = b.text(K("mark")).left(200);
    r.date = TServiceDb::nowText();
    // Refused here without any database work. A size of 0 is accepted; only negative sizes are
    // turned away.
    if (r.fileName.isEmpty() || !validSaveName(r.saveName) || r.fileSize < 0) {
        sendTo(s, CMD_AddFileShare, TJsonWriter().integer(K("fileid"), 0).boolean(K("ok"), false).toString());
        return;
    }
    // The row is captured by value and the lambda is mutable because add works on that copy, whose
    // id is read afterwards. A failed add comes back as -1, which the reply turns into fileid 0
    // with ok false.
    dbFor(
        s, s->key,
        [r](TServiceDb &db) mutable {
            return TShareFileTable(db).add(r) ? r.id : qint64(-1);
        },
        [this](TSession *s, qint64 id) {
            // This s is the callback's own parameter, not the session of the request: it is null
            // when there is no longer a session to answer.
            if (!s) return;
            const bool ok = id >= 0;
            sendTo(s, CMD_AddFileShare, TJsonWriter().integer(K("fileid"), ok ? id : 0).boolean(K("ok"), ok).toString());
        });
}

namespace {
// Carries the outcome and the row from the database thread to the reply; ok stays false unless
// lookup, permission and update all succeed.
struct TFileEdit {
    bool ok = false;
    TShareFileRow row;
};
} // namespace

void TChatServer::onEditFileShare(TSession *s, const TJsonReader &b, int)
{
    const qint64 id = b.int64(K("fileid"));
    const QString name = QFileInfo(b.text(K("filename"))).fileName().trimmed().left(260);
    // Staff status and user id are read now, while the session is at hand, because the database
    // lambda must not touch the session.
    dbFor(
        s, s->key,
        [id, name, staff = isStaff(s), actor = s->user.operId, pwd = b.text(K("pwd")).left(50),
         mark = b.text(K("mark")).left(200)](TServiceDb &db) {
            TFileEdit e;
            TShareFileTable files(db);
            // The row is loaded before the permission test since the owner is known only from it.
            // Ids are compared without regard to case, and staff may edit anyone's entry.
            e.ok = files.get(id, e.row) == TDbResult::Found
                && (staff || e.row.userId.compare(actor, Qt::CaseInsensitive) == 0);
            // An empty name refuses the whole edit; otherwise name, password and mark are replaced
            // together.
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
            // The entry's fields travel as JSON text inside a string field of the outer reply, so
            // the receiver parses twice. The password is left blank on a refusal, as the row may
            // belong to someone else.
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
            // The order of the && chain matters: remove runs only after the entry was found and
            // the actor proved to be its owner or staff.
            const bool ok = files.get(id, r) == TDbResult::Found
                && (staff || r.userId.compare(actor, Qt::CaseInsensitive) == 0) && files.remove(id);
            // Counted after the removal, so the deleted entry no longer counts itself. With two
            // entries of one owner sharing a stored name, the first deletion leaves a count of 1
            // and keeps the file; the second reaches 0 and deletes it.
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
    // suffix() gives the part after the last dot, without the dot. For "photo.JPG" it is "JPG",
    // which matches a stored name ending in ".jpg"; "a.tar.gz" needs ".gz". A name without an
    // extension needs a stored name of just the 32 digits.
    const QString ext = QFileInfo(fileName).suffix();
    const QString savedExt = saveName.mid(32);
    if (savedExt.compare(ext.isEmpty() ? QString() : QStringLiteral(".") + ext, Qt::CaseInsensitive) != 0) return false;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return false;
    QCryptographicHash h(QCryptographicHash::Md5);
    // Reads the device in pieces up to its end, so a large file is not held in memory; a read
    // error counts as a mismatch.
    if (!h.addData(&f)) return false;
    return QString::fromLatin1(h.result().toHex()).compare(saveName.left(32), Qt::CaseInsensitive) == 0;
}

namespace {
struct TFileRead {
    TDbResult found = TDbResult::Error;
    TShareFileRow row;
};
} // namespace

// Looks up the entry and hands it to fileUploaded. An unknown id, a failed read or an entry of
// another user gets no answer at all, and staff have no exception here.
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
    // A repeated completion for an entry already accepted is confirmed at once, without hashing
    // the file again.
    if (r.isOk) {
        sendTo(s, CMD_FileUpEnd, TJsonWriter().integer(K("fileid"), id).toString());
        return;
    }
    // The entry counts only once the stored file is the announced one; a
    // missing or different file removes the entry (and a different file),
    // and the uploader gets no completion.
    const QString path = QDir(m_settings.ftpLocalRoot).filePath(QStringLiteral("ShareFiles/%1/%2").arg(r.userId, r.saveName));
    // Session and server may both be destroyed while the file is hashed, so guarded pointers are
    // captured, and the key is copied because it is still needed once the session is gone.
    QPointer<TSession> session(s);
    QPointer<TChatServer> self(this);
    const QString key = s->key;
    QThreadPool::globalInstance()->start([self, session, path, r, id, key] {
        const bool matches = validSaveName(r.saveName) && StoredShareFileMatches(path, r.saveName, r.fileName);
        // Queues the continuation to the server object's own thread; the pool thread does nothing
        // but the check.
        QMetaObject::invokeMethod(self, [self, session, path, r, id, key, matches] {
            if (!self) return;
            // The entry is settled on a database thread: kept, or removed
            // with a differing file.
            self->m_workers->run(
                key, self.data(),
                [path, r, id, matches](TServiceDb &db) {
                    TShareFileTable files(db);
                    TShareFileRow now;
                    // Looked up again because the entry may have been deleted during hashing; it
                    // is then neither marked nor announced.
                    if (files.get(id, now) != TDbResult::Found) return false;
                    if (!matches) {
                        qCInfo(lcChat) << "shared file" << id << "of" << r.userId
                                       << "refused: the stored file is missing or differs";
                        files.remove(id);
                        // The entry is removed first so that it is not counted; the file stays
                        // while another entry of this owner uses the same stored name.
                        if (QFile::exists(path) && files.countSaveName(r.userId, r.saveName) == 0) QFile::remove(path);
                        return false;
                    }
                    return files.setOk(id);
                },
                [self, session, r, id](bool done) {
                    // done is false for a vanished entry, a mismatch or a failed setOk, and the
                    // uploader then hears nothing.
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
    // Without a userid the request means the caller's own files.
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
            // as_const keeps the loop from detaching, and so copying, the list.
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
            // The subscription is written only if the id is found and belongs to an expert.
            r.ok = TOperatorTable(db).find(expertId, expert) == TDbResult::Found && expert.type == USER_Expert
                && TUserRelTable(db).setGetSms(expert.operId, uid, on);
            // Replies with the id as stored in the operator row rather than as typed in the
            // request.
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
    // The user id comes from the session, not from the request, so a client can set only its own
    // token. Everything is captured by value, as the session may be gone when the work runs, and
    // no answer is sent.
    m_workers->post(s->key, [uid = s->user.operId, token = b.text(K("oauth_token")).left(200),
                             secret = b.text(K("oauth_token_secret")).left(200)](TServiceDb &db) {
        TWeiboTokenTable(db).set(uid, token, secret);
    });
}

} // namespace kirune
