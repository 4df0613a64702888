/*
 * Sends microblog posts through an HTTP service and keeps the accounts they are sent with. TWeibo
 * holds the application key pair and a list of "token=secret" entries, where entry 0 is the
 * official account and entry 1 the personal one. SetUpAfterLogin fills the list and must run
 * before a post; Authorization can add the personal pair later. Sending goes through an
 * IMicroblogClient, by default THttpMicroblogClient, which waits for its replies in a local event
 * loop and so returns a plain result. The free functions at the end build the text of a post.
 */
#include "info/weibo/Weibo.h"

#include "core/Enums.h"
#include "core/QmvAppClient.h"
#include "info/web/WebPageForm.h"
#include "settings/Settings.h"
#include "shell/ui/MessageBox.h"

#include <QDialog>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHttpMultiPart>
#include <QLoggingCategory>
#include <QMimeDatabase>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QUrlQuery>
#include <QVBoxLayout>
#include <QWebEngineView>

Q_LOGGING_CATEGORY(lcWeibo, "kirune.info.weibo")

namespace kirune {

// Thirty seconds for a whole request, not for a pause in it. waitFor reads it on each call, so a
// change applies from the next request.
int THttpMicroblogClient::TimeoutMs = 30000;
std::function<void(QWidget *)> THttpMicroblogClient::OnConsentWindow;

namespace {

// Waits for the reply (the event loop keeps running); false on time-out.
bool waitFor(QNetworkReply *reply)
{
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(THttpMicroblogClient::TimeoutMs);
    // If the reply is already finished, its signal will not come again, and the loop would run
    // until the timer fires.
    if (!reply->isFinished()) loop.exec();
    // Either signal ends the loop, so an unfinished reply here means the time ran out. The reply
    // stays the caller's to delete in both cases.
    if (!reply->isFinished()) {
        reply->abort();
        return false;
    }
    return true;
}

// Encoding names and values keeps a '&' or '=' inside a value from splitting the pair: "a&b" is
// sent as "a%26b". The encoded text is plain ASCII, so toLatin1 loses nothing.
QByteArray formBody(const QList<QPair<QString, QString>> &items)
{
    QStringList parts;
    for (const auto &i : items)
        parts << QString::fromLatin1(QUrl::toPercentEncoding(i.first)) + QLatin1Char('=')
                     + QString::fromLatin1(QUrl::toPercentEncoding(i.second));
    return parts.join(QLatin1Char('&')).toLatin1();
}

QString endpoint() { return TQZOption::MicroblogUrl(); }

} // namespace

// Works in two steps: the user consents on a web page, which yields a code, and the code is then
// exchanged for the pair. token and secret are written only after a status 200 answer in time, and
// must be used only when the result is true.
bool THttpMicroblogClient::GetUserToken(const QString &appKey, const QString &appSecret, QString &token,
                                        QString &secret, QWidget *owner)
{
    // 1. The consent page, signed on as the logged-in user.
    QDialog dlg(owner);
    dlg.setObjectName(QStringLiteral("frmWeiboAuth"));
    dlg.setWindowTitle(QStringLiteral("授权微博"));
    auto *lay = new QVBoxLayout(&dlg);
    lay->setContentsMargins(0, 0, 0, 0);
    TWebPageSetup setup;
    setup.FormClass = QStringLiteral("TfrmWeiboAuth");
    setup.HomeCaption = QStringLiteral(" 授权微博");
    setup.RightClickFilter = true;
    setup.WaitingText = QStringLiteral("正在打开微博授权页面，请稍等...");
    setup.SignOnAddress = [appKey](const TSignOnValues &v) {
        // Encodes the values for the query; a '+' in one, for example, goes out as "%2B" and
        // cannot be read as a blank.
        auto enc = [](const QString &x) { return QString::fromLatin1(QUrl::toPercentEncoding(x)); };
        return endpoint() + QStringLiteral("?action=authorize&appkey=") + enc(appKey) + QStringLiteral("&operid=")
            + enc(v.OperId) + QStringLiteral("&pas=") + enc(v.Digest) + QStringLiteral("&key=") + enc(v.Key);
    };
    auto *page = new TfrmWebPage(setup, &dlg);
    // The page is a child of the dialog on the stack and is freed with it, so it must not delete
    // itself on closing.
    page->setAttribute(Qt::WA_DeleteOnClose, false);
    lay->addWidget(page);
    dlg.resize(640, 480);
    QString code;
    // The end of the consent is seen from the page address alone. Addresses without
    // action=callback, such as the consent page itself, are passed over; the callback address
    // carries the code and closes the dialog.
    QObject::connect(page->Page, &QWebEnginePage::urlChanged, &dlg, [&](const QUrl &url) {
        const QUrlQuery q(url);
        if (q.queryItemValue(QStringLiteral("action")) != QLatin1String("callback")) return;
        code = q.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
        // A callback without a code ends the dialog as rejected, like closing it by hand.
        dlg.done(code.isEmpty() ? QDialog::Rejected : QDialog::Accepted);
    });
    // exec() blocks until the dialog ends, so this hook is the last chance to get hold of the
    // window before that.
    if (OnConsentWindow) OnConsentWindow(&dlg);
    if (dlg.exec() != QDialog::Accepted || code.isEmpty()) return false;

    // 2. The code for the token pair.
    QNetworkAccessManager nam;
    QNetworkRequest req{QUrl(endpoint())};
    req.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    QNetworkReply *reply = nam.post(req, formBody({{QStringLiteral("action"), QStringLiteral("access_token")},
                                                   {QStringLiteral("appkey"), appKey},
                                                   {QStringLiteral("appsecret"), appSecret},
                                                   {QStringLiteral("code"), code}}));
    const bool done = waitFor(reply);
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // The answer has the form of a query string, "oauth_token=a&oauth_token_secret=b", so
    // QUrlQuery can take it apart.
    const QUrlQuery answer(QString::fromUtf8(reply->readAll()).trimmed());
    reply->deleteLater();
    // Both tests are needed: the headers may bring status 200 while the body never ends. Without
    // any HTTP answer the status is 0.
    if (!done || status != 200) {
        qCInfo(lcWeibo) << "token exchange failed, status" << status;
        return false;
    }
    token = answer.queryItemValue(QStringLiteral("oauth_token"), QUrl::FullyDecoded);
    secret = answer.queryItemValue(QStringLiteral("oauth_token_secret"), QUrl::FullyDecoded);
    return !token.isEmpty() && !secret.isEmpty();
}

// Sends one multipart form with the keys, the token pair, the text and, if a file is named, the
// picture. Returns after the answer or the time-out.
bool THttpMicroblogClient::SendWeibo(const QString &appKey, const QString &appSecret, const QString &token,
                                     const QString &secret, const QString &content, const QString &pictureFile)
{
    auto *multi = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    auto field = [multi](const char *name, const QString &value) {
        QHttpPart part;
        part.setHeader(QNetworkRequest::ContentDispositionHeader,
                       QStringLiteral("form-data; name=\"%1\"").arg(QString::fromLatin1(name)));
        part.setBody(value.toUtf8());
        multi->append(part);
    };
    field("action", QStringLiteral("send"));
    field("appkey", appKey);
    field("appsecret", appSecret);
    field("oauth_token", token);
    field("oauth_token_secret", secret);
    field("content", content);
    if (!pictureFile.isEmpty()) {
        // The part only refers to the file, which is read during the upload. As a child of multi
        // it lives as long as the form does.
        auto *file = new QFile(pictureFile, multi);
        if (!file->open(QIODevice::ReadOnly)) {
            qCInfo(lcWeibo) << "picture not readable:" << pictureFile;
            // A picture that cannot be opened stops the whole post. No reply owns multi yet, so it
            // is deleted here, and the file with it.
            delete multi;
            return false;
        }
        QString name = QFileInfo(pictureFile).fileName();
        // A quote would end the quoted file name in the header early: a"b.png becomes a_b.png.
        name.replace(QLatin1Char('"'), QLatin1Char('_'));
        QHttpPart part;
        part.setHeader(QNetworkRequest::ContentDispositionHeader,
                       QStringLiteral("form-data; name=\"picture\"; filename=\"%1\"").arg(name));
        part.setHeader(QNetworkRequest::ContentTypeHeader, QMimeDatabase().mimeTypeForFile(pictureFile).name());
        part.setBodyDevice(file);
        multi->append(part);
    }
    QNetworkAccessManager nam;
    QNetworkReply *reply = nam.post(QNetworkRequest(QUrl(endpoint())), multi);
    // The form must live until the upload ends. From here it is freed together with the reply.
    multi->setParent(reply);
    const bool done = waitFor(reply);
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray body = reply->readAll().trimmed();
    reply->deleteLater();
    // The body must be exactly "ok" apart from surrounding blanks; "OK" or an error text sent with
    // status 200 counts as a failure.
    const bool ok = done && status == 200 && body == "ok";
    if (!ok) qCInfo(lcWeibo) << "post refused, status" << status;
    return ok;
}

// ------------------------------------------------------------------ TWeibo

TWeibo::TWeibo(std::unique_ptr<IMicroblogClient> client)
    : FClient(client ? std::move(client) : std::make_unique<THttpMicroblogClient>())
{
}

TWeibo::~TWeibo() = default;

// The position gives an entry its role, so the official account must be added before the personal
// one.
void TWeibo::AddUser(const QString &token, const QString &secret) { FUserList << token + QLatin1Char('=') + secret; }

// Puts the pair at index 1 and leaves an official entry alone: a list of "a=b" becomes "a=b",
// "t=s", and a second call replaces "t=s".
void TWeibo::SetPersonalUser(const QString &token, const QString &secret)
{
    const QString entry = token + QLatin1Char('=') + secret;
    if (FUserList.size() >= 2) FUserList[1] = entry;
    else if (FUserList.size() == 1) FUserList << entry;
    else FUserList << QStringLiteral("=") << entry; // no official account: entry 0 stays empty
}

// Splits at the first '=', so a secret may contain that character but a token may not: "t=s=x"
// gives token "t" and secret "s=x". An index outside the list gives an empty string.
QString TWeibo::Token(int i) const
{
    if (i < 0 || i >= FUserList.size()) return {};
    const QString &e = FUserList.at(i);
    const int eq = e.indexOf(QLatin1Char('='));
    return eq < 0 ? e : e.left(eq);
}

QString TWeibo::TokenSecret(int i) const
{
    if (i < 0 || i >= FUserList.size()) return {};
    const QString &e = FUserList.at(i);
    const int eq = e.indexOf(QLatin1Char('='));
    // An entry without '=' is all token and has no secret.
    return eq < 0 ? QString() : e.mid(eq + 1);
}

bool TWeibo::Authorization(TQmvAppClient *app, QWidget *owner)
{
    QString token, secret;
    if (FClient->GetUserToken(FAppKey, FAppSecret, token, secret, owner)) {
        // The list is updated first, so the caller can post at once; the client gets the pair too
        // when there is one. A failed authorization leaves the list as it was.
        SetPersonalUser(token, secret);
        if (app) app->Updateoauth_token(token, secret);
        return true;
    }
    ShowMessageBox(QStringLiteral("很遗憾，授权不成功！"), QStringLiteral("提示"), TMsgIcon::Error, false, owner);
    return false;
}

bool TWeibo::Send(int entry, const QString &content, const QString &imageFile, const QString &okText,
                  const QString &failText, QWidget *owner)
{
    // With one account in the list, entry 1 gives 1 < 2 and the call returns false without a
    // message. Otherwise the user is told the result.
    if (FUserList.size() < entry + 1) return false;
    const bool ok = FClient->SendWeibo(FAppKey, FAppSecret, Token(entry), TokenSecret(entry), content, imageFile);
    ShowMessageBox(ok ? okText : failText, QStringLiteral("提示"), ok ? TMsgIcon::Information : TMsgIcon::Error, false,
                   owner);
    return ok;
}

bool TWeibo::SendToOfficial(const QString &content, const QString &imageFile, QWidget *owner)
{
    return Send(0, content, imageFile, QStringLiteral("发送微博到官方微博成功！"), QStringLiteral("发送微博到官方微博失败！"),
                owner);
}

bool TWeibo::SendToTeacher(const QString &content, const QString &imageFile, QWidget *owner)
{
    return Send(1, content, imageFile, QStringLiteral("发送微博到个人微博成功！"), QStringLiteral("发送微博到个人微博失败！"),
                owner);
}

void TWeibo::SetUpAfterLogin(TQmvAppClient *app)
{
    if (!app) return;
    SetAppKey(app->systemappkey);
    SetAppSecret(app->systemappsecret);
    // Clearing first keeps the accounts of an earlier login from staying in the list.
    ClearUser();
    // Added even when its values are empty, so that the personal pair still lands at index 1.
    AddUser(app->systemoauth_token, app->systemoauth_token_secret);
    const TMeInfo *me = app->MeInfo();
    if (HasPersonalAccount(me->oauth_token, me->oauth_token_secret))
        AddUser(me->oauth_token.trimmed(), me->oauth_token_secret.trimmed());
}

// Built on the first call and shared by all callers, so accounts set after login are there when
// the compose dialog is given this object.
TWeibo &Weibo()
{
    static TWeibo w;
    return w;
}

// ------------------------------------------------------------------ texts

QString WeiboBody(const TWeiboPostUser &user, const QString &text, const QString &interactionPage)
{
    // An expert with UserId 12 and IBOperID 34 gets the page address followed by "?pid=12&id=34",
    // a blank and the text; without an IBOperID the "&id=" part is left out. An adviser's UserId
    // goes under "id" instead, and other users get the text unchanged.
    auto enc = [](const QString &v) { return QString::fromLatin1(QUrl::toPercentEncoding(v)); };
    if (user.UserType == USER_Expert) {
        QString link = interactionPage + QStringLiteral("?pid=") + enc(user.UserId);
        if (!user.IBOperID.isEmpty()) link += QStringLiteral("&id=") + enc(user.IBOperID);
        return QStringLiteral("  ") + link + QLatin1Char(' ') + text;
    }
    if (user.UserType == USER_Adviser)
        return QStringLiteral("  ") + interactionPage + QStringLiteral("?id=") + enc(user.UserId) + QLatin1Char(' ') + text;
    return text;
}

QString WeiboTitle(const QString &item)
{
    // "A" becomes "#A#"; an empty item stays empty instead of giving "##".
    return item.isEmpty() ? QString() : QLatin1Char('#') + item + QLatin1Char('#');
}

QString WeiboPersonalPost(const QString &title, const QString &body) { return title + QStringLiteral("【Zentavo】") + body; }

QString WeiboOfficialPost(const TWeiboPostUser &user, const QString &title, const QString &body)
{
    // Staff posts go out without a name. For others the nickname stands between title and body:
    // "#A#", "Li" and "text" give "#A#【Li】text".
    if (IsStaffType(user.UserType)) return title + body;
    return title + QStringLiteral("【") + user.NickName + QStringLiteral("】") + body;
}

bool HasPersonalAccount(const QString &token, const QString &secret)
{
    // Both halves must hold more than blanks. The login set-up and the compose dialog both ask
    // this function, so they agree on when a personal account exists.
    return !token.trimmed().isEmpty() && !secret.trimmed().isEmpty();
}

} // namespace kirune
