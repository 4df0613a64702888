/*
 * Runs the customer management window and its dialogs: a filtered, paged grid, the form for one
 * customer, the follow-up editor, the owner change and the follow-up report. The filter boxes
 * become a TCustomerFilter, which feeds a page source for the grid and a separate statement for
 * the count and sum shown below it. FFilter holds the filter of the list on show, so refreshing
 * and totals work from it and not from what the boxes say at that moment. A list can start
 * directly through StartList or from a background search set off by typing, and each path drops or
 * replaces pending answers so that an old one can't overwrite a newer list. The dialogs write
 * through the customer store, after which the grid rereads the rows concerned by their record
 * number.
 */
#include "backoffice/ui/CustomerWindow.h"

#include "backoffice/data/CustomerPages.h"
#include "backoffice/data/ListPages.h"
#include "backoffice/ui/BackOffice.h"
#include "backoffice/ui/BoForm.h"
#include "backoffice/ui/GoodsPicker.h"
#include "settings/LoginContext.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTreeWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace kirune {

namespace {

// The one customer window, if open. It deletes itself on close, and the QPointer turns null at
// that moment, so ShowCustomerWindow can tell by a plain test whether it has to build a new one.
QPointer<TfrmCustomer> g_customerWindow;

// The object name is set on each box made here, and the hint is optional: cbKind passes none
// because its visible label is set as its buddy and already names it.
QComboBox *newCombo(QWidget *parent, const QString &name, const QString &hint = {})
{
    auto *c = new QComboBox(parent);
    c->setObjectName(name);
    if (!hint.isEmpty()) {
        c->setToolTip(hint);
        c->setAccessibleName(hint); // a box without a label is known by its hint
    }
    return c;
}

// The columns of the owner pick lists (account, name, department) and of
// the department filter.
QStringList OwnerTitles() { return {QStringLiteral("编号"), QStringLiteral("姓名"), QStringLiteral("通行证号")}; }
QStringList DeptTitles() { return {QStringLiteral("部门编码"), QStringLiteral("部门名称")}; }

QPushButton *newButton(QWidget *parent, const QString &caption, const QString &name)
{
    auto *b = new QPushButton(caption, parent);
    b->setObjectName(name);
    return b;
}

// The customer form, group by group (grids of four fields to a row). The
// head's character box is made before the kind's buttons, so it comes after
// the account boxes in the tab order.
QList<TFormField> CustomerHeadFields()
{
    // Trait is listed before Property yet carries the number 3 against Property's 2, so the order
    // of the list and the order of the numbers differ on purpose. When adding a field here, keep
    // both in mind: widgets made earlier come earlier in the tab order.
    return {
        {TFieldKind::Keyed, QStringLiteral("OperID"), QStringLiteral("CTA账号"), 0, LK_None, false, QStringLiteral("CTA账号"), 0},
        {TFieldKind::Keyed, QStringLiteral("BOperID"), QStringLiteral("所属人员"), 0, LK_None, false, QStringLiteral("所属人员"), 1},
        {TFieldKind::Combo, QStringLiteral("Trait"), QStringLiteral("性格特征"), 0, LK_Trait, false, {}, 3},
        {TFieldKind::Radios, QStringLiteral("Property"), QStringLiteral("客户性质"), 0, LK_Kind, false, {}, 2},
    };
}

QList<TFormField> CustomerPersonFields()
{
    // The field names are also the keys of the record map. CreateBasicTab looks up CustName and
    // Sex by these strings, and LoadRecord puts defaults under some of them, so a rename here must
    // be carried through to those places.
    return {
        {TFieldKind::Text, QStringLiteral("CustName"), QStringLiteral("姓名"), 60},
        {TFieldKind::Radios, QStringLiteral("Sex"), QStringLiteral("性别"), 0, LK_Sex, true},
        {TFieldKind::Date, QStringLiteral("Birthday"), QStringLiteral("生日")},
        {TFieldKind::Number, QStringLiteral("Age"), QStringLiteral("年龄")},
        {TFieldKind::Text, QStringLiteral("IdCard"), QStringLiteral("身份证"), 30},
        {TFieldKind::Text, QStringLiteral("Place"), QStringLiteral("籍贯"), 30},
        {TFieldKind::Text, QStringLiteral("Addr"), QStringLiteral("地址"), 100},
        {TFieldKind::Text, QStringLiteral("Mobile1"), QStringLiteral("手机1"), 30},
        {TFieldKind::Text, QStringLiteral("Mobile2"), QStringLiteral("手机2"), 30},
        {TFieldKind::Text, QStringLiteral("Phone1"), QStringLiteral("固话1"), 30},
        {TFieldKind::Text, QStringLiteral("Phone2"), QStringLiteral("固话2"), 30},
        {TFieldKind::Text, QStringLiteral("PNotes"), QStringLiteral("备注"), 500},
    };
}

QList<TFormField> CustomerCorpFields()
{
    // Two captions here, 固话1 and 固话2, also occur in the personal group, but the names differ
    // (CorpPhone1 against Phone1). They have to, because the groups share one FBinder, whose
    // values come back in a single map.
    return {
        {TFieldKind::Text, QStringLiteral("Corp"), QStringLiteral("企业名称"), 100},
        {TFieldKind::Text, QStringLiteral("CorpCustName"), QStringLiteral("负责人"), 60},
        {TFieldKind::Text, QStringLiteral("CorpConName"), QStringLiteral("联系人"), 60},
        {TFieldKind::Text, QStringLiteral("CorpMobile1"), QStringLiteral("联系人手机"), 30},
        {TFieldKind::Text, QStringLiteral("CorpPhone1"), QStringLiteral("固话1"), 30},
        {TFieldKind::Text, QStringLiteral("CorpPhone2"), QStringLiteral("固话2"), 30},
        {TFieldKind::Text, QStringLiteral("CorpAddr"), QStringLiteral("地址"), 100},
        {TFieldKind::Text, QStringLiteral("CNotes"), QStringLiteral("备注"), 500},
    };
}

// Before the goods box.
QList<TFormField> CustomerTradeFields()
{
    // These come ahead of the goods box, which is no table field: CreateBasicTab places it by hand
    // between this list and the tail list. Moving a field from one list to the other therefore
    // moves it across the goods box.
    return {
        {TFieldKind::Combo, QStringLiteral("TradeMethod"), QStringLiteral("交易手法"), 0, LK_TradeMethod},
        {TFieldKind::Text, QStringLiteral("qq"), QStringLiteral("QQ号码"), 50},
        {TFieldKind::Radios, QStringLiteral("Mo"), QStringLiteral("QQ状态"), 0, LK_Contact},
        {TFieldKind::Radios, QStringLiteral("IfStock"), QStringLiteral("是否现货商"), 0, LK_YesNo, true},
    };
}

// After the goods box.
QList<TFormField> CustomerTradeTailFields()
{
    return {
        {TFieldKind::Number, QStringLiteral("Moneys"), QStringLiteral("资金量（万元）")},
        {TFieldKind::Text, QStringLiteral("TradeNotes"), QStringLiteral("投资情况"), 500},
    };
}

QList<TFormField> CustomerFlagFields()
{
    // RegDate is the one field of this group that Save insists on. LoadRecord fills it with
    // today's date for a new customer, so the check there matters mainly when the user has cleared
    // it.
    return {
        {TFieldKind::Radios, QStringLiteral("IfZentavo"), QStringLiteral("是否重点"), 0, LK_YesNo, true},
        {TFieldKind::Radios, QStringLiteral("IfCapiManage"), QStringLiteral("理财"), 0, LK_YesNo, true},
        {TFieldKind::Radios, QStringLiteral("IfTrade"), QStringLiteral("是否开户"), 0, LK_YesNo, true},
        {TFieldKind::Date, QStringLiteral("RegDate"), QStringLiteral("注册日期")},
        {TFieldKind::Date, QStringLiteral("OpenDate"), QStringLiteral("开户日期")},
        {TFieldKind::Combo, QStringLiteral("MarketType"), QStringLiteral("市场分类"), 0, LK_Class},
    };
}

} // namespace

// ================================================================= window
TfrmCustomer::TfrmCustomer(QWidget *parent) : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("frmCustomer"));
    // Closing destroys the window and not just hides it. This is what empties g_customerWindow,
    // and it also ends the child timer and the child queries along with their connections.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(LoginContext().AppTitle + QStringLiteral("客户管理"));
    MarkBoWindow(this);
    // A copy of the user as of now. What the constructor derives from it, such as the hidden
    // buttons and the row colours, stays fixed for the life of this window, while the actions ask
    // BoUser() again when they run.
    const TBoUser u = BoUser();

    auto *lay = new QVBoxLayout(this);
    auto *filters = new QGridLayout;
    lay->addLayout(filters);
    int col = 0;
    // Places widgets from left to right with the shared counter col: a labelled widget takes two
    // columns, one without a label takes one. In row 0 the owner label lands in column 0, its box
    // in 1, the search label in 2, the search box in 3 and the class box, having no label, in 4.
    auto put = [&](int row, const QString &label, QWidget *w) {
        if (!label.isEmpty()) {
            auto *l = new QLabel(label, this);
            l->setBuddy(w); // the label names the field for a screen reader
            filters->addWidget(l, row, col++);
        }
        filters->addWidget(w, row, col++);
    };
    cbOwner = newCombo(this, QStringLiteral("cbOwner"), QStringLiteral("人员"));
    put(0, QStringLiteral("人员"), cbOwner);
    edtSearch = NewEdit(this, QStringLiteral("edtSearch"));
    edtSearch->setToolTip(QStringLiteral("请输入客户姓名、客户手机号码或CTA账号或QQ号码"));
    edtSearch->setPlaceholderText(edtSearch->toolTip());
    edtSearch->setMinimumWidth(240);
    put(0, QStringLiteral("客户"), edtSearch);
    cbClass = newCombo(this, QStringLiteral("cbClass"), QStringLiteral("市场分类"));
    FillFilterCombo(cbClass, LookupItems(LK_Class));
    put(0, QString(), cbClass);
    cbState = newCombo(this, QStringLiteral("cbState"), QStringLiteral("客户类型"));
    FillFilterCombo(cbState, {QStringLiteral("开户"), QStringLiteral("理财"), QStringLiteral("VIP"), QStringLiteral("重点"), QStringLiteral("现货商")});
    put(0, QString(), cbState);
    cbContact = newCombo(this, QStringLiteral("cbContact"), QStringLiteral("QQ状态"));
    FillFilterCombo(cbContact, LookupItems(LK_Contact));
    put(0, QString(), cbContact);
    cbKind = newCombo(this, QStringLiteral("cbKind"));
    FillFilterCombo(cbKind, LookupItems(LK_Kind));
    put(0, QStringLiteral("客户性质"), cbKind);
    edtGoods = NewEdit(this, QStringLiteral("edtGoods"));
    // Read-only because the text must stay a comma-separated list of codes: ReadFilter splits it
    // as it stands. It is changed only through the picker button or by ClearFilters.
    edtGoods->setReadOnly(true);
    put(0, QStringLiteral("交易品种"), edtGoods);
    btnGoods = newButton(this, QStringLiteral("..."), QStringLiteral("btnGoods"));
    btnGoods->setAccessibleName(QStringLiteral("选择交易品种"));
    put(0, QString(), btnGoods);
    // Starts the second filter row at the left again. Without this its first widget would go on
    // from column 12, to the right of the goods button.
    col = 0;
    dtStart = new TDateBox(this);
    dtStart->setObjectName(QStringLiteral("dtStart"));
    put(1, QStringLiteral("开始日期"), dtStart);
    dtEnd = new TDateBox(this);
    dtEnd->setObjectName(QStringLiteral("dtEnd"));
    put(1, QStringLiteral("截止日期"), dtEnd);
    cbDateKind = newCombo(this, QStringLiteral("cbDateKind"), QStringLiteral("日期类型"));
    FillFilterCombo(cbDateKind, {QStringLiteral("注册日期"), QStringLiteral("开户日期"), QStringLiteral("上线日期"),
                                 QStringLiteral("VIP开始日期"), QStringLiteral("VIP截止日期"), QStringLiteral("上次登录日期")});
    put(1, QString(), cbDateKind);
    edtFunds1 = NewEdit(this, QStringLiteral("edtFunds1"));
    put(1, QStringLiteral("资金量"), edtFunds1);
    cbFundsOp = newCombo(this, QStringLiteral("cbFundsOp"), QStringLiteral("资金量比较方式"));
    // ReadFilter takes the choice by its position in this list, as it does for the state, date
    // kind, contact, kind and class boxes. Reordering or inserting entries changes the number sent
    // in the filter, so the code that interprets the filter has to change with it.
    FillFilterCombo(cbFundsOp, {QStringLiteral("之间"), QStringLiteral("大于"), QStringLiteral("小于"), QStringLiteral("等于")});
    put(1, QString(), cbFundsOp);
    edtFunds2 = NewEdit(this, QStringLiteral("edtFunds2"));
    edtFunds2->setAccessibleName(QStringLiteral("资金量（第二个金额）"));
    put(1, QString(), edtFunds2);
    cbDept = newCombo(this, QStringLiteral("cbDept"), QStringLiteral("所属部门"));
    put(1, QString(), cbDept);
    auto *buttons = new QHBoxLayout;
    btnQuery = newButton(this, QStringLiteral("查询"), QStringLiteral("btnQuery"));
    btnRefresh = newButton(this, QStringLiteral("刷新"), QStringLiteral("btnRefresh"));
    btnAdd = newButton(this, QStringLiteral("新增"), QStringLiteral("btnAdd"));
    btnReport = newButton(this, QStringLiteral("跟进报告"), QStringLiteral("btnReport"));
    btnChart = newButton(this, QStringLiteral("上线统计"), QStringLiteral("btnChart"));
    btnClear = newButton(this, QStringLiteral("清空"), QStringLiteral("btnClear"));
    btnClear->setToolTip(QStringLiteral("清空查询条件"));
    for (QPushButton *b : {btnQuery, btnRefresh, btnAdd, btnReport, btnChart, btnClear}) buttons->addWidget(b);
    buttons->addStretch();
    lay->addLayout(buttons);

    FModel = new TPagedRowModel(this);
    FModel->SetColumns({
        {QStringLiteral("OperID"), QStringLiteral("CTA账号")}, {QStringLiteral("bopername"), QStringLiteral("所属人员")},
        {QStringLiteral("tracenum"), QStringLiteral("跟进次数")}, {QStringLiteral("logintimes"), QStringLiteral("登录次数")},
        {QStringLiteral("logindate"), QStringLiteral("登录时间"), LK_DateTime}, {QStringLiteral("RegDate"), QStringLiteral("注册日期"), LK_Date},
        {QStringLiteral("ibteach"), QStringLiteral("是否VIP"), LK_YesNo}, {QStringLiteral("CustName"), QStringLiteral("客户姓名")},
        {QStringLiteral("Mobile1"), QStringLiteral("手机1")}, {QStringLiteral("qq"), QStringLiteral("QQ号码")},
        {QStringLiteral("Moneys"), QStringLiteral("资金量")}, {QStringLiteral("MarketType"), QStringLiteral("分类"), LK_Class},
        {QStringLiteral("Addr"), QStringLiteral("家庭地址")}, {QStringLiteral("Mo"), QStringLiteral("QQ状态"), LK_Contact},
        {QStringLiteral("vipsdate"), QStringLiteral("VIP开始日期"), LK_Date}, {QStringLiteral("vipedate"), QStringLiteral("VIP结束日期"), LK_Date},
        {QStringLiteral("PNotes"), QStringLiteral("备注")}, {QStringLiteral("Sex"), QStringLiteral("性别"), LK_Sex},
        {QStringLiteral("IfTrade"), QStringLiteral("是否开户"), LK_YesNo}, {QStringLiteral("OpenDate"), QStringLiteral("开户日期"), LK_Date},
        {QStringLiteral("Age"), QStringLiteral("年龄")}, {QStringLiteral("Phone1"), QStringLiteral("固话1")},
        {QStringLiteral("Birthday"), QStringLiteral("生日"), LK_Date}, {QStringLiteral("IfZentavo"), QStringLiteral("Zenta防火墙"), LK_YesNo},
        {QStringLiteral("Corp"), QStringLiteral("企业名称")}, {QStringLiteral("CorpCustName"), QStringLiteral("企业负责人")},
        {QStringLiteral("CorpConName"), QStringLiteral("企业联系人")}, {QStringLiteral("CorpMobile1"), QStringLiteral("企业联系人手机")},
        {QStringLiteral("CorpPhone1"), QStringLiteral("企业固话1")}, {QStringLiteral("CorpAddr"), QStringLiteral("企业地址")},
        {QStringLiteral("TradeGoods"), QStringLiteral("交易品种")}, {QStringLiteral("TradeMethod"), QStringLiteral("交易手法"), LK_TradeMethod},
        {QStringLiteral("deptid"), QStringLiteral("通行证号")}});
    const int userType = u.Type;
    // Picks the colour of a row by letting later tests overwrite earlier ones. For user type 3, a
    // row with state_qq 0 and state_mobile1 0 is first green and ends up yellow (255, 255, 155);
    // with state_zentavo 1 it ends up blue (166, 202, 240), for the other user types too. A row
    // that meets no test returns an invalid QColor. An empty value converts to 0 and so counts as
    // 0 in the first two tests.
    FModel->RowColor = [this, userType](int row) {
        QColor c;
        const TRowSet &r = FModel->Rows();
        if (userType == 3) {
            if (r.Value(row, QStringLiteral("state_qq")).toInt() == 0) c = QColor(192, 220, 192);
            if (r.Value(row, QStringLiteral("state_mobile1")).toInt() == 0) c = QColor(255, 255, 155);
        }
        if (r.Value(row, QStringLiteral("state_zentavo")).toInt() == 1) c = QColor(166, 202, 240);
        return c;
    };
    dbgCustomer = MakeGrid(this, FModel, true);
    dbgCustomer->setObjectName(QStringLiteral("dbgCustomer"));
    // A page that fails to come while scrolling: the rows held stay.
    connect(FModel, &TPagedRowModel::FetchFailed, this, [this](const QString &message, bool rule) {
        // The failure arrives as a signal with text, not as an exception. It is thrown again
        // inside BoRun, with rule choosing the exception type, so that it takes the same route as
        // an error from a direct call.
        BoRun(this, [&] {
            if (rule) throw TBoRuleError(message);
            throw TBoDbError(message);
        });
    });
    FFigures = new TBackgroundQuery(this);
    // The handlers use lblCount and lblMoney, which are created further down. That works because
    // no query is run before Open, the last call of the constructor; starting one earlier would
    // reach labels that don't exist yet.
    connect(FFigures, &TBackgroundQuery::Finished, this, [this](const TRowSet &rows) {
        const TCustomerTotals t = TCustomerPages::ReadStatistics(rows);
        lblCount->setText(QStringLiteral("记录条数：%1").arg(t.Rows));
        lblMoney->setText(QStringLiteral("资金量合计：%1万元").arg(t.Moneys));
    });
    connect(FFigures, &TBackgroundQuery::Failed, this, [this](const QString &message, bool) {
        qCWarning(lcBackOffice).noquote() << "customer figures failed:" << message;
        // Clears both figures but keeps the captions, so the user sees no number at all and not
        // the waiting mark or the sum of an earlier list. The failure goes to the log without a
        // message box, since the rows themselves are unaffected.
        lblCount->setText(QStringLiteral("记录条数："));
        lblMoney->setText(QStringLiteral("资金量合计："));
    });
    lay->addWidget(dbgCustomer, 1);
    auto *totals = new QHBoxLayout;
    lblCount = new QLabel(this);
    lblCount->setObjectName(QStringLiteral("lblCount"));
    lblMoney = new QLabel(this);
    lblMoney->setObjectName(QStringLiteral("lblMoney"));
    totals->addWidget(lblCount);
    totals->addSpacing(40);
    totals->addWidget(lblMoney);
    totals->addStretch();
    lay->addLayout(totals);

    pmCustomer = new QMenu(this);
    miTrace = pmCustomer->addAction(QStringLiteral("客户跟进"));
    miChangeOwner = pmCustomer->addAction(QStringLiteral("更换所属人员"));
    miLoginLog = pmCustomer->addAction(QStringLiteral("上下线日志"));
    miEdit = pmCustomer->addAction(QStringLiteral("修改"));
    miDelete = pmCustomer->addAction(QStringLiteral("删除"));
    dbgCustomer->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(dbgCustomer, &QWidget::customContextMenuRequested, this, [this](const QPoint &p) {
        // The position is mapped from the viewport, because an item view reports it in viewport
        // coordinates. Mapping from the grid itself would shift the menu by the size of the
        // headers.
        pmCustomer->popup(dbgCustomer->viewport()->mapToGlobal(p));
    });
    // Follow-ups and plain editing open the same form; the flag decides which tab comes first and
    // whether the row is reread even after a cancel.
    connect(miTrace, &QAction::triggered, this, [this] { EditCurrent(true); });
    connect(miChangeOwner, &QAction::triggered, this, &TfrmCustomer::ChangeOwnerOfSelected);
    connect(miLoginLog, &QAction::triggered, this, &TfrmCustomer::ShowLogOfCurrent);
    connect(miEdit, &QAction::triggered, this, [this] { EditCurrent(false); });
    connect(miDelete, &QAction::triggered, this, &TfrmCustomer::DeleteSelected);
    connect(dbgCustomer, &QTableView::doubleClicked, this, [this] { EditCurrent(false); });
    connect(btnQuery, &QPushButton::clicked, this, &TfrmCustomer::Query);
    connect(edtSearch, &QLineEdit::returnPressed, this, &TfrmCustomer::Query);
    // Search as typed: a pause in typing searches; each key starts the wait again.
    FSearchTimer = new QTimer(this);
    FSearchTimer->setSingleShot(true);
    FSearchTimer->setInterval(SearchDelayMs);
    // textEdited fires for typing but not for changes made by code, so the clear() in ClearFilters
    // starts no search. Calling start on a running timer restarts it, which is how each key puts
    // the search off by another SearchDelayMs.
    connect(edtSearch, &QLineEdit::textEdited, FSearchTimer, qOverload<>(&QTimer::start));
    connect(FSearchTimer, &QTimer::timeout, this, &TfrmCustomer::SearchAsTyped);
    FSearchPage = new TBackgroundQuery(this);
    connect(FSearchPage, &TBackgroundQuery::Finished, this, [this](const TRowSet &rows) {
        // Only the latest search reports; one read in another sort than the
        // grid's now is read again in the grid's.
        if (FSearchSort != FModel->SortText()) {
            SearchAsTyped();
            return;
        }
        // The rows already fetched become the first page, and the new source supplies the
        // following ones. Both must come from the same filter, which is why FSearchFilter is used
        // and the boxes are not read again: they may have changed since the search began.
        BoRun(this, [&] { FModel->StartWith(std::make_shared<TCustomerPageSource>(BoData().Customers, BoUser(), FSearchFilter), rows); });
        // Has to come before ShowTotals, which builds its statement from FFilter. In the other
        // order the totals would belong to the previous list.
        FFilter = FSearchFilter;
        ShowTotals();
    });
    connect(FSearchPage, &TBackgroundQuery::Failed, this, [this](const QString &message, bool rule) {
        BoRun(this, [&] {
            if (rule) throw TBoRuleError(message);
            throw TBoDbError(message);
        });
        // SearchAsTyped has already put the waiting mark in both labels and dropped the figures
        // query. FFilter is still that of the list on show, so the totals are asked for again to
        // match it.
        ShowTotals(); // the list shown stays, with its figures
    });
    connect(btnRefresh, &QPushButton::clicked, this, &TfrmCustomer::Refresh);
    connect(btnAdd, &QPushButton::clicked, this, &TfrmCustomer::AddCustomer);
    connect(btnReport, &QPushButton::clicked, this, &TfrmCustomer::ShowReport);
    connect(btnChart, &QPushButton::clicked, this, &TfrmCustomer::ShowChart);
    connect(btnClear, &QPushButton::clicked, this, &TfrmCustomer::ClearFilters);
    // The box keeps the codes, which the filter needs, and the names go into its tooltip. The
    // tooltip changes only when the names could be looked up.
    connect(btnGoods, &QPushButton::clicked, this, [this] {
        const QString codes = PickGoods(edtGoods->text(), this);
        edtGoods->setText(codes);
        QString names;
        if (ShowGoodsNames(this, codes, &names)) edtGoods->setToolTip(names);
    });

    const bool staff = u.IsStaff();
    // For other users the owner box is disabled and Open does not fill it, so the owner in their
    // filter stays empty. What they may see is decided behind TCustomerPageSource, which is given
    // the user along with the filter.
    cbOwner->setEnabled(staff);
    if (!staff) {
        QPalette p = cbOwner->palette();
        p.setColor(QPalette::Button, QColor(192, 192, 192));
        cbOwner->setPalette(p);
    }
    // Hiding is for show only: AddCustomer, DeleteSelected and ChangeOwnerOfSelected each test
    // IsStaff() again before doing anything.
    btnAdd->setVisible(staff);
    miChangeOwner->setVisible(staff);
    miDelete->setVisible(staff);
    cbDept->setVisible(u.IsAdmin());
    resize(1200, 700);
    // Last, because it fills the combos and starts the list and the totals. For that, the boxes,
    // the model, both background queries and the labels must already exist.
    Open();
}

// Puts the cursor in the search box each time the window is shown, so typing can begin at once.
// The base handler runs first.
void TfrmCustomer::showEvent(QShowEvent *e)
{
    QWidget::showEvent(e);
    edtSearch->setFocus();
}

// Sets the starting state: today in both date boxes, the department and owner lists loaded, and a
// list with a blank filter. The dates are only a preset for the boxes, since the first list uses a
// default TCustomerFilter and doesn't read them.
void TfrmCustomer::Open()
{
    dtStart->setDate(QDate::currentDate());
    dtEnd->setDate(QDate::currentDate());
    const TBoUser u = BoUser();
    // Both lists are loaded in one run, departments first, so a failure there also skips the
    // owners. The list below is started either way.
    BoRun(this, [&] {
        FillColumnsCombo(cbDept, BoData().Accounts.Depts(), DeptTitles(), 0, 1, true);
        if (u.IsStaff()) FillColumnsCombo(cbOwner, BoData().Customers.OwnerPickList(u), OwnerTitles(), 0, 1, true);
    });
    StartList(TCustomerFilter());
}

// Replaces the list in the foreground; Query, Refresh and Open all come through here. Returns
// whether the first page could be read. FFilter changes only on success, so after a failure
// Refresh repeats the last filter that worked.
bool TfrmCustomer::StartList(const TCustomerFilter &f)
{
    // Pending work goes first: a search still waiting for its pause or already running would
    // otherwise deliver its rows later and replace the list started here. This is also why
    // pressing Enter right after typing doesn't lead to a second search.
    FSearchTimer->stop();
    FSearchPage->Drop();
    FFigures->Drop();
    const bool ok = BoRun(this, [&] { FModel->Start(std::make_shared<TCustomerPageSource>(BoData().Customers, BoUser(), f)); });
    if (ok) FFilter = f;
    ShowTotals();
    return ok;
}

// The figures of the whole list come from their own statement, after the
// first page is shown; a newer list drops the answer of an older one.
void TfrmCustomer::ShowTotals()
{
    // Dropped even when no new query follows, since an answer still on its way would overwrite the
    // labels set below.
    FFigures->Drop();
    // Without a page source or an open connection there is nothing to ask the database. The count
    // then comes from the model, and the sum is left blank because rows held by the model needn't
    // be the whole list.
    if (!FModel->HasSource() || !BoData().Customers.Dm().IsOpen()) {
        lblCount->setText(QStringLiteral("记录条数：%1").arg(FModel->Count()));
        lblMoney->setText(QStringLiteral("资金量合计："));
        return;
    }
    lblCount->setText(QStringLiteral("记录条数：…"));
    lblMoney->setText(QStringLiteral("资金量合计：…"));
    TBoStatement st;
    // The statement is built from the same user and filter as the rows, so the figures cover the
    // list on show, including pages not fetched yet.
    if (!BoRun(this, [&] { st = TCustomerPages(BoData().Customers, BoUser(), FFilter).StatisticsStatement(); })) return;
    FFigures->Run(BoData().Customers.Dm(), st);
}

// Rereads just the given records, so a change to one customer doesn't restart the list. Returns
// the row the model reports, or -1 when the reading fails. With no source to reread from, it
// starts the whole list over and looks up the first number; an empty list of numbers then gives
// -1.
int TfrmCustomer::ReadAgain(const QList<qint64> &nos)
{
    if (!FModel->HasSource()) {
        Refresh();
        return nos.isEmpty() ? -1 : FModel->RowOf(nos.first());
    }
    QVariantList ids;
    for (qint64 n : nos) ids << n;
    int row = -1;
    BoRun(this, [&] { row = FModel->ReadRowsAgain(ids); });
    // Needed although few rows changed: a deletion alters the count, and an edit can alter the sum
    // of the funds.
    ShowTotals();
    return row;
}

// The background counterpart of Query, started by the typing pause or by a finished search whose
// sort is out of date. It stays silent where Query would speak up: with a funds box that isn't a
// number, or with no open connection, it just leaves the list as it is.
void TfrmCustomer::SearchAsTyped()
{
    FSearchTimer->stop();
    TCustomerFilter f;
    if (!ReadFilter(f, true) || !BoData().Customers.Dm().IsOpen()) return;
    // The labels are about to show the waiting mark, and figures still under way for the old list
    // would write over it.
    FFigures->Drop();
    // Filter and sort are noted at the start, because the boxes and the grid's sort can change
    // before the answer arrives. The Finished handler compares the sort and builds the new source
    // from this filter; FFilter stays untouched until then.
    FSearchFilter = f;
    FSearchSort = FModel->SortText();
    const TBoUser u = BoUser();
    const TCustomerSort sort = TCustomerSort::FromText(FSearchSort);
    const int limit = FModel->PageSize();
    lblCount->setText(QStringLiteral("记录条数：…"));
    lblMoney->setText(QStringLiteral("资金量合计：…"));
    // The job captures copies of user, filter, sort and limit, and builds its own store on the
    // data module it is handed. It must not touch widgets, the model or members of the window. The
    // empty argument to Page asks for the first page, and the limit is the model's own page size
    // so that the result fits as its first page.
    FSearchPage->RunWith(BoData().Customers.Dm(), [u, f, sort, limit](TdmMain &dm) {
        TCustomerStore data(dm);
        TCustomerPages pages(data, u, f, sort);
        return pages.Page({}, limit);
    });
}

// Turns the boxes into a filter and returns false if a funds box holds something other than a
// whole number. In quiet mode it gives no message and leaves the focus alone, so that typing in
// the search box isn't interrupted. On false, f is only partly filled and must not be used.
bool TfrmCustomer::ReadFilter(TCustomerFilter &f, bool quiet)
{
    f = TCustomerFilter();
    f.Owner = cbOwner->currentData().toString();
    f.Search = edtSearch->text().trimmed();
    // The combo positions are shifted by one: the first entry becomes -1 and the third becomes 1.
    // ClearFilters goes back to position 0, so -1 is the value for no choice.
    f.State = cbState->currentIndex() - 1;
    f.Goods = SplitCommaList(edtGoods->text());
    f.DateKind = cbDateKind->currentIndex() - 1;
    f.Start = dtStart->date();
    f.End = dtEnd->date();
    f.Contact = cbContact->currentIndex() - 1;
    f.FundsOp = cbFundsOp->currentIndex() - 1;
    // An empty box keeps the default of its slot, since f was reset above. "50" with spaces around
    // it gives 50, while "1.5" or "50万" fails the conversion and ends the reading.
    for (auto [edit, slot] : {std::pair{edtFunds1, &f.Funds1}, std::pair{edtFunds2, &f.Funds2}}) {
        const QString t = edit->text().trimmed();
        if (t.isEmpty()) continue;
        bool ok = false;
        const int v = t.toInt(&ok);
        if (!ok) {
            if (quiet) return false;
            BoInfo(this, QStringLiteral("资金量必须是整数（万元）！"));
            edit->setFocus();
            return false;
        }
        *slot = v;
    }
    f.Kind = cbKind->currentIndex() - 1;
    f.Class = cbClass->currentIndex() - 1;
    // isVisible() is false for a child whose window isn't on screen yet, so the test for the
    // administrator is needed as well. For other users the box is hidden and the department stays
    // empty. The condition groups as (visible or admin), then the choice.
    f.Dept = cbDept->isVisible() || BoUser().IsAdmin() ? cbDept->currentData().toString() : QString();
    return true;
}

// Applies the boxes as they are now. The input is checked before the connection, so a mistyped
// amount is reported without trying to connect.
void TfrmCustomer::Query()
{
    TCustomerFilter f;
    if (!ReadFilter(f)) return;
    if (!EnsureDbConnected(this)) return;
    StartList(f);
}

// Repeats the list on show with FFilter. Changes made in the boxes since the last query or search
// are not picked up.
void TfrmCustomer::Refresh()
{
    if (!EnsureDbConnected(this)) return;
    StartList(FFilter);
}

// Resets the boxes only; the list stays until the next query or search. The date boxes keep their
// days as well, and the date kind goes back to its first entry.
void TfrmCustomer::ClearFilters()
{
    // The class, funds and department filters keep their values.
    cbOwner->setCurrentIndex(0);
    cbState->setCurrentIndex(0);
    edtSearch->clear();
    edtGoods->clear();
    edtGoods->setToolTip(QString());
    cbDateKind->setCurrentIndex(0);
    cbContact->setCurrentIndex(0);
    cbKind->setCurrentIndex(0);
}

// Rereads one customer and puts the selection back on it. When it has no row in the list, which
// ReadAgain reports as -1, the selection is left as it is.
void TfrmCustomer::ReloadAndSelect(qint64 no)
{
    const int row = ReadAgain({no});
    if (row >= 0) {
        dbgCustomer->selectRow(row);
        dbgCustomer->setCurrentIndex(FModel->index(row, 0));
    }
}

// Opens the form on the current row. The record number is taken before the form opens, because the
// grid behind it can still change while it runs, and a row index would then point to another
// customer.
void TfrmCustomer::EditCurrent(bool traceTab)
{
    const int row = CurrentRow(dbgCustomer);
    if (row < 0) return;
    if (!EnsureDbConnected(this)) return;
    const qint64 no = FModel->Value(row, QStringLiteral("No")).toLongLong();
    TfrmCustomerInfo form(no, traceTab, this);
    // Follow-ups are saved at once from within the form, not by its OK button. Opened for
    // follow-ups, the row is therefore reread even after a cancel, so that its follow-up count is
    // up to date.
    if (form.exec() == QDialog::Accepted || traceTab) ReloadAndSelect(no);
}

// Number 0 tells the form to start a new record. After saving, the form supplies the number given
// to it, by which the row can be found.
void TfrmCustomer::AddCustomer()
{
    if (!BoUser().IsStaff() || !EnsureDbConnected(this)) return;
    TfrmCustomerInfo form(0, false, this);
    if (form.exec() == QDialog::Accepted) ReloadAndSelect(form.SavedNo());
}

// Deletes the selected customers after a question that states their number. The question comes
// before the connection check, so a refusal costs no attempt to connect.
void TfrmCustomer::DeleteSelected()
{
    if (!BoUser().IsStaff()) return;
    const QList<int> rows = SelectedRows(dbgCustomer);
    if (!BoAsk(this, QStringLiteral("您正在删除") + QString::number(rows.size())
                         + QStringLiteral("条客户记录，该客户的所有跟进记录也将被删除，确认要删除吗？"),
               QStringLiteral("删除")))
        return;
    if (rows.isEmpty() || !EnsureDbConnected(this)) return;
    // Record numbers are collected before anything is deleted, as row indexes hold only until the
    // rows are read again. ReadAgain then gets the same numbers and runs even if the deletion
    // failed, so the grid follows what the database holds.
    QList<qint64> nos;
    for (int r : rows) nos << FModel->Value(r, QStringLiteral("No")).toLongLong();
    BoRun(this, [&] { BoData().Customers.DeleteCustomers(BoUser(), nos); });
    ReadAgain(nos);
}

// Moves the selected customers to another owner. Names and numbers are gathered in step and before
// the dialog opens: the names are only shown, the numbers decide which records change, even if the
// grid has been reread in the meantime.
void TfrmCustomer::ChangeOwnerOfSelected()
{
    if (!BoUser().IsStaff()) return;
    const QList<int> rows = SelectedRows(dbgCustomer);
    if (rows.isEmpty()) {
        BoInfo(this, QStringLiteral("请选择客户！"));
        return;
    }
    if (!EnsureDbConnected(this)) return;
    QStringList names;
    QList<qint64> nos;
    for (int r : rows) {
        names << FModel->Value(r, QStringLiteral("CustName")).toString();
        nos << FModel->Value(r, QStringLiteral("No")).toLongLong();
    }
    TfrmChangeOwner dlg(names, this);
    if (dlg.exec() != QDialog::Accepted) return;
    BoRun(this, [&] { BoData().Customers.ChangeOwner(BoUser(), nos, dlg.Owner()); });
    ReadAgain(nos);
}

// Looks up the log by the customer's account and not by the record number, so the account column
// of the row is what gets passed on.
void TfrmCustomer::ShowLogOfCurrent()
{
    const int row = CurrentRow(dbgCustomer);
    if (row < 0) {
        BoInfo(this, QStringLiteral("请选择客户！"));
        return;
    }
    ShowLoginLog(FModel->Value(row, QStringLiteral("OperID")).toString(), this);
}

// Uses the owner and date boxes as they stand, whether or not they have been applied to the list
// with a query.
void TfrmCustomer::ShowChart()
{
    ShowLoginChart(cbOwner->currentData().toString(), dtStart->date(), dtEnd->date(), this);
}

// Shows the follow-ups for the chosen owner and, for an administrator, the chosen department. Both
// are read straight from the boxes and not from FFilter. The dialog lives on the stack and owns
// the model, the labels and the query, so everything ends together when exec returns.
void TfrmCustomer::ShowReport()
{
    if (!EnsureDbConnected(this)) return;
    QDialog dlg(this);
    dlg.setObjectName(QStringLiteral("frmTraceReport"));
    dlg.setWindowTitle(QStringLiteral("跟进报告"));
    MarkBoWindow(&dlg);
    auto *lay = new QVBoxLayout(&dlg);
    auto *model = new TPagedRowModel(&dlg);
    model->SetColumns({{QStringLiteral("opername"), QStringLiteral("跟进人")}, {QStringLiteral("custname"), QStringLiteral("客户")},
                       {QStringLiteral("markettype"), QStringLiteral("市场分类"), LK_Class}, {QStringLiteral("mobile1"), QStringLiteral("手机号")},
                       {QStringLiteral("tracedate"), QStringLiteral("跟进日期"), LK_Date}, {QStringLiteral("tracecont"), QStringLiteral("跟进内容")}});
    QTableView *grid = MakeGrid(&dlg, model);
    grid->setObjectName(QStringLiteral("dbgTraceList"));
    lay->addWidget(grid);
    auto *count = new QLabel(&dlg);
    count->setObjectName(QStringLiteral("lblTraceTotal"));
    lay->addWidget(count);
    // The rows a page at a time; the total from the database, after the first page.
    auto *figures = new TBackgroundQuery(&dlg);
    connect(figures, &TBackgroundQuery::Finished, &dlg, [count](const TRowSet &rows) {
        // The total is the first column of the first row; an empty result counts as 0.
        count->setText(QStringLiteral("跟进次数合计：%1").arg(rows.Count() > 0 ? rows.Rows[0].value(0).toLongLong() : 0));
    });
    connect(figures, &TBackgroundQuery::Failed, &dlg, [count](const QString &message, bool) {
        qCWarning(lcBackOffice).noquote() << "follow-up total failed:" << message;
        count->setText(QStringLiteral("跟进次数合计："));
    });
    connect(model, &TPagedRowModel::FetchFailed, &dlg, [&dlg](const QString &message, bool rule) {
        BoRun(&dlg, [&] {
            if (rule) throw TBoRuleError(message);
            throw TBoDbError(message);
        });
    });
    // Kept outside the run because it is needed twice: the model reads its pages from it, and the
    // total's statement is derived from the same object, so both cover the same selection.
    std::shared_ptr<TListPages> pages;
    const bool read = BoRun(this, [&] {
        pages = TraceReportPages(BoData().Customers, BoUser(), cbOwner->currentData().toString(),
                                 BoUser().IsAdmin() ? cbDept->currentData().toString() : QString());
        model->Start(pages);
    });
    count->setText(QStringLiteral("跟进次数合计：%1").arg(read ? QStringLiteral("…") : QStringLiteral("0")));
    // Only after a successful read, since pages may still be null otherwise. In that case the
    // label above already says 0 and no query follows.
    if (read) figures->Run(BoData().Customers.Dm(), TraceReportFigures(*pages));
    // Opens the double-clicked follow-up in a read-only dialog, where long text can be read in
    // full. The values are copied into the widgets before it opens, so it doesn't depend on the
    // row afterwards.
    connect(grid, &QTableView::doubleClicked, &dlg, [&dlg, model](const QModelIndex &i) {
        QDialog detail(&dlg);
        detail.setWindowTitle(QStringLiteral("跟进内容"));
        auto *l = new QFormLayout(&detail);
        auto *d = new QLineEdit(LookupGetText(LK_Date, model->Value(i.row(), QStringLiteral("tracedate"))), &detail);
        d->setReadOnly(true);
        auto *c = new QPlainTextEdit(model->Value(i.row(), QStringLiteral("tracecont")).toString(), &detail);
        c->setReadOnly(true);
        l->addRow(QStringLiteral("跟进日期"), d);
        l->addRow(QStringLiteral("跟进内容"), c);
        auto *close = new QPushButton(QStringLiteral("关闭"), &detail);
        connect(close, &QPushButton::clicked, &detail, &QDialog::accept);
        l->addRow(close);
        detail.exec();
    });
    dlg.resize(900, 500);
    dlg.exec();
}

// Opens the customer window or brings the open one to the front; there is one at a time. It has no
// parent and deletes itself on close, so callers shouldn't keep the returned pointer beyond that.
TfrmCustomer *ShowCustomerWindow()
{
    if (!g_customerWindow) g_customerWindow = new TfrmCustomer;
    g_customerWindow->showMaximized();
    g_customerWindow->raise();
    g_customerWindow->activateWindow();
    return g_customerWindow;
}

// ================================================================= form
TfrmCustomerInfo::TfrmCustomerInfo(qint64 no, bool traceTab, QWidget *parent) : QDialog(parent), FNo(no)
{
    setObjectName(QStringLiteral("frmCustomerInfo"));
    setWindowTitle(QStringLiteral("客户信息"));
    MarkBoWindow(this);
    auto *lay = new QVBoxLayout(this);
    pcInfo = new QTabWidget(this);
    pcInfo->setObjectName(QStringLiteral("pcInfo"));
    lay->addWidget(pcInfo);
    // The order matters. The basic tab must be added before the follow-up tab because LoadRecord
    // and Save address them by index, 0 and 1, and LoadRecord can only run once the fields it
    // fills exist.
    CreateBasicTab();
    CreateTraceTab();
    lay->addLayout(CreateButtons());
    LoadRecord(no, traceTab);
    resize(900, 700);
}

// "基本资料": the groups of the customer's fields, from the tables above.
void TfrmCustomerInfo::CreateBasicTab()
{
    auto *basic = new QWidget;
    pcInfo->addTab(basic, QStringLiteral("基本资料"));
    auto *basicLay = new QVBoxLayout(basic);

    // Each group box is a grid of four fields to a row.
    auto group = [&](const QString &title) {
        auto *g = new QGroupBox(title, basic);
        auto *grid = new QGridLayout(g);
        basicLay->addWidget(g);
        // Each group gets its own grid but the same FBinder. That is why one Load fills all the
        // groups and one Values collects them again.
        return TFormGrid(basic, grid, 4, FBinder);
    };
    TFormGrid head = group(QString());
    head.Add(CustomerHeadFields());
    TFormGrid person = group(QStringLiteral("个人资料"));
    person.Add(CustomerPersonFields());
    TFormGrid corp = group(QStringLiteral("企业资料"));
    corp.Add(CustomerCorpFields());
    TFormGrid trade = group(QStringLiteral("交易资料"));
    trade.Add(CustomerTradeFields());
    // The goods are picked in a dialog of their own: a read-only box of their
    // names and the button that opens it.
    auto *goodsBox = new QWidget(basic);
    auto *goodsLay = new QHBoxLayout(goodsBox);
    goodsLay->setContentsMargins(0, 0, 0, 0);
    edtGoodsNames = NewEdit(goodsBox, QStringLiteral("edtGoodsNames"));
    edtGoodsNames->setReadOnly(true);
    edtGoodsNames->setAccessibleName(QStringLiteral("交易品种"));
    auto *btnGoods = newButton(goodsBox, QStringLiteral("..."), QStringLiteral("btnPickGoods"));
    btnGoods->setAccessibleName(QStringLiteral("选择交易品种"));
    goodsLay->addWidget(edtGoodsNames);
    goodsLay->addWidget(btnGoods);
    trade.Place(QStringLiteral("交易品种"), goodsBox);
    connect(btnGoods, &QPushButton::clicked, this, [this] {
        // FGoods keeps the codes and the box shows only names. If the names can't be looked up,
        // the new codes still count and the box keeps its old text. The binder knows nothing of
        // this field, so LoadRecord and Save carry it themselves.
        FGoods = PickGoods(FGoods, this);
        QString names;
        if (ShowGoodsNames(this, FGoods, &names)) edtGoodsNames->setText(names);
    });
    trade.Add(CustomerTradeTailFields());
    TFormGrid flags = group(QString());
    flags.Add(CustomerFlagFields());
    // The widgets made from the tables are fetched by field name. The name must occur in the list
    // given to that grid, and the type must suit its kind: the keyed and combo fields are
    // QComboBox, the text ones QLineEdit.
    cbOperID = head.Editor<QComboBox>(QStringLiteral("OperID"));
    cbBOperID = head.Editor<QComboBox>(QStringLiteral("BOperID"));
    cbTrait = head.Editor<QComboBox>(QStringLiteral("Trait"));
    rgProperty = head.Group(QStringLiteral("Property"));
    edtCustName = person.Editor<QLineEdit>(QStringLiteral("CustName"));
    rgSex = person.Group(QStringLiteral("Sex"));
    edtCorp = corp.Editor<QLineEdit>(QStringLiteral("Corp"));
    cbTradeMethod = trade.Editor<QComboBox>(QStringLiteral("TradeMethod"));
    rgMo = trade.Group(QStringLiteral("Mo"));
    rgIfStock = trade.Group(QStringLiteral("IfStock"));
    rgIfZentavo = flags.Group(QStringLiteral("IfZentavo"));
    rgIfCapiManage = flags.Group(QStringLiteral("IfCapiManage"));
    rgIfTrade = flags.Group(QStringLiteral("IfTrade"));
    dtRegDate = flags.Editor<TDateBox>(QStringLiteral("RegDate"));
    cbMarketType = flags.Editor<QComboBox>(QStringLiteral("MarketType"));
}

// "跟进资料": the follow-ups of the customer, with their menu.
void TfrmCustomerInfo::CreateTraceTab()
{
    auto *traces = new QWidget;
    pcInfo->addTab(traces, QStringLiteral("跟进资料"));
    auto *tl = new QVBoxLayout(traces);
    auto *th = new QHBoxLayout;
    lblTraceName = new QLabel(traces);
    lblTraceName->setObjectName(QStringLiteral("lblTraceName"));
    auto *btnTraceAdd = newButton(traces, QStringLiteral("新增"), QStringLiteral("btnTraceAdd"));
    lblTraceCount = new QLabel(traces);
    lblTraceCount->setObjectName(QStringLiteral("lblTraceCount"));
    th->addWidget(lblTraceName);
    th->addStretch();
    th->addWidget(btnTraceAdd);
    th->addWidget(lblTraceCount);
    tl->addLayout(th);
    FTraces = new TRowModel(this);
    // Only two columns are shown, but EditTrace and DeleteTrace also read No from the same rows,
    // so the query behind them must go on supplying it.
    FTraces->SetColumns({{QStringLiteral("tracedate"), QStringLiteral("跟进日期"), LK_Date}, {QStringLiteral("tracecont"), QStringLiteral("跟进内容")}});
    dbgTrace = MakeGrid(traces, FTraces);
    dbgTrace->setObjectName(QStringLiteral("dbgTrace"));
    dbgTrace->horizontalHeader()->setStretchLastSection(true);
    tl->addWidget(dbgTrace);
    auto *pm = new QMenu(this);
    miTraceEdit = pm->addAction(QStringLiteral("修改"));
    miTraceDelete = pm->addAction(QStringLiteral("删除"));
    dbgTrace->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(dbgTrace, &QWidget::customContextMenuRequested, this, [this, pm](const QPoint &p) { pm->popup(dbgTrace->viewport()->mapToGlobal(p)); });
    connect(miTraceEdit, &QAction::triggered, this, &TfrmCustomerInfo::EditTrace);
    connect(miTraceDelete, &QAction::triggered, this, &TfrmCustomerInfo::DeleteTrace);
    // Double-clicking bypasses the menu and its disabled entries, which is why EditTrace tests for
    // a current row itself.
    connect(dbgTrace, &QTableView::doubleClicked, this, &TfrmCustomerInfo::EditTrace);
    connect(btnTraceAdd, &QPushButton::clicked, this, &TfrmCustomerInfo::AddTrace);
}

// Returns the button row for the caller to add to its layout; the buttons belong to the dialog. OK
// goes to Save, not to accept, so the form closes only after the record has been written.
QHBoxLayout *TfrmCustomerInfo::CreateButtons()
{
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    btnOk = newButton(this, QStringLiteral("确定"), QStringLiteral("btnOk"));
    auto *btnCancel = newButton(this, QStringLiteral("取消"), QStringLiteral("btnCancel"));
    buttons->addWidget(btnOk);
    buttons->addWidget(btnCancel);
    connect(btnOk, &QPushButton::clicked, this, &TfrmCustomerInfo::Save);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    return buttons;
}

// The record (or a new one's defaults) into the fields, with the pick lists.
void TfrmCustomerInfo::LoadRecord(qint64 no, bool traceTab)
{
    // Pick lists: owners and free customer accounts for staff only.
    const TBoUser u = BoUser();
    const bool staff = u.IsStaff();
    cbOperID->setEnabled(staff);
    cbBOperID->setEnabled(staff);
    QVariantMap record;
    // The record is read first because the account list depends on it: keep passes on the
    // customer's present account, which is not a free one and would otherwise have no entry to
    // select.
    BoRun(this, [&] {
        if (no != 0) record = BoData().Customers.Customer(u, no);
        const QString keep = record.value(QStringLiteral("OperID")).toString();
        if (staff) {
            FillColumnsCombo(cbBOperID, BoData().Customers.OwnerPickList(u), OwnerTitles(), 0, 1, false);
            FillColumnsCombo(cbOperID, BoData().Customers.CustomerAccountPickList(u, keep),
                             {QStringLiteral("CTA账号"), QStringLiteral("姓名")}, 0, 0, false);
        } else {
            // Other users get a single entry holding the present value. The disabled boxes thus
            // still show it, and the binder has an entry to match when it loads the record.
            cbOperID->addItem(keep, keep);
            const QString owner = record.value(QStringLiteral("BOperID")).toString();
            cbBOperID->addItem(owner, owner);
        }
    });
    // Defaults for a new customer: the current user as owner, today as registration date, and 0
    // for the flags and the funds. The follow-up tab is hidden, since a follow-up is saved under
    // the customer's number and there is none yet.
    if (no == 0) {
        record.insert(QStringLiteral("BOperID"), u.OperID);
        record.insert(QStringLiteral("RegDate"), QDate::currentDate());
        record.insert(QStringLiteral("Property"), 0);
        record.insert(QStringLiteral("Sex"), 1);
        record.insert(QStringLiteral("Mo"), 0);
        record.insert(QStringLiteral("Moneys"), 0);
        for (const char *c : {"IfTrade", "IfZentavo", "IfCapiManage", "IfStock"}) record.insert(QString::fromLatin1(c), 0);
        pcInfo->setTabVisible(1, false);
    }
    // Must follow the filling of the pick lists, as a value can be selected in a combo only once
    // its entry is there. It must also follow the defaults above, which reach the fields through
    // the same map.
    FBinder.Load(record);
    FGoods = record.value(QStringLiteral("TradeGoods")).toString();
    QString names;
    if (ShowGoodsNames(this, FGoods, &names)) edtGoodsNames->setText(names);
    // Any Property other than 0 counts as a company and puts the company name above the
    // follow-ups; 0 puts the person's name there. The label is set on loading only and doesn't
    // follow later typing.
    const bool company = record.value(QStringLiteral("Property")).toInt() != 0;
    lblTraceName->setText(company ? record.value(QStringLiteral("Corp")).toString() : record.value(QStringLiteral("CustName")).toString());
    if (no != 0) LoadTraces();
    if (traceTab && no != 0) pcInfo->setCurrentIndex(1);
    else edtCustName->setFocus();
}

// Rereads the follow-ups after each change and brings the count and the menu into line. With no
// rows, editing and deleting are switched off; adding has its own button and remains possible.
void TfrmCustomerInfo::LoadTraces()
{
    BoRun(this, [&] { FTraces->SetRows(BoData().Customers.Traces(BoUser(), FNo)); });
    lblTraceCount->setText(QStringLiteral("跟进次数：%1").arg(FTraces->Count()));
    const bool any = FTraces->Count() > 0;
    miTraceEdit->setEnabled(any);
    miTraceDelete->setEnabled(any);
}

// Checks, asks, then writes. Each failed check goes back to the first tab before setting the
// focus, because the user may be on the follow-up tab, where the field can't be seen. One of the
// two names is enough, and blanks alone don't count as a name.
void TfrmCustomerInfo::Save()
{
    if (edtCustName->text().trimmed().isEmpty() && edtCorp->text().trimmed().isEmpty()) {
        BoInfo(this, QStringLiteral("姓名或企业名称必须填写一个！"));
        pcInfo->setCurrentIndex(0);
        edtCustName->setFocus();
        return;
    }
    if (dtRegDate->IsEmpty()) {
        BoInfo(this, QStringLiteral("登记日期必须填写！"));
        pcInfo->setCurrentIndex(0);
        dtRegDate->setFocus();
        return;
    }
    QVariantMap values = FBinder.Values();
    // The goods aren't a bound field, so their codes are added by hand; without this line the
    // picker's choice would never reach the store.
    values.insert(QStringLiteral("TradeGoods"), FGoods);
    // An account left blank is taken out of the map altogether, so the checks and the store see no
    // account given and not an empty one.
    if (values.value(QStringLiteral("OperID")).toString().isEmpty()) values.remove(QStringLiteral("OperID"));
    // The store's rules, told before the question (the store refuses the same values).
    if (const auto broken = TCustomerStore::CheckCustomer(FNo, values)) {
        BoInfo(this, broken->Text);
        pcInfo->setCurrentIndex(0);
        // The broken rule names a column, and there may be no widget for it; then the message
        // alone has to do.
        if (QWidget *w = FBinder.Editor(broken->Column)) w->setFocus();
        return;
    }
    if (!BoAsk(this, QStringLiteral("确认保存？"), QStringLiteral("保存"))) return;
    if (!EnsureDbConnected(this)) return;
    // For a new customer this replaces 0 with the number the store returns. If the save throws,
    // the assignment doesn't take place: FNo keeps its value, the dialog stays open with the input
    // intact, and another try is again treated as new or existing, as before.
    if (BoRun(this, [&] { FNo = BoData().Customers.SaveCustomer(BoUser(), FNo, values); })) accept();
}

// Writes the follow-up at once, independent of the form's own OK and cancel. The 0 stands where
// EditTrace passes the number of an existing follow-up, and so marks a new one.
void TfrmCustomerInfo::AddTrace()
{
    TfrmTrace dlg(QDate::currentDate(), QString(), this);
    if (dlg.exec() != QDialog::Accepted || !EnsureDbConnected(this)) return;
    BoRun(this, [&] { BoData().Customers.SaveTrace(BoUser(), FNo, 0, dlg.dtTrace->date(), dlg.mmTrace->toPlainText()); });
    LoadTraces();
}

void TfrmCustomerInfo::EditTrace()
{
    const int row = CurrentRow(dbgTrace);
    if (row < 0) return;
    // The stored value is read as a date with time through the dialect's own reader, and only the
    // day goes to the editor.
    const QDateTime t = TBoDialect::ReadDateTime(FTraces->Value(row, QStringLiteral("tracedate")));
    TfrmTrace dlg(t.date(), FTraces->Value(row, QStringLiteral("tracecont")).toString(), this);
    if (dlg.exec() != QDialog::Accepted || !EnsureDbConnected(this)) return;
    BoRun(this, [&] {
        BoData().Customers.SaveTrace(BoUser(), FNo, FTraces->Value(row, QStringLiteral("No")).toLongLong(), dlg.dtTrace->date(),
                           dlg.mmTrace->toPlainText());
    });
    LoadTraces();
}

// Asks first and connects second, so a refusal does nothing at all. The follow-up goes by its own
// number; the customer's number isn't needed.
void TfrmCustomerInfo::DeleteTrace()
{
    const int row = CurrentRow(dbgTrace);
    if (row < 0) return;
    if (!BoAsk(this, QStringLiteral("您正在删除一条记录!"), QStringLiteral("删除")) || !EnsureDbConnected(this)) return;
    BoRun(this, [&] { BoData().Customers.DeleteTrace(BoUser(), FTraces->Value(row, QStringLiteral("No")).toLongLong()); });
    LoadTraces();
}

// ================================================================= follow-up editor
TfrmTrace::TfrmTrace(const QDate &day, const QString &content, QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmTrace"));
    setWindowTitle(QStringLiteral("跟进资料"));
    MarkBoWindow(this);
    auto *form = new QFormLayout(this);
    dtTrace = new TDateBox(this);
    dtTrace->setObjectName(QStringLiteral("dtTrace"));
    dtTrace->setDate(day);
    mmTrace = new QPlainTextEdit(content, this);
    mmTrace->setObjectName(QStringLiteral("mmTrace"));
    form->addRow(QStringLiteral("跟进日期"), dtTrace);
    form->addRow(QStringLiteral("跟进内容"), mmTrace);
    auto *buttons = new QHBoxLayout;
    auto *ok = newButton(this, QStringLiteral("确认"), QStringLiteral("btnOk"));
    auto *cancel = newButton(this, QStringLiteral("取消"), QStringLiteral("btnCancel"));
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    form->addRow(buttons);
    // The dialog is accepted only when Check passes. AddTrace and EditTrace rely on this and save
    // the date and the text without testing them again.
    connect(ok, &QPushButton::clicked, this, [this] {
        if (Check()) accept();
    });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Applies the store's own rules, so the editor and the store agree on what is valid. Returns false
// after showing the message, and the dialog stays open.
bool TfrmTrace::Check()
{
    // An empty date box is handed over as a null QDate, so the rule for a missing date can apply
    // whatever date() would return for an empty box.
    const auto broken = TCustomerStore::CheckTrace(dtTrace->IsEmpty() ? QDate() : dtTrace->date(), mmTrace->toPlainText());
    if (!broken) return true;
    BoInfo(this, broken->Text);
    if (broken->Column == QLatin1String("tracedate")) dtTrace->setFocus();
    else mmTrace->setFocus();
    return false;
}

// ================================================================= change owner
TfrmChangeOwner::TfrmChangeOwner(const QStringList &names, QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmChangeOwner"));
    setWindowTitle(QStringLiteral("更换客户所属人员"));
    MarkBoWindow(this);
    auto *lay = new QVBoxLayout(this);
    auto *top = new QHBoxLayout;
    auto *lblOwner = new QLabel(QStringLiteral("所属人员"), this);
    top->addWidget(lblOwner);
    cbOwner = newCombo(this, QStringLiteral("cbOwner"));
    lblOwner->setBuddy(cbOwner);
    top->addWidget(cbOwner, 1);
    lay->addLayout(top);
    // If the owners can't be loaded, the dialog still opens but the box has nothing to choose.
    // Owner() is then empty and the OK handler refuses to go on.
    BoRun(this, [&] { FillColumnsCombo(cbOwner, BoData().Customers.OwnerPickList(BoUser()), OwnerTitles(), 0, 1, true); });
    // One column under the header "客户名称": the customers being moved.
    auto *list = new QTreeWidget(this);
    list->setObjectName(QStringLiteral("lvCustomers"));
    list->setRootIsDecorated(false);
    list->setHeaderLabels({QStringLiteral("客户名称")});
    list->setAccessibleName(QStringLiteral("客户名称"));
    // Each item attaches itself to the tree when constructed and is owned by it, so the pointer
    // needn't be kept.
    for (const QString &n : names) new QTreeWidgetItem(list, {n});
    lay->addWidget(list);
    auto *buttons = new QHBoxLayout;
    auto *ok = newButton(this, QStringLiteral("确认"), QStringLiteral("btnOk"));
    auto *cancel = newButton(this, QStringLiteral("取消"), QStringLiteral("btnCancel"));
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    lay->addLayout(buttons);
    connect(ok, &QPushButton::clicked, this, [this] {
        // Checked before the question, so a caller that sees the dialog accepted can count on an
        // owner having been chosen.
        if (Owner().isEmpty()) {
            BoInfo(this, QStringLiteral("所属人员不能为空！"));
            return;
        }
        if (BoAsk(this, QStringLiteral("您确认更换吗？"), QStringLiteral("提示"))) accept();
    });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Takes the data behind the entry and not the text on show. With no current entry the data is an
// invalid QVariant, which becomes an empty string.
QString TfrmChangeOwner::Owner() const { return cbOwner->currentData().toString(); }

} // namespace kirune
