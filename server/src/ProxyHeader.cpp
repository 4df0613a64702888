#include "ProxyHeader.h"

#include <QRegularExpression>

#include <cstring>

namespace kirune {

namespace {

const char kV2Signature[12] = {'\r', '\n', '\r', '\n', '\0', '\r', '\n', 'Q', 'U', 'I', 'T', '\n'};
constexpr int kV1MaxBytes = 107;

TProxyHeader bad()
{
    TProxyHeader h;
    h.result = TProxyHeader::TResult::Bad;
    return h;
}

// A port in decimal without sign or leading zero, 0..65535.
bool parsePort(const QByteArray &text, quint16 *port)
{
    if (text.isEmpty() || text.size() > 5 || (text.size() > 1 && text.startsWith('0'))) return false;
    for (char ch : text)
        if (ch < '0' || ch > '9') return false;
    const int v = text.toInt();
    if (v > 65535) return false;
    *port = quint16(v);
    return true;
}

// "PROXY TCP4 src dst sport dport\r\n", "PROXY TCP6 ...", "PROXY UNKNOWN ...\r\n".
TProxyHeader parseV1(const QByteArray &data)
{
    const int end = data.indexOf("\r\n");
    if (end < 0) {
        if (data.size() >= kV1MaxBytes || data.indexOf('\n') >= 0) return bad();
        TProxyHeader h;
        return h; // NeedMore
    }
    if (end + 2 > kV1MaxBytes) return bad();
    // A bare newline before the end is malformed, as it is while the end has
    // not arrived yet: how the bytes are cut into reads never changes the answer.
    if (data.left(end).contains('\n')) return bad();
    const QList<QByteArray> f = data.left(end).split(' ');
    TProxyHeader h;
    h.bytes = end + 2;
    if (f.size() >= 2 && f[1] == "UNKNOWN") {
        h.result = TProxyHeader::TResult::Ok;
        return h;
    }
    if (f.size() != 6 || (f[1] != "TCP4" && f[1] != "TCP6")) return bad();
    const bool v4 = f[1] == "TCP4";
    QHostAddress src, dst;
    quint16 sport = 0, dport = 0;
    if (!src.setAddress(QString::fromLatin1(f[2])) || !dst.setAddress(QString::fromLatin1(f[3]))) return bad();
    const auto family = v4 ? QAbstractSocket::IPv4Protocol : QAbstractSocket::IPv6Protocol;
    if (src.protocol() != family || dst.protocol() != family) return bad();
    // Dotted quads only (the address parser also takes shorter forms).
    static const QRegularExpression quad(QStringLiteral("^[0-9]{1,3}(\\.[0-9]{1,3}){3}$"));
    if (v4 && (!quad.match(QLatin1String(f[2])).hasMatch() || !quad.match(QLatin1String(f[3])).hasMatch()))
        return bad();
    if (!parsePort(f[4], &sport) || !parsePort(f[5], &dport)) return bad();
    h.result = TProxyHeader::TResult::Ok;
    h.source = src;
    h.sourcePort = sport;
    return h;
}

// 12-byte signature, version and command, family and transport, length
// (big-endian), then the addresses and optional extensions.
TProxyHeader parseV2(const QByteArray &data)
{
    if (data.size() < 16) return {};
    const auto *p = reinterpret_cast<const uchar *>(data.constData());
    const int version = p[12] >> 4, command = p[12] & 0x0F;
    if (version != 2 || command > 1) return bad();
    const int length = (p[14] << 8) | p[15];
    if (16 + length > TProxyHeader::kMaxBytes) return bad();
    if (data.size() < 16 + length) return {};
    TProxyHeader h;
    h.bytes = 16 + length;
    h.result = TProxyHeader::TResult::Ok;
    const int family = p[13] >> 4, transport = p[13] & 0x0F;
    if (command == 0) return h; // LOCAL: the balancer's own connection
    if (family == 0) return h;  // UNSPEC: no address to tell
    if (transport != 1 && transport != 2) return bad(); // stream or datagram only
    const uchar *a = p + 16;
    if (family == 1) {
        if (length < 12) return bad();
        h.source = QHostAddress(quint32((a[0] << 24) | (a[1] << 16) | (a[2] << 8) | a[3]));
        h.sourcePort = quint16((a[8] << 8) | a[9]);
        return h;
    }
    if (family == 2) {
        if (length < 36) return bad();
        Q_IPV6ADDR ip;
        std::memcpy(ip.c, a, 16);
        h.source = QHostAddress(ip);
        h.sourcePort = quint16((a[32] << 8) | a[33]);
        return h;
    }
    if (family == 3) return h; // UNIX sockets: no network address
    return bad();
}

} // namespace

TProxyHeader TProxyHeader::parse(const QByteArray &data)
{
    // Decide on what has come so far: as long as the bytes are a prefix of
    // one of the two openings, more is needed.
    static const QByteArray v1 = QByteArrayLiteral("PROXY ");
    static const QByteArray v2(kV2Signature, sizeof kV2Signature);
    const auto prefixOf = [&](const QByteArray &opening) {
        const int n = int(qMin(data.size(), opening.size()));
        return std::memcmp(data.constData(), opening.constData(), size_t(n)) == 0;
    };
    if (data.isEmpty()) return {};
    if (prefixOf(v1)) return data.size() < v1.size() ? TProxyHeader{} : parseV1(data);
    if (prefixOf(v2)) return data.size() < v2.size() ? TProxyHeader{} : parseV2(data);
    return bad();
}

TTrustedProxies::TTrustedProxies(const QString &list, QStringList *bad)
{
    static const QRegularExpression sep(QStringLiteral("[,\\s]+"));
    for (const QString &item : list.split(sep, Qt::SkipEmptyParts)) {
        QPair<QHostAddress, int> subnet;
        if (item.contains(QLatin1Char('/'))) {
            subnet = QHostAddress::parseSubnet(item);
        } else {
            QHostAddress one;
            if (one.setAddress(item))
                subnet = {one, one.protocol() == QAbstractSocket::IPv4Protocol ? 32 : 128};
        }
        if (subnet.first.isNull()) {
            if (bad) *bad << item;
            continue;
        }
        m_subnets << subnet;
    }
}

bool TTrustedProxies::contains(const QHostAddress &peer) const
{
    if (m_subnets.isEmpty() || peer.isNull()) return false;
    QHostAddress p = peer;
    bool mapped = false;
    const quint32 v4 = peer.toIPv4Address(&mapped);
    if (mapped && peer.protocol() == QAbstractSocket::IPv6Protocol) p = QHostAddress(v4);
    for (const auto &s : m_subnets)
        if (p.isInSubnet(s)) return true;
    return false;
}

} // namespace kirune
