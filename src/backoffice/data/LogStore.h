/*
 * Declares a store over the login log and room tables whose calls each take the acting user as
 * first argument; the class adds no fields of its own.
 */
#pragma once
// Login logs (t_login_log), the login chart and the course schedule
// (T_ChatRoom).
#include "backoffice/data/BoStore.h"

#include <QVector>

namespace kirune {

struct TLoginDay {
    // A default-made day has a null date and no logins.
    QDate Day;
    int Count = 0;
};

class TLogStore : public TBoStore {
public:
    using TBoStore::TBoStore;

    bool CanSeeAccount(const TBoUser &u, const QString &operId);
    TRowSet LoginLog(const TBoUser &u, const QString &operId, const QDate &from = {}, const QDate &to = {});
    // TPageQuery appends its own conditions and ORDER BY, so a statement handed to it must end
    // without one.
    TBoStatement LoginLogStatement(const TBoUser &u, const QString &operId, const QDate &from = {}, const QDate &to = {}); // without order
    int LoginCount(const TBoUser &u, const QString &operId, const QDate &from = {}, const QDate &to = {});
    QVector<TLoginDay> LoginChart(const TBoUser &u, const QString &owner, const QDate &from, const QDate &to);

    TRowSet Rooms(const TBoUser &u);
    int SaveRoom(const TBoUser &u, int roomId, const QVariantMap &values); // roomId 0: insert
    int DeleteRoom(const TBoUser &u, int roomId);
};

} // namespace kirune
