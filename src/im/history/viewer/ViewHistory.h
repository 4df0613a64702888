#pragma once
// TfrmViewHistory: the window that pages through one conversation of the
// local history ten entries at a time, newest page first, and clears it.
#include "im/history/store/HistoryQuery.h"

#include <QDialog>

class QComboBox;
class QLabel;
class QPushButton;

namespace kirune {

class TDataManage;
class THtmlPane;
class TPageListModel;

class TfrmViewHistory : public QDialog {
    Q_OBJECT
public:
    // store: the history store to read; null means the process-wide one.
    explicit TfrmViewHistory(QWidget *parent = nullptr, TDataManage *store = nullptr);
    ~TfrmViewHistory() override;

    QString DeptID() const { return FQuery.DeptID(); }
    void SetDeptID(const QString &deptId) { FQuery.SetDeptID(deptId); }
    int RoomID() const { return FQuery.RoomID(); }
    void SetRoomID(int roomId) { FQuery.SetRoomID(roomId); }
    QString FromUser() const { return FQuery.FromUser(); }
    void SetFromUser(const QString &fromUser) { FQuery.SetFromUser(fromUser); }
    QString ToUser() const { return FQuery.ToUser(); }
    void SetToUser(const QString &toUser) { FQuery.SetToUser(toUser); }
    THistoryType HistoryType() const { return FQuery.HistoryType(); }
    void SetHistoryType(THistoryType type) { FQuery.SetHistoryType(type); }

    // Counts the conversation now.
    int DataCount() { return FQuery.DataCount(); }
    // Pages of the last count (10 entries a page, rounded up).
    int PageCount() { return FQuery.PageCount(); }

    // Counts, fills the page box with "1" .. PageCount, selects the first,
    // shows "共有N条数据." and loads page 1.
    void ShowDataInfo();
    // Shows page n (1 = the ten newest entries), oldest entry first.
    void LoadData(int page);
    // The page shown last (0 when none).
    int CurrentPage() const { return FCurrentPage; }

    // Controls.
    THtmlPane *WebInfo = nullptr;
    QComboBox *CbbPage = nullptr;
    QLabel *LbInfo = nullptr;
    QPushButton *BtnClose = nullptr;
    QPushButton *btnClr = nullptr;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void CbbPageSelect(int index);
    void btnClrClick();

    THistoryQuery FQuery;
    TPageListModel *FPages = nullptr;
    int FCurrentPage = 0;
};

// From a room window's history menu: public messages (from user empty),
// private messages (the user's own ID) or instructions (the room creator's ID,
// not used for the selection). Shows the viewer modally.
void ShowRoomHistory(const QString &deptId, int roomId, const QString &fromUser,
                     THistoryType historyType, QWidget *parent = nullptr);
// From the user tree and the talk window: the one-to-one messages between the
// own user and the partner. Shows the viewer modally.
void ShowImHistory(const QString &ownUserId, const QString &partnerUserId,
                   THistoryType historyType = HT_ImMes, QWidget *parent = nullptr);

} // namespace kirune
