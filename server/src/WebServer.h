#pragma once
// The service's web and page servers: small pages of the demo service, the
// sign-on pages (account, password digest, key from 10039), the files that the
// FTP server holds, and the gateway endpoint for incoming phone replies.
#include <QAbstractHttpServer>
#include <QUrlQuery>

namespace kirune {

class TChatServer;
class TServiceDb;
struct TServiceSettings;

class TWebServer : public QAbstractHttpServer {
public:
    TWebServer(TServiceSettings &settings, TServiceDb &db, TChatServer &chat, QObject *parent = nullptr);

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    struct TPage {
        int status = 200;
        QByteArray type = "text/html; charset=utf-8";
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers; // beyond type and length
    };
    TPage route(const QHttpServerRequest &request);
    TPage page(const QString &title, const QString &bodyHtml, int status = 200) const;
    TPage serveFile(const QString &folder, const QString &name, const QString &owner = QString());
    // Checks the sign-on keys (spending the key); empty when they hold, else
    // the text explaining why.
    QString signOnProblem(const QString &operId, const QString &digest, const QString &key);
    // The account a sign-on page is for: a key in the address signs on and
    // opens a session (its cookie goes into *setCookie); without a key the
    // visit's session cookie counts. Empty, with *problem, when neither holds.
    QString signedOnAccount(const QHttpServerRequest &request, const QString &operId, const QString &digest,
                            const QString &key, QByteArray *setCookie, QString *problem);

    TPage registration(const QHttpServerRequest &request);
    TPage newsList(bool ticker);
    TPage newsItem(int id);
    TPage expertList();
    TPage expertProfile(const QString &operId);
    TPage expertPage(const QString &operId);
    TPage writerPosts(const QString &deptId, int roomId);
    TPage roomNotes(int roomId);
    TPage roomBox(int roomId);
    TPage points(const QString &operId);
    TPage shop(const QString &operId);
    TPage customers(const QString &operId);
    TPage phoneReply(const QHttpServerRequest &request);
    // The test microblog service (WeiboPages.cpp).
    TPage microblog(const QHttpServerRequest &request);
    TPage microblogConsent(const QHttpServerRequest &request);
    TPage microblogGrant(const QHttpServerRequest &request);
    TPage microblogToken(const QUrlQuery &form);
    TPage microblogSend(const QHttpServerRequest &request);
    TPage microblogPosts();
    bool m_weiboTables = false;

    TServiceSettings &m_settings;
    TServiceDb &m_db;
    TChatServer &m_chat;
};

} // namespace kirune
