#pragma once
// Which server certificates the client trusts, in one place for every
// encrypted link: the chat connection, the browser panes and the pictures the
// light panes fetch. The rule:
//   - no private CA and no pin: the system's trust store decides;
//   - a private CA (a PEM file): it replaces the system's trust store; the
//     chain must lead to it and the certificate must name the host;
//   - a pin (hex SHA-256 of the certificate's DER form): the certificate must
//     be that one, and is then trusted as itself (no chain or matching name
//     needed) while it is within its validity dates.
// Anything else is refused; there is never a fallback to plain text.
#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QSslError>
#include <QString>
#include <QStringList>

#include <functional>

class QSslConfiguration;

namespace kirune {

class TTlsTrust {
public:
    TTlsTrust() = default;
    // caFile: a PEM file of CA certificates ("" for none); certSha256: the
    // pin in hex, with or without colons, in any case ("" for none).
    TTlsTrust(const QString &caFile, const QString &certSha256);

    const QString &caFile() const { return m_caFile; }
    const QByteArray &pin() const { return m_pin; }
    // A private CA or a pin is set (else only the system's trust store counts).
    bool custom() const { return !m_caFile.isEmpty() || !m_pin.isEmpty(); }

    // The private CA's certificates (empty when none is set or the file holds none).
    QList<QSslCertificate> caCertificates() const;

    // Sets up the client side of a handshake: TLS 1.2 or later, the peer
    // verified, the private CA in place of the system's store. False with the
    // reason when the CA file cannot be read.
    bool configure(QSslConfiguration &conf, QString *why) const;

    // The verdict on a handshake's errors (QSslSocket::sslErrors): empty to
    // go on (ignore them), else the reasons to refuse.
    QStringList judge(const QList<QSslError> &errors, const QSslCertificate &peer) const;
    // After a finished handshake: false when a pin is set and the
    // certificate is not the pinned one.
    bool pinAccepts(const QSslCertificate &peer) const;

    // The verdict on a chain that another TLS stack (the browser engine)
    // could not verify against the system's store: `chain` leaf first, as
    // the server sent it, for `host`. Empty to accept, else the reasons.
    QStringList judgeChain(const QList<QSslCertificate> &chain, const QString &host) const;

    // The rule the browser panes and light panes use, read when a link needs
    // it (the application sets the source from its settings; none: the
    // system's trust store alone).
    static void setPageTrustSource(std::function<TTlsTrust()> source);
    static TTlsTrust pageTrust();

private:
    QString m_caFile;
    QByteArray m_pin; // lower-case hex, no separators
};

// Hex SHA-256 of a certificate's DER form, lower case (what a pin holds).
QByteArray CertificateSha256Hex(const QByteArray &der);

} // namespace kirune
