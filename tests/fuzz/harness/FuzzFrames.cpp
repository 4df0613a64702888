// The path of received bytes up to a parsed body: cut into frames at zero
// bytes (in chunks of varying sizes, as the socket delivers them), decoded
// from the code page, parsed as an envelope, the body read as JSON, and the
// log line masked. Promise checked: chunking never changes the frames.
#include "core/Envelope.h"
#include "core/FrameSplitter.h"
#include "core/Json.h"
#include "core/Protocol.h"
#include "platform/base/CodePage.h"

#include <QByteArray>
#include <QList>

#include <cstdint>
#include <cstdlib>

using namespace kirune;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    // The first byte chooses the chunk size; the rest is the byte stream.
    const qsizetype chunk = 1 + data[0] % 64;
    const char *bytes = reinterpret_cast<const char *>(data + 1);
    const qsizetype n = qsizetype(size - 1);

    QList<QByteArray> whole, chunked;
    TFrameSplitter a(4096), b(4096);
    const bool okWhole = a.feedViews(bytes, n, [&](const char *p, qsizetype s) { whole.append(QByteArray(p, s)); });
    bool okChunked = true;
    for (qsizetype pos = 0; pos < n && okChunked; pos += chunk)
        okChunked = b.feedViews(bytes + pos, qMin(chunk, n - pos),
                                [&](const char *p, qsizetype s) { chunked.append(QByteArray(p, s)); });
    if (okWhole && okChunked && whole != chunked)
        abort(); // cutting must not depend on how the bytes arrived

    for (const QByteArray &f : whole) {
        const QString text = TCodePage::toUnicode(f);
        TEnvelope env;
        if (ParseEnvelope(text, env)) {
            TJsonReader r;
            if (TJsonReader::parse(env.body, r)) {
                (void)r.text(QLatin1StringView("content"));
                (void)r.int64(QLatin1StringView("roomid"));
                (void)r.boolean(QLatin1StringView("flag"));
                (void)r.array(QLatin1StringView("list"));
                (void)r.object(QLatin1StringView("data"));
            }
        }
        (void)MaskSecrets(text);
    }
    return 0;
}
