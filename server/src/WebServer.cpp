/*
 * Answers the HTTP requests of the client's embedded pages, of browsers and of the SMS gateway. A
 * request enters through withSignKeyClaimed(), which may first wait for a sign-on key to be
 * claimed, and goes on to route(), which picks the page. The result is a TPage: either finished,
 * or with `later` set, a function that gets `send` and answers when a database thread or password
 * worker is done. afterDb() and fromDb() make such deferred pages. Sign-on, rate limits and files
 * are handled on the server's own thread, while the page builders that take a TServiceDb run on a
 * database thread and touch no member.
 */
#include "WebServer.h"

#include "ChatServer.h"
#include "Password.h"
#include "ServiceDb.h"
#include "ServiceSettings.h"
#include "Tables.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QPointer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QTcpSocket>

Q_LOGGING_CATEGORY(lcWeb, "kirune.service.web")

namespace kirune {

namespace {

// Escapes <, >, & and the double quote, but not the apostrophe, so an attribute filled with its
// result has to stand in double quotes, as in the templates below.
QString esc(const QString &s)
{
    return s.toHtmlEscaped();
}

// A form or query value without the zero character (no stored text holds it;
// PostgreSQL refuses it).
QString formValue(const QUrlQuery &q, const char *key)
{
    // Unlike arg(), this matches the key in its exact case and neither trims nor unquotes, so a
    // password keeps its spaces and quotes as typed.
    return q.queryItemValue(QString::fromLatin1(key), QUrl::FullyDecoded).remove(QChar(0));
}

// Query values may come quoted ('0001').
QString unquote(QString v)
{
    // Trimming comes first so that quotes with blanks around them are still found: " '0001' "
    // becomes 0001. A single quote character alone is kept, as the pair needs a length of at least
    // two.
    v = v.remove(QChar(0)).trimmed();
    if (v.size() >= 2 && v.startsWith(QLatin1Char('\'')) && v.endsWith(QLatin1Char('\''))) v = v.mid(1, v.size() - 2);
    return v;
}

// Case-insensitive query lookup (the pages use operId, operid, Id, roomId ...).
QString arg(const QUrlQuery &q, const char *name)
{
    // The first item that matches wins. A missing parameter and an empty one both give an empty
    // string, so callers cannot tell them apart.
    const QString want = QString::fromLatin1(name);
    for (const auto &item : q.queryItems(QUrl::FullyDecoded))
        if (item.first.compare(want, Qt::CaseInsensitive) == 0) return unquote(item.second);
    return {};
}

// Guards names that come from a URL before they are joined to a folder. The first character is a
// letter, digit or underscore, which rules out hidden files; a slash does not match, and up to 127
// more characters make 128 at most. Dots are allowed singly, so a.tar.gz passes and a..b does not.
bool safeName(const QString &name)
{
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9_][A-Za-z0-9._-]{0,127}$"));
    return re.match(name).hasMatch() && !name.contains(QLatin1String(".."));
}

// The type of a picture by its extension; empty for every other file. Only
// these types are served for display: never a page, never SVG (which carries
// scripts).
QByteArray pictureType(const QString &name)
{
    static const QHash<QString, QByteArray> types = {
        {QStringLiteral("jpg"), "image/jpeg"}, {QStringLiteral("jpeg"), "image/jpeg"}, {QStringLiteral("jpe"), "image/jpeg"},
        {QStringLiteral("png"), "image/png"},  {QStringLiteral("gif"), "image/gif"},   {QStringLiteral("bmp"), "image/bmp"},
        {QStringLiteral("webp"), "image/webp"}, {QStringLiteral("ico"), "image/x-icon"}};
    return types.value(QFileInfo(name).suffix().toLower());
}

// "attachment" with the file name: plain ASCII in filename (quotes, controls
// and anything else replaced), the whole name in filename* (RFC 6266).
QByteArray attachment(const QString &fileName)
{
    // Works on UTF-16 units, so a Chinese character becomes one underscore and a"b.txt becomes
    // a_b.txt. A line break is replaced too; otherwise it could end the header line early.
    QByteArray plain;
    for (const QChar c : fileName) {
        const ushort u = c.unicode();
        plain += (u >= 0x20 && u < 0x7f && u != '"' && u != '\\' && u != ';') ? char(u) : '_';
    }
    return "attachment; filename=\"" + plain.left(200) + "\"; filename*=UTF-8''" + QUrl::toPercentEncoding(fileName.left(200));
}

// A form POST made by a page of another site is refused: browsers name the
// page's origin (or at least send a Referer). A request with neither comes
// from no page (a program) and is taken.
bool fromThisSite(const THttpRequest &request)
{
    QByteArray from = request.value("Origin");
    if (from.isEmpty()) from = request.value("Referer");
    if (from.isEmpty()) return true;
    // Only the host names are compared, not scheme or port, so a page on port 8080 may post to
    // port 80 of the same host. An Origin of "null" has no host and is refused.
    const QUrl origin(QString::fromLatin1(from));
    // The Host header holds no scheme; with one put in front QUrl can parse it and split off the
    // port.
    const QString host = QUrl(QStringLiteral("http://") + QString::fromLatin1(request.value("Host"))).host();
    return origin.isValid() && !origin.host().isEmpty() && !host.isEmpty()
        && (origin.scheme() == QLatin1String("http") || origin.scheme() == QLatin1String("https"))
        && origin.host().compare(host, Qt::CaseInsensitive) == 0;
}

} // namespace

// The HTTP layer calls the lambda for a request, and the lambda goes to withSignKeyClaimed()
// rather than route(), so that a key is claimed before a page is built with it.
TWebServer::TWebServer(TServiceSettings &settings, TChatServer &chat, TConnectionBudget *budget,
                       QObject *parent)
    : QObject(parent), m_settings(settings), m_chat(chat),
      m_http(settings, budget, [this](const THttpRequest &r) { return withSignKeyClaimed(r); })
{
    // The share password locks and the registration limit take their time from this clock, in
    // milliseconds since this start. Both have to use the same clock, and a change of the system
    // time does not move it.
    m_clock.start();
}

// Escapes the title but puts bodyHtml in as it is: whoever builds the body has to pass each stored
// or received text through esc(). Both go into one arg() call, so a "%1" inside the body is not
// filled in.
TWebServer::TPage TWebServer::page(const QString &title, const QString &bodyHtml, int status)
{
    TPage p;
    p.status = status;
    p.body = QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>%1</title>"
                            "<style>body{font-family:sans-serif;font-size:13px;margin:12px}h1{font-size:18px;color:#c00}"
                            "table{border-collapse:collapse}td,th{border:1px solid #ccc;padding:3px 6px}</style></head>"
                            "<body><h1>%1</h1>%2<p style=\"color:#888;margin-top:24px\">Zentavo Kirune 本地服务</p></body></html>")
                 .arg(esc(title), bodyHtml)
                 .toUtf8();
    return p;
}

// Finds out who is asking, by the sign-on key if there is one and otherwise by the session cookie.
// A key that fails is refused at once, without falling back on the cookie. Returns the account, or
// an empty string with the reason in `problem`. On success by key, `setCookie` receives a header
// value that the caller must add to its reply, or the visit ends with this page.
QString TWebServer::signedOnAccount(const THttpRequest &request, const QString &operId, const QString &digest,
                                    const QString &key, QByteArray *setCookie, QString *problem)
{
    const bool head = request.method() == THttpRequest::Method::Head;
    if (!key.isEmpty()) {
        // One refusal for every failure: a bad key, a bad digest, an unknown
        // account or one that is not logged in look the same.
        if (m_chat.checkSignOn(operId, digest, key, request.peer().toString(), !head) != TSignOn::Ok) {
            if (problem) *problem = signOnRefusal();
            return {};
        }
        // The key signs on a logged-in account only, so its ID as stored is
        // known without the database.
        QString account = m_chat.onlineAccountId(operId);
        // The client may write the ID in another case than the database does. The stored spelling
        // is preferred, because the account is kept in the session and used for the pages'
        // queries.
        if (account.isEmpty()) account = operId;
        // A HEAD request (a link preview) neither spends the key nor opens a visit.
        if (setCookie && !head) *setCookie = TWebSessions::setCookie(m_chat.webSessions().open(account), request.secure());
        return account;
    }
    // A cookie counts only while its account is still logged in to chat. An ID in the URL has to
    // name the same account, or a link meant for one user would open with the session of another.
    const QString account = m_chat.webSessions().account(TWebSessions::cookieOf(request.value("Cookie")));
    if (!account.isEmpty() && m_chat.isOnline(account)
        && (operId.isEmpty() || operId.compare(account, Qt::CaseInsensitive) == 0))
        return account;
    // Without an ID the visitor simply came from outside the client and is told so; with one, the
    // text is the same as for a bad key.
    if (problem) *problem = operId.isEmpty() ? QStringLiteral("请从客户端进入本页面。") : signOnRefusal();
    return {};
}

QString TWebServer::signOnRefusal()
{
    return QStringLiteral("访问密钥无效或已过期，请从客户端重新打开本页。");
}

TWebServer::TPage TWebServer::withSignKeyClaimed(const THttpRequest &request)
{
    // A request that spends a sign-on key waits until the key is claimed
    // across the instances (at once with one instance); then it is served.
    const QUrlQuery q = request.query();
    // Read by the same name that the sign-on pages use. A HEAD request is routed directly because
    // it does not spend the key.
    const QString key = arg(q, "key");
    if (key.isEmpty() || request.method() == THttpRequest::Method::Head || !m_chat.clusterBus().shared())
        return route(request);
    // /signin.aspx sends the account as uid, the other sign-on pages as operid, so both names are
    // tried here.
    const QString operId = arg(q, "operid").isEmpty() ? arg(q, "uid") : arg(q, "operid");
    TPage later;
    // The answer may be asked for, or the claim come back, after this object is gone. The guarded
    // pointer is therefore tested at both points; a bare `this` would dangle.
    QPointer<TWebServer> self(this);
    later.later = [self, request, operId, key](THttpResponse::TSend send) {
        if (!self) return;
        self->m_chat.claimSignKey(operId, key, [self, request, send] {
            if (!self) return;
            // The claim hands over no verdict. Whether the key is good is decided in
            // signedOnAccount(), which route() reaches for the pages that need it.
            TPage p = self->route(request);
            // route() may itself return a deferred page. Its `later` is then given the same
            // `send`, so the peer gets one answer, at the end of the chain.
            if (p.later) p.later(send);
            else send(p);
        });
    };
    return later;
}

// Picks the page by path; the first match returns, so the order of the tests matters. File paths
// are matched in the case given, because file names may depend on it, and page names in lower
// case, because links write them in several ways (/Reg.aspx, /reg.aspx). Values that a deferred
// page needs are copied into its lambda, since `q` and `request` do not outlive this call.
TWebServer::TPage TWebServer::route(const THttpRequest &request)
{
    const QString path = request.url().path();
    const QUrlQuery q = request.query();
    const QString lower = path.toLower();

    // Files that the FTP server holds.
    static const QRegularExpression filePath(QStringLiteral("^/(images|expert|head)/([^/]+)$"));
    static const QRegularExpression chatImagePath(QStringLiteral("^/chat/images/([^/]+)$"));
    if (auto m = chatImagePath.match(path); m.hasMatch()) return chatImage(m.captured(1));
    static const QRegularExpression sharePath(QStringLiteral("^/ShareFiles/([^/]+)/([^/]+)$"));
    if (auto m = sharePath.match(path); m.hasMatch()) {
        const QString owner = m.captured(1), name = m.captured(2);
        // Both parts are checked before the database is asked. serveFile() checks the name again,
        // but not the folder it is given.
        if (!safeName(owner) || !safeName(name)) return page(QStringLiteral("未找到"), QStringLiteral("<p>文件不存在。</p>"), 404);
        // The entry is read on a database thread; the password is checked
        // and the file served here when it is back.
        return afterDb([this, request, owner, name](TServiceDb &db) -> std::function<TPage()> {
            TShareFileRow row;
            // An entry whose isOk is false is answered like one that does not exist, so the reply
            // does not show that it is there.
            const bool found = TShareFileTable(db).findBySaveName(owner, name, row) == TDbResult::Found && row.isOk;
            return [this, request, name, row, found] {
                if (!found) return page(QStringLiteral("未找到"), QStringLiteral("<p>文件不存在。</p>"), 404);
                if (!row.pwd.isEmpty()) {
                    // A status of 200 is the sign to go on; any other is a finished refusal that
                    // goes to the peer.
                    if (const TPage refused = sharePasswordRefusal(request, row); refused.status != 200) return refused;
                }
                // The folder comes from the stored row rather than from the URL. The file lies on
                // disk under its saved name and is offered under the name its owner gave it.
                return serveFile(QStringLiteral("ShareFiles/") + row.userId, name, row.fileName);
            };
        });
    }
    if (auto m = filePath.match(path); m.hasMatch()) {
        const QString folder = m.captured(1), name = m.captured(2);
        if (folder == QLatin1String("expert") && name.endsWith(QLatin1String(".html"))) {
            // The partner and expert pages that staff publish (not the
            // clients' FTP account, which cannot write here) are pages.
            if (!QFile::exists(QDir(m_settings.ftpLocalRoot).filePath(QStringLiteral("expert/") + name)))
                return expertPage(name.chopped(5));
            return serveFile(folder, name, QString(), true);
        }
        return serveFile(folder, name);
    }

    if (lower == QLatin1String("/sms/reply")) return phoneReply(request);
    if (lower == QLatin1String("/weibo.aspx")) return microblog(request);
    if (lower == QLatin1String("/reg.aspx")) return registration(request);
    if (lower == QLatin1String("/news.aspx")) {
        // toInt() gives 0 for a missing or non-numeric id, and such a request gets the list: id=12
        // shows one item, id=abc shows them all.
        const int id = arg(q, "id").toInt();
        return fromDb([id](TServiceDb &db) { return id > 0 ? newsItem(db, id) : newsList(db, false); });
    }
    if (lower == QLatin1String("/newslist.aspx")) return fromDb([](TServiceDb &db) { return newsList(db, true); });
    if (lower == QLatin1String("/zentavo/expertlist.asp")) return fromDb([](TServiceDb &db) { return expertList(db); });
    if (lower == QLatin1String("/expertalerts.aspx")) return fromDb([id = arg(q, "operid")](TServiceDb &db) { return expertProfile(db, id); });
    if (lower == QLatin1String("/default.aspx"))
        return fromDb([dept = arg(q, "deptid")](TServiceDb &db) { return writerPosts(db, dept, 0); });
    if (lower == QLatin1String("/roommessage.aspx")) return roomNotes(arg(q, "id").toInt(), request);
    if (lower == QLatin1String("/zentavo/guide.htm"))
        return page(QStringLiteral("服务指南"),
                    QStringLiteral("<p>专家课堂：进入房间收看专家直播、与专家交流。</p>"
                                   "<p>专家百宝箱：订购后可在课堂中看到专家的完整交易指令，并可通过短信接收。</p>"
                                   "<p>一对一交流：与客服、财富顾问直接沟通；手机短信由客服发送。</p>"));
    if (lower == QLatin1String("/hudong.asp"))
        return page(QStringLiteral("互动交流"), QStringLiteral("<p>专家：%1 推荐人：%2</p><p>请下载客户端，进入专家课堂参与互动。</p>")
                                                    .arg(esc(arg(q, "pid")), esc(arg(q, "id"))));
    if (lower == QLatin1String("/quotes.aspx"))
        return page(QStringLiteral("实时行情"), QStringLiteral("<p>本地演示服务没有接入行情数据源（%1）。</p>").arg(esc(arg(q, "m"))));

    // Sign-on pages.
    if (lower == QLatin1String("/signin.aspx")) {
        const QString uid = arg(q, "uid");
        // Stops here without a uid, even if the browser holds a session cookie: this page is
        // opened for a named account.
        if (uid.isEmpty())
            return page(QStringLiteral("导航管理"), QStringLiteral("<p>请从客户端进入本页面。</p>"));
        QString problem;
        QByteArray cookie;
        const QString account = signedOnAccount(request, uid, arg(q, "pid"), arg(q, "key"), &cookie, &problem);
        if (account.isEmpty()) return page(QStringLiteral("登录失败"), QStringLiteral("<p>%1</p>").arg(esc(problem)), 403);
        return fromDb([account, cookie](TServiceDb &db) {
            TPage p = shop(db, account);
            // The builder knows nothing of sessions, so the cookie is added to its finished page,
            // while still on the database thread. It is empty when the visit was recognised by its
            // cookie or the request was a HEAD.
            if (!cookie.isEmpty()) p.headers.append({"Set-Cookie", cookie});
            return p;
        });
    }
    // The paths must be written in lower case, as they are compared with `lower`. The digest comes
    // as `pas` on these pages, but as `pid` on /signin.aspx.
    struct TSigned { const char *path; const char *title; };
    static const TSigned signedPages[] = {
        {"/jifen.aspx", "积分计划"}, {"/crm.aspx", "客户直通车"}, {"/documentlist.aspx", "专家藏金阁"},
        {"/chatquery.aspx", "在线交流记录"}, {"/roomquery.aspx", "专家课堂记录"}};
    for (const TSigned &sp : signedPages) {
        if (lower != QLatin1String(sp.path)) continue;
        QString problem;
        QByteArray cookie;
        const QString operId = signedOnAccount(request, arg(q, "operid"), arg(q, "pas"), arg(q, "key"), &cookie, &problem);
        if (operId.isEmpty()) return page(QString::fromUtf8(sp.title), QStringLiteral("<p>%1</p>").arg(esc(problem)), 403);
        if (lower == QLatin1String("/chatquery.aspx") || lower == QLatin1String("/roomquery.aspx")) {
            TPage p = page(QString::fromUtf8(sp.title), QStringLiteral("<p>记录查询请使用客户端的历史记录功能。</p>"));
            // Even this fixed text carries the cookie: the key in the URL has just been used, and
            // the session is what lets the visitor open the next page.
            if (!cookie.isEmpty()) p.headers.append({"Set-Cookie", cookie});
            return p;
        }
        // Only writerPosts() uses roomid. Without one it is 0, which means no limit to a room.
        return fromDb([lower, operId, cookie, roomId = arg(q, "roomid").toInt()](TServiceDb &db) {
            TPage p;
            if (lower == QLatin1String("/jifen.aspx")) p = points(db, operId);
            else if (lower == QLatin1String("/crm.aspx")) p = customers(db, operId);
            else p = writerPosts(db, QString(), roomId);
            if (!cookie.isEmpty()) p.headers.append({"Set-Cookie", cookie});
            return p;
        });
    }
    if (lower == QLatin1String("/") || lower.isEmpty()) {
        // The value of bbx does not matter, only that it is there and not empty; the room comes
        // from roomid.
        if (!arg(q, "bbx").isEmpty()) return fromDb([id = arg(q, "roomid").toInt()](TServiceDb &db) { return roomBox(db, id); });
        return page(QStringLiteral("Zentavo"), QStringLiteral("<ul><li><a href=\"/news.aspx\">24小时新闻</a></li>"
                                                               "<li><a href=\"/zentavo/expertlist.asp\">专家风采</a></li>"
                                                               "<li><a href=\"/zentavo/guide.htm\">服务指南</a></li>"
                                                               "<li><a href=\"/Reg.aspx\">注册新账号</a></li></ul>"));
    }
    return page(QStringLiteral("未找到"), QStringLiteral("<p>页面不存在。</p>"), 404);
}

// Turns a folder and a name below the FTP root into a page that refers to the file, or a 404. An
// empty downloadName means the file is offered under its own name. asPage lets a file go out as
// HTML, which a browser will run as a page of this site, so it is for folders whose files staff
// publish.
TWebServer::TPage TWebServer::serveFile(const QString &folder, const QString &name, const QString &downloadName,
                                        bool asPage)
{
    if (!safeName(name)) return page(QStringLiteral("未找到"), QStringLiteral("<p>文件不存在。</p>"), 404);
    // Canonical paths have symbolic links and dots resolved, so the comparison below is between
    // real places on disk. For a file that does not exist the canonical path is empty.
    const QString root = QDir(m_settings.ftpLocalRoot).canonicalPath();
    const QString file = QFileInfo(QDir(root).filePath(folder + QLatin1Char('/') + name)).canonicalFilePath();
    // The slash after the root matters: with the root /srv/ftp, a file in /srv/ftp2 would
    // otherwise pass as lying inside it. A link that leads out of the root gets the same 404 as a
    // missing file.
    if (root.isEmpty() || file.isEmpty() || !file.startsWith(root + QLatin1Char('/')) || !QFileInfo(file).isFile())
        return page(QStringLiteral("未找到"), QStringLiteral("<p>文件不存在。</p>"), 404);
    // The connection streams the file from disk as the peer takes it.
    TPage p;
    p.file = file;
    // Pictures are shown; a page only where the caller says so; anything
    // else, and every shared file, is a download.
    p.type = pictureType(name);
    const bool shared = folder.startsWith(QLatin1String("ShareFiles/"));
    if (asPage && !shared) p.type = "text/html";
    if (p.type.isEmpty()) p.type = "application/octet-stream";
    // A shared picture keeps its image type but is still sent as an attachment, so what users
    // upload is saved and not opened in the page.
    if (shared || (p.type == "application/octet-stream"))
        p.headers.append({"Content-Disposition", attachment(downloadName.isEmpty() ? name : downloadName)});
    return p;
}

// Wrong share passwords are limited as room passwords are: a few wrong
// tries from one address at one file lock that pair for a while; more from
// one address (at any files) or at one file (from any addresses) lock those.
// While locked even the right password is refused, so the locks bound the
// rate of guesses. A request without a password is no guess.
TWebServer::TPage TWebServer::sharePasswordRefusal(const THttpRequest &request, const TShareFileRow &row)
{
    // The settings are read again for each request, so changed limits apply at once. At least one
    // try is left even if the setting is 0. With 5 tries, a pair is allowed 5, while an address or
    // a file is allowed 15.
    const int tries = qMax(1, m_settings.roomPasswordTries);
    // Widened before the multiplication: a lock of 30 days is 2592000 seconds, and in milliseconds
    // that no longer fits 32 bits.
    const qint64 lockMs = qint64(qMax(0, m_settings.roomPasswordLockSeconds)) * 1000;
    m_sharePwdPair.configure(tries, lockMs);
    m_sharePwdAddress.configure(tries * 3, lockMs);
    m_sharePwdFile.configure(tries * 3, lockMs);
    const QString address = request.peer().toString();
    const QString file = QString::number(row.id);
    const QString pair = file + QLatin1Char('|') + address;
    const qint64 now = m_clock.elapsed();
    // Tested before the password is looked at, so the answer during a lock does not tell whether
    // the guess was right.
    if (m_sharePwdPair.locked(pair, now) || m_sharePwdAddress.locked(address, now) || m_sharePwdFile.locked(file, now))
        return page(QStringLiteral("需要密码"), QStringLiteral("<p>密码错误次数过多，请稍后再试。</p>"), 429);
    const QString given = arg(request.query(), "pwd");
    if (given != row.pwd) {
        if (!given.isEmpty()) {
            m_sharePwdPair.failed(pair, now);
            m_sharePwdAddress.failed(address, now);
            m_sharePwdFile.failed(file, now);
        }
        return page(QStringLiteral("需要密码"), QStringLiteral("<p>该共享文件设置了密码，密码不正确，无权下载。</p>"), 403);
    }
    // Clears the pair alone. The counts of the address and of the file stay, or someone who knows
    // one password could use it to wipe out wrong tries made elsewhere.
    m_sharePwdPair.succeeded(pair);
    // A page left at its defaults means "no refusal"; the caller tests its status and does not
    // send it.
    TPage ok;
    return ok;
}

// Room pictures under the client's picture root: MD5 + ".jpg" names the picture
// uploaded to images/ as MD5 plus its own extension.
TWebServer::TPage TWebServer::chatImage(const QString &name)
{
    // The first group is the digest and the extension is optional. A name of any other form is an
    // ordinary file in images/ and gets no search for a substitute.
    static const QRegularExpression re(QStringLiteral("^([0-9a-fA-F]{32})(\\.[A-Za-z0-9]{1,8})?$"));
    const auto m = re.match(name);
    if (!m.hasMatch()) return serveFile(QStringLiteral("images"), name);
    TPage p = serveFile(QStringLiteral("images"), name);
    // The exact name has priority; the search below runs only when no such file could be served.
    if (p.status != 404) return p;
    // Only to another picture of the same digest: never to a page or a
    // script uploaded under it.
    const QDir images(QDir(m_settings.ftpLocalRoot).filePath(QStringLiteral("images")));
    // Sorted by name, so the same request finds the same file each time. If <digest>.jpg is asked
    // for and only <digest>.png is there, the PNG is served, with its own type.
    const QStringList found = images.entryList({m.captured(1) + QStringLiteral(".*")}, QDir::Files, QDir::Name);
    for (const QString &other : found)
        if (!pictureType(other).isEmpty()) return serveFile(QStringLiteral("images"), other);
    return p;
}

// The form lists the departments, so even an error message needs a database thread. This wrapper
// is for callers on the server's thread; code already on a database thread calls
// registrationForm() itself.
TWebServer::TPage TWebServer::registrationFormPage(const QString &message, int status)
{
    return fromDb([message, status](TServiceDb &db) { return registrationForm(db, message, status); });
}

// Serves the empty form for anything but a POST. A POST passes the origin check, the rate limit
// and the checks of the fields before it costs database or hashing work. A refusal shows the form
// again with its reason.
TWebServer::TPage TWebServer::registration(const THttpRequest &request)
{
    if (request.method() != THttpRequest::Method::Post) return registrationFormPage(QString());
    // A form sent from a page of another site (a visitor's browser made to
    // post it) is refused.
    if (!fromThisSite(request)) return registrationFormPage(QStringLiteral("请在本站的注册页面填写。"), 403);
    const int perHour = qMax(1, m_settings.webRegistrationsPerHour);
    // The hour is divided evenly: with 6 registrations per hour the second value is 600000 ms. The
    // lower bound of 1 above also keeps this division from being by zero.
    m_registrations.configure(perHour, 3600 * 1000 / perHour);
    // Taken before the fields are checked, so a form that is then turned down for a short password
    // counts as well.
    if (!m_registrations.take(request.peer().toString(), m_clock.elapsed()))
        return registrationFormPage(QStringLiteral("注册过于频繁，请稍后再试。"), 429);

    // Forms encode a space as "+", which QUrlQuery leaves alone. The replacement has to come
    // before the percent decoding, so that a real plus survives: a+b%2Bc becomes "a b+c".
    const QUrlQuery form(QString::fromUtf8(request.body()).replace(QLatin1Char('+'), QLatin1Char(' ')));
    // The password is read with formValue() so that it is stored exactly as typed; arg() would
    // trim it and strip quotes.
    const QString id = arg(form, "operid"), pwd = formValue(form, "password");
    const QString nick = arg(form, "nickname"), dept = arg(form, "deptid"), mobile = arg(form, "mobile");
    static const QRegularExpression idRe(QStringLiteral("^[A-Za-z0-9]{3,6}$"));
    if (!idRe.match(id).hasMatch()) return registrationFormPage(QStringLiteral("账号须为3到6位字母或数字。"));
    if (pwd.size() < 4) return registrationFormPage(QStringLiteral("密码至少4位。"));
    if (nick.isEmpty() || nick.size() > 30) return registrationFormPage(QStringLiteral("请填写昵称（最多30个字符）。"));

    TOperatorRow r;
    r.operId = id;
    r.operName = nick;
    r.type = 1;
    r.deptId = dept;
    r.mobile = mobile.left(20);
    r.enumModule = QStringLiteral("0");
    r.bid = dept;
    // The department and the account are checked on a database thread, the
    // password hashed on the password workers, and the account stored on a
    // database thread again (where it is checked once more: another form
    // may have taken the ID meanwhile); the answer follows.
    return afterDb([this, r, pwd](TServiceDb &db) -> std::function<TPage()> {
        TOperatorRow existing;
        QString refusal;
        // Anything but NotFound ends the registration, so a lookup that gives no clear answer does
        // not let the ID through.
        if (!TDeptTable(db).exists(r.deptId)) refusal = QStringLiteral("部门编码不存在。");
        else if (TOperatorTable(db).find(r.operId, existing) != TDbResult::NotFound) refusal = QStringLiteral("该账号已被注册。");
        // The refusal is built here, while the database is at hand; the function returned below
        // runs on the server's thread and has only to pass it on.
        TPage form;
        if (!refusal.isEmpty()) form = registrationForm(db, refusal);
        return [this, r, pwd, form, refused = !refusal.isEmpty()]() -> TPage {
            if (refused) return form;
            // Asked before the hashing is queued, so under load the visitor gets a 503 at once
            // instead of waiting in a long queue.
            if (m_chat.passwordWorkersFull()) return registrationFormPage(QStringLiteral("服务器繁忙，请稍后再试。"), 503);
            TPage later;
            QPointer<TWebServer> self(this);
            later.later = [self, r, pwd](THttpResponse::TSend send) {
                if (!self) return;
                // From here on only the hash travels with the row. The lambda is mutable because
                // it writes the hash into its own copy of `r`.
                self->m_chat.hashPassword(pwd, [self, r, send](const QString &hash) mutable {
                    if (!self) return;
                    r.password = hash;
                    TPage stored = self->fromDb([r](TServiceDb &db) {
                        TOperatorTable table(db);
                        TOperatorRow taken;
                        if (table.find(r.operId, taken) != TDbResult::NotFound)
                            return registrationForm(db, QStringLiteral("该账号已被注册。"));
                        // A failed insert is reported as a server error, and the success page is
                        // reached only after the row was stored.
                        if (!table.insert(r)) return registrationForm(db, QStringLiteral("服务器错误，请稍后再试。"), 500);
                        return page(QStringLiteral("注册成功"),
                                    QStringLiteral("<p>账号 %1 注册成功，请使用客户端登录。</p>").arg(esc(r.operId)));
                    });
                    // fromDb() returns a page with `later` set in every case, so it can be called
                    // without a test.
                    stored.later(send);
                });
            };
            return later;
        };
    });
}

// Needs a database connection for the department list, so it runs on a database thread. If the
// query fails the form still appears, with an empty list. `message` is plain text and is escaped
// here, so callers must not pass markup.
TWebServer::TPage TWebServer::registrationForm(TServiceDb &db, const QString &message, int status)
{
    QString options;
    QSqlQuery q;
    if (db.exec(q, QStringLiteral("SELECT DeptID, DeptName FROM T_Dept ORDER BY DeptID")))
        while (q.next())
            options += QStringLiteral("<option value=\"%1\">%2</option>").arg(esc(q.value(0).toString()), esc(q.value(1).toString()));
    return page(QStringLiteral("注册新账号"),
                (message.isEmpty() ? QString() : QStringLiteral("<p style=\"color:red\">%1</p>").arg(esc(message)))
                    + QStringLiteral("<form method=\"post\" action=\"/Reg.aspx\">"
                                     "<p>账号：<input name=\"operid\" maxlength=\"6\"></p>"
                                     "<p>密码：<input name=\"password\" type=\"password\"></p>"
                                     "<p>昵称：<input name=\"nickname\" maxlength=\"30\"></p>"
                                     "<p>手机：<input name=\"mobile\" maxlength=\"20\"></p>"
                                     "<p>部门：<select name=\"deptid\" id=\"deptid\">%1</select></p>"
                                     "<p><input type=\"submit\" value=\"注册\"></p></form>")
                          .arg(options),
                status);
}

// For pages that need both the database and the server's state. `read` runs on a database thread
// and must leave the members alone; it returns a second function holding copies of what it read.
// That one runs back on the server's thread, where sessions, locks and chat may be used. It may
// return another deferred page, as registration() does for the hashing.
TWebServer::TPage TWebServer::afterDb(std::function<std::function<TPage()>(TServiceDb &db)> read)
{
    TPage later;
    QPointer<TWebServer> self(this);
    later.later = [self, read = std::move(read)](THttpResponse::TSend send) {
        if (!self) return;
        self->m_chat.dbWorkers().run(
            QString(), self.data(), [read](TServiceDb &db) { return read(db); },
            [send](std::function<TPage()> finish) {
                // Runs only while the server is there (the context of the call).
                TPage p = finish();
                if (p.later) p.later(send);
                else send(p);
            });
    };
    return later;
}

// The shorter form for pages made from the database alone: `build` makes the whole page on the
// database thread and the result is sent as it is. A `later` in that page would not be followed,
// so use afterDb() where one may be returned.
TWebServer::TPage TWebServer::fromDb(std::function<TPage(TServiceDb &db)> build)
{
    TPage later;
    QPointer<TWebServer> self(this);
    later.later = [self, build = std::move(build)](THttpResponse::TSend send) {
        if (!self) return;
        self->m_chat.dbWorkers().run(
            QString(), self.data(), [build](TServiceDb &db) { return build(db); },
            [send](TPage page) { send(page); });
    };
    return later;
}

// Makes both the news page and the ticker, which differ in their frame only. An empty list gets a
// notice on the page, while the ticker just stays blank.
TWebServer::TPage TWebServer::newsList(TServiceDb &db, bool ticker)
{
    QString items;
    QSqlQuery q;
    // The ID is filled in first, as a number without any "%"; title and time follow in one arg()
    // call, so a title containing "%3" stays as written.
    if (db.exec(q, QStringLiteral("SELECT ID, Title, PDate FROM svc_news ORDER BY PDate DESC, ID DESC LIMIT 30")))
        while (q.next())
            items += QStringLiteral("<li><a href=\"/news.aspx?id=%1\" target=\"_blank\">%2</a> <span style=\"color:#888\">%3</span></li>")
                         .arg(q.value(0).toInt())
                         .arg(esc(q.value(1).toString()), esc(TServiceDb::readTimeText(q.value(2))));
    if (ticker)
        return page(QStringLiteral("新闻"), QStringLiteral("<marquee><ul style=\"display:inline;list-style:none\">%1</ul></marquee>").arg(items));
    return page(QStringLiteral("24小时新闻"), items.isEmpty() ? QStringLiteral("<p>暂无新闻。</p>") : QStringLiteral("<ul>%1</ul>").arg(items));
}

TWebServer::TPage TWebServer::newsItem(TServiceDb &db, int id)
{
    QSqlQuery q;
    // A failed query and an unknown ID both end in the 404.
    if (!db.exec(q, QStringLiteral("SELECT Title, Content, PDate FROM svc_news WHERE ID = ?"), {id}) || !q.next())
        return page(QStringLiteral("未找到"), QStringLiteral("<p>新闻不存在。</p>"), 404);
    // The title goes in unescaped because page() escapes it; doing it here too would show
    // &amp;amp; for an ampersand. The content is escaped, so markup stored in a news item appears
    // as text.
    return page(q.value(0).toString(), QStringLiteral("<p style=\"color:#888\">%1</p><p>%2</p>")
                                           .arg(esc(TServiceDb::readTimeText(q.value(2))), esc(q.value(1).toString())));
}

TWebServer::TPage TWebServer::expertList(TServiceDb &db)
{
    QString rows;
    QSqlQuery q;
    if (db.exec(q, QStringLiteral("SELECT operid, ExpName, Intro FROM t_expert ORDER BY operid")))
        while (q.next())
            rows += QStringLiteral("<tr><td><a href=\"/ExpertAlerts.aspx?operId=%1\">%2</a></td><td>%3</td></tr>")
                        .arg(esc(q.value(0).toString()), esc(q.value(1).toString()), esc(q.value(2).toString()));
    return page(QStringLiteral("专家风采"), QStringLiteral("<table><tr><th>专家</th><th>简介</th></tr>%1</table>").arg(rows));
}

// The ID is compared in lower case on both sides, as links do not keep to one spelling.
// expertPage() depends on the 404 status for a missing profile, so it must stay.
TWebServer::TPage TWebServer::expertProfile(TServiceDb &db, const QString &operId)
{
    QSqlQuery q;
    if (!db.exec(q, QStringLiteral("SELECT ExpName, Intro, TradeGoods, ExpCard FROM t_expert WHERE lower(operid) = lower(?)"), {operId})
        || !q.next())
        return page(QStringLiteral("专家档案"), QStringLiteral("<p>没有这位专家的档案。</p>"), 404);
    return page(QStringLiteral("专家档案"), QStringLiteral("<p><b>%1</b></p><p>%2</p><p>交易品种：%3</p><p>从业资格证：%4</p>")
                                                .arg(esc(q.value(0).toString()), esc(q.value(1).toString()),
                                                     esc(q.value(2).toString()), esc(q.value(3).toString())));
}

// Reached for an expert/<ID>.html that nobody has published. A few fixed names get a general
// greeting, and any other name is taken as an expert's ID.
TWebServer::TPage TWebServer::expertPage(const QString &operId)
{
    static const QStringList stock = {QStringLiteral("cman"), QStringLiteral("cwoman"), QStringLiteral("guwen"),
                                      QStringLiteral("service")};
    if (stock.contains(operId)) return page(QStringLiteral("Zentavo"), QStringLiteral("<p>Zentavo 为您服务。</p>"));
    return fromDb([operId](TServiceDb &db) {
        TPage p = expertProfile(db, operId);
        // Replaces the wording of the profile's 404: here the visitor asked for a home page, not
        // for a file in the records.
        if (p.status == 404) return page(QStringLiteral("专家"), QStringLiteral("<p>专家主页尚未发布。</p>"), 404);
        return p;
    });
}

// Lists the 50 newest posts. A department takes precedence over a room; with neither, the posts of
// all writers are shown. A post whose writer has no operator row is kept by the left join, with an
// empty name, unless a department is asked for.
TWebServer::TPage TWebServer::writerPosts(TServiceDb &db, const QString &deptId, int roomId)
{
    QString sql = QStringLiteral("SELECT w.PDate, o.OperName, w.PCont, w.OperID FROM T_Writer w LEFT JOIN t_operator o ON o.OperID = w.OperID");
    QVariantList values;
    if (!deptId.isEmpty()) {
        sql += QStringLiteral(" WHERE o.DeptID = ?");
        values << deptId;
    } else if (roomId > 0) {
        sql += QStringLiteral(" WHERE w.OperID IN (SELECT UserID FROM T_ChatRoom WHERE RoomID = ?)");
        values << roomId;
    }
    sql += QStringLiteral(" ORDER BY w.PDate DESC LIMIT 50");
    QString rows;
    QSqlQuery q;
    // The writer's ID is percent-encoded for the link and may contain text like %41. All four
    // values therefore go into a single arg() call; with separate calls such text could be taken
    // for a place marker.
    if (db.exec(q, sql, values))
        while (q.next())
            rows += QStringLiteral("<tr><td>%1</td><td><a href=\"/ExpertAlerts.aspx?operId=%4\" target=\"_blank\">%2</a></td><td>%3</td></tr>")
                        .arg(esc(TServiceDb::readTimeText(q.value(0))), esc(q.value(1).toString()), esc(q.value(2).toString()),
                             QString::fromLatin1(QUrl::toPercentEncoding(q.value(3).toString())));
    return page(QStringLiteral("专家专栏"), rows.isEmpty() ? QStringLiteral("<p>暂无文章。</p>")
                                                         : QStringLiteral("<table><tr><th>时间</th><th>专家</th><th>内容</th></tr>%1</table>").arg(rows));
}

TWebServer::TPage TWebServer::roomNotes(int roomId, const THttpRequest &request)
{
    // The notes of a password or box room are for those who may follow the
    // room: the page needs the sign-on values (account, digest, key) or the
    // visit's session cookie. The room, its black list and its history are
    // read on a database thread; the sign-on is checked when they are back.
    return afterDb([this, roomId, request](TServiceDb &db) -> std::function<TPage()> {
        TRoomRow room;
        const bool found = TRoomTable(db).get(roomId, room) == TDbResult::Found;
        // Password and box rooms are guarded. For any other room the black list is not even read,
        // and the page is open to visitors without a sign-on.
        const bool guarded = found && (!room.roomPwd.isEmpty() || room.boxService);
        const QStringList black = guarded ? TRoomBlackTable(db).list(roomId) : QStringList();
        QList<TRoomHistoryRow> rows;
        THistoryTable(db).recent(roomId, 50, rows);
        // Runs on the server's thread, because signedOnAccount() and mayReadRoomNotes() ask the
        // chat server. The rows were copied in, so the database connection is no longer needed.
        return [this, request, room, guarded, black, rows] {
            const QUrlQuery q = request.query();
            QByteArray cookie;
            if (guarded) {
                QString problem;
                const QString operId =
                    signedOnAccount(request, arg(q, "operid"), arg(q, "pas"), arg(q, "key"), &cookie, &problem);
                // Three outcomes are told apart: no account was given, which asks the visitor to
                // come from the client; a given account failed, which keeps the text of
                // signedOnAccount(); or the account is known but may not read this room. An empty
                // `problem` lets the page through.
                if (operId.isEmpty() && arg(q, "operid").isEmpty())
                    problem = QStringLiteral("本课堂的笔记需要登录后查看，请从客户端进入本页面。");
                else if (!operId.isEmpty() && !m_chat.mayReadRoomNotes(operId, room, black))
                    problem = QStringLiteral("您没有进入该专家课堂，不能查看课堂笔记。");
                if (!problem.isEmpty())
                    return page(QStringLiteral("课堂笔记"), QStringLiteral("<p>%1</p>").arg(esc(problem)), 403);
            }
            QString items;
            for (const TRoomHistoryRow &h : std::as_const(rows)) {
                if (h.kind != 10006 || !h.toUser.isEmpty()) continue; // public messages only
                TJsonReader r;
                // A row whose body does not parse is left out, so one bad record does not spoil
                // the page.
                if (!TJsonReader::parse(h.body, r)) continue;
                // Tags are removed first and the rest is escaped afterwards: <b>hi</b> becomes hi.
                // The other way round, the escaped brackets would no longer match the pattern and
                // the tags would show as text.
                QString text = r.text(QLatin1String("content"));
                text.remove(QRegularExpression(QStringLiteral("<[^>]*>")));
                items += QStringLiteral("<li>%1 %2：%3</li>").arg(esc(r.text(QLatin1String("createdate"))),
                                                                  esc(r.text(QLatin1String("fromnickname"))), esc(text));
            }
            TPage p = page(QStringLiteral("课堂笔记"), (items.isEmpty() ? QStringLiteral("<p>本课堂还没有笔记。</p>") : QStringLiteral("<ul>%1</ul>").arg(items))
                        + QStringLiteral("<p><a href=\"/Signin.aspx?order=1\">订购专家百宝箱</a></p>"));
            if (!cookie.isEmpty()) p.headers.append({"Set-Cookie", cookie});
            return p;
        };
    });
}

// The kind is tested after the read, so the 50 rows bound messages of all kinds: in a busy room
// older instructions drop off the list even when few are shown.
TWebServer::TPage TWebServer::roomBox(TServiceDb &db, int roomId)
{
    // Instructions are shown here only by time: their content is for subscribers,
    // who see it in the room.
    THistoryTable history(db);
    QList<TRoomHistoryRow> rows;
    history.recent(roomId, 50, rows);
    QString items;
    for (const TRoomHistoryRow &h : std::as_const(rows)) {
        if (h.kind != 10007) continue;
        TJsonReader r;
        if (TJsonReader::parse(h.body, r))
            items += QStringLiteral("<li>%1 发布了一条交易指令</li>").arg(esc(r.text(QLatin1String("createdate"))));
    }
    return page(QStringLiteral("专家百宝箱"), (items.isEmpty() ? QStringLiteral("<p>暂无交易指令。</p>") : QStringLiteral("<ul>%1</ul>").arg(items))
                                                   + QStringLiteral("<p>指令内容请在专家课堂中查看（订购用户可见）。</p>"));
}

TWebServer::TPage TWebServer::points(TServiceDb &db, const QString &operId)
{
    TOperatorTable ops(db);
    TOperatorRow r;
    ops.find(operId, r);
    // Points are not stored but derived from the number of logins, ten for each: 7 logins show as
    // 70.
    return page(QStringLiteral("积分计划"), QStringLiteral("<p>%1，您的积分：%2，Zenta币：%3。</p><p>每次登录客户端获得10积分。</p>")
                                                .arg(esc(r.operName)).arg(r.loginTimes * 10).arg(r.money));
}

// operId is the account that signedOnAccount() returned, so the balance and the orders shown are
// the visitor's own.
TWebServer::TPage TWebServer::shop(TServiceDb &db, const QString &operId)
{
    TOperatorTable ops(db);
    TOperatorRow r;
    ops.find(operId, r);
    QString rows;
    QSqlQuery q;
    // There is no condition on the end date, so boxes that have run out are listed too, below
    // those that last longer. A box whose room no longer exists is dropped by the join.
    if (db.exec(q, QStringLiteral("SELECT r.RoomName, b.EDate FROM svc_box b JOIN T_ChatRoom r ON r.RoomID = b.RoomID "
                                    "WHERE lower(b.OperID) = lower(?) ORDER BY b.EDate DESC"),
                  {operId}))
        while (q.next())
            rows += QStringLiteral("<li>%1 截止 %2</li>").arg(esc(q.value(0).toString()), esc(TServiceDb::readTimeText(q.value(1))));
    return page(QStringLiteral("Zenta商城"), QStringLiteral("<p>欢迎，%1。Zenta币余额：%2。</p><h2>已订购的专家百宝箱</h2>%3"
                                                           "<p>订购服务请联系您的客服或财富顾问。</p>")
                                                 .arg(esc(r.operName)).arg(r.money)
                                                 .arg(rows.isEmpty() ? QStringLiteral("<p>暂无。</p>") : QStringLiteral("<ul>%1</ul>").arg(rows)));
}

// What a visitor may see depends on the stored type of the account and not on anything in the
// request. A customer sees the rows under their own ID, a service account those of its department,
// and a super administrator all of them.
TWebServer::TPage TWebServer::customers(TServiceDb &db, const QString &operId)
{
    TOperatorTable ops(db);
    TOperatorRow me;
    ops.find(operId, me);
    QString sql = QStringLiteral("SELECT OperID, CustName, MarketType FROM t_customer");
    QVariantList values;
    if (me.type == USER_Customer) {
        sql += QStringLiteral(" WHERE lower(OperID) = lower(?)");
        values << operId;
    } else if (me.type == USER_Service) {
        sql += QStringLiteral(" WHERE DeptID = ?");
        values << me.deptId;
    } else if (me.type != USER_SuperAdmin) {
        // The branch for every remaining type, so a type added later sees only rows that carry its
        // ID in BOperID, not the whole table.
        sql += QStringLiteral(" WHERE lower(BOperID) = lower(?)");
        values << operId;
    }
    QString rows;
    QSqlQuery q;
    if (db.exec(q, sql + QStringLiteral(" ORDER BY No"), values))
        while (q.next())
            rows += QStringLiteral("<tr><td>%1</td><td>%2</td></tr>").arg(esc(q.value(0).toString()), esc(q.value(1).toString()));
    return page(QStringLiteral("客户直通车"), rows.isEmpty() ? QStringLiteral("<p>没有客户记录。</p>")
                                                             : QStringLiteral("<table><tr><th>账号</th><th>姓名</th></tr>%1</table>").arg(rows));
}

// Takes a text message reply from the SMS gateway. The other end is a program, so the answers are
// short plain text with a status instead of HTML pages.
TWebServer::TPage TWebServer::phoneReply(const THttpRequest &request)
{
    QUrlQuery form = request.query();
    if (request.method() == THttpRequest::Method::Post)
        form = QUrlQuery(QString::fromUtf8(request.body()).replace(QLatin1Char('+'), QLatin1Char(' ')));
    TPage p;
    p.type = "text/plain; charset=utf-8";
    const QString token = formValue(form, "token");
    // An empty token in the settings turns this entry off. Without that test, a request that
    // leaves out its token would match the empty setting.
    if (request.method() != THttpRequest::Method::Post || m_settings.smsGatewayToken.isEmpty()
        || token != m_settings.smsGatewayToken) {
        p.status = 403;
        p.body = "forbidden\n";
        return p;
    }
    const QString phone = formValue(form, "phone").trimmed();
    const QString content = formValue(form, "content");
    // A phone number that is too long is refused, since a shortened one would be another number.
    // The content is merely cut to 500 characters further down.
    if (phone.isEmpty() || content.isEmpty() || phone.size() > 20) {
        p.status = 400;
        p.body = "phone (at most 20 characters) and content are required\n";
        return p;
    }
    // Stored on a database thread; answered when it is back.
    TPage later;
    QPointer<TWebServer> self(this);
    later.later = [self, phone, content](THttpResponse::TSend send) {
        if (!self) return;
        // An empty `to` means that the reply was stored without reaching anyone. The gateway gets
        // a normal answer in both cases and can tell them apart by the text.
        self->m_chat.deliverPhoneReply(phone, content.left(500), [send](const QString &to) {
            TPage p;
            p.type = "text/plain; charset=utf-8";
            p.body = to.isEmpty() ? QByteArray("stored\n") : ("delivered to " + to.toUtf8() + "\n");
            send(p);
        });
    };
    return later;
}

} // namespace kirune
