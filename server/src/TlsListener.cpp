/*
 * Accepts TCP connections for the encrypted port and turns each into a QSslSocket in the server
 * role. load() has to succeed, or setConfiguration() be called, before clients connect, since
 * incomingConnection() gives a new socket m_conf as it stands at that moment. The socket then
 * passes through QTcpServer's pending queue, from which the newConnection handler hands it to
 * m_adopt.
 */
#include "TlsListener.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>

Q_LOGGING_CATEGORY(lcTls, "kirune.tls")

namespace kirune {

TTlsListener::TTlsListener(std::function<void(QTcpSocket *)> adopt, QObject *parent)
    : QTcpServer(parent), m_adopt(std::move(adopt))
{
    // One signal may stand for several queued sockets, so the queue is emptied each time; a socket
    // left in it would wait for the next connection.
    connect(this, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *sock = nextPendingConnection()) m_adopt(sock);
    });
    connect(this, &QTcpServer::acceptError, this, [this](QAbstractSocket::SocketError) {
        // Out of descriptors (or similar): the listener pauses itself; try
        // again shortly instead of never accepting again.
        qCWarning(lcTls).noquote() << "accepting an encrypted chat connection failed:" << errorString();
        QTimer::singleShot(250, this, [this] { resumeAccepting(); });
    });
}

bool ReadableByOthers(const QString &file)
{
    const QFile::Permissions p = QFileInfo(file).permissions();
    return p & (QFile::ReadGroup | QFile::ReadOther);
}

bool TTlsListener::load(const QString &certFile, const QString &keyFile, QString *error)
{
    auto fail = [error](const QString &why) {
        if (error) *error = why;
        return false;
    };
    if (!QSslSocket::supportsSsl())
        return fail(QStringLiteral("TLS is not available (no TLS library: %1)").arg(QSslSocket::sslLibraryBuildVersionString()));
    QFile cf(certFile);
    if (!cf.open(QIODevice::ReadOnly)) return fail(QStringLiteral("[Tls] Cert: cannot read %1").arg(certFile));
    m_chain = QSslCertificate::fromData(cf.readAll(), QSsl::Pem);
    if (m_chain.isEmpty() || m_chain.first().isNull())
        return fail(QStringLiteral("[Tls] Cert: no PEM certificate in %1").arg(certFile));
    QFile kf(keyFile);
    if (!kf.open(QIODevice::ReadOnly)) return fail(QStringLiteral("[Tls] Key: cannot read %1").arg(keyFile));
    const QByteArray keyPem = kf.readAll();
    // The parser has to be told the algorithm, so each kind is tried: an EC key fails as RSA and
    // loads in the second round. No passphrase is given, so an encrypted key stays null.
    for (QSsl::KeyAlgorithm alg : {QSsl::Rsa, QSsl::Ec, QSsl::Dsa}) {
        m_key = QSslKey(keyPem, alg, QSsl::Pem, QSsl::PrivateKey);
        if (!m_key.isNull()) break;
    }
    if (m_key.isNull()) return fail(QStringLiteral("[Tls] Key: no unencrypted PEM private key in %1").arg(keyFile));
    if (m_chain.first().publicKey().algorithm() != m_key.algorithm())
        return fail(QStringLiteral("[Tls] Key is not of the kind of the certificate's key in %1").arg(certFile));
    // Loose file rights and an expired certificate are only logged; loading goes on.
    if (ReadableByOthers(keyFile))
        qCWarning(lcTls).noquote() << "[Tls] Key" << keyFile << "can be read by other users than its owner (chmod 600)";
    if (m_chain.first().expiryDate().isValid() && m_chain.first().expiryDate() < QDateTime::currentDateTimeUtc())
        qCWarning(lcTls).noquote() << "[Tls] Cert" << certFile << "expired on" << m_chain.first().expiryDate().toString(Qt::ISODate);
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    conf.setLocalCertificateChain(m_chain);
    conf.setPrivateKey(m_key);
    conf.setPeerVerifyMode(QSslSocket::VerifyNone);
    conf.setProtocol(QSsl::TlsV1_2OrLater);
    // Set after the last check that can fail, so a failed load leaves the configuration in use
    // unchanged.
    m_conf = conf;
    return true;
}

void TTlsListener::incomingConnection(qintptr descriptor)
{
    auto *sock = new QSslSocket(this);
    if (!sock->setSocketDescriptor(descriptor)) {
        delete sock;
        return;
    }
    sock->setSslConfiguration(m_conf);
    // A handshake that fails (garbage, a plain-text peer, an old protocol)
    // ends the connection; the chat server's disconnect handling cleans up.
    connect(sock, &QSslSocket::sslErrors, sock, [sock](const QList<QSslError> &) { sock->abort(); });
    // Queued before the handshake starts, but newConnection fires after this function returns, so
    // m_adopt sees a socket that is already encrypting.
    addPendingConnection(sock);
    sock->startServerEncryption();
}

} // namespace kirune
