/*
 * Keeps the known users in the order they were added, with a hash from lower-case ID to the
 * position of the newest record. Lookups by ID go through that hash, other queries walk the
 * vector, and each change is announced by a signal after it is done.
 */
#include "core/FriendList.h"

#include <QThread>

namespace kirune {

void TFriendList::checkThread() const
{
    Q_ASSERT_X(QThread::currentThread() == thread(), "TFriendList", "used outside the main thread");
}

void TFriendList::Add(std::unique_ptr<TMeInfo> user)
{
    checkThread();
    if (!user) return;
    // Copied first, because the pointer is empty once it has moved into the list.
    const QString id = user->UserId;
    // Inserting replaces an older position for the same ID; the size before push_back is the new
    // record's index.
    m_newest.insert(id.toLower(), int(m_users.size()));
    m_users.push_back(std::move(user));
    emit Added(id);
}

void TFriendList::Clear()
{
    checkThread();
    m_users.clear();
    m_newest.clear();
    emit Cleared();
}

TMeInfo *TFriendList::findMutable(const QString &userId) const
{
    checkThread();
    const auto it = m_newest.constFind(userId.toLower());
    return it == m_newest.cend() ? nullptr : m_users[size_t(*it)].get();
}

const TMeInfo *TFriendList::Find(const QString &userId) const
{
    return findMutable(userId);
}

const TMeInfo *TFriendList::FindByNum(const QString &phoneNum) const
{
    checkThread();
    // Walks backwards so that the newest of several equal numbers is found.
    for (auto it = m_users.rbegin(); it != m_users.rend(); ++it)
        if ((*it)->PhoneNum.compare(phoneNum, Qt::CaseInsensitive) == 0) return it->get();
    return nullptr;
}

int TFriendList::Count() const
{
    checkThread();
    return int(m_users.size());
}

const TMeInfo &TFriendList::At(int index) const
{
    checkThread();
    Q_ASSERT(index >= 0 && index < int(m_users.size()));
    return *m_users[size_t(index)];
}

int TFriendList::OnlineCount(int userType) const
{
    checkThread();
    int n = 0;
    for (const auto &u : m_users)
        if (u->IsOnline && u->UserType == userType) ++n;
    return n;
}

bool TFriendList::Update(const QString &userId, const std::function<void(TMeInfo &)> &change)
{
    TMeInfo *u = findMutable(userId);
    if (!u) return false;
    // The callback must leave UserId alone, since the hash is keyed by it, and must not clear the
    // list, since the record is used again below.
    change(*u);
    emit Changed(u->UserId);
    return true;
}

} // namespace kirune
