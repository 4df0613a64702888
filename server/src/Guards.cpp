/*
 * Keeps counters per string key, or per object, and answers whether an action may go ahead now or
 * how long it must wait. Nothing here sleeps or starts a timer: callers pass in the time, apply
 * the returned delay or refusal themselves, and report the outcome back through calls such as
 * failed, succeeded, remove or give. Entries age by comparing stored times with the time passed
 * in, so the times given to one object must come from the same clock. The tables of the throttle,
 * the rate limit and the lockout are swept inside ordinary calls, and the code takes no locks
 * around its state.
 */
#include "Guards.h"

#include <QtGlobal>

#ifdef Q_OS_UNIX
#include <sys/resource.h>
#endif

namespace kirune {

// ---- TAttemptThrottle ----

void TAttemptThrottle::configure(int freeFailures, qint64 maxDelayMs, qint64 forgetMs)
{
    m_free = qMax(0, freeFailures);
    m_maxDelay = qMax<qint64>(0, maxDelayMs);
    m_forget = qMax<qint64>(1000, forgetMs);
}

int TAttemptThrottle::failures(const QString &key, qint64 nowMs) const
{
    const auto it = m_keys.constFind(key);
    if (it == m_keys.constEnd() || nowMs - it->lastMs > m_forget) return 0;
    return it->failures;
}

qint64 TAttemptThrottle::delayFor(int failures) const
{
    // With 3 free failures and a maximum of 16000, the 4th failure gives 500, the 5th 1000 and the
    // 9th 16000. The cut at 16 keeps the shift small however high the count climbs.
    const int over = failures - m_free;
    if (over <= 0) return 0;
    // 500 ms for the first failure over the free ones, doubling after that.
    return over >= 16 ? m_maxDelay : qMin<qint64>(m_maxDelay, 500LL << (over - 1));
}

qint64 TAttemptThrottle::delayMs(const QString &key, qint64 nowMs) const
{
    const auto it = m_keys.constFind(key);
    if (it == m_keys.constEnd() || nowMs - it->lastMs > m_forget) return 0;
    const qint64 delay = delayFor(it->failures);
    if (delay <= 0) return 0;
    const qint64 start = qMax(it->lastMs + delay, it->nextMs);
    return start <= nowMs ? 0 : start - nowMs;
}

qint64 TAttemptThrottle::reserve(const QString &key, qint64 nowMs)
{
    const auto it = m_keys.find(key);
    if (it == m_keys.end() || nowMs - it->lastMs > m_forget) return 0;
    const qint64 delay = delayFor(it->failures);
    if (delay <= 0) return 0;
    // Example with a delay of 1000 and the last failure at 10000: a call at 10200 gets the slot at
    // 11000 and waits 800, and moves nextMs to 12000; a second call at 10300 then waits 1700.
    const qint64 start = qMax(nowMs, qMax(it->lastMs + delay, it->nextMs));
    it->nextMs = start + delay;
    return start - nowMs;
}

void TAttemptThrottle::failed(const QString &key, qint64 nowMs)
{
    // Sweep before taking the reference below, because erasing entries could invalidate it. The
    // sweep may skip its turn, so an expired entry can still be found and its count is restarted
    // here.
    forgetOld(nowMs);
    TEntry &e = m_keys[key];
    if (e.failures > 0 && nowMs - e.lastMs > m_forget) e.failures = 0;
    if (e.failures < 1000) ++e.failures;
    e.lastMs = nowMs;
}

void TAttemptThrottle::forgetOld(qint64 nowMs)
{
    // An attacker who tries many keys must not make the table grow for ever.
    if (nowMs - m_lastSweepMs < 60000 && m_keys.size() < 100000) return;
    m_lastSweepMs = nowMs;
    for (auto it = m_keys.begin(); it != m_keys.end();) {
        if (nowMs - it->lastMs > m_forget) it = m_keys.erase(it);
        else ++it;
    }
}

// ---- TLoginThrottle ----

void TLoginThrottle::configure(int freeFailures, qint64 maxDelayMs, qint64 forgetMs)
{
    const int free = qMax(0, freeFailures);
    m_pair.configure(free, maxDelayMs, forgetMs);
    m_account.configure(free * kAccountFreeFactor, maxDelayMs, forgetMs);
    // With 3 free failures and a maximum of 16000, an address gets 30 free failures and delays up
    // to 2000. The lower bounds keep 10 free failures and a 500 ms cap even when both settings are
    // 0.
    m_address.configure(qMax(1, free) * kAddressFreeFactor, qMax<qint64>(500, maxDelayMs / kAddressDelayDivisor), forgetMs);
}

QString TLoginThrottle::pairKey(const QString &address, const QString &account)
{
    // Trimming and lowercasing make " Bob" and "bob" share one count, so respelling a name gains
    // no fresh attempts.
    return address + QLatin1Char('|') + account.trimmed().toLower();
}

QString TLoginThrottle::accountKey(const QString &account)
{
    return account.trimmed().toLower();
}

qint64 TLoginThrottle::delayMs(const QString &address, const QString &account, qint64 nowMs) const
{
    return qMax(m_pair.delayMs(pairKey(address, account), nowMs),
                qMax(m_account.delayMs(accountKey(account), nowMs), m_address.delayMs(address, nowMs)));
}

qint64 TLoginThrottle::reserve(const QString &address, const QString &account, qint64 nowMs)
{
    // All three reservations must run, as each books a slot in its own table; the caller then
    // waits for the longest, not for the sum.
    const qint64 pair = m_pair.reserve(pairKey(address, account), nowMs);
    const qint64 acc = m_account.reserve(accountKey(account), nowMs);
    const qint64 addr = m_address.reserve(address, nowMs);
    return qMax(pair, qMax(acc, addr));
}

void TLoginThrottle::failed(const QString &address, const QString &account, qint64 nowMs)
{
    m_pair.failed(pairKey(address, account), nowMs);
    m_account.failed(accountKey(account), nowMs);
    m_address.failed(address, nowMs);
}

void TLoginThrottle::succeeded(const QString &address, const QString &account)
{
    m_pair.succeeded(pairKey(address, account));
    m_account.succeeded(accountKey(account));
}

// ---- TRateLimit ----

void TRateLimit::configure(int capacity, qint64 periodMs)
{
    m_capacity = qMax(1, capacity);
    m_periodMs = qMax<qint64>(1, periodMs);
}

bool TRateLimit::take(const QString &key, qint64 nowMs)
{
    // Credit is measured in milliseconds: 10 actions at 360000 each make a full budget of 3600000,
    // which a new key starts with.
    const qint64 full = qint64(m_capacity) * m_periodMs;
    if (m_keys.size() > 100000) {
        // Keys whose budget is full again are the same as unknown ones.
        for (auto it = m_keys.begin(); it != m_keys.end();) {
            if (it->creditMs + (nowMs - it->lastMs) >= full) it = m_keys.erase(it);
            else ++it;
        }
    }
    auto it = m_keys.find(key);
    if (it == m_keys.end()) it = m_keys.insert(key, {full, nowMs});
    // A refused call still banks the time passed. From zero credit with a period of 360000, a try
    // after 90000 is refused, and one 270000 later succeeds.
    it->creditMs = qMin(full, it->creditMs + qMax<qint64>(0, nowMs - it->lastMs));
    it->lastMs = nowMs;
    if (it->creditMs < m_periodMs) return false;
    it->creditMs -= m_periodMs;
    return true;
}

// ---- TLockout ----

void TLockout::configure(int tries, qint64 lockMs)
{
    m_tries = qMax(1, tries);
    m_lockMs = qMax<qint64>(0, lockMs);
}

bool TLockout::locked(const QString &key, qint64 nowMs) const
{
    const auto it = m_keys.constFind(key);
    return it != m_keys.constEnd() && nowMs < it->lockedUntil;
}

bool TLockout::failed(const QString &key, qint64 nowMs)
{
    if (m_keys.size() > 100000) {
        for (auto it = m_keys.begin(); it != m_keys.end();) {
            if (nowMs >= it->lockedUntil && nowMs - it->lastMs > m_lockMs) it = m_keys.erase(it);
            else ++it;
        }
    }
    TEntry &e = m_keys[key];
    // Failures long ago do not add up with new ones.
    if (nowMs - e.lastMs > qMax<qint64>(m_lockMs, 60000)) e.failures = 0;
    e.lastMs = nowMs;
    // With 3 tries, two failures return false and the third locks. The count restarts at once, so
    // a full set of tries is available after the lock ends.
    if (++e.failures < m_tries) return false;
    e.failures = 0;
    e.lockedUntil = nowMs + m_lockMs;
    return true;
}

// ---- TLogBudget ----

bool TLogBudget::allow(qint64 nowMs, int lines, qint64 windowMs, int *suppressed)
{
    // A window opens with the first call after the previous one ran out; -1 means none has opened
    // yet.
    if (m_windowStart < 0 || nowMs - m_windowStart >= windowMs) {
        m_windowStart = nowMs;
        m_used = 0;
    }
    if (m_used >= lines) {
        ++m_suppressed;
        return false;
    }
    ++m_used;
    // The count is cleared even when the caller passes null, and is then lost.
    if (suppressed) *suppressed = m_suppressed;
    m_suppressed = 0;
    return true;
}

int TLogBudget::takeSuppressed()
{
    const int n = m_suppressed;
    m_suppressed = 0;
    return n;
}

// ---- TAddressCounter ----

bool TAddressCounter::tryAdd(const QString &address, int max)
{
    // A max of 0 or less means no limit, though connections are still counted.
    int &n = m_counts[address];
    if (max > 0 && n >= max) {
        if (n == 0) m_counts.remove(address);
        return false;
    }
    ++n;
    return true;
}

void TAddressCounter::remove(const QString &address)
{
    auto it = m_counts.find(address);
    if (it == m_counts.end()) return;
    // Dropping the entry at zero keeps only addresses with open connections in the table.
    if (--it.value() <= 0) m_counts.erase(it);
}

// ---- TConnectionBudget ----

TConnectionBudget::TConnectionBudget(int maxConnections) : m_limit(qMax(1, maxConnections))
{
#ifdef Q_OS_UNIX
    rlimit lim{};
    if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY) {
        // Keep descriptors for the listening sockets, the database, the log,
        // files being served and the login workers.
        const qint64 usable = qint64(lim.rlim_cur) - 96;
        // An open-file limit of 1024 leaves 928, so the default of 10000 becomes 928. If the limit
        // is unlimited or can't be read, the requested number stands.
        m_limit = int(qBound<qint64>(8, usable, qint64(m_limit)));
    }
#endif
}

bool TConnectionBudget::tryTake()
{
    // Each successful take needs exactly one give, or the slot stays occupied.
    if (m_used >= m_limit) return false;
    ++m_used;
    return true;
}

void TConnectionBudget::give()
{
    if (m_used > 0) --m_used;
}

// ---- StripJsonNul ----

bool StripJsonNul(QString &json)
{
    // A cheap test that spares most texts the copy. It may also match plain text containing u0000;
    // the loop then changes nothing and json stays as it was.
    if (!json.contains(QChar(0)) && !json.contains(QLatin1String("u0000"))) return false;
    QString out;
    out.reserve(json.size());
    bool changed = false;
    const qsizetype n = json.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = json.at(i);
        if (c.unicode() == 0) {
            changed = true;
            continue;
        }
        if (c == QLatin1Char('\\') && i + 1 < n) {
            if (json.at(i + 1) == QLatin1Char('u') && i + 5 < n && json.at(i + 2) == QLatin1Char('0')
                && json.at(i + 3) == QLatin1Char('0') && json.at(i + 4) == QLatin1Char('0')
                && json.at(i + 5) == QLatin1Char('0')) {
                // Together with the loop's own increment this skips all six characters of the
                // escape.
                i += 5;
                changed = true;
                continue;
            }
            // Any other escape is copied whole, so "\\u0000" stays text.
            out += c;
            out += json.at(i + 1);
            ++i;
            continue;
        }
        out += c;
    }
    if (changed) json = out;
    return changed;
}

} // namespace kirune
