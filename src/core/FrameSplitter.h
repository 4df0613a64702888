#pragma once
// Cuts a byte stream into frames at every zero byte: the same frames, in the
// same order, as reading byte by byte. Bytes after the last zero byte wait for
// the next chunk. A frame that grows past the bound is an error: the caller
// must drop the connection (a hostile peer cannot make us buffer without end).
#include <QByteArray>

#include <cstring>
#include <functional>

namespace kirune {

class TFrameSplitter {
public:
    static constexpr qsizetype kDefaultMaxFrame = 8 * 1024 * 1024;

    explicit TFrameSplitter(qsizetype maxFrame = kDefaultMaxFrame) : m_max(maxFrame) {}

    void setMaxFrame(qsizetype n) { m_max = n; }
    qsizetype maxFrame() const { return m_max; }

    // Calls `onFrame(const char *data, qsizetype size)` for each completed
    // frame (without its zero byte); the bytes are valid only during the call.
    // Returns false when the pending frame exceeded the bound; the buffer is
    // then emptied and the caller should end the connection.
    template <typename F>
    bool feedViews(const char *data, qsizetype size, F &&onFrame)
    {
        qsizetype pos = 0;
        while (pos < size) {
            const char *z = static_cast<const char *>(memchr(data + pos, 0, size_t(size - pos)));
            if (!z) {
                if (m_pending.size() + (size - pos) > m_max) {
                    m_pending.clear();
                    return false;
                }
                m_pending.append(data + pos, size - pos);
                return true;
            }
            const qsizetype end = z - data;
            if (m_pending.isEmpty()) {
                if (end - pos > m_max) return false;
                onFrame(data + pos, end - pos);
            } else {
                if (m_pending.size() + (end - pos) > m_max) {
                    m_pending.clear();
                    return false;
                }
                m_pending.append(data + pos, end - pos);
                QByteArray frame;
                frame.swap(m_pending);
                onFrame(frame.constData(), frame.size());
                frame.resize(0); // keep the capacity for the next frame
                m_pending.swap(frame);
            }
            pos = end + 1;
        }
        return true;
    }

    // The same, handing each frame over as a QByteArray.
    template <typename F>
    bool feed(const char *data, qsizetype size, F &&onFrame)
    {
        return feedViews(data, size, [&](const char *p, qsizetype n) { onFrame(QByteArray(p, n)); });
    }

    bool feed(const QByteArray &chunk, const std::function<void(const QByteArray &)> &onFrame)
    {
        return feed(chunk.constData(), chunk.size(), onFrame);
    }

    qsizetype pendingSize() const { return m_pending.size(); }
    void clear() { m_pending.clear(); }

private:
    QByteArray m_pending;
    qsizetype m_max;
};

} // namespace kirune
