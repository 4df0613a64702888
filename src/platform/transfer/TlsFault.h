#pragma once
// Why an encrypted transfer (FTPS, HTTPS) did not start, and what the user
// reads about it. The certificate is checked by the client's one trust rule
// (platform/net/TlsTrust.h), with the chat connection's settings.
#include <QString>

namespace kirune {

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
