#pragma once
// The service's metrics: a small registry of counters, gauges and histograms
// and the Prometheus text format (version 0.0.4) they are served in.
//
// Updates are one relaxed atomic add (and a short scan of a fixed table for
// labelled ones), so the hooks in the chat server, the bus and the database
// layer cost next to nothing and may run on any thread. Every label takes
// values from a bounded set: commands (a fixed table, the rest "other"),
// reasons and results named in the code, statement kinds (the first few
// names given, the rest "other"). No user, room or address ever becomes a label.
//
// Gauges that are counts the service already keeps (connections by state,
// users on line, queued bytes) are computed when /metrics is read, by the
// collectors registered with TRegistry::addCollector.
#include <QByteArray>
#include <QString>

#include <array>
#include <atomic>
#include <climits>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace kirune::metrics {

// ---- the text format ----

// Writes one scrape: a family header, then its samples.
class TTextWriter {
public:
    // "# HELP" and "# TYPE" lines; `type` is counter, gauge or histogram.
    void family(const char *name, const char *help, const char *type);
    // One sample; labels are name/value pairs, values escaped here.
    void sample(const char *name, double value);
    void sample(const char *name, const std::vector<std::pair<const char *, QByteArray>> &labels, double value);
    const QByteArray &text() const { return m_out; }

    static QByteArray number(double v);
    static QByteArray escapeLabel(const QByteArray &v);

private:
    QByteArray m_out;
};

// ---- metric kinds ----

class TCounter {
public:
    void inc(quint64 n = 1) { m_v.fetch_add(n, std::memory_order_relaxed); }
    quint64 value() const { return m_v.load(std::memory_order_relaxed); }

private:
    std::atomic<quint64> m_v{0};
};

// Counts with cumulative buckets: an observation lands in the first bucket
// whose upper bound is not below it (or +Inf); the writer adds them up.
class THistogram {
public:
    explicit THistogram(std::vector<double> bounds);
    void observe(double v);
    const std::vector<double> &bounds() const { return m_bounds; }
    // Per bucket (not cumulative), +Inf last; the sum of observations.
    std::vector<quint64> bucketCounts() const;
    double sum() const { return m_sum.load(std::memory_order_relaxed); }
    // Writes name_bucket (cumulative, le="+Inf" last), name_sum, name_count.
    void write(TTextWriter &w, const char *name, const std::vector<std::pair<const char *, QByteArray>> &labels) const;

private:
    std::vector<double> m_bounds;
    std::unique_ptr<std::atomic<quint64>[]> m_buckets; // bounds.size() + 1
    std::atomic<double> m_sum{0};
};

// Counts per integer key (a command number) in a fixed table without locks;
// once the table is full, further keys count under "other".
class TKeyedCounter {
public:
    static constexpr int kSlots = 128;
    void inc(int key, quint64 n = 1);
    // (key, count) of every key seen, and the count of "other".
    std::vector<std::pair<int, quint64>> values(quint64 *other) const;

private:
    static constexpr int kEmpty = INT32_MIN;
    struct TSlot {
        std::atomic<int> key{kEmpty};
        std::atomic<quint64> count{0};
    };
    std::array<TSlot, kSlots> m_slots;
    std::atomic<quint64> m_other{0};
};

// Counters or histograms per value of one label, from a bounded set of
// values; values beyond the bound, or not made of [a-z0-9_], count as "other".
template <class T>
class TLabeled {
public:
    TLabeled(int maxValues, std::function<T *()> make) : m_max(maxValues), m_make(std::move(make)) {}
    ~TLabeled()
    {
        for (auto &e : m_items) delete e.second;
    }
    T &at(const char *value);
    template <class F>
    void each(F f) const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (const auto &e : m_items) f(e.first, *e.second);
    }

private:
    int m_max;
    std::function<T *()> m_make;
    mutable std::mutex m_lock;
    std::vector<std::pair<QByteArray, T *>> m_items;
};

// ---- the registry ----

class TRegistry {
public:
    using TCollector = std::function<void(TTextWriter &)>;
    // A writer of families read at scrape time; returns an id for removeCollector.
    int addCollector(TCollector c);
    void removeCollector(int id);
    // The whole scrape: the service's own families, then the collectors'.
    QByteArray render() const;

private:
    mutable std::mutex m_lock;
    std::vector<std::pair<int, TCollector>> m_collectors;
    int m_nextId = 1;
};

// The one registry of the process.
TRegistry &Registry();

// ---- the hooks (cheap; any thread) ----

enum class TLoginResult { Ok, WrongPassword, Barred, Throttled, AlreadyLoggedIn, VersionTooOld, ServerError, Other };
// The login answer `errorId` as a result.
void CountLoginAnswer(int errorId);
void CountLogin(TLoginResult r);

// A frame received with a command the service handles / sent to `n` receivers.
void CountFrameIn(int command);
void CountFramesOut(int command, int n = 1);
// A one-to-one message accepted for delivery.
void CountImMessage();

// Frames dropped or refused, by reason.
enum class TDrop { BadFrame, BadBody, UnknownCommand, BeforeLogin, TooLong, Other };
void CountDropped(TDrop reason);
// Connections refused at accept, by reason.
enum class TRefusal { ConnectionLimit, PerAddress, Other };
void CountRefusedConnection(TRefusal reason);
// A session closed by the service or its peer; `why` is the close reason the
// chat server logs, mapped to a fixed label.
void CountSessionClosed(const QString &why);

// The cluster bus lost its connection to Redis (it reconnects on its own).
void CountBusReconnect();

// The database layer: one statement of `kind` (a short fixed name such as
// "select", "insert", "update", "delete", "schema", "login", "history"; and
// "queue" for the time work waited for its database thread) took `seconds`;
// and a failed statement of that kind ("connect": a database thread could not
// open its connection). Kinds past a small bound count as "other".
void observeDbStatement(const char *kind, double seconds);
void countDbError(const char *kind);

// The bounds of the statement-latency histogram, in seconds.
const std::vector<double> &DbLatencyBuckets();

} // namespace kirune::metrics
