#pragma once
// The members of a room as the room window lists them: one row per user
// (nickname + "[" + user ID + "]", the head picture by sex), looked up by
// user ID without case. The model owns the user records. A whole member
// list is taken in one reset, so thousands of members cost one layout.
#include "core/Records.h"

#include <QAbstractListModel>
#include <QHash>
#include <QIcon>

#include <memory>
#include <vector>

namespace kirune {

class TRoomUserModel : public QAbstractListModel {
    Q_OBJECT
public:
    // Qt::UserRole: the user ID; RoleLabelRole: "[role]nickname".
    enum { UserIdRole = Qt::UserRole, RoleLabelRole = Qt::UserRole + 1 };

    explicit TRoomUserModel(QObject *parent = nullptr);
    ~TRoomUserModel() override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;

    // Replaces every row; users whose ID is already listed are dropped.
    void Reset(std::vector<std::unique_ptr<TMeInfo>> users);
    // Adds a row unless the user is listed; false (record dropped) then.
    bool Add(std::unique_ptr<TMeInfo> user);
    bool Remove(const QString &userId);
    void Clear();

    const TMeInfo *Find(const QString &userId) const;
    int RowOf(const QString &userId) const;
    const TMeInfo *At(int row) const;

    // The assistants, for the role labels.
    void SetAssistantList(const QString &list) { FAssistantList = list; }

private:
    std::vector<std::unique_ptr<TMeInfo>> FRows;
    QHash<QString, TMeInfo *> FById; // lower-case ID
    QString FAssistantList;
    QIcon FMan, FWoman;
};

} // namespace kirune
