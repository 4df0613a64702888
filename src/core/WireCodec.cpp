#include "WireCodec.h"

#include "platform/base/CodePage.h"

#include <memory>
#include <vector>

namespace kirune {

namespace {

// Trail bytes 0x40..0xFF after a lead byte 0x80..0xFF.
constexpr int kTrailFirst = 0x40;
constexpr int kTrailCount = 0x100 - kTrailFirst;

struct TDecodeTable {
    QByteArray name;
    bool usable = true; // false for code pages where a byte's meaning depends on what came before
    char16_t single[128] = {}; // 0x80..0xFF alone; 0 when not a character by itself
    std::vector<char16_t> pair; // [lead - 0x80][trail - 0x40]; 0 when not a character

    explicit TDecodeTable(QByteArray n) : name(std::move(n)), pair(size_t(128 * kTrailCount), 0)
    {
        // Shift sequences (ISO-2022 and the like) change what later bytes mean:
        // no table can decode those, so every frame goes through the code page.
        // (A trailing non-ASCII pair makes the code page do the decoding.)
        for (const char *probe : {"A\x1b$B0!\x1b(BA", "A\x0e!!\x0f" "A", "A~{0!~}A"}) {
            const QByteArray b = QByteArray(probe) + "\xA1\xA1";
            if (!TCodePage::toUnicode(b.constData(), b.size()).startsWith(QLatin1String(probe))) {
                usable = false;
                return;
            }
        }
        for (int lead = 0x80; lead <= 0xFF; ++lead) {
            const char one = char(lead);
            const QString s = TCodePage::toUnicode(&one, 1);
            if (s.size() == 1 && s[0] != QChar(0xFFFD) && s[0].unicode() != 0) {
                single[lead - 0x80] = s[0].unicode();
                continue;
            }
            for (int trail = kTrailFirst; trail <= 0xFF; ++trail) {
                const char two[2] = {char(lead), char(trail)};
                const QString t = TCodePage::toUnicode(two, 2);
                if (t.size() == 1 && t[0] != QChar(0xFFFD) && !t[0].isSurrogate() && t[0].unicode() != 0)
                    pair[size_t((lead - 0x80) * kTrailCount + (trail - kTrailFirst))] = t[0].unicode();
            }
        }
    }
};

const TDecodeTable &table()
{
    thread_local std::unique_ptr<TDecodeTable> t;
    const QByteArray name = TCodePage::name();
    if (!t || t->name != name) t = std::make_unique<TDecodeTable>(name);
    return *t;
}

} // namespace

QString DecodeWire(const char *data, qsizetype size)
{
    if (size <= 0) return QString();
    const unsigned char *p = reinterpret_cast<const unsigned char *>(data);
    qsizetype i = 0;
    while (i < size && p[i] < 0x80) ++i;
    if (i == size) return QString::fromLatin1(data, size);

    const TDecodeTable &t = table();
    if (!t.usable) return TCodePage::toUnicode(data, size);
    QString out(size, Qt::Uninitialized);
    char16_t *dst = reinterpret_cast<char16_t *>(out.data());
    for (qsizetype k = 0; k < i; ++k) *dst++ = p[k];
    while (i < size) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            *dst++ = c;
            ++i;
            continue;
        }
        if (const char16_t s = t.single[c - 0x80]) {
            *dst++ = s;
            ++i;
            continue;
        }
        if (i + 1 < size && p[i + 1] >= kTrailFirst) {
            if (const char16_t u = t.pair[size_t((c - 0x80) * kTrailCount + (p[i + 1] - kTrailFirst))]) {
                *dst++ = u;
                i += 2;
                continue;
            }
        }
        return TCodePage::toUnicode(data, size); // anything the table does not know
    }
    out.resize(dst - reinterpret_cast<char16_t *>(out.data()));
    return out;
}

} // namespace kirune
