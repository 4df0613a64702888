// The test microblog service of the local service, at /Weibo.aspx (the
// client's MicroblogUrl setting). It stands in for a public microblog:
//
//   GET  ?action=authorize&appkey&operid&pas&key
//        the consent page for the signed-on user (sign-on as the other
//        sign-on pages: a key from 10039, or the visit's session cookie)
//   POST action=grant (nonce, decision) from that page
//        -> 303 to ?action=callback&code=C (or &error=access_denied)
//   POST action=access_token&appkey&appsecret&code
//        -> "oauth_token=T&oauth_token_secret=S", a pair bound to the user
//   POST action=send (multipart/form-data or a plain form): appkey,
//        appsecret, oauth_token, oauth_token_secret, content[, picture file]
//        -> "ok" for the official account of [Weibo] or an authorised pair
//   GET  ?action=posts  the recent posts as JSON (account, text, picture)
//   GET  the recent posts as a page
#include "WebServer.h"

#include "ChatServer.h"
#include "ServiceDb.h"
#include "ServiceSettings.h"
#include "Tables.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSqlQuery>

namespace kirune {

namespace {

// 5242880 bytes. A picture of exactly this size is still accepted.
constexpr int kMaxPicture = 5 * 1024 * 1024;
// Shared by the consent nonce and the code exchanged for a token; each gets its own ten minutes
// from the moment its row is written.
constexpr int kCodeMinutes = 10;

// The length must be a multiple of 4, because the fill writes whole 32-bit words and a remainder
// would stay uninitialised. randomHex(16) fills four words and returns 32 characters, which fits
// the VARCHAR(64) key columns.
QString randomHex(int bytes)
{
    QByteArray raw(bytes, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(raw.data()), bytes / 4);
    return QString::fromLatin1(raw.toHex());
}

// Stored and request text passes through here on its way into HTML, so that a post containing
// "<b>" shows as text and does not become markup.
QString esc(const QString &s) { return s.toHtmlEscaped(); }

// A form or query value without the zero character (no stored text holds it;
// PostgreSQL refuses it).
QString formText(const QUrlQuery &q, const QString &key)
{
    // FullyDecoded resolves percent sequences but leaves '+' as it is, which is why the handlers
    // of POST bodies replace '+' before they build the query.
    return q.queryItemValue(key, QUrl::FullyDecoded).remove(QChar(0));
}

// The data stays as raw bytes because a part may be a picture; text fields are decoded by the
// caller. An empty fileName marks an ordinary field.
struct TFormPart {
    QString name;
    QString fileName;
    QByteArray data;
};

// multipart/form-data: the parts with their names (and file names).
QList<TFormPart> parseMultipart(const QByteArray &contentType, const QByteArray &body)
{
    // Walks from delimiter to delimiter and takes the header block, the blank line and the data in
    // between. Malformed input is not reported: the parts completed so far are returned, possibly
    // none, and the caller then finds its fields missing.
    QList<TFormPart> parts;
    const int b = contentType.indexOf("boundary=");
    if (b < 0) return parts;
    QByteArray boundary = contentType.mid(b + 9).trimmed();
    if (const int semi = boundary.indexOf(';'); semi >= 0) boundary = boundary.left(semi);
    // The boundary may be quoted in the header: boundary="abc" gives abc, since the quotes are not
    // part of the delimiter in the body.
    if (boundary.startsWith('"') && boundary.endsWith('"') && boundary.size() >= 2) boundary = boundary.mid(1, boundary.size() - 2);
    if (boundary.isEmpty() || boundary.size() > 200) return parts;
    const QByteArray delim = "--" + boundary;
    int pos = body.indexOf(delim);
    // The \b keeps this from matching inside filename="a.png", where no word boundary stands
    // before "name". Without it, a header that lists the file name first would give the part the
    // wrong name.
    static const QRegularExpression nameRe(QStringLiteral("\\bname=\"([^\"]*)\""));
    static const QRegularExpression fileRe(QStringLiteral("\\bfilename=\"([^\"]*)\""));
    // At most 32 parts are read, which bounds the work for one request; later parts are ignored.
    while (pos >= 0 && parts.size() < 32) {
        pos += delim.size();
        // Two dashes right after the delimiter mark the end of the whole body.
        if (body.mid(pos, 2) == "--") break;
        if (body.mid(pos, 2) == "\r\n") pos += 2;
        const int headerEnd = body.indexOf("\r\n\r\n", pos);
        if (headerEnd < 0) break;
        // The line break before the next delimiter belongs to the delimiter and not to the data,
        // so searching for both together keeps picture bytes exact. A last part without a closing
        // delimiter is dropped.
        const int next = body.indexOf("\r\n" + delim, headerEnd + 4);
        if (next < 0) break;
        const QString headers = QString::fromUtf8(body.mid(pos, headerEnd - pos));
        TFormPart part;
        if (const auto m = nameRe.match(headers); m.hasMatch()) part.name = m.captured(1);
        if (const auto m = fileRe.match(headers); m.hasMatch()) part.fileName = m.captured(1);
        part.data = body.mid(headerEnd + 4, next - headerEnd - 4);
        parts << part;
        // Skips only the line break, so pos stands on the dashes of the delimiter again, as it did
        // when the loop began.
        pos = next + 2;
    }
    return parts;
}

} // namespace

TWebServer::TPage TWebServer::microblogFromDb(std::function<TPage(TServiceDb &db)> build)
{
    // The test service's tables are made by the first request that reaches
    // a database thread (made again harmlessly when two race).
    return fromDb([made = m_weiboTables, build = std::move(build)](TServiceDb &db) {
        if (!made->load()) {
            const QString id = db.isPostgres() ? QStringLiteral("SERIAL PRIMARY KEY") : QStringLiteral("INTEGER PRIMARY KEY AUTOINCREMENT");
            const QString blob = db.isPostgres() ? QStringLiteral("BYTEA") : QStringLiteral("BLOB");
            // The flag becomes true only when all three statements succeed. After a failure it
            // stays false and the next request tries again, which IF NOT EXISTS allows for tables
            // that were already made.
            made->store(
                db.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS svc_weibo_code (Code VARCHAR(64) PRIMARY KEY, Kind INTEGER, "
                                       "OperID VARCHAR(6), AppKey VARCHAR(64), CreateDate VARCHAR(19))"))
                && db.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS svc_weibo_account (Token VARCHAR(64) PRIMARY KEY, "
                                          "Secret VARCHAR(64), OperID VARCHAR(6), CreateDate VARCHAR(19))"))
                && db.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS svc_weibo_item (ID %1, Account VARCHAR(20), "
                                          "Content VARCHAR(1000), PictureName VARCHAR(260), PictureSize INTEGER, "
                                          "PictureMd5 VARCHAR(32), PictureData %2, PDate VARCHAR(19))")
                               .arg(id, blob)));
        }
        return build(db);
    });
}

TWebServer::TPage TWebServer::microblog(const THttpRequest &request)
{
    const QUrlQuery q = request.query();
    const QString action = formText(q, QStringLiteral("action"));
    // Whatever is not a POST is answered from the query string, and an unknown or missing action
    // ends at the page of recent posts. A POST takes its action from the body and is refused with
    // 400 when the action is unknown.
    if (request.method() != THttpRequest::Method::Post) {
        if (action == QLatin1String("authorize")) return microblogConsent(request);
        if (action == QLatin1String("posts")) return microblogFromDb([](TServiceDb &db) { return microblogPosts(db); });
        // The redirect from microblogGrant lands here. Only the presence of a code is looked at;
        // the client reads the code itself from the address and exchanges it through
        // microblogToken.
        if (action == QLatin1String("callback"))
            return page(QStringLiteral("微博授权"), q.hasQueryItem(QStringLiteral("code"))
                                                        ? QStringLiteral("<p>授权完成，请返回客户端。</p>")
                                                        : QStringLiteral("<p>您拒绝了授权。</p>"));
        return microblogFromDb([](TServiceDb &db) {
            QString rows;
            QSqlQuery sq;
            if (db.exec(sq, QStringLiteral("SELECT PDate, Content FROM svc_weibo_item ORDER BY ID DESC LIMIT 50")))
                while (sq.next())
                    rows += QStringLiteral("<li>%1 %2</li>").arg(esc(sq.value(0).toString()), esc(sq.value(1).toString()));
            return page(QStringLiteral("微博"), rows.isEmpty() ? QStringLiteral("<p>还没有微博。</p>") : QStringLiteral("<ul>%1</ul>").arg(rows));
        });
    }
    const QByteArray type = request.value("Content-Type");
    // In a multipart body the action would be one of the parts, so such a request goes straight to
    // the send handler without its action being read.
    if (type.startsWith("multipart/form-data")) return microblogSend(request);
    // Forms encode a space as '+' and a real plus as %2B. Replacing before the percent decoding
    // keeps them apart: "a+b%2B" becomes "a b+". In the other order both would turn into spaces.
    const QUrlQuery form(QString::fromUtf8(request.body()).replace(QLatin1Char('+'), QLatin1Char(' ')));
    const QString postAction = formText(form, QStringLiteral("action"));
    if (postAction == QLatin1String("grant")) return microblogGrant(request);
    if (postAction == QLatin1String("access_token")) return microblogToken(form);
    if (postAction == QLatin1String("send")) return microblogSend(request);
    TPage p;
    p.type = "text/plain; charset=utf-8";
    p.status = 400;
    p.body = "unknown action\n";
    return p;
}

TWebServer::TPage TWebServer::microblogConsent(const THttpRequest &request)
{
    const QUrlQuery q = request.query();
    auto v = [&q](const char *k) { return formText(q, QString::fromLatin1(k)).trimmed(); };
    const QString appKey = v("appkey");
    // An empty key in the settings turns the service off. Without that test a request with no
    // appkey would equal the empty setting. The check comes before the sign-on because signing on
    // may spend the user's key, which an unknown application should not cost.
    if (m_settings.weiboAppKey.isEmpty() || appKey != m_settings.weiboAppKey)
        return page(QStringLiteral("微博授权"), QStringLiteral("<p>未知的应用。</p>"), 403);
    QString problem;
    QByteArray cookie;
    const QString account = signedOnAccount(request, v("operid"), v("pas"), v("key"), &cookie, &problem);
    if (account.isEmpty()) return page(QStringLiteral("微博授权"), QStringLiteral("<p>%1</p>").arg(esc(problem)), 403);
    // The values are copied into the job because it runs later on a database thread.
    return microblogFromDb([account, appKey, cookie](TServiceDb &db) {
        TOperatorRow row;
        TOperatorTable(db).find(account, row);
        const QString nonce = randomHex(16);
        // Kind 0 marks a nonce that waits for the user's decision, Kind 1 a code that can be
        // exchanged for a token. Both live in this table, so each lookup has to name the kind it
        // wants.
        db.exec(QStringLiteral("INSERT INTO svc_weibo_code (Code, Kind, OperID, AppKey, CreateDate) VALUES (?, 0, ?, ?, ?)"),
                {nonce, account, appKey, TServiceDb::nowText()});
        TPage p = page(QStringLiteral("微博授权"),
                       QStringLiteral("<p>应用 <b>Zentavo Kirune</b> 请求以 <b>%1</b>（%2）的身份发布微博。</p>"
                                      "<form method=\"post\" action=\"/Weibo.aspx\">"
                                      "<input type=\"hidden\" name=\"action\" value=\"grant\">"
                                      "<input type=\"hidden\" name=\"nonce\" value=\"%3\">"
                                      "<button id=\"allow\" type=\"submit\" name=\"decision\" value=\"allow\">授权</button> "
                                      "<button id=\"deny\" type=\"submit\" name=\"decision\" value=\"deny\">拒绝</button>"
                                      "</form>")
                           .arg(esc(row.operName), esc(account), nonce));
        // The cookie is filled when a key opened a new session. It must go out with this page,
        // since the form posts no account and microblogGrant learns it from the session.
        if (!cookie.isEmpty()) p.headers.append({"Set-Cookie", cookie});
        return p;
    });
}

TWebServer::TPage TWebServer::microblogGrant(const THttpRequest &request)
{
    const QUrlQuery form(QString::fromUtf8(request.body()).replace(QLatin1Char('+'), QLatin1Char(' ')));
    const QString nonce = formText(form, QStringLiteral("nonce")).trimmed();
    const QString decision = formText(form, QStringLiteral("decision"));
    // The account comes from the session cookie and not from the form, and it is looked up here,
    // on the event loop, before the work moves to a database thread.
    const QString account = m_chat.webSessions().account(TWebSessions::cookieOf(request.value("Cookie")));
    // CreateDate is stored as text and compared as text, so timeText and nowText must share one
    // format that sorts by time. At 12:30:00 rows from 12:20:00 onwards still count.
    const QString since = TServiceDb::timeText(QDateTime::currentDateTime().addSecs(-kCodeMinutes * 60));
    return microblogFromDb([nonce, decision, account, since](TServiceDb &db) {
        QSqlQuery q;
        QString appKey;
        // The nonce must be of Kind 0, recent and issued to the same account, ignoring case. A
        // missing session, a failed query and an unknown nonce all leave appKey empty and end in
        // the same 403.
        if (!account.isEmpty() && !nonce.isEmpty()
            && db.exec(q, QStringLiteral("SELECT AppKey FROM svc_weibo_code WHERE Code = ? AND Kind = 0 AND lower(OperID) = lower(?) "
                                           "AND CreateDate >= ?"),
                         {nonce, account, since})
            && q.next())
            appKey = q.value(0).toString();
        if (appKey.isEmpty()) return page(QStringLiteral("微博授权"), QStringLiteral("<p>授权请求无效或已过期。</p>"), 403);
        // The nonce is used up before the decision is looked at, so denying spends it as well, and
        // sending the same form again later gets the 403.
        db.exec(QStringLiteral("DELETE FROM svc_weibo_code WHERE Code = ?"), {nonce});
        TPage p;
        // 303 makes the browser fetch the new address with GET, so reloading the result page does
        // not post the form again.
        p.status = 303;
        p.type = "text/plain; charset=utf-8";
        // Only the exact word "allow" grants; a missing or different decision counts as a refusal.
        if (decision != QLatin1String("allow")) {
            p.headers.append({QByteArray("Location"), QByteArray("/Weibo.aspx?action=callback&error=access_denied")});
            return p;
        }
        // The code is a new value and not the nonce, because it travels in the address. The app
        // key is stored with it so that the exchange can check it against the application that
        // asks.
        const QString code = randomHex(16);
        db.exec(QStringLiteral("INSERT INTO svc_weibo_code (Code, Kind, OperID, AppKey, CreateDate) VALUES (?, 1, ?, ?, ?)"),
                {code, account, appKey, TServiceDb::nowText()});
        p.headers.append({QByteArray("Location"), "/Weibo.aspx?action=callback&code=" + code.toLatin1()});
        return p;
    });
}

TWebServer::TPage TWebServer::microblogToken(const QUrlQuery &form)
{
    auto value = [&](const char *k) { return formText(form, QString::fromLatin1(k)); };
    TPage p;
    p.type = "text/plain; charset=utf-8";
    // The application is checked before the database is touched, so a request with a wrong secret
    // does not use up the code it names.
    if (m_settings.weiboAppKey.isEmpty() || value("appkey") != m_settings.weiboAppKey
        || value("appsecret") != m_settings.weiboAppSecret) {
        p.status = 403;
        p.body = "invalid application\n";
        return p;
    }
    const QString code = value("code").trimmed();
    const QString since = TServiceDb::timeText(QDateTime::currentDateTime().addSecs(-kCodeMinutes * 60));
    return microblogFromDb([code, since, appKey = value("appkey")](TServiceDb &db) {
        TPage p;
        p.type = "text/plain; charset=utf-8";
        QSqlQuery q;
        QString operId;
        // The code must be of Kind 1, so a nonce from the consent page cannot be exchanged
        // directly.
        if (!code.isEmpty()
            && db.exec(q, QStringLiteral("SELECT OperID FROM svc_weibo_code WHERE Code = ? AND Kind = 1 AND AppKey = ? AND CreateDate >= ?"),
                       {code, appKey, since})
            && q.next())
            operId = q.value(0).toString();
        // A code is good for one exchange.
        db.exec(QStringLiteral("DELETE FROM svc_weibo_code WHERE Code = ?"), {code});
        if (operId.isEmpty()) {
            p.status = 403;
            p.body = "invalid code\n";
            return p;
        }
        const QString token = randomHex(16), secret = randomHex(16);
        // Re-authorising replaces the account's previous pair.
        db.exec(QStringLiteral("DELETE FROM svc_weibo_account WHERE lower(OperID) = lower(?)"), {operId});
        if (!db.exec(QStringLiteral("INSERT INTO svc_weibo_account (Token, Secret, OperID, CreateDate) VALUES (?, ?, ?, ?)"),
                     {token, secret, operId, TServiceDb::nowText()})) {
            p.status = 500;
            p.body = "server error\n";
            return p;
        }
        // Both values are plain hex, so they need no percent encoding in this form-style answer.
        p.body = QStringLiteral("oauth_token=%1&oauth_token_secret=%2\n").arg(token, secret).toUtf8();
        return p;
    });
}

TWebServer::TPage TWebServer::microblogSend(const THttpRequest &request)
{
    // Both body formats end up in this one table, so the checks below need not know which was
    // used. When a field is repeated, the last one wins.
    QHash<QString, QString> fields;
    QString pictureName;
    QByteArray picture;
    const QByteArray type = request.value("Content-Type");
    if (type.startsWith("multipart/form-data")) {
        for (const TFormPart &part : parseMultipart(type, request.body())) {
            // Only a "picture" part with a file name counts as a picture. Without one it becomes
            // an ordinary field that nothing below reads, and the post is stored without a
            // picture.
            if (part.name == QLatin1String("picture") && !part.fileName.isEmpty()) {
                // Keeps the last path component only, so "pics/a.png" is stored as "a.png". The
                // cut at 200 stays within the 260 characters of the PictureName column.
                pictureName = QFileInfo(part.fileName).fileName().remove(QChar(0)).left(200);
                picture = part.data;
            } else if (!part.name.isEmpty()) {
                fields.insert(part.name, QString::fromUtf8(part.data).remove(QChar(0)));
            }
        }
    } else {
        const QUrlQuery form(QString::fromUtf8(request.body()).replace(QLatin1Char('+'), QLatin1Char(' ')));
        for (const auto &item : form.queryItems(QUrl::FullyDecoded)) fields.insert(item.first, QString(item.second).remove(QChar(0)));
    }
    TPage p;
    p.type = "text/plain; charset=utf-8";
    if (m_settings.weiboAppKey.isEmpty() || fields.value(QStringLiteral("appkey")) != m_settings.weiboAppKey
        || fields.value(QStringLiteral("appsecret")) != m_settings.weiboAppSecret) {
        p.status = 403;
        p.body = "invalid application\n";
        return p;
    }
    const QString token = fields.value(QStringLiteral("oauth_token")), secret = fields.value(QStringLiteral("oauth_token_secret"));
    // The token must not be empty, or a request without token fields would match settings that
    // were left blank. The comparison is made here so that the job needs only the result and not
    // the settings.
    const bool official = !token.isEmpty() && token == m_settings.weiboToken && secret == m_settings.weiboTokenSecret;
    return microblogFromDb([fields, token, secret, official, pictureName, picture](TServiceDb &db) {
        TPage p;
        p.type = "text/plain; charset=utf-8";
        QString account;
        if (official) {
            account = QStringLiteral("official");
        } else if (!token.isEmpty()) {
            QSqlQuery q;
            // Token and secret must match in the same row; the account that signs the post comes
            // from there and not from the request.
            if (db.exec(q, QStringLiteral("SELECT OperID FROM svc_weibo_account WHERE Token = ? AND Secret = ?"), {token, secret})
                && q.next())
                account = q.value(0).toString();
        }
        if (account.isEmpty()) {
            p.status = 403;
            p.body = "invalid token\n";
            return p;
        }
        const QString content = fields.value(QStringLiteral("content")).trimmed();
        // size() counts UTF-16 units, so a character outside the basic plane, such as most emoji,
        // counts as two. Text that passes therefore always fits the VARCHAR(1000) column.
        if (content.isEmpty() || content.size() > 1000) {
            p.status = 400;
            p.body = "content must have 1 to 1000 characters\n";
            return p;
        }
        if (picture.size() > kMaxPicture) {
            p.status = 413;
            p.body = "picture too large\n";
            return p;
        }
        // Without a picture the digest stays empty, because hashing no bytes would still give a
        // valid-looking value.
        const QString md5 = picture.isEmpty() ? QString()
                                              : QString::fromLatin1(QCryptographicHash::hash(picture, QCryptographicHash::Md5).toHex());
        if (!db.exec(QStringLiteral("INSERT INTO svc_weibo_item (Account, Content, PictureName, PictureSize, PictureMd5, PictureData, PDate) "
                                    "VALUES (?, ?, ?, ?, ?, ?, ?)"),
                     {account, content, pictureName, int(picture.size()), md5, picture, TServiceDb::nowText()})) {
            p.status = 500;
            p.body = "server error\n";
            return p;
        }
        p.body = "ok\n";
        return p;
    });
}

TWebServer::TPage TWebServer::microblogPosts(TServiceDb &db)
{
    // Gives the newest 50 posts, highest ID first. The picture's bytes are not sent, but its size
    // and digest let a caller check that an upload arrived intact. If the query fails, the answer
    // is an empty array with the usual status.
    QJsonArray rows;
    QSqlQuery q;
    if (db.exec(q, QStringLiteral("SELECT ID, Account, Content, PictureName, PictureSize, PictureMd5, PDate "
                                    "FROM svc_weibo_item ORDER BY ID DESC LIMIT 50")))
        while (q.next())
            rows.append(QJsonObject{{QStringLiteral("id"), q.value(0).toInt()},
                                    {QStringLiteral("account"), q.value(1).toString()},
                                    {QStringLiteral("content"), q.value(2).toString()},
                                    {QStringLiteral("picture"), q.value(3).toString()},
                                    {QStringLiteral("picturesize"), q.value(4).toInt()},
                                    {QStringLiteral("picturemd5"), q.value(5).toString()},
                                    {QStringLiteral("date"), q.value(6).toString()}});
    TPage p;
    p.type = "application/json";
    p.body = QJsonDocument(rows).toJson(QJsonDocument::Compact);
    return p;
}

} // namespace kirune
