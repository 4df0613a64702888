#pragma once
// The encrypted chat port. It accepts TCP connections, starts the TLS
// handshake on each at once and hands the socket straight to the chat
// server, which counts it against the connection bounds (in total and per
// address) and closes it at the login deadline like any connection that has
// not logged in: a handshake that never finishes costs one pending slot of
// its address and nothing else. The handshake runs on the event loop without
// blocking, so a slow or broken one never holds other users. Frames flow
// only once the handshake has finished; the wire format inside is the same
// as on the plain port.
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QTcpServer>

#include <functional>

class QSslSocket;

namespace kirune {

class TTlsListener : public QTcpServer {
    Q_OBJECT
public:
    // `adopt` takes every accepted socket (a QSslSocket whose handshake has begun).
    explicit TTlsListener(std::function<void(QTcpSocket *)> adopt, QObject *parent = nullptr);

    // Reads the certificate chain (leaf first) and the private key, both PEM.
    // False with the reason when either cannot be read or they do not belong
    // together.
    bool load(const QString &certFile, const QString &keyFile, QString *error);

    QSslCertificate certificate() const { return m_chain.isEmpty() ? QSslCertificate() : m_chain.first(); }
    // The server side of the handshake as load() made it, for other
    // encrypted ports with the same certificate.
    const QSslConfiguration &configuration() const { return m_conf; }
    void setConfiguration(const QSslConfiguration &conf) { m_conf = conf; }

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    std::function<void(QTcpSocket *)> m_adopt;
    QList<QSslCertificate> m_chain;
    QSslKey m_key;
    QSslConfiguration m_conf;
};

// True when the file can be read by its group or by others.
bool ReadableByOthers(const QString &file);

} // namespace kirune
