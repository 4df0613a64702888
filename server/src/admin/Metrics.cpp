/*
 * Counts what the service does and renders it in the Prometheus text format. The Count and observe
 * functions add to atomics in the single TOwnMetrics object, so they can be called from several
 * threads; the metrics labelled by statement kind also take a short lock to find their entry.
 * render() reads those figures with relaxed loads, adds process figures from the system, and then
 * runs the registered collectors for values known elsewhere. A scrape is therefore not a snapshot
 * of one instant. Several label tables are indexed by enum value and must keep the same order as
 * their enum.
 */
#include "admin/Metrics.h"

#include "core/Commands.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QThreadPool>

#include <algorithm>
#include <cmath>
#include <cstring>

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

namespace kirune::metrics {

// ---- the text format ----

QByteArray TTextWriter::number(double v)
{
    // The text format has its own spellings for these values, which differ from what
    // QByteArray::number() would print.
    if (std::isnan(v)) return QByteArrayLiteral("NaN");
    if (std::isinf(v)) return v > 0 ? QByteArrayLiteral("+Inf") : QByteArrayLiteral("-Inf");
    // Whole numbers (counts, bytes) as integers; the rest with full precision.
    if (v == std::floor(v) && std::fabs(v) < 9.0e15) return QByteArray::number(qint64(v));
    // Seventeen digits let a double be read back exactly, at the price of forms like
    // 0.10000000000000001 for 0.1. Histogram bounds are printed this way as well, so another
    // precision would rename their "le" labels and start new series. Whole numbers from 9.0e15 up
    // also end here, as they near the limit where doubles stop holding every integer.
    return QByteArray::number(v, 'g', 17);
}

// Works through the input once, character by character, so a backslash it adds is not escaped
// again: a"b becomes a\"b. Without this, a quote or line break in a value would end the label
// early and spoil the output.
QByteArray TTextWriter::escapeLabel(const QByteArray &v)
{
    QByteArray out;
    out.reserve(v.size());
    for (char c : v) {
        if (c == '\\') out += "\\\\";
        else if (c == '"') out += "\\\"";
        else if (c == '\n') out += "\\n";
        else out += c;
    }
    return out;
}

// Has to be called before the samples of the same name, which the writer does not check. The help
// text goes out unescaped, so it must not hold a line break or a backslash.
void TTextWriter::family(const char *name, const char *help, const char *type)
{
    m_out += "# HELP ";
    m_out += name;
    m_out += ' ';
    m_out += help;
    m_out += "\n# TYPE ";
    m_out += name;
    m_out += ' ';
    m_out += type;
    m_out += '\n';
}

void TTextWriter::sample(const char *name, double value)
{
    m_out += name;
    m_out += ' ';
    m_out += number(value);
    m_out += '\n';
}

// Label values are escaped but names are written as they are. One label "state" with value
// "waiting" and the number 3 gives name{state="waiting"} 3, and an empty list gives the same line
// as the plain overload.
void TTextWriter::sample(const char *name, const std::vector<std::pair<const char *, QByteArray>> &labels, double value)
{
    m_out += name;
    if (!labels.empty()) {
        m_out += '{';
        bool first = true;
        for (const auto &l : labels) {
            if (!first) m_out += ',';
            first = false;
            m_out += l.first;
            m_out += "=\"";
            m_out += escapeLabel(l.second);
            m_out += '"';
        }
        m_out += '}';
    }
    m_out += ' ';
    m_out += number(value);
    m_out += '\n';
}

// ---- metric kinds ----

THistogram::THistogram(std::vector<double> bounds)
    : m_bounds(std::move(bounds)), m_buckets(new std::atomic<quint64>[m_bounds.size() + 1])
{
    // observe() stops at the first bound that is not exceeded, which is right only for ascending
    // bounds.
    std::sort(m_bounds.begin(), m_bounds.end());
    // There is one bucket more than there are bounds, for values above the last. The explicit zero
    // is needed because before C++20 new leaves these atomics uninitialised.
    for (size_t i = 0; i <= m_bounds.size(); ++i) m_buckets[i].store(0, std::memory_order_relaxed);
}

void THistogram::observe(double v)
{
    // A single NaN would turn the sum into NaN for good.
    if (std::isnan(v)) return;
    // Finds the first bound that is not below v, so a value equal to a bound belongs to it. With
    // bounds 0.0005, 0.001, 0.0025 and 0.005, the value 0.003 passes three of them and lands in
    // bucket 3.
    size_t i = 0;
    while (i < m_bounds.size() && v > m_bounds[i]) ++i;
    m_buckets[i].fetch_add(1, std::memory_order_relaxed);
    double cur = m_sum.load(std::memory_order_relaxed);
    // Adds to the sum without a lock. When another thread changed it first, the exchange fails,
    // loads the new value into cur and tries again.
    while (!m_sum.compare_exchange_weak(cur, cur + v, std::memory_order_relaxed)) {
    }
}

std::vector<quint64> THistogram::bucketCounts() const
{
    std::vector<quint64> out(m_bounds.size() + 1);
    for (size_t i = 0; i < out.size(); ++i) out[i] = m_buckets[i].load(std::memory_order_relaxed);
    return out;
}

// The buckets are stored separately but the format wants running totals. Counts of 2, 0 and 1 are
// written as 2, 2 and 3, the last under "+Inf".
void THistogram::write(TTextWriter &w, const char *name,
                       const std::vector<std::pair<const char *, QByteArray>> &labels) const
{
    const QByteArray base(name);
    const QByteArray bucket = base + "_bucket";
    const std::vector<quint64> counts = bucketCounts();
    quint64 cumulative = 0;
    auto withLe = labels;
    // Adds a place for "le" after the caller's labels; the loop overwrites its value for each
    // bucket and so avoids copying the list again.
    withLe.emplace_back("le", QByteArray());
    for (size_t i = 0; i < counts.size(); ++i) {
        cumulative += counts[i];
        withLe.back().second = i < m_bounds.size() ? TTextWriter::number(m_bounds[i]) : QByteArrayLiteral("+Inf");
        w.sample(bucket.constData(), withLe, double(cumulative));
    }
    w.sample((base + "_sum").constData(), labels, sum());
    // The count is the +Inf bucket, so the two never disagree.
    w.sample((base + "_count").constData(), labels, double(cumulative));
}

// Counts per key in a fixed table without locks. A key starts at its hashed slot and moves on past
// slots held by other keys, and a slot once claimed keeps its key. The value kEmpty marks a free
// slot, so it cannot be a key itself and is counted under m_other.
void TKeyedCounter::inc(int key, quint64 n)
{
    if (key == kEmpty) {
        m_other.fetch_add(n, std::memory_order_relaxed);
        return;
    }
    // The product is unsigned, so it wraps instead of overflowing and negative keys work too. The
    // remainder is taken after the multiplication.
    const unsigned start = unsigned(key) * 2654435761u % kSlots;
    for (int probe = 0; probe < kSlots; ++probe) {
        TSlot &s = m_slots[(start + unsigned(probe)) % kSlots];
        int k = s.key.load(std::memory_order_acquire);
        if (k == kEmpty) {
            // Claim the free slot (or find that another thread took it, maybe for this key).
            if (s.key.compare_exchange_strong(k, key, std::memory_order_acq_rel)) k = key;
        }
        // Also true when another thread has just claimed the slot for the same key, since the
        // failed exchange stored that thread's key in k. Two threads adding a new key therefore
        // share one slot.
        if (k == key) {
            s.count.fetch_add(n, std::memory_order_relaxed);
            return;
        }
    }
    // Reached when all slots belong to other keys: the event is still counted, but without its
    // key.
    m_other.fetch_add(n, std::memory_order_relaxed);
}

// Sorted by key, because slot order depends on hashing and on which key came first. A slot claimed
// a moment ago may still show 0.
std::vector<std::pair<int, quint64>> TKeyedCounter::values(quint64 *other) const
{
    std::vector<std::pair<int, quint64>> out;
    for (const TSlot &s : m_slots) {
        const int k = s.key.load(std::memory_order_acquire);
        if (k != kEmpty) out.emplace_back(k, s.count.load(std::memory_order_relaxed));
    }
    std::sort(out.begin(), out.end());
    if (other) *other = m_other.load(std::memory_order_relaxed);
    return out;
}

namespace {
// Accepts 1 to 32 lower-case letters, digits or underscores: "select" passes, while "Select", an
// empty string or null does not and ends up under "other" in at().
bool plainLabel(const char *v)
{
    if (!v || !*v || std::strlen(v) > 32) return false;
    for (const char *p = v; *p; ++p)
        if (!((*p >= 'a' && *p <= 'z') || (*p >= '0' && *p <= '9') || *p == '_')) return false;
    return true;
}
} // namespace

// Finds or makes the entry for a label. The number of entries is capped, so unexpected values
// cannot grow the output without limit. With m_max 16, the first 15 labels get entries and later
// new ones share "other". The returned reference is used after the lock is released; it stays good
// when the list grows because the entries are held through pointers.
template <class T>
T &TLabeled<T>::at(const char *value)
{
    const char *v = plainLabel(value) ? value : "other";
    std::lock_guard<std::mutex> lock(m_lock);
    for (auto &e : m_items)
        if (e.first == v) return *e.second;
    // The last free place is kept for "other".
    if (int(m_items.size()) >= m_max - 1 && std::strcmp(v, "other") != 0) {
        for (auto &e : m_items)
            if (e.first == "other") return *e.second;
        v = "other";
    }
    m_items.emplace_back(QByteArray(v), m_make());
    return *m_items.back().second;
}

// The body of at() is in a .cpp file, so other files can link only to the types instantiated here.
// A new kind of TLabeled needs its own line.
template class TLabeled<THistogram>;
template class TLabeled<TCounter>;

// ---- the service's own metrics ----

namespace {

// CountLogin() uses the enum value as the index into the counters and writeEnum() uses the same
// index here. A result inserted in one place and not the other would shift the labels.
const char *const kLoginResults[] = {"ok", "wrong_password", "barred", "throttled",
                                     "already_logged_in", "version_too_old", "server_error", "other"};
const char *const kDrops[] = {"bad_frame", "bad_body", "unknown_command", "before_login", "too_long", "other"};
const char *const kRefusals[] = {"connection_limit", "per_address", "other"};
// Close reasons the chat server gives, and their labels.
const std::pair<const char *, const char *> kCloseReasons[] = {
    {"peer closed", "peer_closed"},
    {"flood", "flood"},
    {"frame too large", "frame_too_large"},
    {"silent", "silent"},
    {"no login", "no_login"},
    {"not reading", "not_reading"},
    {"too many failed logins", "failed_logins"},
    {"bad PROXY header", "bad_proxy_header"},
    {"too many without login from this address", "per_address"},
    {"draining", "draining"},
    // These two carry a name after the words: matched by their start.
    {"logged in on instance ", "logged_in_elsewhere"},
    {"forced off line by ", "forced_offline"},
};
// Taken from the table, so a new reason also enlarges the closes array, whose extra last place is
// "other".
constexpr int kCloseLabels = int(sizeof(kCloseReasons) / sizeof(kCloseReasons[0]));

struct TOwnMetrics {
    std::array<TCounter, 8> logins;
    TKeyedCounter framesIn;
    TKeyedCounter framesOut;
    TCounter roomDeliveries;
    TCounter imMessages;
    std::array<TCounter, 6> drops;
    std::array<TCounter, 3> refusals;
    std::array<TCounter, kCloseLabels + 1> closes; // "other" last
    TCounter busReconnects;
    TLabeled<THistogram> dbLatency{16, [] { return new THistogram(DbLatencyBuckets()); }};
    TLabeled<TCounter> dbErrors{16, [] { return new TCounter; }};
};

// Made on first use, which C++ guarantees to happen once even when several threads arrive
// together.
TOwnMetrics &Own()
{
    static TOwnMetrics m;
    return m;
}

// Writes one series per command that was counted. The "other" series appears only once it is above
// zero.
void writeKeyed(TTextWriter &w, const char *name, const char *help, const TKeyedCounter &c)
{
    w.family(name, help, "counter");
    quint64 other = 0;
    for (const auto &v : c.values(&other)) w.sample(name, {{"command", QByteArray::number(v.first)}}, double(v.second));
    if (other) w.sample(name, {{"command", QByteArrayLiteral("other")}}, double(other));
}

// Writes zeros too, so that each series exists before its first event. The names array must hold
// at least N entries, as its length is not checked.
template <size_t N>
void writeEnum(TTextWriter &w, const char *name, const char *help, const char *label, const std::array<TCounter, N> &c,
               const char *const *names)
{
    w.family(name, help, "counter");
    for (size_t i = 0; i < N; ++i) w.sample(name, {{label, QByteArray(names[i])}}, double(c[i].value()));
}

// Gives 0 when the directory cannot be opened. With entries 0, 1, 2 and the 5 that opendir()
// itself uses, the loop counts 4 and the result is 3.
int countOpenFiles()
{
    int fds = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (const dirent *e = readdir(d))
            if (e->d_name[0] != '.') ++fds;
        closedir(d);
        --fds; // the directory's own descriptor
    }
    return fds;
}

// Listing /proc/self/fd takes tens of milliseconds with ten thousand
// connections: a scrape takes the last count and, when it is older than a
// second, has it counted again on a pool thread (only the first is counted here).
int openFiles()
{
    static std::atomic<int> last{-1};
    static std::atomic<qint64> countedMs{0};
    // Lets one recount run at a time. It is set only after the age test has passed, so it is not
    // left set without a task to clear it.
    static std::atomic<bool> counting{false};
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (last.load() < 0) {
        last = countOpenFiles();
        countedMs = now;
    } else if (now - countedMs.load() > 1000 && !counting.exchange(true)) {
        QThreadPool::globalInstance()->start([] {
            last = countOpenFiles();
            countedMs = QDateTime::currentMSecsSinceEpoch();
            // Cleared after the time is stored, so the next caller sees a fresh count and does not
            // start another at once.
            counting = false;
        });
    }
    return last.load();
}

// Process figures from /proc (Linux), under the usual process_ names.
void writeProcess(TTextWriter &w)
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (statm.open(QIODevice::ReadOnly)) {
        // The first two fields are the total and the resident size in pages. With pages of 4096
        // bytes, 2560 resident pages give 10485760 bytes.
        const QList<QByteArray> f = statm.readAll().split(' ');
        if (f.size() > 1) {
            const double page = double(sysconf(_SC_PAGESIZE));
            w.family("process_resident_memory_bytes", "Resident memory size in bytes.", "gauge");
            w.sample("process_resident_memory_bytes", f[1].toDouble() * page);
            w.family("process_virtual_memory_bytes", "Virtual memory size in bytes.", "gauge");
            w.sample("process_virtual_memory_bytes", f[0].toDouble() * page);
        }
    }
    const int fds = openFiles();
    w.family("process_open_fds", "Number of open file descriptors.", "gauge");
    w.sample("process_open_fds", fds);
    rlimit lim{};
    if (getrlimit(RLIMIT_NOFILE, &lim) == 0) {
        w.family("process_max_fds", "Maximum number of open file descriptors.", "gauge");
        // No limit is reported as -1, since the raw constant would look like a real and huge
        // number.
        w.sample("process_max_fds", lim.rlim_cur == RLIM_INFINITY ? -1.0 : double(lim.rlim_cur));
    }
    rusage ru{};
    if (getrusage(RUSAGE_SELF, &ru) == 0) {
        // Adds user and system time, with microseconds turned into seconds: 1 s 600000 µs and 0 s
        // 500000 µs give 2.1.
        const double cpu = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec)
                           + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
        w.family("process_cpu_seconds_total", "Total user and system CPU time spent in seconds.", "counter");
        w.sample("process_cpu_seconds_total", cpu);
    }
}

} // namespace

// Bounds in seconds, from half a millisecond to ten seconds. The 14 bounds make 15 buckets per
// statement kind, so each one added costs a series for each kind.
const std::vector<double> &DbLatencyBuckets()
{
    static const std::vector<double> b{0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                                       0.1,    0.25,  0.5,    1,     2.5,  5,     10};
    return b;
}

void CountLogin(TLoginResult r)
{
    Own().logins[size_t(r)].inc();
}

// Translates the error number of a login answer. Numbers without a case, such as 3, count as
// "other", and a throttled login has to be counted through CountLogin() directly.
void CountLoginAnswer(int errorId)
{
    switch (errorId) {
    case 0: CountLogin(TLoginResult::Ok); break;
    case 1: CountLogin(TLoginResult::AlreadyLoggedIn); break;
    case 2: CountLogin(TLoginResult::ServerError); break;
    case 4: CountLogin(TLoginResult::VersionTooOld); break;
    case 5: CountLogin(TLoginResult::WrongPassword); break;
    case 6: CountLogin(TLoginResult::Barred); break;
    default: CountLogin(TLoginResult::Other); break;
    }
}

void CountFrameIn(int command)
{
    Own().framesIn.inc(command);
}

// Counts one frame per receiver, so a room message sent to 30 members adds 30 to both counters.
void CountFramesOut(int command, int n)
{
    // Needed because a negative n would become a huge unsigned number in the conversion below.
    if (n <= 0) return;
    TOwnMetrics &m = Own();
    m.framesOut.inc(command, quint64(n));
    if (command == CMD_RoomMessage || command == CMD_RoomImageUploaded) m.roomDeliveries.inc(quint64(n));
}

void CountImMessage()
{
    Own().imMessages.inc();
}

void CountDropped(TDrop reason)
{
    Own().drops[size_t(reason)].inc();
}

void CountRefusedConnection(TRefusal reason)
{
    Own().refusals[size_t(reason)].inc();
}

// Matches the reason text against the table. The last two entries, indexes 10 and 11, match by
// their beginning, so "forced off line by X" counts as forced_offline. New exact reasons must go
// before those two, and a text reworded in the chat server falls to "other".
void CountSessionClosed(const QString &why)
{
    TOwnMetrics &m = Own();
    for (int i = 0; i < kCloseLabels; ++i)
        if (why == QLatin1String(kCloseReasons[i].first)
            || (i >= kCloseLabels - 2 && why.startsWith(QLatin1String(kCloseReasons[i].first)))) {
            m.closes[size_t(i)].inc();
            return;
        }
    m.closes[size_t(kCloseLabels)].inc();
}

void CountBusReconnect()
{
    Own().busReconnects.inc();
}

// Takes seconds, the unit of the bounds. The lock inside at() covers the lookup; the observation
// itself is made without it.
void observeDbStatement(const char *kind, double seconds)
{
    Own().dbLatency.at(kind).observe(seconds);
}

void countDbError(const char *kind)
{
    Own().dbErrors.at(kind).inc();
}

// ---- the registry ----

int TRegistry::addCollector(TCollector c)
{
    std::lock_guard<std::mutex> lock(m_lock);
    const int id = m_nextId++;
    m_collectors.emplace_back(id, std::move(c));
    return id;
}

// An id that is not registered removes nothing. Ids come from a counter and are not reused.
void TRegistry::removeCollector(int id)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_collectors.erase(std::remove_if(m_collectors.begin(), m_collectors.end(),
                                      [id](const auto &e) { return e.first == id; }),
                       m_collectors.end());
}

QByteArray TRegistry::render() const
{
    TTextWriter w;
    const TOwnMetrics &m = Own();
    writeEnum(w, "kirune_logins_total", "Login answers by result (throttled: a login made to wait first).", "result",
              m.logins, kLoginResults);
    writeKeyed(w, "kirune_frames_received_total", "Frames received, by command.", m.framesIn);
    writeKeyed(w, "kirune_frames_sent_total", "Frames sent, by command (one per receiver).", m.framesOut);
    w.family("kirune_room_deliveries_total", "Room messages and pictures delivered to local members.", "counter");
    w.sample("kirune_room_deliveries_total", double(m.roomDeliveries.value()));
    w.family("kirune_im_messages_total", "One-to-one messages accepted.", "counter");
    w.sample("kirune_im_messages_total", double(m.imMessages.value()));
    writeEnum(w, "kirune_frames_dropped_total", "Frames dropped, by reason.", "reason", m.drops, kDrops);
    writeEnum(w, "kirune_connections_refused_total", "Chat connections refused when accepted, by reason.", "reason",
              m.refusals, kRefusals);
    {
        const char *name = "kirune_sessions_closed_total";
        w.family(name, "Chat sessions closed, by reason.", "counter");
        for (int i = 0; i < kCloseLabels; ++i)
            w.sample(name, {{"reason", QByteArray(kCloseReasons[i].second)}}, double(m.closes[size_t(i)].value()));
        w.sample(name, {{"reason", QByteArrayLiteral("other")}}, double(m.closes[size_t(kCloseLabels)].value()));
    }
    w.family("kirune_bus_reconnects_total", "Losses of a Redis connection of the cluster bus (each followed by a reconnect).",
             "counter");
    w.sample("kirune_bus_reconnects_total", double(m.busReconnects.value()));
    w.family("kirune_db_statement_duration_seconds", "Central database statements, by kind.", "histogram");
    m.dbLatency.each([&](const QByteArray &kind, const THistogram &h) {
        h.write(w, "kirune_db_statement_duration_seconds", {{"kind", kind}});
    });
    w.family("kirune_db_errors_total", "Failed central database statements, by kind.", "counter");
    m.dbErrors.each([&](const QByteArray &kind, const TCounter &c) {
        w.sample("kirune_db_errors_total", {{"kind", kind}}, double(c.value()));
    });
    writeProcess(w);
    // The collectors are copied under the lock and called after it is released. std::mutex is not
    // recursive, so one that adds or removes a collector would otherwise deadlock.
    std::vector<TCollector> collectors;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (const auto &e : m_collectors) collectors.push_back(e.second);
    }
    for (const TCollector &c : collectors) c(w);
    return w.text();
}

// One registry for the process, made on first use, so collectors can be added regardless of the
// order in which globals are initialised.
TRegistry &Registry()
{
    static TRegistry r;
    return r;
}

} // namespace kirune::metrics
