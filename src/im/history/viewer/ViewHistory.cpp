/*
 * Shows the stored history of one conversation page by page, and the results of a search over the
 * whole local history in the same window. FQuery holds the conversation: its properties are set
 * first, then ShowDataInfo counts the entries, refills the page box and loads page 1. Search fills
 * FHits, RenderResults lists them as links, and a clicked link leads through OpenResult and
 * ShowEntry to the page with that entry. The functions at the end open the window modally for one
 * conversation, or as a single reused search window.
 */
#include "im/history/viewer/ViewHistory.h"

#include "im/history/store/DataManage.h"
#include "im/history/store/HistoryIndexer.h"
#include "platform/web/HtmlPane.h"
#include "render/PaneWriter.h"
#include "render/Render.h"
#include "shell/ui/MessageBox.h"

#include <QAbstractListModel>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

namespace kirune {

// The page box's list "1" .. n, without one item object per page: a long
// history has tens of thousands of pages.
class TPageListModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

    // The reset invalidates the page box's current index, so the caller has to choose a page
    // again; ShowDataInfo does both with the box's signals blocked.
    void SetPageCount(int pages)
    {
        beginResetModel();
        FPages = pages;
        endResetModel();
    }
    int rowCount(const QModelIndex &parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : FPages;
    }
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid() || index.row() >= FPages)
            return {};
        if (role == Qt::DisplayRole || role == Qt::EditRole)
            return QString::number(index.row() + 1);
        return {};
    }

private:
    int FPages = 0;
};

namespace {

std::function<QString(int)> &roomNames()
{
    static std::function<QString(int)> names;
    return names;
}

const char kHighlightId[] = "kirune-history-hit";

} // namespace

// A null store means the shared instance. FQuery and FSearch are built from FStore, and members
// are initialised in declaration order, so the class must declare FStore before them.
TfrmViewHistory::TfrmViewHistory(QWidget *parent, TDataManage *store)
    : QDialog(parent)
    , FStore(store ? store : TDataManage::Instance())
    , FQuery(FStore)
    , FSearch(FStore)
{
    setWindowTitle(QStringLiteral("浏览历史记录"));
    resize(621, 446);

    // Search bar: the field, its button, the way back to the results and the
    // progress of indexing an older history file.
    edtSearch = new QLineEdit(this);
    edtSearch->setObjectName(QStringLiteral("edtSearch"));
    edtSearch->setAccessibleName(QStringLiteral("搜索全部聊天记录"));
    edtSearch->setPlaceholderText(QStringLiteral("搜索全部聊天记录：文字、合约代码、价格…"));
    edtSearch->setClearButtonEnabled(true);
    btnSearch = new QPushButton(QStringLiteral("搜索"), this);
    btnSearch->setObjectName(QStringLiteral("btnSearch"));
    // Push buttons in a QDialog are auto-default, so Enter in the search field would also press
    // one of them. All buttons here turn that off, and Enter only searches.
    btnSearch->setAutoDefault(false);
    btnBack = new QPushButton(QStringLiteral("返回结果"), this);
    btnBack->setObjectName(QStringLiteral("btnBack"));
    btnBack->setAutoDefault(false);
    btnBack->hide();
    LbIndex = new QLabel(this);
    LbIndex->setObjectName(QStringLiteral("LbIndex"));
    LbIndex->hide();
    auto *top = new QHBoxLayout;
    top->setContentsMargins(8, 6, 8, 4);
    top->addWidget(edtSearch, 1);
    top->addWidget(btnSearch);
    top->addWidget(btnBack);
    top->addWidget(LbIndex);

    ResultView = new QTextBrowser(this);
    ResultView->setObjectName(QStringLiteral("ResultView"));
    // Links are still reported through anchorClicked, but the browser does not try to load hit:
    // and more: as documents in place of the results.
    ResultView->setOpenLinks(false);
    ResultView->document()->setDefaultStyleSheet(QStringLiteral(
        ".hit { background-color: #ffe58a; color: #c00000; font-weight: bold; }"
        ".meta { color: #666666; }"
        "a { text-decoration: none; color: #000000; }"));

    WebInfo = new THtmlPane(this);
    WebInfo->setObjectName(QStringLiteral("WebInfo"));

    auto *label = new QLabel(QStringLiteral("页码："), this);
    CbbPage = new QComboBox(this);
    CbbPage->setObjectName(QStringLiteral("CbbPage"));
    label->setBuddy(CbbPage);
    CbbPage->setEditable(false);
    CbbPage->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    CbbPage->setMinimumContentsLength(6);
    FPages = new TPageListModel(CbbPage);
    CbbPage->setModel(FPages);
    // Wheeling over the page box never changes the page.
    CbbPage->installEventFilter(this);

    LbInfo = new QLabel(QStringLiteral("共有0条数据."), this);
    LbInfo->setObjectName(QStringLiteral("LbInfo"));
    BtnClose = new QPushButton(QStringLiteral("关闭"), this);
    BtnClose->setObjectName(QStringLiteral("BtnClose"));
    btnClr = new QPushButton(QStringLiteral("清空记录"), this);
    btnClr->setObjectName(QStringLiteral("btnClr"));
    BtnClose->setAutoDefault(false);
    btnClr->setAutoDefault(false);

    auto *bottom = new QHBoxLayout;
    bottom->setContentsMargins(8, 4, 8, 6);
    bottom->addWidget(label);
    bottom->addWidget(CbbPage);
    bottom->addSpacing(12);
    bottom->addWidget(LbInfo);
    bottom->addStretch(1);
    bottom->addWidget(BtnClose);
    bottom->addWidget(btnClr);

    FStack = new QStackedWidget(this);
    FStack->addWidget(WebInfo);
    FStack->addWidget(ResultView);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(top);
    layout->addWidget(FStack, 1);
    layout->addLayout(bottom);

    // Fires for changes made by code as well, which is why ShowDataInfo and SelectPage block the
    // box's signals.
    connect(CbbPage, qOverload<int>(&QComboBox::currentIndexChanged), this,
            [this](int index) { CbbPageSelect(index); });
    connect(BtnClose, &QPushButton::clicked, this, &QDialog::close);
    connect(btnClr, &QPushButton::clicked, this, [this] { btnClrClick(); });

    connect(edtSearch, &QLineEdit::returnPressed, this, [this] { Search(edtSearch->text()); });
    connect(btnSearch, &QPushButton::clicked, this, [this] { Search(edtSearch->text()); });
    connect(btnBack, &QPushButton::clicked, this, [this] {
        FStack->setCurrentWidget(ResultView);
        btnBack->hide();
    });
    connect(ResultView, &QTextBrowser::anchorClicked, this,
            [this](const QUrl &url) { ResultLinkClicked(url); });

    WebInfo->OnLoadFinished = [this](bool) { WebInfo->styleBody(true, false); };
    // Once the page with a chosen result is written, bring the entry into view.
    WebInfo->OnWritesDone = [this] {
        if (!FScrollToHighlight)
            return;
        // Cleared at once so that later writes do not pull the reader back to the entry.
        FScrollToHighlight = false;
        WebInfo->runScript(QStringLiteral("(function(){var e=document.getElementById('%1');"
                                          "if(e)e.scrollIntoView({block:'center'});})()")
                               .arg(QLatin1String(kHighlightId)));
    };
    WebInfo->navigateBlank();

    if (FStore) {
        TSearchIndexer *indexer = FStore->SearchIndexer();
        connect(indexer, &TSearchIndexer::Progress, this,
                [this](qint64 done, qint64 total) { ShowIndexProgress(done, total); });
        connect(indexer, &TSearchIndexer::Finished, this, [this](bool) {
            LbIndex->hide();
        });
        // Indexing may have begun before this window opened; show its state without waiting for
        // the next signal.
        if (indexer->IsRunning())
            ShowIndexProgress(indexer->Done(), indexer->Total());
    }
}

TfrmViewHistory::~TfrmViewHistory() = default;

bool TfrmViewHistory::eventFilter(QObject *watched, QEvent *event)
{
    // Returning true keeps the event from the box; accepting it also keeps it from being passed on
    // to the parent.
    if (watched == CbbPage && event->type() == QEvent::Wheel) {
        event->accept();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void TfrmViewHistory::ShowDataInfo()
{
    const int count = FQuery.DataCount();
    {
        // Refilling the box would otherwise call CbbPageSelect and load a page in addition to
        // LoadData(1) below.
        const QSignalBlocker block(CbbPage);
        FPages->SetPageCount(FQuery.PageCount());
        CbbPage->setCurrentIndex(FPages->rowCount() > 0 ? 0 : -1);
    }
    LbInfo->setText(QStringLiteral("共有") + QString::number(count) + QStringLiteral("条数据."));
    LoadData(1);
}

void TfrmViewHistory::LoadData(int page)
{
    WebInfo->clear();
    FCurrentPage = 0;
    FStack->setCurrentWidget(WebInfo);
    const QVector<THistoryRow> rows = FQuery.LoadPage(page);
    if (rows.isEmpty())
        return;
    FCurrentPage = page;
    bool highlighted = false;
    for (const THistoryRow &row : rows) {
        QString html = BuildHistoryHtml(row.FromNickName, row.Content, row.Font, row.CreateTime);
        // FHighlightID 0 means no entry is marked. The ID survives page changes, so coming back to
        // the page marks the entry again.
        if (FHighlightID != 0 && row.ID == FHighlightID) {
            html = QStringLiteral("<div id=\"%1\" style=\"background-color:#fff3b0;"
                                  "border-left:3px solid #f0a000\">")
                       .arg(QLatin1String(kHighlightId))
                   + html + QStringLiteral("</div>");
            highlighted = true;
        }
        WriteHtml(WebInfo, html, !highlighted, true);
    }
    // Assigned in either case, so a page written without the entry drops an earlier request that
    // was not carried out yet.
    FScrollToHighlight = highlighted;
}

// Page p is row p - 1 of the box. The box is set silently so that the page loads once, through the
// call at the end; a page outside the list leaves the box as it is.
void TfrmViewHistory::SelectPage(int page)
{
    if (page >= 1 && page <= FPages->rowCount() && CbbPage->currentIndex() != page - 1) {
        const QSignalBlocker block(CbbPage);
        CbbPage->setCurrentIndex(page - 1);
    }
    LoadData(page);
}

bool TfrmViewHistory::ShowingResults() const
{
    return FStack->currentWidget() == ResultView;
}

void TfrmViewHistory::Search(const QString &text)
{
    if (edtSearch->text() != text)
        edtSearch->setText(text);
    // SetText starts the search over at the newest match, so it must come before NextPage; the
    // hits of an earlier search are replaced.
    FSearch.SetText(text);
    FHits = FSearch.NextPage();
    RenderResults();
    FStack->setCurrentWidget(ResultView);
    btnBack->hide();
}

// NextPage goes on after the last hit returned. New hits are appended, so the index in each
// existing hit: link stays right.
void TfrmViewHistory::ShowMoreResults()
{
    FHits += FSearch.NextPage();
    RenderResults();
}

QString TfrmViewHistory::WhereText(const THistoryHit &hit)
{
    if (hit.Kind == HK_Im)
        return QStringLiteral("与 ") + hit.Partner + QStringLiteral(" 的对话");
    // Calling an empty std::function throws, so it is tested first. No function or an empty name
    // gives the number instead, such as 房间12 for room 12.
    QString room = roomNames() ? roomNames()(hit.RoomID) : QString();
    if (room.isEmpty())
        room = QStringLiteral("房间") + QString::number(hit.RoomID);
    if (hit.Kind == HK_Order)
        return room + QStringLiteral(" · 指令");
    if (hit.ViewType == HT_AloneMes)
        return room + QStringLiteral(" · 私聊");
    return room;
}

void TfrmViewHistory::SetRoomNames(std::function<QString(int)> names)
{
    roomNames() = std::move(names);
}

// Rebuilds the whole list from FSearch and FHits, so it has to run after each change to FHits: the
// links carry positions in it.
void TfrmViewHistory::RenderResults()
{
    QString html;
    if (FSearch.Terms().isEmpty()) {
        html = QStringLiteral("<p class=\"meta\">请输入要查找的文字。</p>");
    } else if (FHits.isEmpty()) {
        html = QStringLiteral("<p class=\"meta\">没有找到“") + FSearch.Text().trimmed().toHtmlEscaped()
               + QStringLiteral("”。</p>");
    } else {
        // With 20 hits read and the end not reached this says 20+, since the total is unknown.
        html = QStringLiteral("<p class=\"meta\">找到 ") + QString::number(FHits.size())
               + (FSearch.AtEnd() ? QString() : QStringLiteral("+"))
               + QStringLiteral(" 条记录，最新的在前；点击一条打开它所在的页。</p>");
    }
    if (FStore && FStore->SearchIndexer()->IsRunning())
        html += QStringLiteral("<p class=\"meta\">较早的记录正在建立搜索索引，暂时可能找不全。</p>");
    if (FSearch.Bounded() && !FSearch.Terms().isEmpty())
        html += QStringLiteral("<p class=\"meta\">一两个字的查找只查看最新的 ")
                + QString::number(FSearch.ScanLimit()) + QStringLiteral(" 条记录。</p>");
    for (int i = 0; i < FHits.size(); ++i) {
        const THistoryHit &h = FHits.at(i);
        const QString who = h.FromNickName.isEmpty() ? h.FromUser : h.FromNickName;
        // arg applies only to the first literal, so a %1 inside a message is left alone.
        // MarkedText is already HTML and goes in as it is; the other fields are plain text and are
        // escaped.
        html += QStringLiteral("<p><a href=\"hit:%1\"><span class=\"meta\">").arg(i)
                + h.CreateTime.toHtmlEscaped() + QStringLiteral("&nbsp;&nbsp;")
                + WhereText(h).toHtmlEscaped() + QStringLiteral("&nbsp;&nbsp;")
                + who.toHtmlEscaped() + QStringLiteral("</span><br>") + h.MarkedText
                + QStringLiteral("</a></p>");
    }
    if (!FSearch.AtEnd())
        html += QStringLiteral("<p><a href=\"more:\"><u>更多结果…</u></a></p>");
    // "更多结果" keeps the reader where they were.
    const int scroll = ResultView->verticalScrollBar()->value();
    ResultView->setHtml(html);
    ResultView->verticalScrollBar()->setValue(scroll);
}

void TfrmViewHistory::ResultLinkClicked(const QUrl &url)
{
    const QString link = url.toString();
    if (link == QLatin1String("more:")) {
        ShowMoreResults();
        return;
    }
    if (link.startsWith(QLatin1String("hit:"))) {
        bool ok = false;
        const int index = link.mid(4).toInt(&ok);
        if (ok)
            OpenResult(index);
    }
}

void TfrmViewHistory::OpenResult(int index)
{
    if (index < 0 || index >= FHits.size())
        return;
    const THistoryHit &h = FHits.at(index);
    ShowEntry(h.ViewType, h.DeptID, h.RoomID, h.ViewFromUser, h.ViewToUser, h.ID);
    btnBack->show();
}

bool TfrmViewHistory::ShowEntry(THistoryType type, const QString &deptId, int roomId,
                                const QString &fromUser, const QString &toUser, qint64 id)
{
    FQuery.SetHistoryType(type);
    FQuery.SetDeptID(deptId);
    FQuery.SetRoomID(roomId);
    FQuery.SetFromUser(fromUser);
    FQuery.SetToUser(toUser);
    // PageOf looks for the entry in the conversation held by FQuery, so the five properties are
    // set first.
    const int page = FQuery.PageOf(id);
    // Set before ShowDataInfo, because LoadData marks the row while writing it. An entry that is
    // not found gives 0, and page 1 is shown unmarked.
    FHighlightID = page > 0 ? id : 0;
    ShowDataInfo(); // counts and shows page 1
    // Page 1 is already loaded. For an entry on page 7, page 1 is written first and then replaced
    // by page 7.
    if (page > 1)
        SelectPage(page);
    return page > 0;
}

void TfrmViewHistory::ShowIndexProgress(qint64 done, qint64 total)
{
    // Also rules out a division by zero below. As done is smaller than total from here on, the
    // percentage ends at 99; 250 of 1000 gives 25.
    if (total <= 0 || done >= total) {
        LbIndex->hide();
        return;
    }
    LbIndex->setText(QStringLiteral("正在建立搜索索引 %1%（%2/%3）")
                         .arg(int(done * 100 / total))
                         .arg(done)
                         .arg(total));
    LbIndex->show();
}

void TfrmViewHistory::CbbPageSelect(int index)
{
    if (index >= 0)
        LoadData(index + 1);
}

void TfrmViewHistory::btnClrClick()
{
    // A whole conversation goes at one click, with no way back: ask first.
    if (DataCount() <= 0) return;
    if (!AskYesNo(QStringLiteral("确定要清空这些聊天记录吗？清空后将无法恢复！"), QStringLiteral("提示"), TMsgIcon::Question, this))
        return;
    FQuery.Clear();
    FHighlightID = 0;
    ShowDataInfo();
    // The cleared entries left the index too: list the results again.
    if (!FSearch.Terms().isEmpty()) {
        // The list starts at its first page again even if more had been read. The conversation
        // view stays in front, and the way back leads to the renewed list.
        FSearch.SetText(FSearch.Text());
        FHits = FSearch.NextPage();
        RenderResults();
    }
}

// Modal: exec returns when the window closes, and the form is destroyed with this function. The
// properties must be set before ShowDataInfo, which counts and loads by them.
void ShowRoomHistory(const QString &deptId, int roomId, const QString &fromUser,
                     THistoryType historyType, QWidget *parent)
{
    TfrmViewHistory form(parent);
    form.SetDeptID(deptId);
    form.SetRoomID(roomId);
    form.SetFromUser(fromUser);
    form.SetHistoryType(historyType);
    form.ShowDataInfo();
    form.exec();
}

TfrmViewHistory *ShowHistorySearch(const QString &text, QWidget *parent)
{
    // Becomes null when the window is deleted on closing, so the next call makes a new one. While
    // the window is open it is reused and parent is ignored.
    static QPointer<TfrmViewHistory> open;
    if (!open) {
        open = new TfrmViewHistory(parent);
        open->setAttribute(Qt::WA_DeleteOnClose);
        open->setModal(false);
    }
    open->show();
    open->raise();
    open->activateWindow();
    open->Search(text);
    return open;
}

// The own user goes in as FromUser and the partner as ToUser; no room or department is set.
void ShowImHistory(const QString &ownUserId, const QString &partnerUserId,
                   THistoryType historyType, QWidget *parent)
{
    TfrmViewHistory form(parent);
    form.SetFromUser(ownUserId);
    form.SetToUser(partnerUserId);
    form.SetHistoryType(historyType);
    form.ShowDataInfo();
    form.exec();
}

} // namespace kirune
