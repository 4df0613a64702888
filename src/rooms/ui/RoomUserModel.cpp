/*
 * Keeps a room's members in two structures that must change together: FRows owns the records and
 * sets the row order, while FById points into them by lower-case ID. Reset, Add and Remove change
 * both between Qt's begin and end calls, so attached views stay in step. Lookups by ID go through
 * Find, lookups by row through At.
 */
#include "rooms/ui/RoomUserModel.h"

#include "rooms/logic/RoomRules.h"
#include "rooms/logic/RoomText.h"
#include "settings/PathInfo.h"

namespace kirune {

TRoomUserModel::TRoomUserModel(QObject *parent)
    : QAbstractListModel(parent)
    , FMan(TPathInfo::ManHeadFile(true))
    , FWoman(TPathInfo::WomanHeadFile(true))
{
}

TRoomUserModel::~TRoomUserModel() = default;

int TRoomUserModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat, so a valid parent, which would be a row, has no children.
    return parent.isValid() ? 0 : int(FRows.size());
}

QVariant TRoomUserModel::data(const QModelIndex &index, int role) const
{
    const TMeInfo *u = At(index.row());
    if (!u) return QVariant();
    switch (role) {
    case Qt::DisplayRole: return u->NickName + QLatin1Char('[') + u->UserId + QLatin1Char(']');
    // Sex 1 gets the woman's picture and every other value the man's.
    case Qt::DecorationRole: return u->Sex == 1 ? FWoman : FMan;
    case UserIdRole: return u->UserId;
    case RoleLabelRole: return MemberRoleLabel(u->UserType, IsInList(FAssistantList, u->UserId), u->NickName);
    default: return QVariant();
    }
}

void TRoomUserModel::Reset(std::vector<std::unique_ptr<TMeInfo>> users)
{
    beginResetModel();
    FRows.clear();
    FById.clear();
    FRows.reserve(users.size());
    FById.reserve(int(users.size()));
    for (auto &u : users) {
        if (!u || u->UserId.isEmpty()) continue;
        const QString key = u->UserId.toLower();
        // The first record of an ID wins; "Ann" followed by "ANN" leaves one row.
        if (FById.contains(key)) continue;
        // The pointer is taken before the move below, which leaves u null.
        FById.insert(key, u.get());
        FRows.push_back(std::move(u));
    }
    endResetModel();
}

bool TRoomUserModel::Add(std::unique_ptr<TMeInfo> user)
{
    if (!user || user->UserId.isEmpty()) return false;
    const QString key = user->UserId.toLower();
    if (FById.contains(key)) return false;
    const int row = int(FRows.size());
    beginInsertRows(QModelIndex(), row, row);
    FById.insert(key, user.get());
    FRows.push_back(std::move(user));
    endInsertRows();
    return true;
}

bool TRoomUserModel::Remove(const QString &userId)
{
    const int row = RowOf(userId);
    if (row < 0) return false;
    beginRemoveRows(QModelIndex(), row, row);
    // This comes before the erase, since userId may refer to the text inside the record that the
    // erase destroys.
    FById.remove(userId.toLower());
    FRows.erase(FRows.begin() + row);
    endRemoveRows();
    return true;
}

void TRoomUserModel::Clear()
{
    Reset({});
}

const TMeInfo *TRoomUserModel::Find(const QString &userId) const
{
    return FById.value(userId.toLower(), nullptr);
}

int TRoomUserModel::RowOf(const QString &userId) const
{
    // An unknown ID ends here at the price of one hash lookup, without a scan of the rows.
    const TMeInfo *u = Find(userId);
    if (!u) return -1;
    // Newcomers are at the end, and they are the ones who leave soonest.
    for (int i = int(FRows.size()) - 1; i >= 0; --i)
        if (FRows[size_t(i)].get() == u) return i;
    return -1;
}

const TMeInfo *TRoomUserModel::At(int row) const
{
    // Out-of-range rows give null, including the -1 of an invalid index, which data() relies on.
    return row >= 0 && row < int(FRows.size()) ? FRows[size_t(row)].get() : nullptr;
}

} // namespace kirune
