#include "im/history/viewer/ViewHistory.h"

#include "im/history/store/DataManage.h"
#include "platform/web/HtmlPane.h"
#include "render/PaneWriter.h"
#include "render/Render.h"

#include <QAbstractListModel>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace kirune {

// The page box's list "1" .. n, without one item object per page: a long
// history has tens of thousands of pages.
class TPageListModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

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

TfrmViewHistory::TfrmViewHistory(QWidget *parent, TDataManage *store)
    : QDialog(parent)
    , FQuery(store ? store : TDataManage::Instance())
{
    setWindowTitle(QStringLiteral("浏览历史记录"));
    resize(621, 446);

    WebInfo = new THtmlPane(this);
    WebInfo->setObjectName(QStringLiteral("WebInfo"));

    auto *label = new QLabel(QStringLiteral("页码："), this);
    CbbPage = new QComboBox(this);
    CbbPage->setObjectName(QStringLiteral("CbbPage"));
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

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(WebInfo, 1);
    layout->addLayout(bottom);

    connect(CbbPage, qOverload<int>(&QComboBox::currentIndexChanged), this,
            [this](int index) { CbbPageSelect(index); });
    connect(BtnClose, &QPushButton::clicked, this, &QDialog::close);
    connect(btnClr, &QPushButton::clicked, this, [this] { btnClrClick(); });

    WebInfo->OnLoadFinished = [this](bool) { WebInfo->styleBody(true, false); };
    WebInfo->navigateBlank();
}

TfrmViewHistory::~TfrmViewHistory() = default;

bool TfrmViewHistory::eventFilter(QObject *watched, QEvent *event)
{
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
    const QVector<THistoryRow> rows = FQuery.LoadPage(page);
    if (rows.isEmpty())
        return;
    FCurrentPage = page;
    for (const THistoryRow &row : rows)
        WriteHtml(WebInfo, BuildHistoryHtml(row.FromNickName, row.Content, row.Font, row.CreateTime),
                  true, true);
}

void TfrmViewHistory::CbbPageSelect(int index)
{
    if (index >= 0)
        LoadData(index + 1);
}

void TfrmViewHistory::btnClrClick()
{
    FQuery.Clear();
    ShowDataInfo();
}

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
