#pragma once
// The users the client knows besides the logged-in user: the contact list of
// the login, and users the server adds later (10034). One model for every
// reader: the user tree and its search, the phone-message recipients, the
// talk windows. It lives on the main thread and is only touched there (no
// lock); it tells its readers about changes through signals.
//
// Records are found by user ID without regard to letter case; among records
// with the same ID the most recently added one counts. A pointer handed out by
// Find/At stays valid until the list next changes (Add or Clear) and must not
// be kept beyond the current step; keep the user ID instead.
#include "core/Records.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace kirune {

class TFriendList : public QObject {
    Q_OBJECT
public:
    explicit TFriendList(QObject *parent = nullptr) : QObject(parent) {}

    // The list owns the record from now on. Emits Added.
    void Add(std::unique_ptr<TMeInfo> user);
    // Frees every record. Emits Cleared.
    void Clear();

    const TMeInfo *Find(const QString &userId) const;
    const TMeInfo *FindByNum(const QString &phoneNum) const;
    int Count() const;
    const TMeInfo &At(int index) const;
    // Users of `userType` currently online.
    int OnlineCount(int userType) const;

    // Changes the record of `userId` (the newest among equal IDs) and emits
    // Changed. False, and no signal, when there is none.
    bool Update(const QString &userId, const std::function<void(TMeInfo &)> &change);

signals:
    void Added(const QString &userId);
    void Changed(const QString &userId);
    void Cleared();

private:
    void checkThread() const;
    TMeInfo *findMutable(const QString &userId) const;

    std::vector<std::unique_ptr<TMeInfo>> m_users;
    QHash<QString, int> m_newest; // lower-case user ID -> position of its newest record
};

} // namespace kirune
