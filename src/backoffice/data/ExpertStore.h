/*
 * Reads and edits expert records, and reads and replaces the links between experts and accounts.
 * Each call takes the acting user, whose rights limit what it can reach. A dialog loads its check
 * list as TRelItem rows, then hands back both the ids it listed and the ids ticked, so that links
 * outside the list are left alone.
 */
#pragma once
// Experts (t_expert) and the subscriptions between experts and accounts
// (t_userrel).
#include "backoffice/data/BoStore.h"

namespace kirune {

struct TExpertFilter {
    QString Name;
    // A negative value means no filter; 0 is a method to filter by.
    int Method = -1;
    QStringList Goods;
    QString Dept;
};

class TExpertStore : public TBoStore {
public:
    using TBoStore::TBoStore;

    TRowSet Experts(const TBoUser &u, const TExpertFilter &f = {});
    QVariantMap Expert(const TBoUser &u, qint64 no);
    // With no = 0 a new expert is inserted.
    qint64 SaveExpert(const TBoUser &u, qint64 no, QVariantMap values);
    int DeleteExpert(const TBoUser &u, qint64 no);
    int SetExpertPhoto(const TBoUser &u, qint64 no, const QString &photo);
    TRowSet ExpertAccountPickList(const TBoUser &u, const QString &deptId, const QString &keepOperId = {});
    // Check lists: (id, caption, linked).
    struct TRelItem {
        QString Id;
        QString Caption;
        bool Linked = false;
    };
    QList<TRelItem> ExpertsOfAccount(const TBoUser &u, const QString &account);
    QList<TRelItem> AccountsOfExpert(const TBoUser &u, const QString &expert);
    void SaveExpertsOfAccount(const TBoUser &u, const QString &account, const QStringList &listed, const QStringList &checked);
    void SaveAccountsOfExpert(const TBoUser &u, const QString &expert, const QStringList &listed, const QStringList &checked);
    int SetGetSms(const TBoUser &u, const QString &account, const QString &expert, bool on);
};

} // namespace kirune
