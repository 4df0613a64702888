/*
 * Runs the back office's expert screens: a filtered list, an editing dialog with photo upload, a
 * read-only card, and a checklist that links experts with accounts. ShowExpertWindow connects
 * first and then creates the single list window, whose constructor queries at once. From there
 * each dialog is opened on a record number or a fetched record, and the list is read again after
 * an edit or a deletion. Database work goes through BoRun, whose false result stops the step that
 * depends on it. Photos and link pages live in a separate photo store, obtained from a replaceable
 * factory and connected only while files are being changed.
 */
#include "backoffice/ui/ExpertWindow.h"

#include "backoffice/ui/BackOffice.h"
#include "backoffice/ui/BoForm.h"
#include "backoffice/ui/GoodsPicker.h"
#include "backoffice/ui/PhotoStore.h"
#include "platform/web/HtmlPane.h"
#include "render/PaneWriter.h"
#include "settings/LoginContext.h"
#include "settings/Settings.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QVBoxLayout>

namespace kirune {

namespace {
// The one expert window. The window deletes itself when closed, and QPointer then turns null by
// itself, so ShowExpertWindow can tell a closed window from an open one.
QPointer<TfrmExpert> g_expertWindow;
// Holds the factory in a function-local static, so it is constructed on first use and can be set
// from another source file whatever the order of static initialisation.
TPhotoStoreFactory &factory()
{
    static TPhotoStoreFactory f;
    return f;
}
QPushButton *button(QWidget *parent, QLayout *into, const QString &caption, const QString &name)
{
    auto *b = new QPushButton(caption, parent);
    b->setObjectName(name);
    into->addWidget(b);
    return b;
}
// The fallback message for when the store is missing or will not connect and gives no refusal text
// of its own. Deletion and upload share it.
QString PhotoStoreUnreachableText()
{
    return QStringLiteral("无法连接专家照片服务器，请检查网络和照片服务器账号设置！");
}
// The expert form, in two columns: the account (and, for the
// administrator, the department), the name ... up to the goods box; then the
// rest. The sex buttons and the birthday box have no names of their own.
QList<TFormField> ExpertFields(bool admin)
{
    TFormField account{TFieldKind::Keyed, QStringLiteral("operid"), QStringLiteral("CTA账号")};
    account.Name = QStringLiteral("cbOperID");
    TFormField dept{TFieldKind::Keyed, QStringLiteral("DeptID"), QStringLiteral("所属部门")};
    // The department is hidden from other users but not left out: the dialog looks its editor up
    // by field name and fills it for everyone.
    dept.Shown = admin;
    TFormField sex{TFieldKind::Radios, QStringLiteral("Sex"), QStringLiteral("性别"), 0, LK_Sex, true};
    sex.Named = false;
    // The order here is the order on the form, two fields to a row.
    return {
        account,
        dept,
        {TFieldKind::Text, QStringLiteral("ExpName"), QStringLiteral("姓名"), 60},
        sex,
        {TFieldKind::Number, QStringLiteral("Age"), QStringLiteral("年龄")},
        {TFieldKind::Combo, QStringLiteral("TradeMethod"), QStringLiteral("交易手法"), 0, LK_TradeMethod},
    };
}

// Kept apart from ExpertFields because the dialog places the goods box, which is no plain field,
// between the two lists.
QList<TFormField> ExpertTailFields()
{
    TFormField birthday{TFieldKind::Date, QStringLiteral("Birthday"), QStringLiteral("生日")};
    birthday.Named = false;
    return {
        {TFieldKind::Text, QStringLiteral("Addr"), QStringLiteral("地址"), 100},
        {TFieldKind::Text, QStringLiteral("ExpCard"), QStringLiteral("从业资格证"), 30},
        birthday,
        {TFieldKind::Text, QStringLiteral("Phone1"), QStringLiteral("固话"), 30},
        {TFieldKind::Text, QStringLiteral("Mobile1"), QStringLiteral("手机"), 30},
        {TFieldKind::Date, QStringLiteral("RegDate"), QStringLiteral("登记日期")},
        {TFieldKind::Text, QStringLiteral("Notes"), QStringLiteral("备注"), 500},
        {TFieldKind::Text, QStringLiteral("IdCard"), QStringLiteral("身份证"), 30},
    };
}
} // namespace

void SetPhotoStoreFactory(TPhotoStoreFactory f) { factory() = std::move(f); }
// Gives null while no factory has been set. The callers treat that like a store that cannot be
// reached, so test for null before using the result. The caller owns the store.
std::unique_ptr<IPhotoStore> CreatePhotoStore() { return factory() ? factory()() : nullptr; }

// Builds the small page that shows an expert's photo as a link to the room. For expert id e1 and
// photo 12.jpg the link ends in /hudong.asp?pid=e1 and the image source becomes 12.jpg.
// UploadPhoto stores the result under the account's name with .html.
QString ExpertLinkPage(const QString &siteRoot, const QString &expertId, const QString &photoName)
{
    QString page = QStringLiteral("<html><head><a id='roomurl' target=_blank href=") + siteRoot + QStringLiteral("/hudong.asp?pid=")
                   + expertId + QStringLiteral("><img id='exp' border=0 src=[#img*] width=128 height=128/></a></head></html>");
    // The brackets and the star are escaped because the placeholder is literal text; unescaped,
    // the brackets would form a character class and match single letters all over the page. Being
    // static, the pattern is built once.
    static const QRegularExpression img(QStringLiteral("\\[#img\\*\\]"), QRegularExpression::CaseInsensitiveOption);
    return page.replace(img, photoName);
}

// The picture as shown inside the program, loaded from the login's web host. A record without a
// photo gets expert.jpg, so the pane has a picture to ask for in either case.
QString ExpertPhotoHtml(const QString &photo)
{
    const QString host = LoginContext().WebHost;
    const QString name = photo.isEmpty() ? QStringLiteral("expert.jpg") : photo;
    return QStringLiteral("<img src=") + TQZOption::HostAddress(host, QStringLiteral("/expert/") + name)
           + QStringLiteral(" width=128 height=128 />");
}

// ================================================================= window
TfrmExpert::TfrmExpert(QWidget *parent) : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("frmExpert"));
    // Closing destroys the window, which runs the destructor and clears g_expertWindow; without
    // this, a closed window would only be hidden and would keep its connection.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(LoginContext().AppTitle + QStringLiteral("专家管理"));
    MarkBoWindow(this);
    const TBoUser u = BoUser();
    auto *lay = new QVBoxLayout(this);
    auto *bar = new QHBoxLayout;
    auto *lblName = new QLabel(QStringLiteral("专家昵称"), this);
    bar->addWidget(lblName);
    edtName = NewEdit(this, QStringLiteral("edtName"));
    lblName->setBuddy(edtName);
    edtName->setToolTip(QStringLiteral("请输入专家昵称"));
    edtName->setPlaceholderText(edtName->toolTip());
    bar->addWidget(edtName);
    auto *lblMethod = new QLabel(QStringLiteral("交易手法"), this);
    bar->addWidget(lblMethod);
    cbMethod = new QComboBox(this);
    lblMethod->setBuddy(cbMethod);
    cbMethod->setObjectName(QStringLiteral("cbMethod"));
    FillFilterCombo(cbMethod, LookupItems(LK_TradeMethod));
    bar->addWidget(cbMethod);
    auto *lblGoods = new QLabel(QStringLiteral("交易品种"), this);
    bar->addWidget(lblGoods);
    edtGoods = NewEdit(this, QStringLiteral("edtGoods"));
    lblGoods->setBuddy(edtGoods);
    edtGoods->setReadOnly(true);
    bar->addWidget(edtGoods);
    auto *btnGoods = button(this, bar, QStringLiteral("..."), QStringLiteral("btnGoods"));
    btnGoods->setAccessibleName(QStringLiteral("选择交易品种"));
    cbDept = new QComboBox(this);
    cbDept->setObjectName(QStringLiteral("cbDept"));
    cbDept->setToolTip(QStringLiteral("所属部门"));
    cbDept->setAccessibleName(cbDept->toolTip());
    bar->addWidget(cbDept);
    // Only an administrator sees this filter, yet the box is created and filled for everyone,
    // because Query reads it whether it is visible or not.
    cbDept->setVisible(u.IsAdmin());
    btnQuery = button(this, bar, QStringLiteral("查询"), QStringLiteral("btnQuery"));
    btnAdd = button(this, bar, QStringLiteral("新增"), QStringLiteral("btnAdd"));
    bar->addStretch();
    lay->addLayout(bar);
    FModel = new TRowModel(this);
    // These are only the columns on screen. Other methods also read No, operid and Photo from the
    // rows by name, so the query behind the model must go on delivering those fields.
    FModel->SetColumns({{QStringLiteral("opername"), QStringLiteral("专家昵称")}, {QStringLiteral("ExpName"), QStringLiteral("专家姓名")},
                        {QStringLiteral("Age"), QStringLiteral("年龄")}, {QStringLiteral("Sex"), QStringLiteral("性别"), LK_Sex},
                        {QStringLiteral("TradeMethod"), QStringLiteral("交易手法"), LK_TradeMethod},
                        {QStringLiteral("ExpCard"), QStringLiteral("从业资格证")}});
    dbgExpert = MakeGrid(this, FModel, true);
    dbgExpert->setObjectName(QStringLiteral("dbgExpert"));
    lay->addWidget(dbgExpert, 1);
    lblCount = new QLabel(this);
    lblCount->setObjectName(QStringLiteral("lblCount"));
    lay->addWidget(lblCount);
    auto *pm = new QMenu(this);
    connect(pm->addAction(QStringLiteral("修改")), &QAction::triggered, this, &TfrmExpert::EditCurrent);
    connect(pm->addAction(QStringLiteral("删除")), &QAction::triggered, this, &TfrmExpert::DeleteSelected);
    dbgExpert->setContextMenuPolicy(Qt::CustomContextMenu);
    // A scroll area reports the click in viewport coordinates, so the viewport has to do the
    // mapping; mapping through the grid itself would shift the menu by the headers.
    connect(dbgExpert, &QWidget::customContextMenuRequested, this, [this, pm](const QPoint &p) { pm->popup(dbgExpert->viewport()->mapToGlobal(p)); });
    connect(dbgExpert, &QTableView::doubleClicked, this, &TfrmExpert::ShowCard);
    connect(btnQuery, &QPushButton::clicked, this, &TfrmExpert::Query);
    connect(btnAdd, &QPushButton::clicked, this, &TfrmExpert::AddExpert);
    // The box holds the goods codes themselves, since Query splits its text into the filter; the
    // names go to the tooltip only. In TfrmExpertInfo it is the other way round: the box shows
    // names and FGoods keeps the codes.
    connect(btnGoods, &QPushButton::clicked, this, [this] {
        const QString codes = PickGoods(edtGoods->text(), this);
        edtGoods->setText(codes);
        QString names;
        if (ShowGoodsNames(this, codes, &names)) edtGoods->setToolTip(names);
    });
    // The first list is read with FFilter as it is initially. No connection check is made here,
    // because ShowExpertWindow has made it before constructing the window.
    BoRun(this, [&] {
        FillColumnsCombo(cbDept, BoData().Accounts.Depts(), {QStringLiteral("部门编码"), QStringLiteral("部门名称")}, 0, 1, true);
        FModel->SetRows(BoData().Experts.Experts(u, FFilter));
    });
    lblCount->setText(QStringLiteral("专家总数：%1").arg(FModel->Count()));
    edtName->setFocus();
    resize(900, 600);
}

TfrmExpert::~TfrmExpert()
{
    // Closing the expert window closes the connection.
    TdmMain::Instance().Close();
}

void TfrmExpert::Query()
{
    TExpertFilter f;
    f.Name = edtName->text();
    // The combo's first entry is not a trading method, so the index is shifted by one: entry 0
    // gives -1, entry 1 gives method 0, entry 3 gives method 2.
    f.Method = cbMethod->currentIndex() - 1;
    f.Goods = SplitCommaList(edtGoods->text());
    f.Dept = cbDept->currentData().toString();
    if (!EnsureDbConnected(this)) return;
    // The filter is kept only if the query succeeded. ReloadAndSelect therefore repeats the last
    // search that worked, not whatever has since been typed into the boxes.
    if (BoRun(this, [&] { FModel->SetRows(BoData().Experts.Experts(BoUser(), f)); })) FFilter = f;
    lblCount->setText(QStringLiteral("专家总数：%1").arg(FModel->Count()));
}

// Reads the list again with the kept filter and makes the given record current. A record the
// filter leaves out is not found, and then no row is chosen.
void TfrmExpert::ReloadAndSelect(qint64 no)
{
    if (!EnsureDbConnected(this)) return;
    BoRun(this, [&] { FModel->SetRows(BoData().Experts.Experts(BoUser(), FFilter)); });
    lblCount->setText(QStringLiteral("专家总数：%1").arg(FModel->Count()));
    const int row = FModel->FindRow(QStringLiteral("No"), no);
    if (row >= 0) dbgExpert->setCurrentIndex(FModel->index(row, 0));
}

void TfrmExpert::AddExpert()
{
    if (!EnsureDbConnected(this)) return;
    TfrmExpertInfo form(0, this);
    // The form starts with number 0, meaning a new record; SavedNo gives the number the save
    // returned, which is what the list has to look for.
    if (form.exec() == QDialog::Accepted) ReloadAndSelect(form.SavedNo());
}

void TfrmExpert::EditCurrent()
{
    const int row = CurrentRow(dbgExpert);
    if (row < 0 || !EnsureDbConnected(this)) return;
    // The number is taken before the dialog opens, because row positions may no longer fit once
    // the list has been read again.
    const qint64 no = FModel->Value(row, QStringLiteral("No")).toLongLong();
    TfrmExpertInfo form(no, this);
    form.exec();
    // Reloads even after a cancel: a photo upload inside the dialog writes to the record at once,
    // without waiting for the confirm button.
    ReloadAndSelect(no);
}

void TfrmExpert::ShowCard()
{
    const int row = CurrentRow(dbgExpert);
    if (row < 0 || !EnsureDbConnected(this)) return;
    QVariantMap e;
    // The card needs fields such as the introduction, so the whole record is fetched. The nickname
    // is passed separately from the list row.
    BoRun(this, [&] { e = BoData().Experts.Expert(BoUser(), FModel->Value(row, QStringLiteral("No")).toLongLong()); });
    TfrmExpertCard card(e, FModel->Value(row, QStringLiteral("opername")).toString(), this);
    card.exec();
}

void TfrmExpert::DeleteSelected()
{
    const QList<int> rows = SelectedRows(dbgExpert);
    if (!BoAsk(this, QStringLiteral("您正在删除") + QString::number(rows.size())
                         + QStringLiteral("条专家记录，该专家的所有跟进信息也将被删除，确认要删除吗？"),
               QStringLiteral("删除")))
        return;
    if (rows.isEmpty() || !EnsureDbConnected(this)) return;
    // Profiles are deleted only when the photo store is reachable, so that
    // no photo or link page is left behind.
    std::unique_ptr<IPhotoStore> store = CreatePhotoStore();
    QString why;
    if (!store || !store->Connect(false, &why)) {
        qCWarning(lcBackOffice).noquote() << "photo store unreachable:" << why;
        // The store's own refusal text is preferred for the user when it has one; the technical
        // reason goes to the log only.
        BoError(this, store && !store->RefusalText().isEmpty() ? store->RefusalText() : PhotoStoreUnreachableText());
        return;
    }
    // The model is left unchanged during the loop, so the row numbers collected earlier stay valid
    // until the reload at the end.
    for (int r : rows) {
        // Everything needed to find the files is read from the row first; the photo has its stored
        // name, and the link page is named after the account.
        const qint64 no = FModel->Value(r, QStringLiteral("No")).toLongLong();
        const QString photo = FModel->Value(r, QStringLiteral("Photo")).toString();
        const QString page = FModel->Value(r, QStringLiteral("operid")).toString() + QStringLiteral(".html");
        int n = 0;
        // A failed command ends the whole run, while the records deleted before it stay deleted;
        // the reload below then shows what is left.
        if (!BoRun(this, [&] { n = BoData().Experts.DeleteExpert(BoUser(), no); })) break;
        // The files go only after exactly one record was deleted. If the command matched nothing,
        // the record may still stand and its photo and page are kept.
        if (n != 1) continue;
        QString err;
        if (!photo.isEmpty() && store->Exists(photo)) store->Remove(photo, &err);
        if (store->Exists(page)) store->Remove(page, &err);
    }
    store->Disconnect();
    // Number 0 is the mark of an unsaved record, so this call is meant to refresh the list without
    // looking for a particular row.
    ReloadAndSelect(0);
}

void ShowExpertWindow(QWidget *)
{
    if (!g_expertWindow) {
        // The window's destructor closes the connection, so it may have to be opened again here.
        // It must be open before the constructor runs its queries; if that fails, no window is
        // created.
        if (!TdmMain::Instance().IsOpen() && !EnsureDbConnected(nullptr)) return;
        g_expertWindow = new TfrmExpert;
    }
    g_expertWindow->show();
    g_expertWindow->raise();
    g_expertWindow->activateWindow();
}

// ================================================================= form
TfrmExpertInfo::TfrmExpertInfo(qint64 no, QWidget *parent) : QDialog(parent), FNo(no)
{
    setObjectName(QStringLiteral("frmExpertInfo"));
    setWindowTitle(QStringLiteral("专家信息"));
    MarkBoWindow(this);
    const TBoUser u = BoUser();
    auto *lay = new QVBoxLayout(this);
    auto *tabs = new QTabWidget(this);
    lay->addWidget(tabs);
    auto *page = new QWidget;
    tabs->addTab(page, QStringLiteral("基本资料"));
    auto *grid = new QGridLayout(page);
    // Two fields to a row; the photo takes a column of its own on the right.
    TFormGrid form(page, grid, 2, FBinder);
    form.Add(ExpertFields(u.IsAdmin()));
    auto *goodsBox = new QWidget(page);
    auto *goodsLay = new QHBoxLayout(goodsBox);
    goodsLay->setContentsMargins(0, 0, 0, 0);
    edtGoodsNames = NewEdit(goodsBox, QStringLiteral("edtGoodsNames"));
    edtGoodsNames->setReadOnly(true);
    goodsLay->addWidget(edtGoodsNames);
    edtGoodsNames->setAccessibleName(QStringLiteral("交易品种"));
    auto *btnGoods = button(goodsBox, goodsLay, QStringLiteral("..."), QStringLiteral("btnPickGoods"));
    btnGoods->setAccessibleName(QStringLiteral("选择交易品种"));
    form.Place(QStringLiteral("交易品种"), goodsBox);
    form.Add(ExpertTailFields());
    // The introduction: a memo across the row below the fields.
    QWidget *mmIntro = form.Create({TFieldKind::Memo, QStringLiteral("Intro"), QStringLiteral("简介")});
    auto *lblIntro = new QLabel(QStringLiteral("简介"), page);
    lblIntro->setBuddy(mmIntro);
    // The row after the last pair of fields: with 15 counted, 15 / 2 + 1 = 8, and 15 fields fill
    // rows 0 to 7. An even count leaves one row empty. The memo spans columns 1 to 3, left of the
    // photo in column 4.
    grid->addWidget(lblIntro, form.Count() / 2 + 1, 0);
    grid->addWidget(mmIntro, form.Count() / 2 + 1, 1, 1, 3);
    // Editors are found by field name, so these strings must match the ones in ExpertFields and
    // ExpertTailFields.
    cbOperID = form.Editor<QComboBox>(QStringLiteral("operid"));
    cbDeptID = form.Editor<QComboBox>(QStringLiteral("DeptID"));
    edtExpName = form.Editor<QLineEdit>(QStringLiteral("ExpName"));
    cbTradeMethod = form.Editor<QComboBox>(QStringLiteral("TradeMethod"));
    dtRegDate = form.Editor<TDateBox>(QStringLiteral("RegDate"));
    auto *photoBox = new QVBoxLayout;
    webPhoto = new THtmlPane(page);
    webPhoto->setObjectName(QStringLiteral("webPhoto"));
    webPhoto->setFixedSize(132, 132);
    photoBox->addWidget(webPhoto);
    btnPhoto = button(page, photoBox, QStringLiteral("照片"), QStringLiteral("btnPhoto"));
    btnPhoto->setToolTip(QStringLiteral("更新专家照片"));
    grid->addLayout(photoBox, 0, 4, 4, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    auto *ok = button(this, buttons, QStringLiteral("确定"), QStringLiteral("btnOk"));
    auto *cancel = button(this, buttons, QStringLiteral("取消"), QStringLiteral("btnCancel"));
    lay->addLayout(buttons);
    connect(ok, &QPushButton::clicked, this, &TfrmExpertInfo::Save);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(btnGoods, &QPushButton::clicked, this, [this] {
        FGoods = PickGoods(FGoods, this);
        QString names;
        if (ShowGoodsNames(this, FGoods, &names)) edtGoodsNames->setText(names);
    });
    connect(btnPhoto, &QPushButton::clicked, this, [this] {
        if (FOperId.isEmpty()) {
            BoInfo(this, QStringLiteral("专家设置必须设置CTA账号后方可上传头像！"));
            return;
        }
        const QString file = QFileDialog::getOpenFileName(this, QString(), QString(), QStringLiteral("图片文件 (*.bmp *.jpg *.jpeg *.png *.gif)"));
        if (!file.isEmpty()) UploadPhoto(file);
    });

    QVariantMap rec;
    // The record comes first because the account list depends on it: an existing expert's own
    // department and account are passed, a new one uses the user's department. The combos are
    // filled before FBinder.Load, so that the loaded values have entries to select.
    BoRun(this, [&] {
        if (no != 0) rec = BoData().Experts.Expert(u, no);
        FillKeyedCombo(cbDeptID, BoData().Accounts.Depts(), 0, 1, false);
        const QString dept = no != 0 ? rec.value(QStringLiteral("DeptID")).toString() : u.DeptID;
        const TRowSet accounts = BoData().Experts.ExpertAccountPickList(u, dept, rec.value(QStringLiteral("operid")).toString());
        FillColumnsCombo(cbOperID, accounts, {QStringLiteral("CTA账号"), QStringLiteral("姓名")}, 0, 0, false);
    });
    // Defaults for a new expert. The photo button is hidden because the photo's file name is built
    // from the record number, which does not exist before the first save.
    if (no == 0) {
        rec.insert(QStringLiteral("DeptID"), u.DeptID);
        rec.insert(QStringLiteral("RegDate"), QDate::currentDate());
        rec.insert(QStringLiteral("Sex"), 1);
        btnPhoto->hide();
    }
    FBinder.Load(rec);
    FGoods = rec.value(QStringLiteral("TradeGoods")).toString();
    FPhoto = rec.value(QStringLiteral("Photo")).toString();
    // This is the account as stored, not as picked in the combo. A newly chosen account therefore
    // counts for photo uploads only after saving and opening the form again.
    FOperId = rec.value(QStringLiteral("operid")).toString();
    QString names;
    if (ShowGoodsNames(this, FGoods, &names)) edtGoodsNames->setText(names);
    ShowPhoto();
    edtExpName->setFocus();
}

void TfrmExpertInfo::ShowPhoto()
{
    webPhoto->clear();
    WritePageHtml(webPhoto, ExpertPhotoHtml(FPhoto), true, false);
}

// Checks the name and the registration date, asks, and then saves. The dialog closes only on
// success; after a failure it stays open with the input intact.
void TfrmExpertInfo::Save()
{
    if (edtExpName->text().trimmed().isEmpty()) {
        BoInfo(this, QStringLiteral("姓名必须填写！"));
        edtExpName->setFocus();
        return;
    }
    if (dtRegDate->IsEmpty()) {
        BoInfo(this, QStringLiteral("登记日期必须填写！"));
        dtRegDate->setFocus();
        return;
    }
    if (!BoAsk(this, QStringLiteral("确认保存？"), QStringLiteral("保存")) || !EnsureDbConnected(this)) return;
    QVariantMap v = FBinder.Values();
    // The goods codes are not one of the binder's fields, because the box shows names, so they are
    // added by hand.
    v.insert(QStringLiteral("TradeGoods"), FGoods);
    // A new record goes in with number 0 and FNo takes the number returned, which AddExpert reads
    // through SavedNo.
    if (BoRun(this, [&] { FNo = BoData().Experts.SaveExpert(BoUser(), FNo, v); })) accept();
}

// Stores the picture, and the link page if there is none yet, then records the photo's name. Each
// step runs only while ok holds, and the store is disconnected before the result is shown. Returns
// true only if all steps succeeded.
bool TfrmExpertInfo::UploadPhoto(const QString &file)
{
    if (FOperId.isEmpty()) {
        BoInfo(this, QStringLiteral("专家设置必须设置CTA账号后方可上传头像！"));
        return false;
    }
    const QFileInfo fi(file);
    // Number plus lower-case extension: record 12 with Face.JPG gives 12.jpg. Replacing a picture
    // by one of the same type thus keeps the name, while another type changes it.
    const QString name = QString::number(FNo) + QLatin1Char('.') + fi.suffix().toLower();
    // Checked before connecting, so an oversized file costs no transfer. A file of exactly the
    // limit is accepted.
    if (fi.size() > kMaxPhotoBytes) {
        BoInfo(this, QStringLiteral("图片文件大小不能超过 ") + QString::number(kMaxPhotoBytes / 1024) + QStringLiteral("K！"));
        return false;
    }
    std::unique_ptr<IPhotoStore> store = CreatePhotoStore();
    QString err;
    if (!store || !store->Connect(true, &err)) {
        qCWarning(lcBackOffice).noquote() << "photo store unreachable:" << err;
        BoError(this, store && !store->RefusalText().isEmpty() ? store->RefusalText() : PhotoStoreUnreachableText());
        return false;
    }
    bool ok = true;
    // Only a photo under a different name has to be removed; one with the same name is dealt with
    // by the upload itself.
    if (FPhoto != name && !FPhoto.isEmpty() && store->Exists(FPhoto)) ok = store->Remove(FPhoto, &err);
    const QString page = FOperId + QStringLiteral(".html");
    if (ok && !store->Exists(page)) {
        // The temporary folder is deleted at the end of this block, so the page has to be uploaded
        // inside it.
        QTemporaryDir dir;
        QFile f(dir.filePath(page));
        ok = f.open(QIODevice::WriteOnly) && f.write(ExpertLinkPage(TQZOption::SiteRoot(), FOperId, name).toUtf8()) > 0;
        // Closing flushes the page to disk; uploading earlier could send an empty or partial file.
        f.close();
        if (ok) ok = store->Upload(f.fileName(), page, &err);
        else err = QStringLiteral("cannot write the link page: ") + f.errorString();
    }
    if (ok) ok = store->Upload(file, name, &err);
    // What the user reads; the transfer's own (English) reason goes to the log.
    QString shown;
    if (!ok) {
        qCWarning(lcBackOffice).noquote() << "photo upload failed:" << err;
        shown = store->RefusalText().isEmpty() ? QStringLiteral("专家图片上传失败，请检查网络后重试！") : store->RefusalText();
    }
    // The record already holds the right name when the extension has not changed, so no database
    // write is needed then.
    if (ok && FPhoto != name) {
        int n = 0;
        const bool ran = BoRun(this, [&] { n = BoData().Experts.SetExpertPhoto(BoUser(), FNo, name); });
        ok = ran && n == 1;
        if (ok) FPhoto = name;
        else if (ran) shown = NothingChangedText(); // a failed command has shown its message
    }
    store->Disconnect();
    ShowPhoto();
    if (!ok) {
        // An empty text means BoRun has already told the user, so a second message is avoided.
        if (!shown.isEmpty()) BoError(this, shown);
        return false;
    }
    BoInfo(this, QStringLiteral("专家图片更新完毕！"));
    return true;
}

// ================================================================= card
TfrmExpertCard::TfrmExpertCard(const QVariantMap &e, const QString &nick, QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmExpertCard"));
    setWindowTitle(QStringLiteral("专家信息"));
    MarkBoWindow(this);
    auto *lay = new QVBoxLayout(this);
    auto *tabs = new QTabWidget(this);
    auto *page = new QWidget;
    tabs->addTab(page, QStringLiteral("基本资料"));
    tabs->addTab(new QWidget, QStringLiteral("我的互动区"));
    lay->addWidget(tabs);
    auto *h = new QHBoxLayout(page);
    auto *form = new QFormLayout;
    // Adds one read-only row: a label whose text wraps and can be selected with the mouse for
    // copying.
    auto ro = [&](const QString &label, const QString &text) {
        auto *l = new QLabel(text, page);
        l->setTextInteractionFlags(Qt::TextSelectableByMouse);
        l->setWordWrap(true);
        form->addRow(label, l);
    };
    QString goods;
    // The record holds goods codes; they are turned into names for display. If the lookup fails,
    // the row stays empty and the card still opens.
    BoRun(this, [&] { goods = BoData().Goods.CodesToNames(e.value(QStringLiteral("TradeGoods")).toString()); });
    ro(QStringLiteral("昵称"), nick);
    ro(QStringLiteral("姓名"), e.value(QStringLiteral("ExpName")).toString());
    ro(QStringLiteral("性别"), LookupGetText(LK_Sex, e.value(QStringLiteral("Sex"))));
    ro(QStringLiteral("年龄"), e.value(QStringLiteral("Age")).toString());
    ro(QStringLiteral("交易手法"), LookupGetText(LK_TradeMethod, e.value(QStringLiteral("TradeMethod"))));
    ro(QStringLiteral("交易品种"), goods);
    ro(QStringLiteral("简介"), e.value(QStringLiteral("Intro")).toString());
    const QString card = e.value(QStringLiteral("ExpCard")).toString();
    if (!card.isEmpty()) form->addRow(new QLabel(QStringLiteral("从业资格证号：") + card, page));
    h->addLayout(form, 1);
    auto *photo = new THtmlPane(page);
    photo->setFixedSize(132, 132);
    h->addWidget(photo, 0, Qt::AlignTop);
    WritePageHtml(photo, ExpertPhotoHtml(e.value(QStringLiteral("Photo")).toString()), true, false);
    auto *close = new QPushButton(QStringLiteral("关闭"), this);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    lay->addWidget(close, 0, Qt::AlignRight);
    resize(560, 360);
}

// ================================================================= subscription lists
TfrmExpertList::TfrmExpertList(TMode mode, const QString &id, QWidget *parent) : QDialog(parent), FMode(mode), FId(id)
{
    setObjectName(QStringLiteral("frmExpertList"));
    setWindowTitle(mode == ExpertsOfAccount ? QStringLiteral("专家列表") : QStringLiteral("关联用户"));
    MarkBoWindow(this);
    auto *lay = new QVBoxLayout(this);
    FList = new QListWidget(this);
    FList->setObjectName(QStringLiteral("lvList"));
    lay->addWidget(FList);
    auto *buttons = new QHBoxLayout;
    auto setAll = [this](Qt::CheckState s) {
        for (int i = 0; i < FList->count(); ++i) FList->item(i)->setCheckState(s);
    };
    // The helper is captured by value because it is a local of the constructor and the button is
    // clicked long after that has returned.
    connect(button(this, buttons, QStringLiteral("  全选"), QStringLiteral("btnAll")), &QPushButton::clicked, this, [setAll] { setAll(Qt::Checked); });
    connect(button(this, buttons, QStringLiteral("  取消"), QStringLiteral("btnNone")), &QPushButton::clicked, this, [setAll] { setAll(Qt::Unchecked); });
    connect(button(this, buttons, QStringLiteral("  保存"), QStringLiteral("btnSave")), &QPushButton::clicked, this, &TfrmExpertList::SaveClicked);
    connect(button(this, buttons, QStringLiteral("  退出"), QStringLiteral("btnQuit")), &QPushButton::clicked, this, &QDialog::reject);
    lay->addLayout(buttons);
    // The SMS menu exists only in this mode, because SetSms passes FId as the account and the
    // current item as the expert.
    if (mode == ExpertsOfAccount) {
        auto *pm = new QMenu(this);
        connect(pm->addAction(QStringLiteral("订阅短信指令")), &QAction::triggered, this, [this] { SetSms(true); });
        connect(pm->addAction(QStringLiteral("取消短信指令")), &QAction::triggered, this, [this] { SetSms(false); });
        FList->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(FList, &QWidget::customContextMenuRequested, this, [this, pm](const QPoint &p) { pm->popup(FList->viewport()->mapToGlobal(p)); });
    }
    Load();
    resize(420, 460);
}

// Rebuilds the list from the database, with a tick for each stored link. A failed read leaves it
// empty.
void TfrmExpertList::Load()
{
    FList->clear();
    QList<TExpertStore::TRelItem> items;
    BoRun(this, [&] {
        items = FMode == ExpertsOfAccount ? BoData().Experts.ExpertsOfAccount(BoUser(), FId) : BoData().Experts.AccountsOfExpert(BoUser(), FId);
    });
    for (const auto &it : items) {
        // Giving the list as parent also inserts the item. Its id is kept in the user role, since
        // the caption is only for display.
        auto *item = new QListWidgetItem(it.Caption, FList);
        item->setData(Qt::UserRole, it.Id);
        item->setCheckState(it.Linked ? Qt::Checked : Qt::Unchecked);
    }
}

// Passes both the ids shown and the ids ticked. With A, B and C listed and only B ticked, the
// store can tell that A and C were shown and left unticked, as opposed to ids that were not in the
// list.
void TfrmExpertList::SaveClicked()
{
    QStringList listed, checked;
    for (int i = 0; i < FList->count(); ++i) {
        listed << FList->item(i)->data(Qt::UserRole).toString();
        if (FList->item(i)->checkState() == Qt::Checked) checked << listed.last();
    }
    if (!EnsureDbConnected(this)) return;
    const bool ok = BoRun(this, [&] {
        if (FMode == ExpertsOfAccount) BoData().Experts.SaveExpertsOfAccount(BoUser(), FId, listed, checked);
        else BoData().Experts.SaveAccountsOfExpert(BoUser(), FId, listed, checked);
    });
    if (ok) accept();
}

// Turns SMS orders on or off for the current expert, which must be ticked. This is written at
// once, without the save button, and the list is then loaded again from the database.
void TfrmExpertList::SetSms(bool on)
{
    QListWidgetItem *item = FList->currentItem();
    if (!item || item->checkState() != Qt::Checked) {
        BoInfo(this, QStringLiteral("请选择关联后再订阅短信指令！"));
        return;
    }
    if (!EnsureDbConnected(this)) return;
    const QString expert = item->data(Qt::UserRole).toString();
    BoRun(this, [&] { BoData().Experts.SetGetSms(BoUser(), FId, expert, on); });
    Load();
}

} // namespace kirune
