#pragma once
// Small building blocks that keep one hostile peer from hurting everyone else:
// growing delays after failed attempts, a per-connection budget of log lines,
// connection counts per source address and in total, and the removal of zero
// characters from a frame's JSON before any handler sees it.
//
// Each takes the current time in milliseconds from its caller (the servers'
// monotonic clock), so that the rules can be tested without waiting.
#include <QHash>
#include <QString>

namespace kirune {

// Failed attempts per key (a source address, an account, an account and a
// room). The first `freeFailures` cost nothing; after that every further
// attempt of the key waits: 500 ms, 1 s, 2 s ... up to `maxDelayMs`. A key that
// stays quiet for `forgetMs` starts afresh, and a success clears it.
class TAttemptThrottle {
public:
    void configure(int freeFailures, qint64 maxDelayMs, qint64 forgetMs = 15 * 60 * 1000);

    // How long an attempt of `key` that starts now must wait (0: at once).
    qint64 delayMs(const QString &key, qint64 nowMs) const;
    // The same, and books the attempt: attempts of a key that must wait are
    // spread one delay apart instead of all running when the first wait ends.
    qint64 reserve(const QString &key, qint64 nowMs);
    void failed(const QString &key, qint64 nowMs);
    void succeeded(const QString &key) { m_keys.remove(key); }
    int failures(const QString &key, qint64 nowMs) const;

private:
    struct TEntry {
        int failures = 0;
        qint64 lastMs = 0;
        qint64 nextMs = 0; // first free slot for a waiting attempt
    };
    qint64 delayFor(int failures) const;
    void forgetOld(qint64 nowMs);

    QHash<QString, TEntry> m_keys;
    int m_free = 3;
    qint64 m_maxDelay = 16000;
    qint64 m_forget = 15 * 60 * 1000;
    qint64 m_lastSweepMs = 0;
};

// Failed logins of the chat port and of the web sign-on pages, counted three
// ways: an address and an account together (the usual bound: `freeFailures`
// free, then delays up to `maxDelayMs`), an account alone (guesses at one
// account from many addresses; four times the free failures) and an address
// alone (one address trying many accounts; ten times the free failures and
// delays of at most an eighth of the bound, 2 s by default). The single keys
// are loose so that the failures of one user never hold for long the correct
// logins of the others behind the same address (a company NAT, or everyone on
// loopback in the demo).
class TLoginThrottle {
public:
    static constexpr int kAccountFreeFactor = 4;
    static constexpr int kAddressFreeFactor = 10;
    static constexpr int kAddressDelayDivisor = 8;

    void configure(int freeFailures, qint64 maxDelayMs, qint64 forgetMs = 15 * 60 * 1000);
    // How long an attempt must wait now (0: at once), without booking it.
    qint64 delayMs(const QString &address, const QString &account, qint64 nowMs) const;
    // The same, and books the attempt on every key (see TAttemptThrottle::reserve).
    qint64 reserve(const QString &address, const QString &account, qint64 nowMs);
    void failed(const QString &address, const QString &account, qint64 nowMs);
    // A correct login clears the account's keys; the address keeps its count,
    // so that logging in to an account of one's own does not wipe the
    // failures against others.
    void succeeded(const QString &address, const QString &account);

private:
    static QString pairKey(const QString &address, const QString &account);
    static QString accountKey(const QString &account);
    TAttemptThrottle m_pair, m_account, m_address;
};

// A budget of actions per key that refills with time (registrations of an
// address): at most `capacity` at once, one more every `periodMs`.
class TRateLimit {
public:
    void configure(int capacity, qint64 periodMs);
    // Takes one action of the key's budget; false when none is left.
    bool take(const QString &key, qint64 nowMs);

private:
    struct TEntry {
        qint64 creditMs = 0; // one action per periodMs of credit
        qint64 lastMs = 0;
    };
    QHash<QString, TEntry> m_keys;
    int m_capacity = 10;
    qint64 m_periodMs = 360000;
};

// Failed attempts that lock a key for a fixed time once they reach a count
// (room passwords: after a few wrong ones the account waits).
class TLockout {
public:
    void configure(int tries, qint64 lockMs);
    // True while the key is locked.
    bool locked(const QString &key, qint64 nowMs) const;
    // Records a failure; true when this failure locked the key.
    bool failed(const QString &key, qint64 nowMs);
    void succeeded(const QString &key) { m_keys.remove(key); }

private:
    struct TEntry {
        int failures = 0;
        qint64 lockedUntil = 0;
        qint64 lastMs = 0;
    };
    QHash<QString, TEntry> m_keys;
    int m_tries = 3;
    qint64 m_lockMs = 60000;
};

// A budget of log lines for one connection: `lines` per `windowMs`. Lines
// over the budget are counted, and the next allowed line (or `flush`) tells
// how many were left out.
class TLogBudget {
public:
    // True when the caller may write its line now. `suppressed` receives the
    // number of lines left out since the last allowed line.
    bool allow(qint64 nowMs, int lines, qint64 windowMs, int *suppressed);
    // Lines left out that no allowed line has reported yet (and forgets them).
    int takeSuppressed();

private:
    qint64 m_windowStart = -1;
    int m_used = 0;
    int m_suppressed = 0;
};

// Connections per source address.
class TAddressCounter {
public:
    // Counts one more connection of `address` unless it already has `max`.
    bool tryAdd(const QString &address, int max);
    void remove(const QString &address);
    int count(const QString &address) const { return m_counts.value(address); }

private:
    QHash<QString, int> m_counts;
};

// Open connections of all servers of the service together, bounded so that the
// process never runs out of file descriptors (its database, log and files need
// some too).
class TConnectionBudget {
public:
    explicit TConnectionBudget(int maxConnections = 10000);
    // The limit after taking the process's open-file limit into account.
    int limit() const { return m_limit; }
    void setLimit(int limit) { m_limit = qMax(1, limit); }
    int used() const { return m_used; }
    bool tryTake();
    void give();

private:
    int m_limit;
    int m_used = 0;
};

// Removes the zero character from the values of a JSON text: raw zero
// characters and "\u0000" escapes inside strings (an escaped backslash before
// "u0000" is left alone). Returns true when something was removed.
bool StripJsonNul(QString &json);

} // namespace kirune
