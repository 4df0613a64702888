#pragma once
// The channel between instances of the service that share rooms, presence and
// sign-on. Two engines stand behind one interface:
//  - local: one process alone; nothing crosses, every call is a no-op;
//  - redis: Redis publish/subscribe through hiredis on the Qt event loop (see
//    RedisBus.h). One channel all instances hear, and one per instance for
//    what is meant for that instance only.
// The bus carries opaque payloads; what they mean is the chat server's
// business (ClusterSync.cpp). Nothing here blocks the event loop.
#include "cluster/BusMessage.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace kirune {

struct TServiceSettings;

class TClusterBus : public QObject {
public:
    explicit TClusterBus(const QString &instance, QObject *parent = nullptr) : QObject(parent), m_instance(instance) {}
    ~TClusterBus() override = default;

    // False for the local engine: nothing is shared, nothing needs sending.
    virtual bool shared() const = 0;
    // Connects (and keeps reconnecting) in the background.
    virtual void start() {}
    // True while messages can cross.
    virtual bool connected() const = 0;
    // To every instance (this one hears it too and skips it by name).
    virtual bool publish(const QByteArray &payload) = 0;
    // To one instance.
    virtual bool sendTo(const QString &instance, const QByteArray &payload) = 0;
    // To one instance; `heard` runs later from the event loop with the number
    // of connections listening for that instance when the message arrived (0:
    // that instance is not on the bus), or -1 when the message could not be
    // sent or the answer was lost. Not called when the bus goes away first.
    virtual bool sendTo(const QString &instance, const QByteArray &payload, std::function<void(int heard)> heard)
    {
        const bool sent = sendTo(instance, payload);
        if (heard) heard(sent ? 1 : -1);
        return sent;
    }
    // Claims `name` for `ttlMs` across every instance: `done` runs later from
    // the event loop, with true for the first claimant only and false for
    // every later one and whenever the claim could not be made (no
    // connection). The local engine has no one to share with: always true, at once.
    virtual void claimOnce(const QByteArray &name, int ttlMs, std::function<void(bool won)> done)
    {
        Q_UNUSED(name) Q_UNUSED(ttlMs)
        if (done) done(true);
    }
    // Marks this instance alive for `ttlMs` (a key with an expiry), so that an
    // operator sees which instances live.
    virtual void markAlive(const QByteArray &value, int ttlMs) { Q_UNUSED(value) Q_UNUSED(ttlMs) }
    // A bounded log of recent events kept for instances that start later:
    // `item` is appended to the log `name`, which keeps its newest
    // `maxItems` and is forgotten `ttlMs` after the last append.
    virtual void appendToLog(const QByteArray &name, const QByteArray &item, int maxItems, int ttlMs)
    {
        Q_UNUSED(name) Q_UNUSED(item) Q_UNUSED(maxItems) Q_UNUSED(ttlMs)
    }
    // Reads the log `name`, oldest first; `done` is called later from the
    // event loop (with nothing when it cannot be read).
    virtual void readLog(const QByteArray &name, std::function<void(const QList<QByteArray> &)> done)
    {
        Q_UNUSED(name) Q_UNUSED(done)
    }

    const QString &instance() const { return m_instance; }

    // A message arrived (from any instance, this one included).
    std::function<void(const QByteArray &payload)> onMessage;
    // Subscribed (at start or again after a loss of the connection).
    std::function<void()> onConnected;
    // The connection was lost; messages do not cross until onConnected.
    std::function<void()> onDisconnected;

    // Counters for the log and the benchmark.
    quint64 published = 0;     // messages handed to the server
    quint64 notSent = 0;       // messages that could not cross (no connection)
    quint64 received = 0;

protected:
    QString m_instance;
};

class TLocalBus : public TClusterBus {
public:
    explicit TLocalBus(const QString &instance, QObject *parent = nullptr) : TClusterBus(instance, parent) {}
    bool shared() const override { return false; }
    bool connected() const override { return true; }
    bool publish(const QByteArray &) override { return true; }
    bool sendTo(const QString &, const QByteArray &) override { return true; }
};

// The bus the settings ask for; null with `error` set when they are wrong.
std::unique_ptr<TClusterBus> MakeClusterBus(const TServiceSettings &settings, QString *error);

// A name heard on the bus fit for the log: its start only, anything
// unprintable as '?'.
inline QString ShownBusText(const QString &text, int max = 40)
{
    return TBusDecoder::shown(text, max);
}

} // namespace kirune
