// The PROXY protocol header (v1 text, v2 binary) as a balancer, or anyone
// on a trusted address, sends it before the first frame. Besides surviving
// any bytes, the reader keeps two promises:
//  - how the bytes arrive never changes the decision: once a prefix of the
//    input reads as a header or as malformed, every longer prefix reads the
//    same (same length, same address), and a prefix before that needs more;
//  - a header read is within the input and within the longest header, and
//    reads the same on its own.
// The address it yields then goes through the trusted-proxies check.
#include "ProxyHeader.h"

#include <QByteArray>

#include <cstdint>
#include <cstdlib>

using namespace kirune;

namespace {

bool same(const TProxyHeader &a, const TProxyHeader &b)
{
    return a.result == b.result && a.bytes == b.bytes && a.source == b.source && a.sourcePort == b.sourcePort;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const TProxyHeader whole = TProxyHeader::parse(bytes);
    using R = TProxyHeader::TResult;

    if (whole.result == R::Ok) {
        if (whole.bytes <= 0 || whole.bytes > bytes.size() || whole.bytes > TProxyHeader::kMaxBytes) abort();
        if (!same(TProxyHeader::parse(bytes.left(whole.bytes)), whole)) abort();
    } else if (whole.bytes != 0 || !whole.source.isNull()) {
        abort(); // only a header read has a length and an address
    }

    // Every prefix up to the header's bound (beyond it the decision is made).
    const qsizetype upTo = qMin<qsizetype>(bytes.size(), TProxyHeader::kMaxBytes + 1);
    // Each of the first 128 prefixes (a v1 header and a v2 opening), then about 64 more.
    const auto next = [upTo](qsizetype n) { return qMin(upTo, n < 128 ? n + 1 : n + qMax<qsizetype>(1, upTo / 64)); };
    bool decided = false;
    TProxyHeader first;
    for (qsizetype n = 0;; n = next(n)) {
        const TProxyHeader h = TProxyHeader::parse(QByteArray::fromRawData(bytes.constData(), n));
        if (!decided) {
            if (h.result != R::NeedMore) {
                decided = true;
                first = h;
            }
        } else if (!same(h, first)) {
            abort(); // more bytes changed a decision already made
        }
        if (n == upTo) break;
    }
    if (decided && !same(whole, first)) abort();
    // Past the longest header the reader must have decided: it never holds
    // a connection's bytes waiting for a header without end.
    if (!decided && bytes.size() > TProxyHeader::kMaxBytes) abort();

    static const TTrustedProxies trusted(QStringLiteral("10.0.0.0/8, 192.0.2.7 ::1 fd00::/8"));
    (void)trusted.contains(whole.source);
    return 0;
}
