/*
 * Decides what happens when a page or a fetched picture meets a certificate error. The two
 * watchers connect to the error signals and hand the server's chain and host to TTlsTrust, which
 * returns a list of reasons. An empty list lets the connection go on; otherwise the reasons are
 * joined into one warning in the log.
 */
#include "platform/web/PageTrust.h"

#include "platform/net/TlsTrust.h"

#include <QLoggingCategory>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QWebEngineCertificateError>
#include <QWebEnginePage>

Q_LOGGING_CATEGORY(lcPageTrust, "kirune.web.tls")

namespace kirune {

QStringList JudgeCertificateError(const QWebEngineCertificateError &error)
{
    // Only a certificate the engine could not place (unknown issuer, or a
    // name that a pinned certificate need not carry) is ours to judge; a
    // revoked, malformed or weak one stays refused whatever vouches for it.
    switch (error.type()) {
    case QWebEngineCertificateError::CertificateAuthorityInvalid:
    case QWebEngineCertificateError::CertificateCommonNameInvalid:
        break;
    default:
        return {error.description()};
    }
    const TTlsTrust trust = TTlsTrust::pageTrust();
    // Without a private CA or pin there is nothing to weigh against the engine's verdict, so its
    // own description becomes the one reason and the list is not empty.
    if (!trust.custom()) return {error.description()};
    return trust.judgeChain(error.certificateChain(), error.url().host());
}

void WatchPageCertificates(QWebEnginePage *page)
{
    QObject::connect(page, &QWebEnginePage::certificateError, page, [](const QWebEngineCertificateError &error) {
        // The signal passes a const error and acceptCertificate is not const; the copy still
        // stands for the same pending error.
        QWebEngineCertificateError e = error;
        const QStringList why = JudgeCertificateError(e);
        if (why.isEmpty()) {
            e.acceptCertificate();
            return;
        }
        qCWarning(lcPageTrust).noquote() << "page" << e.url().toDisplayString(QUrl::RemoveQuery | QUrl::RemoveUserInfo)
                                         << "refused:" << why.join(QLatin1String("; "));
        e.rejectCertificate();
    });
}

void WatchReplyCertificates(QNetworkReply *reply)
{
    // ignoreSslErrors only takes effect while this signal is being handled, so the verdict has to
    // be reached inside the slot.
    QObject::connect(reply, &QNetworkReply::sslErrors, reply, [reply](const QList<QSslError> &errors) {
        const TTlsTrust trust = TTlsTrust::pageTrust();
        const QStringList why = trust.custom()
            ? trust.judgeChain(reply->sslConfiguration().peerCertificateChain(), reply->url().host())
            : QStringList{QStringLiteral("the certificate does not verify against the system's trust store")};
        if (why.isEmpty()) {
            reply->ignoreSslErrors(errors);
            return;
        }
        qCWarning(lcPageTrust).noquote() << "picture" << reply->url().toDisplayString(QUrl::RemoveQuery | QUrl::RemoveUserInfo)
                                         << "refused:" << why.join(QLatin1String("; "));
    });
}

} // namespace kirune
