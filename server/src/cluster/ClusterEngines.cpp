/*
 * Builds the two engines through which an instance tells others about its users and rooms. The
 * factories ask the bus once whether it is shared, then return either engines that do nothing or
 * engines that publish. Each bus event starts from a fresh envelope of its kind, gains its own
 * fields and leaves as compact JSON. The bus engines do not own the bus, and they fall silent once
 * it is destroyed.
 */
#include "ClusterEngines.h"

#include "ClusterBus.h"

#include <QJsonDocument>
#include <QPointer>

namespace kirune {

namespace {

const QString KS(const char *s) { return QString::fromLatin1(s); }

QByteArray compact(const QJsonObject &o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }

// Takes the first object by value, so the caller's copy stays unchanged. On a shared key the value
// from fields wins: {"a":1} merged with {"a":2} gives {"a":2}.
QJsonObject merged(QJsonObject o, const QJsonObject &fields)
{
    for (auto it = fields.constBegin(); it != fields.constEnd(); ++it) o.insert(it.key(), it.value());
    return o;
}

// ---- local: one instance alone ----

class TLocalPresence : public TPresence {
public:
    // These empty bodies let callers skip any test for a cluster. With this engine sendToUser
    // drops its callback too, so `unheard` never runs.
    void loggedIn(const QJsonObject &) override {}
    void loggedOut(const QString &) override {}
    void changed(const char *, const QJsonObject &) override {}
    // Without other instances there are no users elsewhere to write to.
    void sendToUser(const QString &, const char *, const QJsonObject &, std::function<void()>) override {}
};

class TLocalRoomFanout : public TRoomFanout {
public:
    void traffic(int, int, const QString &, const QString &, const QString &, bool) override {}
    void changed(int, int, const QString &, const QJsonObject &) override {}
    void entered(int, const QString &, bool, const QString &) override {}
    void left(int, const QString &, const QString &) override {}
    void toEveryone(int, const QString &) override {}
};

// ---- redis: messages on the bus ----

class TBusPresence : public TPresence {
public:
    // The envelope is kept as a function and called again for each message, so no fields carry
    // over from one message to the next.
    TBusPresence(TClusterBus &bus, TBusEnvelope envelope) : m_bus(&bus), m_envelope(std::move(envelope)) {}

    void loggedIn(const QJsonObject &user) override
    {
        QJsonObject o = m_envelope("on");
        o.insert(KS("u"), user);
        publish(o);
    }
    void loggedOut(const QString &key) override
    {
        QJsonObject o = m_envelope("off");
        o.insert(KS("id"), key);
        publish(o);
    }
    void changed(const char *kind, const QJsonObject &fields) override { publish(merged(m_envelope(kind), fields)); }
    void sendToUser(const QString &instance, const char *kind, const QJsonObject &fields,
                    std::function<void()> unheard) override
    {
        // With the bus gone this returns without calling `unheard`, so a caller cannot count on
        // the callback as a sign that the attempt is over.
        if (!m_bus) return;
        // PUBLISH answers how many listened: none means that instance is not
        // on the bus (it died before its expiry), so the receiver is off line.
        m_bus->sendTo(instance, compact(merged(m_envelope(kind), fields)), [unheard = std::move(unheard)](int heard) {
            // Only a count of exactly 0 reports the receiver as absent; an empty callback is
            // allowed and skipped.
            if (heard == 0 && unheard) unheard();
        });
    }

private:
    void publish(const QJsonObject &o)
    {
        if (m_bus) m_bus->publish(compact(o));
    }
    // QPointer turns null when the bus object is destroyed, which is what the tests before each
    // use rely on.
    QPointer<TClusterBus> m_bus;
    TBusEnvelope m_envelope;
};

class TBusRoomFanout : public TRoomFanout {
public:
    TBusRoomFanout(TClusterBus &bus, TBusEnvelope envelope) : m_bus(&bus), m_envelope(std::move(envelope)) {}

    void traffic(int roomId, int command, const QString &body, const QString &from, const QString &to,
                 bool history) override
    {
        QJsonObject o = m_envelope("room");
        o.insert(KS("room"), roomId);
        o.insert(KS("cmd"), command);
        o.insert(KS("body"), body);
        // The optional keys are written only when they carry something, so a reader has to take a
        // missing "from" or "to" as empty and a missing "hist" as false.
        if (!from.isEmpty()) o.insert(KS("from"), from);
        if (!to.isEmpty()) o.insert(KS("to"), to);
        if (history) o.insert(KS("hist"), true);
        publish(o);
    }
    void changed(int roomId, int command, const QString &body, const QJsonObject &extra) override
    {
        // The order decides who wins: extra can replace envelope keys, but the room, command and
        // body inserted afterwards replace keys of the same name in extra.
        QJsonObject o = merged(m_envelope("roomchange"), extra);
        o.insert(KS("room"), roomId);
        o.insert(KS("cmd"), command);
        o.insert(KS("body"), body);
        publish(o);
    }
    void entered(int roomId, const QString &key, bool box, const QString &body) override
    {
        QJsonObject o = m_envelope("enter");
        o.insert(KS("room"), roomId);
        o.insert(KS("id"), key);
        // Unlike "hist" in traffic, this flag is written even when false.
        o.insert(KS("box"), box);
        o.insert(KS("body"), body);
        publish(o);
    }
    void left(int roomId, const QString &key, const QString &body) override
    {
        QJsonObject o = m_envelope("exit");
        o.insert(KS("room"), roomId);
        o.insert(KS("id"), key);
        o.insert(KS("body"), body);
        publish(o);
    }
    void toEveryone(int command, const QString &body) override
    {
        QJsonObject o = m_envelope("all");
        o.insert(KS("cmd"), command);
        o.insert(KS("body"), body);
        publish(o);
    }

private:
    void publish(const QJsonObject &o)
    {
        if (m_bus) m_bus->publish(compact(o));
    }
    QPointer<TClusterBus> m_bus;
    TBusEnvelope m_envelope;
};

} // namespace

std::unique_ptr<TPresence> MakePresence(TClusterBus &bus, TBusEnvelope envelope)
{
    // The choice is made once here, so an engine already handed out does not change if the bus
    // later answers differently. The local engine has no use for the envelope, which is dropped.
    if (!bus.shared()) return std::make_unique<TLocalPresence>();
    return std::make_unique<TBusPresence>(bus, std::move(envelope));
}

std::unique_ptr<TRoomFanout> MakeRoomFanout(TClusterBus &bus, TBusEnvelope envelope)
{
    // This is the same test as in MakePresence, so both engines are of one kind as long as the bus
    // gives the same answer to both calls.
    if (!bus.shared()) return std::make_unique<TLocalRoomFanout>();
    return std::make_unique<TBusRoomFanout>(bus, std::move(envelope));
}

} // namespace kirune
