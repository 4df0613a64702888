#include "platform/net/TlsTrust.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QMutex>
#include <QSslConfiguration>
#include <QSslSocket>

namespace kirune {

namespace {
QMutex &sourceLock()
{
    static QMutex lock;
    return lock;
}
std::function<TTlsTrust()> &pageSource()
{
    static std::function<TTlsTrust()> source;
    return source;
}

// The date checks that hold even for a pinned certificate.
bool outOfDates(const QSslCertificate &c, QStringList *why)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (c.expiryDate().isValid() && c.expiryDate() < now) {
        *why << QStringLiteral("the certificate has expired");
        return true;
    }
    if (c.effectiveDate().isValid() && c.effectiveDate() > now) {
        *why << QStringLiteral("the certificate is not yet valid");
        return true;
    }
    return false;
}
} // namespace

QByteArray CertificateSha256Hex(const QByteArray &der)
{
    return QCryptographicHash::hash(der, QCryptographicHash::Sha256).toHex();
}

TTlsTrust::TTlsTrust(const QString &caFile, const QString &certSha256) : m_caFile(caFile.trimmed())
{
    for (QChar c : certSha256)
        if (c.isLetterOrNumber()) m_pin.append(char(c.toLower().toLatin1())); // "AB:CD..." and "abcd..." alike
}

QList<QSslCertificate> TTlsTrust::caCertificates() const
{
    if (m_caFile.isEmpty()) return {};
    QFile f(m_caFile);
    if (!f.open(QIODevice::ReadOnly)) return {};
    QList<QSslCertificate> cas = QSslCertificate::fromData(f.readAll(), QSsl::Pem);
    cas.removeIf([](const QSslCertificate &c) { return c.isNull(); });
    return cas;
}

bool TTlsTrust::configure(QSslConfiguration &conf, QString *why) const
{
    if (!QSslSocket::supportsSsl()) {
        if (why) *why = QStringLiteral("no TLS library available");
        return false;
    }
    conf.setProtocol(QSsl::TlsV1_2OrLater);
    conf.setPeerVerifyMode(QSslSocket::VerifyPeer);
    if (!m_caFile.isEmpty()) {
        // A private CA replaces the system's trust store.
        const QList<QSslCertificate> cas = caCertificates();
        if (cas.isEmpty()) {
            if (why) *why = QStringLiteral("[Server] CaFile %1 holds no readable PEM certificate").arg(m_caFile);
            return false;
        }
        conf.setCaCertificates(cas);
    }
    return true;
}

bool TTlsTrust::pinAccepts(const QSslCertificate &peer) const
{
    return m_pin.isEmpty() || CertificateSha256Hex(peer.toDer()) == m_pin;
}

QStringList TTlsTrust::judge(const QList<QSslError> &errors, const QSslCertificate &peer) const
{
    QStringList why;
    if (!m_pin.isEmpty()) {
        // The pinned certificate is trusted as itself, without a chain or a
        // name to check; it must still be within its validity dates.
        const bool pinned = pinAccepts(peer);
        if (!pinned) why << QStringLiteral("the certificate does not match [Server] CertSha256");
        for (const QSslError &e : errors)
            if (!pinned || e.error() == QSslError::CertificateExpired || e.error() == QSslError::CertificateNotYetValid)
                why << e.errorString();
    } else {
        for (const QSslError &e : errors) why << e.errorString();
    }
    return why;
}

QStringList TTlsTrust::judgeChain(const QList<QSslCertificate> &chain, const QString &host) const
{
    QStringList why;
    if (chain.isEmpty() || chain.first().isNull()) return {QStringLiteral("the server sent no certificate")};
    const QSslCertificate &leaf = chain.first();
    if (!m_pin.isEmpty()) {
        if (!pinAccepts(leaf)) return {QStringLiteral("the certificate does not match [Server] CertSha256")};
        outOfDates(leaf, &why);
        return why;
    }
    if (m_caFile.isEmpty()) return {QStringLiteral("the certificate does not verify against the system's trust store")};
    const QList<QSslCertificate> cas = caCertificates();
    if (cas.isEmpty()) return {QStringLiteral("[Server] CaFile %1 holds no readable PEM certificate").arg(m_caFile)};
    // The chain is checked with the private CA appended: every signature up
    // to the CA must hold, the dates, the uses and the name too. The one
    // error left is then that the CA itself is not in the system's store,
    // which is what the private CA stands for. Any other error refuses.
    QList<QSslCertificate> full = chain;
    for (const QSslCertificate &ca : cas)
        if (!full.contains(ca)) full << ca;
    bool reachesCa = false;
    for (const QSslError &e : QSslCertificate::verify(full, host)) {
        if (e.error() == QSslError::SelfSignedCertificateInChain && cas.contains(e.certificate())) {
            reachesCa = true;
            continue;
        }
        why << e.errorString();
    }
    if (why.isEmpty() && !reachesCa) {
        // Verified without the private CA (by the system's store, which it replaces).
        why << QStringLiteral("the certificate is not issued by [Server] CaFile");
    }
    return why;
}

void TTlsTrust::setPageTrustSource(std::function<TTlsTrust()> source)
{
    QMutexLocker lock(&sourceLock());
    pageSource() = std::move(source);
}

TTlsTrust TTlsTrust::pageTrust()
{
    std::function<TTlsTrust()> source;
    {
        QMutexLocker lock(&sourceLock());
        source = pageSource();
    }
    return source ? source() : TTlsTrust();
}

} // namespace kirune
