#pragma once
// The service's web and page servers: small pages of the demo service, the
// sign-on pages (account, password digest, key from 10039), the files that the
// FTP server holds (streamed from disk), and the gateway endpoint for incoming
// phone replies. Both servers answer every path.
#include "HttpServer.h"

#include "Tables.h"

#include <QElapsedTimer>
#include <QUrlQuery>

#include <atomic>
#include <memory>

namespace kirune {

class TChatServer;
class TServiceDb;
struct TServiceSettings;

class TWebServer : public QObject {
public:
    TWebServer(TServiceSettings &settings, TChatServer &chat, TConnectionBudget *budget,
               QObject *parent = nullptr);

    // The port listened on, 0 when listening failed.
    quint16 listen(const QHostAddress &address, quint16 port) { return m_http.listen(address, port); }
    // The encrypted port beside (or instead of) the plain one; 0 when listening failed.
    quint16 listenTls(const QHostAddress &address, quint16 port, const QSslConfiguration &conf)
    {
        return m_http.listenTls(address, port, conf);
    }
    quint16 tlsPort() const { return m_http.tlsPort(); }

private:
    // A page, or a file (`file` set) streamed from disk.
    using TPage = THttpResponse;
    TPage route(const THttpRequest &request);
    TPage withSignKeyClaimed(const THttpRequest &request);
    static TPage page(const QString &title, const QString &bodyHtml, int status = 200);
    // A page built by `build` on a database thread, answered when it is back.
    TPage fromDb(std::function<TPage(TServiceDb &db)> build);
    // A page whose reads run on a database thread: `read` returns what
    // builds the page on the event loop (with the server's state) once the
    // reads are back.
    TPage afterDb(std::function<std::function<TPage()>(TServiceDb &db)> read);
    // A stored file: pictures with their picture type, with `asPage` (the
    // expert pages) a page, everything else, and every shared file, as a
    // download named `downloadName` (default: the stored name).
    TPage serveFile(const QString &folder, const QString &name, const QString &downloadName = QString(),
                    bool asPage = false);
    // The refusal of a download of a shared file with a password (status 200:
    // none, the password is right).
    TPage sharePasswordRefusal(const THttpRequest &request, const TShareFileRow &row);
    TPage chatImage(const QString &name);
    // The one answer to every failed sign-on.
    static QString signOnRefusal();
    // The account a sign-on page is for: a key in the address signs on and
    // opens a session (its cookie goes into *setCookie); without a key the
    // visit's session cookie counts. Empty, with *problem, when neither holds.
    QString signedOnAccount(const THttpRequest &request, const QString &operId, const QString &digest,
                            const QString &key, QByteArray *setCookie, QString *problem);

    TPage registration(const THttpRequest &request);
    // The form with the departments (read on a database thread).
    TPage registrationFormPage(const QString &message, int status = 200);
    static TPage registrationForm(TServiceDb &db, const QString &message, int status = 200);
    // Built on a database thread (see fromDb).
    static TPage newsList(TServiceDb &db, bool ticker);
    static TPage newsItem(TServiceDb &db, int id);
    static TPage expertList(TServiceDb &db);
    static TPage expertProfile(TServiceDb &db, const QString &operId);
    TPage expertPage(const QString &operId);
    static TPage writerPosts(TServiceDb &db, const QString &deptId, int roomId);
    static TPage roomBox(TServiceDb &db, int roomId);
    static TPage points(TServiceDb &db, const QString &operId);
    static TPage shop(TServiceDb &db, const QString &operId);
    static TPage customers(TServiceDb &db, const QString &operId);
    TPage roomNotes(int roomId, const THttpRequest &request);
    TPage phoneReply(const THttpRequest &request);
    // The test microblog service (WeiboPages.cpp).
    TPage microblog(const THttpRequest &request);
    TPage microblogConsent(const THttpRequest &request);
    TPage microblogGrant(const THttpRequest &request);
    TPage microblogToken(const QUrlQuery &form);
    TPage microblogSend(const THttpRequest &request);
    static TPage microblogPosts(TServiceDb &db);
    // A page of the test microblog service built on a database thread.
    TPage microblogFromDb(std::function<TPage(TServiceDb &db)> build);
    std::shared_ptr<std::atomic<bool>> m_weiboTables = std::make_shared<std::atomic<bool>>(false);

    QElapsedTimer m_clock;
    TLockout m_sharePwdPair, m_sharePwdAddress, m_sharePwdFile;
    TRateLimit m_registrations;

    TServiceSettings &m_settings;
    TChatServer &m_chat;
    THttpServer m_http;
};

} // namespace kirune
