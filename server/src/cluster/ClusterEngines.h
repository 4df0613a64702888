#pragma once
// What one instance tells the others, behind two small interfaces so that the
// chat server's handlers call them the same way whichever engine runs:
//  - TPresence: who logged in or out here, what changed about him (sign-on
//    key, do-not-disturb, web visit), and frames for a user logged in on
//    another instance;
//  - TRoomFanout: room traffic, entries and exits, room changes and notices
//    to everyone, one message per event for all instances.
// Each has two engines:
//  - local: one instance alone; nothing is told, nothing waits;
//  - redis: messages on the cluster bus (TClusterBus), which the other
//    instances read in ClusterSync.cpp.
// The engines only say things; what the others do with them is theirs.
#include <QJsonObject>
#include <QString>

#include <functional>
#include <memory>

namespace kirune {

class TClusterBus;

// The envelope of a bus message of one kind ({"v":..,"i":..,"k":..}).
using TBusEnvelope = std::function<QJsonObject(const char *kind)>;

class TPresence {
public:
    virtual ~TPresence() = default;
    // A user logged in here (`user`: his description for the others).
    virtual void loggedIn(const QJsonObject &user) = 0;
    // A user (lower-case ID) logged out here.
    virtual void loggedOut(const QString &key) = 0;
    // Something about a user logged in here changed: `kind` names what,
    // `fields` say how (sign-on key issued or spent, do not disturb, web visit).
    virtual void changed(const char *kind, const QJsonObject &fields) = 0;
    // A frame for user `key` on `instance` (a message of `kind` with `fields`);
    // `unheard` runs later when that instance was not there to hear it.
    virtual void sendToUser(const QString &instance, const char *kind, const QJsonObject &fields,
                            std::function<void()> unheard) = 0;
};

class TRoomFanout {
public:
    virtual ~TRoomFanout() = default;
    // A frame for the members of a room (`to`: one member only; `history`:
    // the others keep it for their replay).
    virtual void traffic(int roomId, int command, const QString &body, const QString &from, const QString &to,
                         bool history) = 0;
    // A room created, edited, deleted or administered (`extra`: what the
    // others need besides the body).
    virtual void changed(int roomId, int command, const QString &body, const QJsonObject &extra) = 0;
    // A user of this instance entered or left a room.
    virtual void entered(int roomId, const QString &key, bool box, const QString &body) = 0;
    virtual void left(int roomId, const QString &key, const QString &body) = 0;
    // A frame for every user of every instance.
    virtual void toEveryone(int command, const QString &body) = 0;
};

// The engines for `bus`: local when it shares nothing, redis otherwise.
std::unique_ptr<TPresence> MakePresence(TClusterBus &bus, TBusEnvelope envelope);
std::unique_ptr<TRoomFanout> MakeRoomFanout(TClusterBus &bus, TBusEnvelope envelope);

} // namespace kirune
