#pragma once
// Microblog posting: TWeibo holds the microblog application's key and
// secret and the accounts' token pairs (entry 0 the service's official
// account, entry 1 the user's personal account) and posts through a
// microblog client. The one client here speaks HTTP to the endpoint of the
// MicroblogUrl setting:
//
//   authorisation  the endpoint's consent page, opened signed on in a
//                  browser pane, ends on "?action=callback&code=C"; the code
//                  is exchanged for the user's token pair by
//                  POST action=access_token&appkey&appsecret&code
//   posting        POST multipart/form-data action=send, appkey, appsecret,
//                  oauth_token, oauth_token_secret, content and the picture
//                  file's bytes; the post counts as published only when the
//                  endpoint answers 200 with "ok"
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QWidget;

namespace kirune {

class TQmvAppClient;

class IMicroblogClient {
public:
    virtual ~IMicroblogClient() = default;
    // Runs the user's authorisation; true with the personal token pair.
    virtual bool GetUserToken(const QString &appKey, const QString &appSecret, QString &token, QString &secret,
                              QWidget *owner) = 0;
    // Publishes one post; true when the service accepted it.
    virtual bool SendWeibo(const QString &appKey, const QString &appSecret, const QString &token,
                           const QString &secret, const QString &content, const QString &pictureFile) = 0;
};

class THttpMicroblogClient : public IMicroblogClient {
public:
    bool GetUserToken(const QString &appKey, const QString &appSecret, QString &token, QString &secret,
                      QWidget *owner) override;
    bool SendWeibo(const QString &appKey, const QString &appSecret, const QString &token, const QString &secret,
                   const QString &content, const QString &pictureFile) override;
    // Limit of one request (ms).
    static int TimeoutMs;
    // The authorisation window before it runs (tests drive its page).
    static std::function<void(QWidget *consentWindow)> OnConsentWindow;
};

class TWeibo {
public:
    explicit TWeibo(std::unique_ptr<IMicroblogClient> client = nullptr);
    ~TWeibo();

    QString AppKey() const { return FAppKey; }
    void SetAppKey(const QString &v) { FAppKey = v; }
    QString AppSecret() const { return FAppSecret; }
    void SetAppSecret(const QString &v) { FAppSecret = v; }

    // Appends an entry "token=secret".
    void AddUser(const QString &token, const QString &secret);
    // Entry 1 (the personal account) is replaced, or added after entry 0.
    void SetPersonalUser(const QString &token, const QString &secret);
    void ClearUser() { FUserList.clear(); }
    int UserCount() const { return FUserList.size(); }
    // Entry i split at its first "=".
    QString Token(int i) const;
    QString TokenSecret(int i) const;

    // Authorises the personal account: on success the pair becomes entry 1
    // and goes to the chat server (Updateoauth_token); on failure the
    // message "很遗憾，授权不成功！".
    bool Authorization(TQmvAppClient *app, QWidget *owner);
    // Posts with entry 0 / entry 1; false without that entry (silently).
    bool SendToOfficial(const QString &content, const QString &imageFile, QWidget *owner = nullptr);
    bool SendToTeacher(const QString &content, const QString &imageFile, QWidget *owner = nullptr);

    // The set-up after each login: the application and the official
    // account from the login answer, the personal account when both its
    // token and its secret are set.
    void SetUpAfterLogin(TQmvAppClient *app);

    IMicroblogClient *Client() const { return FClient.get(); }

private:
    bool Send(int entry, const QString &content, const QString &imageFile, const QString &okText,
              const QString &failText, QWidget *owner);

    std::unique_ptr<IMicroblogClient> FClient;
    QStringList FUserList;
    QString FAppKey, FAppSecret;
};

// The process-wide wrapper (the application's microblog).
TWeibo &Weibo();

// The texts of a post from the compose dialog.
struct TWeiboPostUser {
    int UserType = 0;
    QString UserId;
    QString NickName;
    QString IBOperID;
};
// The body: for an expert "  " + interaction page "?pid=" id ["&id=" IBOperID]
// + " " + text; for an adviser "  " + page "?id=" id + " " + text; else the text.
QString WeiboBody(const TWeiboPostUser &user, const QString &text, const QString &interactionPage);
// "#title#" or empty.
QString WeiboTitle(const QString &item);
// Title + "【Zentavo】" + body.
QString WeiboPersonalPost(const QString &title, const QString &body);
// Staff and administrators: title + body; others title + "【" + nickname + "】" + body.
QString WeiboOfficialPost(const TWeiboPostUser &user, const QString &title, const QString &body);

// True when both parts of the personal pair are set (after trimming).
bool HasPersonalAccount(const QString &token, const QString &secret);

} // namespace kirune
