#pragma once
// TfrmViewHistory: the window that pages through one conversation of the
// local history ten entries at a time, newest page first, and clears it.
// Its search field searches the whole history; choosing a result shows the
// result's conversation on the page that holds it, the entry highlighted.
#include "im/history/store/HistoryQuery.h"
#include "im/history/store/HistorySearch.h"

#include <QDialog>
#include <functional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTextBrowser;
class QUrl;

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

    // Search: runs the input over the whole history and lists the first
    // results (newest first) in place of the pages.
    void Search(const QString &text);
    // Appends the next results ("更多结果").
    void ShowMoreResults();
    // The results listed so far.
    const QVector<THistoryHit> &Results() const { return FHits; }
    bool ShowingResults() const;
    // Shows result n's conversation on the page holding it, the entry
    // highlighted.
    void OpenResult(int index);
    // Shows the conversation (type and its properties) on the page holding
    // the entry with this ID, highlighted; false when the entry is not part
    // of it (page 1 shown then).
    bool ShowEntry(THistoryType type, const QString &deptId, int roomId, const QString &fromUser,
                   const QString &toUser, qint64 id);
    // ID of the highlighted entry (0 when none).
    qint64 HighlightedID() const { return FHighlightID; }
    // Where a result was said: the room (its name when known) or the partner.
    static QString WhereText(const THistoryHit &hit);
    // Names rooms in results; without it a room reads "房间N".
    static void SetRoomNames(std::function<QString(int roomId)> names);

    // Controls.
    THtmlPane *WebInfo = nullptr;
    QComboBox *CbbPage = nullptr;
    QLabel *LbInfo = nullptr;
    QPushButton *BtnClose = nullptr;
    QPushButton *btnClr = nullptr;
    QLineEdit *edtSearch = nullptr;
    QPushButton *btnSearch = nullptr;
    QPushButton *btnBack = nullptr;   // from a result's page back to the results
    QLabel *LbIndex = nullptr;        // progress of the search index upgrade
    QTextBrowser *ResultView = nullptr;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void CbbPageSelect(int index);
    void btnClrClick();
    void RenderResults();
    void ResultLinkClicked(const QUrl &url);
    void ShowIndexProgress(qint64 done, qint64 total);
    void SelectPage(int page);

    TDataManage *FStore = nullptr;
    THistoryQuery FQuery;
    THistorySearch FSearch;
    QVector<THistoryHit> FHits;
    TPageListModel *FPages = nullptr;
    QStackedWidget *FStack = nullptr;
    int FCurrentPage = 0;
    qint64 FHighlightID = 0;
    bool FScrollToHighlight = false;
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
// From the main window's search field: one modeless viewer (reused while it
// is open) searching the whole history for text.
TfrmViewHistory *ShowHistorySearch(const QString &text, QWidget *parent = nullptr);

} // namespace kirune
