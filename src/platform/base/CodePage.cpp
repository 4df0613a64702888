/*
 * Converts between UTF-16 text and the bytes of one process-wide code page through iconv. Pure
 * ASCII takes a shortcut; other input goes through a descriptor pair that the calling thread keeps
 * for itself. A change of name is stored under the mutex and then announced by a counter, which a
 * thread compares at its next non-ASCII conversion to decide whether to reopen its pair. Input
 * that iconv rejects is replaced and skipped, so a conversion carries on to the end. Where no
 * descriptor could be opened, UTF-8 stands in for the code page.
 */
#include "CodePage.h"

#include <QMutex>
#include <QMutexLocker>

#include <atomic>
#include <cerrno>
#include <iconv.h>
#include <memory>
#include <vector>

namespace kirune {

namespace {

// Guards g_name, which setName may replace while other threads copy it.
QMutex g_nameLock;
QByteArray g_name = QByteArrayLiteral("GBK");
// Bumped on every change so that each thread reopens its cached converters.
std::atomic<int> g_generation{1};

// One pair of iconv descriptors per thread: iconv_t is not thread-safe and
// opening one per call would dominate the cost of short frames.
struct Converters {
    // Starts at 0 while g_generation starts at 1, so the first refresh() of a thread opens its
    // converters.
    int generation = 0;
    // The value -1 is iconv_open's failure result; here it also means "not open", so one test
    // covers both.
    iconv_t encode = reinterpret_cast<iconv_t>(-1);
    iconv_t decode = reinterpret_cast<iconv_t>(-1);

    ~Converters() { close(); }
    void close() {
        if (encode != reinterpret_cast<iconv_t>(-1)) iconv_close(encode);
        if (decode != reinterpret_cast<iconv_t>(-1)) iconv_close(decode);
        // Resetting both lets close() run again, from refresh() or the destructor, without closing
        // a descriptor twice.
        encode = decode = reinterpret_cast<iconv_t>(-1);
    }
    void refresh() {
        // The counter is read before the name. If setName comes in between, the thread holds the
        // new name under the old number and merely reopens once more; the other order could keep
        // an old name under the new number.
        const int gen = g_generation.load(std::memory_order_acquire);
        if (gen == generation) return;
        close();
        QByteArray n;
        {
            QMutexLocker lock(&g_nameLock);
            n = g_name;
        }
        // iconv_open takes the target first. Naming the byte order keeps iconv from writing a
        // byte-order mark into the text.
        encode = iconv_open(n.constData(), "UTF-16LE");
        decode = iconv_open("UTF-16LE", n.constData());
        generation = gen;
    }
};

Converters &converters()
{
    thread_local Converters c;
    c.refresh();
    return c;
}

// A GBK trail byte may lie below 0x80, but it follows a lead byte above it, so a buffer without
// high bytes holds plain ASCII only.
bool isAscii(const char *p, qsizetype n)
{
    for (qsizetype i = 0; i < n; ++i)
        if (static_cast<unsigned char>(p[i]) & 0x80) return false;
    return true;
}

bool isAscii(QStringView s)
{
    for (QChar c : s)
        if (c.unicode() >= 0x80) return false;
    return true;
}

} // namespace

bool TCodePage::setName(const QByteArray &name)
{
    // The trial open comes before any change, so an unknown name leaves the stored name and the
    // converters in use as they were.
    iconv_t probe = iconv_open(name.constData(), "UTF-16LE");
    if (probe == reinterpret_cast<iconv_t>(-1)) return false;
    iconv_close(probe);
    {
        QMutexLocker lock(&g_nameLock);
        g_name = name;
    }
    // Must follow the store: a thread that saw the new number first could copy the old name and
    // keep it.
    g_generation.fetch_add(1, std::memory_order_acq_rel);
    return true;
}

QByteArray TCodePage::name()
{
    QMutexLocker lock(&g_nameLock);
    return g_name;
}

QByteArray TCodePage::fromUnicode(const QString &text)
{
    return fromUnicode(QStringView(text));
}

QByteArray TCodePage::fromUnicode(QStringView text)
{
    // Empty text also returns here, so the loop below starts with at least one unit.
    if (isAscii(text)) return text.toLatin1();
    Converters &c = converters();
    if (c.encode == reinterpret_cast<iconv_t>(-1)) return text.toUtf8();
    // A call with null buffers returns the cached descriptor to its initial state, in case the
    // previous text left it in the middle of something.
    iconv(c.encode, nullptr, nullptr, nullptr, nullptr);

    QByteArray out;
    // Four bytes a unit plus 16 is a generous first guess: two Chinese characters get 24 bytes and
    // need 4 in GBK. The E2BIG branch covers whatever exceeds it.
    out.resize(text.size() * 4 + 16);
    char *in = const_cast<char *>(reinterpret_cast<const char *>(text.utf16()));
    size_t inLeft = size_t(text.size()) * 2;
    char *dst = out.data();
    size_t outLeft = size_t(out.size());
    while (inLeft > 0) {
        const size_t r = iconv(c.encode, &in, &inLeft, &dst, &outLeft);
        if (r != size_t(-1)) break;
        if (errno == E2BIG) {
            // Resizing may move the buffer, so the position is kept as an offset and dst is
            // rebuilt from it.
            const qsizetype used = dst - out.data();
            out.resize(out.size() * 2);
            dst = out.data() + used;
            outLeft = size_t(out.size() - used);
            continue;
        }
        // EILSEQ or EINVAL: the character has no form in the code page (or is
        // a lone surrogate). Write '?' and skip it, a surrogate pair as one.
        if (outLeft < 1) {
            const qsizetype used = dst - out.data();
            out.resize(out.size() * 2);
            dst = out.data() + used;
            outLeft = size_t(out.size() - used);
        }
        *dst++ = '?';
        --outLeft;
        const char16_t unit = *reinterpret_cast<const char16_t *>(in);
        // iconv leaves `in` at the character it rejected. For U+1F600 in GBK that is D83D DE00: 4
        // bytes are skipped for one '?', where a skip of 2 would leave the low half to earn a
        // second. The inLeft test keeps the look ahead inside the text.
        size_t skip = 2;
        if (QChar::isHighSurrogate(unit) && inLeft >= 4
            && QChar::isLowSurrogate(*reinterpret_cast<const char16_t *>(in + 2)))
            skip = 4;
        in += skip;
        inLeft -= skip;
        iconv(c.encode, nullptr, nullptr, nullptr, nullptr);
    }
    out.resize(dst - out.data());
    return out;
}

QString TCodePage::toUnicode(const QByteArray &bytes)
{
    return toUnicode(bytes.constData(), bytes.size());
}

QString TCodePage::toUnicode(const char *data, qsizetype size)
{
    if (size <= 0) return QString();
    if (isAscii(data, size)) return QString::fromLatin1(data, size);
    Converters &c = converters();
    if (c.decode == reinterpret_cast<iconv_t>(-1)) return QString::fromUtf8(data, size);
    iconv(c.decode, nullptr, nullptr, nullptr, nullptr);

    QString out;
    out.resize(size + 8); // never more UTF-16 units than input bytes (+BOM-free)
    char *in = const_cast<char *>(data);
    size_t inLeft = size_t(size);
    char *dst = reinterpret_cast<char *>(out.data());
    size_t outLeft = size_t(out.size()) * 2;
    while (inLeft > 0) {
        const size_t r = iconv(c.decode, &in, &inLeft, &dst, &outLeft);
        if (r != size_t(-1)) break;
        if (errno == E2BIG) {
            // dst moves in bytes but QString is sized in 2-byte units, hence the division here and
            // the doubling below.
            const qsizetype used = (dst - reinterpret_cast<char *>(out.data())) / 2;
            out.resize(out.size() * 2);
            dst = reinterpret_cast<char *>(out.data()) + used * 2;
            outLeft = size_t(out.size() - used) * 2;
            continue;
        }
        // Invalid or truncated sequence: one replacement character per byte.
        if (outLeft < 2) {
            const qsizetype used = (dst - reinterpret_cast<char *>(out.data())) / 2;
            out.resize(out.size() * 2);
            dst = reinterpret_cast<char *>(out.data()) + used * 2;
            outLeft = size_t(out.size() - used) * 2;
        }
        const char16_t repl = 0xFFFD;
        memcpy(dst, &repl, 2);
        dst += 2;
        outLeft -= 2;
        // Only one byte is skipped, so decoding can pick up again at the very next one. With GBK,
        // the bytes 41 81 give "A", then stop at the truncated 81, which becomes U+FFFD; the
        // result has two characters.
        ++in;
        --inLeft;
        iconv(c.decode, nullptr, nullptr, nullptr, nullptr);
    }
    out.resize((dst - reinterpret_cast<char *>(out.data())) / 2);
    return out;
}

} // namespace kirune
