#pragma once
// The PROXY protocol header (versions 1 and 2) that a TCP balancer such as
// HAProxy puts in front of a connection to tell the service the client's own
// address. The chat, web and page servers read it only from peers listed in
// [Cluster] TrustedProxies; from anyone else these bytes are not special and
// fail like any other malformed input.
#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QString>

namespace kirune {

struct TProxyHeader {
    enum class TResult {
        NeedMore,  // a header may follow but is not complete yet
        Ok,        // a header was read; `bytes` long
        Bad,       // a malformed header, or not a header at all
    };
    TResult result = TResult::NeedMore;
    int bytes = 0;
    // The client's address and port; null when the balancer says the
    // connection has no client (its own health check, v1 UNKNOWN, v2 LOCAL or
    // an unspecified family): then the connection's own peer stands.
    QHostAddress source;
    quint16 sourcePort = 0;

    // Reads a header from the start of `data`.
    static TProxyHeader parse(const QByteArray &data);
    // Longest header read (v1 is at most 107 bytes; v2 headers with more
    // extension data than this are refused).
    static constexpr int kMaxBytes = 16 + 2048;
};

// Who may send a PROXY header: addresses and subnets ("10.0.0.0/8") from a
// comma- or space-separated list; IPv4 peers seen as IPv6-mapped match too.
class TTrustedProxies {
public:
    TTrustedProxies() = default;
    // Entries that do not parse are returned in `bad` and skipped.
    explicit TTrustedProxies(const QString &list, QStringList *bad = nullptr);
    bool isEmpty() const { return m_subnets.isEmpty(); }
    bool contains(const QHostAddress &peer) const;

private:
    QList<QPair<QHostAddress, int>> m_subnets;
};

} // namespace kirune
