#pragma once
// How a transfer checks the certificate of an encrypted server (FTPS, HTTPS):
// the same way, and with the same settings, as the chat connection.
#include <QString>

namespace kirune {

struct TTlsTrust {
    // PEM file of a private CA that replaces the system's trust store; empty:
    // the system's trust store. The certificate must also name the host.
    QString CaFile;
    // Hex SHA-256 of the server certificate's DER form ("AB:CD:..." or
    // "abcd..."); empty: no pin. A pin must match in any case; the pinned
    // certificate needs no chain and no matching name, but must be within
    // its validity dates.
    QString CertSha256;
};

// Why an encrypted transfer did not start.
enum class TTlsFault {
    None,
    NotOffered,  // encryption was asked for and the server does not offer it
    NotVerified, // the certificate did not verify, or the handshake failed
};

// What the user reads about a fault (empty for None).
inline QString TlsFaultText(TTlsFault fault)
{
    switch (fault) {
    case TTlsFault::NotOffered: return QStringLiteral("无法建立安全连接：文件服务器不支持加密传输，请联系管理员。");
    case TTlsFault::NotVerified: return QStringLiteral("无法建立安全连接：服务器证书无法验证，请联系管理员。");
    case TTlsFault::None: break;
    }
    return QString();
}

} // namespace kirune
