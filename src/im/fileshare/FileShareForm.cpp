/*
 * Runs the shared-file window: it lists one user's files and uploads, downloads, edits and deletes
 * them. Requests go through the dispatcher with the window set to waiting by
 * EnabledControl(false); the answer, a failure or the time-out in WaitTick ends the wait. FAllRows
 * holds the data, and the tree shows it whole or as a search result, tied to it by file ID. An
 * upload passes through AddUpFileTask, StartUpload, DoAddFileShare, DoTransferMessage and
 * DoFileUpEnd, with FFileItem and FUploading holding its state. Downloads run beside this without
 * the wait state.
 */
#include "im/fileshare/FileShareForm.h"

#include "platform/icons/Icons.h"
#include "core/QmvAppClient.h"
#include "im/fileshare/FileShareDialogs.h"
#include "im/fileshare/FileShareRules.h"
#include "settings/Settings.h"
#include "shell/ui/MessageBox.h"

#include <QAction>
#include <QDateTime>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace kirune {

// Static like the hooks below, so a change reaches every open window. The unit is one tick of
// TmrWait.
int TfrmFileShare::WaitTicks = 16;
// While a hook is empty the real dialog opens. A hook that is set takes its place, so the window
// can be driven without anyone at the screen.
std::function<bool(QString &, QWidget *)> TfrmFileShare::AskPasswordHook;
std::function<QString(QWidget *, const QString &)> TfrmFileShare::SaveFileNameHook;
std::function<void(TfrmFileShare *)> TfrmFileShare::AddDialogHook;
std::function<void(TfrmFileShare *, const TFileItem &)> TfrmFileShare::EditDialogHook;

namespace {

// The order must match the header labels and the widths in CreateControls.
enum TColumn { ColName, ColSize, ColPwd, ColDate, ColMark };
// Kept on the name column of each row. The file ID stored here is the link from a tree row back to
// its record in FAllRows.
constexpr int RoleID = Qt::UserRole;
constexpr int RoleIcon = Qt::UserRole + 1;

QString UploadFailedText() { return QStringLiteral("上传文件失败！"); }

} // namespace

// With a null client the dispatcher is null too, which is why later methods test both before using
// them.
TfrmFileShare::TfrmFileShare(TQmvAppClient *client, QWidget *parent)
    : QWidget(parent, Qt::Window), FClient(client), FDispatcher(TFileShareDispatcher::For(client))
{
    // Closing destroys the window, so it has to be created with new. The dispatcher's QPointer
    // then turns null and answers still on their way are skipped.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("文件共享"));
    CreateControls();
    // Created after the controls, since its messages end in DoTransferMessage, which writes to the
    // status bar.
    FDownFileThread = std::make_unique<TShareDownloader>(this, [this](const TShareMessage &m) { DoTransferMessage(m); });
    resize(700, 440);
}

TfrmFileShare::~TfrmFileShare() = default;

void TfrmFileShare::CreateControls()
{
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(4, 4, 4, 0);
    auto *bar = new QHBoxLayout;
    BtnUp = new QPushButton(QStringLiteral("上传"), this);
    BtnDown = new QPushButton(QStringLiteral("下载"), this);
    BtnDelete = new QPushButton(QStringLiteral("删除"), this);
    BtnEdit = new QPushButton(QStringLiteral("编辑"), this);
    EdtKeyWord = new QLineEdit(this);
    EdtKeyWord->setAccessibleName(QStringLiteral("关键字"));
    BtnSearch = new QPushButton(QStringLiteral("搜索"), this);
    BtnRefeash = new QPushButton(QStringLiteral("刷新"), this);
    for (QPushButton *b : {BtnUp, BtnDown, BtnDelete, BtnEdit}) bar->addWidget(b);
    bar->addStretch();
    bar->addWidget(new QLabel(QStringLiteral("关键字"), this));
    bar->addWidget(EdtKeyWord);
    bar->addWidget(BtnSearch);
    bar->addWidget(BtnRefeash);
    root->addLayout(bar);

    ListViewFile = new QTreeWidget(this);
    ListViewFile->setObjectName(QStringLiteral("ListViewFile"));
    ListViewFile->setRootIsDecorated(false);
    ListViewFile->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListViewFile->setSelectionMode(QAbstractItemView::SingleSelection);
    ListViewFile->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListViewFile->setHeaderLabels({QStringLiteral("文件名称"), QStringLiteral("文件大小"), QStringLiteral("加密"),
                                   QStringLiteral("上传时间"), QStringLiteral("备注")});
    const int widths[] = {200, 80, 40, 130, 203};
    for (int i = 0; i < 5; ++i) ListViewFile->setColumnWidth(i, widths[i]);
    ListViewFile->headerItem()->setTextAlignment(ColSize, Qt::AlignRight | Qt::AlignVCenter);
    ListViewFile->headerItem()->setTextAlignment(ColPwd, Qt::AlignCenter);
    ListViewFile->setContextMenuPolicy(Qt::CustomContextMenu);
    root->addWidget(ListViewFile, 1);

    StatusBar = new QStatusBar(this);
    StatusBar->setSizeGripEnabled(false);
    const int panelWidths[] = {40, 200, 50};
    const QString panelTexts[] = {QStringLiteral("状态:"), QString(), QString()};
    for (int i = 0; i < 3; ++i) {
        StatusPanels[i] = new QLabel(panelTexts[i], StatusBar);
        StatusPanels[i]->setMinimumWidth(panelWidths[i]);
        // The middle panel takes the spare width; it is the one SetStateText writes to.
        StatusBar->addWidget(StatusPanels[i], i == 1 ? 1 : 0);
    }
    root->addWidget(StatusBar);

    // Kept out of the layout so that it can float over the list. EnabledControl and resizeEvent
    // therefore place it by hand.
    PlWait = new QLabel(QStringLiteral("正在向服务器发送请求请等待！"), this);
    PlWait->setAlignment(Qt::AlignCenter);
    PlWait->setFrameShape(QFrame::Box);
    PlWait->setAutoFillBackground(true);
    PlWait->setFixedSize(260, 50);
    PlWait->hide();

    PopupMenu = new QMenu(this);
    MiDown = PopupMenu->addAction(QStringLiteral("下载"));
    MiEdit = PopupMenu->addAction(QStringLiteral("编辑"));
    MiDelete = PopupMenu->addAction(QStringLiteral("删除"));
    PopupMenu->addSeparator();
    MiUp = PopupMenu->addAction(QStringLiteral("上传"));
    PopupMenu->addSeparator();
    MiRefresh = PopupMenu->addAction(QStringLiteral("刷新"));

    TmrWait = new QTimer(this);
    // One tick a second, so FWaitCount counts seconds of waiting.
    TmrWait->setInterval(1000);
    connect(TmrWait, &QTimer::timeout, this, [this] { WaitTick(); });

    connect(BtnUp, &QPushButton::clicked, this, [this] { UploadClick(); });
    connect(MiUp, &QAction::triggered, this, [this] { UploadClick(); });
    connect(BtnDown, &QPushButton::clicked, this, [this] { DownloadSelected(); });
    connect(MiDown, &QAction::triggered, this, [this] { DownloadSelected(); });
    connect(BtnDelete, &QPushButton::clicked, this, [this] { DeleteSelected(); });
    connect(MiDelete, &QAction::triggered, this, [this] { DeleteSelected(); });
    connect(BtnEdit, &QPushButton::clicked, this, [this] { EditSelected(); });
    connect(MiEdit, &QAction::triggered, this, [this] { EditSelected(); });
    connect(BtnRefeash, &QPushButton::clicked, this, [this] { Refresh(); });
    connect(MiRefresh, &QAction::triggered, this, [this] { Refresh(); });
    connect(BtnSearch, &QPushButton::clicked, this, [this] { Search(); });
    connect(EdtKeyWord, &QLineEdit::returnPressed, this, [this] { Search(); });
    connect(ListViewFile, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateButtons(); });
    // The tree stays enabled during a wait, so a double-click can come while the download button
    // is off. DownloadSelected checks FWaiting itself for that reason.
    connect(ListViewFile, &QTreeWidget::itemDoubleClicked, this, [this] { DownloadSelected(); });
    connect(ListViewFile, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        // The menu commands act on the selected row, so the row under the pointer is selected
        // before the menu opens. A click on empty space leaves the selection as it was.
        if (QTreeWidgetItem *it = ListViewFile->itemAt(pos)) it->setSelected(true);
        PopupMenu->popup(ListViewFile->viewport()->mapToGlobal(pos));
    });
    UpdateButtons();
}

// ------------------------------------------------------------------ owner

bool TfrmFileShare::IsOwnFiles() const
{
    // Without a client or a logged-in user the files count as someone else's, so the commands that
    // change them are not offered on that ground.
    const TMeInfo *me = FClient ? FClient->MeInfo() : nullptr;
    return me && me->UserId.compare(FToUserID, Qt::CaseInsensitive) == 0;
}

// Gives the window its user: title, rights and the first list request. The constructor asks for
// nothing, so the window stays empty until this is called. It can be called again to switch to
// another user.
void TfrmFileShare::SetToUserID(const QString &userId)
{
    FToUserID = userId;
    const TMeInfo *me = FClient ? FClient->MeInfo() : nullptr;
    const int ownType = me ? me->UserType : 0;
    // Service staff and super administrators may manage the files of others; further user types
    // can just download them.
    const bool staff = ownType == USER_Service || ownType == USER_SuperAdmin;
    if (IsOwnFiles()) {
        setWindowTitle(QStringLiteral("我的共享文件"));
        FCanManage = true;
    } else {
        // Another user's files: the friend's nickname, or the ID itself for
        // a user outside the friend list.
        const TMeInfo *rec = FClient ? FClient->Friends().Find(userId) : nullptr;
        const QString nick = rec ? rec->NickName : userId;
        setWindowTitle(nick + QStringLiteral("[") + userId + QStringLiteral("] 的共享文件"));
        FCanManage = staff;
    }
    // Rights decide whether these are visible, and UpdateButtons decides whether they are enabled.
    // The two are kept apart, so the end of a wait cannot bring back a command the user has no
    // right to.
    for (QWidget *w : {static_cast<QWidget *>(BtnUp), static_cast<QWidget *>(BtnEdit),
                       static_cast<QWidget *>(BtnDelete)})
        w->setVisible(FCanManage);
    for (QAction *a : {MiUp, MiEdit, MiDelete}) a->setVisible(FCanManage);
    Refresh();
}

// ------------------------------------------------------------------ states

void TfrmFileShare::EnabledControl(bool idle)
{
    // Set first, because UpdateButtons at the end reads it.
    FWaiting = !idle;
    PlWait->setVisible(!idle);
    // The window stays live while it waits: only the commands that need the
    // answer are off, and the pointer says that something is under way.
    if (idle)
        unsetCursor();
    else
        setCursor(Qt::BusyCursor);
    if (!idle) {
        // Centres the panel: in a window of 700 by 440 the panel of 260 by 50 goes to 220, 195.
        PlWait->move((width() - PlWait->width()) / 2, (height() - PlWait->height()) / 2);
        PlWait->raise();
        // A second call during a wait neither restarts the timer nor clears FWaitCount, so the
        // time already waited still counts.
        if (!TmrWait->isActive()) TmrWait->start();
    } else {
        TmrWait->stop();
        FWaitCount = 0;
    }
    UpdateButtons();
}

void TfrmFileShare::UpdateButtons()
{
    const bool idle = !FWaiting;
    // A selected row whose ID is not in FAllRows counts as no selection.
    const bool selected = idle && SelectedFile();
    BtnDown->setEnabled(selected);
    BtnEdit->setEnabled(selected);
    BtnDelete->setEnabled(selected);
    MiDown->setEnabled(selected);
    MiEdit->setEnabled(selected);
    MiDelete->setEnabled(selected);
    // FUploading is tested as well as the wait, because the answer to another request can end the
    // wait while an upload is still running. FFileItem has room for one upload.
    BtnUp->setEnabled(idle && !FUploading);
    MiUp->setEnabled(idle && !FUploading);
    for (QWidget *w : {static_cast<QWidget *>(BtnSearch), static_cast<QWidget *>(BtnRefeash),
                       static_cast<QWidget *>(EdtKeyWord)})
        w->setEnabled(idle);
    MiRefresh->setEnabled(idle);
}

void TfrmFileShare::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    PlWait->move((width() - PlWait->width()) / 2, (height() - PlWait->height()) / 2);
}

void TfrmFileShare::SetStateText(const QString &text)
{
    StatusPanels[1]->setText(text);
}

QString TfrmFileShare::StateText() const
{
    return StatusPanels[1]->text();
}

void TfrmFileShare::WaitTick()
{
    // With WaitTicks at 16 the first 16 ticks raise the count and the 17th falls through to the
    // time-out, about 17 seconds after the wait began. Upload progress sets the count back to 0.
    if (FWaitCount < WaitTicks) {
        ++FWaitCount;
        return;
    }
    // Stopped before the message box opens, so no further tick can arrive while it is up.
    TmrWait->stop();
    FWaitCount = 0;
    // The service did not answer in time: say so and give the window back.
    // An upload that stalled counts as failed, so "上传" is offered again.
    if (FUploading) UploadFailed();
    EnabledControl(true);
    ShowMessageBox(QStringLiteral("请求服务器超时！"), QStringLiteral("提示"), TMsgIcon::Error, false, this);
}

// ------------------------------------------------------------------ list

void TfrmFileShare::Refresh()
{
    // Tree and data are emptied together, so no row is left pointing at a record that is gone.
    ListViewFile->clear();
    FAllRows.clear();
    EnabledControl(false);
    // Asked at once; the answer comes back through the dispatcher to this
    // window, and the wait panel stays until then (or the time-out).
    if (FDispatcher) FDispatcher->GetShareFileList(this, this, FToUserID);
}

void TfrmFileShare::DoGetFileList(bool isOk, const QString &fileList)
{
    // Cleared again although Refresh has done so: an upload that finished in between may have
    // added a row, which the new list could hold as well.
    ListViewFile->clear();
    FAllRows.clear();
    if (isOk) {
        // A successful answer without text is a user with no files, not an error; the list simply
        // stays empty.
        if (!fileList.trimmed().isEmpty()) {
            FFileList = fileList;
            FAllRows = ParseFileList(fileList);
            ShowRows(FAllRows);
        }
        EnabledControl(true);
    } else {
        // The wait ends before the message is shown, so the time-out does not run on behind the
        // box.
        EnabledControl(true);
        ShowMessageBox(QStringLiteral("获取文件列表失败！"), QStringLiteral("提示"), TMsgIcon::Error, false, this);
    }
}

// Changes the tree and leaves FAllRows alone, so the next search again covers the whole list and
// not the last result.
void TfrmFileShare::ShowRows(const QList<TFileItem> &rows)
{
    ListViewFile->clear();
    for (const TFileItem &f : rows) AddRow(f);
    UpdateButtons();
}

void TfrmFileShare::AddRow(const TFileItem &file)
{
    auto *it = new QTreeWidgetItem(ListViewFile);
    const int icon = FileTypeImageIndex(file.FileName);
    // Shows the name without any path, while the record keeps FileName as it came.
    it->setText(ColName, FileNameOnly(file.FileName));
    it->setIcon(ColName, FileTypeIcon(file.FileName, icon));
    it->setData(ColName, RoleID, file.ID);
    it->setData(ColName, RoleIcon, icon);
    it->setText(ColSize, QString::number(file.FileSize));
    it->setTextAlignment(ColSize, Qt::AlignRight | Qt::AlignVCenter);
    it->setText(ColPwd, PasswordColumnText(file));
    it->setTextAlignment(ColPwd, Qt::AlignCenter);
    it->setText(ColDate, file.Date);
    it->setText(ColMark, file.Mark);
}

// Gives the files in the order shown, looking up each row by ID. After a search these are the hits
// alone. A row without a record is left out.
QList<TFileItem> TfrmFileShare::Rows() const
{
    QList<TFileItem> rows;
    for (int i = 0; i < ListViewFile->topLevelItemCount(); ++i) {
        const int id = ListViewFile->topLevelItem(i)->data(ColName, RoleID).toInt();
        for (const TFileItem &f : FAllRows)
            if (f.ID == id) {
                rows << f;
                break;
            }
    }
    return rows;
}

bool TfrmFileShare::SelectRow(int index)
{
    // topLevelItem gives null for an index below zero or past the end, and the result is then
    // false.
    QTreeWidgetItem *it = ListViewFile->topLevelItem(index);
    if (!it) return false;
    ListViewFile->setCurrentItem(it);
    it->setSelected(true);
    return true;
}

// The pointer leads into FAllRows and holds only until that list changes. Callers that open a
// dialog copy the record first, because answers can arrive and replace the list while the dialog
// is up.
const TFileItem *TfrmFileShare::SelectedFile() const
{
    const QList<QTreeWidgetItem *> sel = ListViewFile->selectedItems();
    if (sel.isEmpty()) return nullptr;
    const int id = sel.first()->data(ColName, RoleID).toInt();
    for (const TFileItem &f : FAllRows)
        if (f.ID == id) return &f;
    return nullptr;
}

void TfrmFileShare::Search()
{
    const QString key = EdtKeyWord->text().trimmed();
    // An empty keyword does not bring back the full list; the rows shown stay until Refresh.
    if (key.isEmpty()) {
        EdtKeyWord->setFocus();
        return;
    }
    // The search runs on the rows of the current list, so files uploaded,
    // edited or deleted since the list arrived are found as they are now.
    ShowRows(SearchFiles(FAllRows, key));
}

// ------------------------------------------------------------------ upload

void TfrmFileShare::UploadClick()
{
    if (FUploading) return;
    if (AddDialogHook) AddDialogHook(this);
    else ShowAddFileDialog(this);
}

// Takes the one upload slot and starts the digest. True means the work has begun, not that the
// file has arrived; later failures are shown by the window itself.
bool TfrmFileShare::AddUpFileTask(const QString &fileName, const QString &pwd, const QString &mark)
{
    if (FUploading) {
        ShowMessageBox(QStringLiteral("上一个文件还在上传，请等它完成后再上传！"), QStringLiteral("提示"),
                       TMsgIcon::Information, false, this);
        return false;
    }
    const QFileInfo fi(fileName);
    FFileItem = std::make_unique<TFileItem>();
    // Holds the full path during the upload, because the digest and the transfer read the file
    // from it. DoFileUpEnd cuts it down to the name.
    FFileItem->FileName = fi.absoluteFilePath();
    FFileItem->Pwd = pwd;
    FFileItem->Mark = mark;
    // The file belongs to the logged-in user, even when the window shows the files of someone
    // else.
    FFileItem->UserId = FClient && FClient->MeInfo() ? FClient->MeInfo()->UserId : QString();
    FFileItem->IsOk = false;
    FFileItem->FileSize = fi.size();
    FFileItem->Date = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // Set before EnabledControl, which refreshes the buttons from it.
    FUploading = true;
    SetStateText(QStringLiteral("正在准备上传文件..."));
    EnabledControl(false);
    // The digest of a large file takes a while: it is computed off the
    // window's thread, and the file is announced when it is known.
    ShareFileMd5(FFileItem->FileName, this, [this](const QString &md5, const QString &) { StartUpload(md5); });
    return true;
}

void TfrmFileShare::StartUpload(const QString &md5)
{
    // FFileItem is gone if the wait timed out while the digest was being computed. The late result
    // is then dropped and nothing is registered.
    if (!FFileItem || !FDispatcher) return;
    if (md5.isEmpty()) {
        // The file cannot be read: nothing is announced.
        UploadFailed();
        ShowMessageBox(UploadFailedText(), QStringLiteral("提示"), TMsgIcon::Error, false, this);
        return;
    }
    // Reduced to the bare name first, so a dot in a folder name is not taken for the extension.
    const QString suffix = QFileInfo(FFileItem->FileName).fileName();
    const int dot = suffix.lastIndexOf(QLatin1Char('.'));
    // The digest plus the part from the last dot: "a.tar.gz" is stored as digest and ".gz",
    // "readme" as the digest alone.
    FFileItem->SaveName = md5 + (dot >= 0 ? suffix.mid(dot) : QString());
    FDispatcher->AddFileShare(this, this, *FFileItem);
}

// Frees the upload slot and ends the wait; the message is left to the caller. With FFileItem gone,
// late answers for this upload are ignored by DoAddFileShare and DoFileUpEnd.
void TfrmFileShare::UploadFailed()
{
    FUploading = false;
    FFileItem.reset();
    EnabledControl(true);
}

void TfrmFileShare::DoAddFileShare(bool isOk, int id)
{
    if (!FFileItem) return;
    if (!isOk) {
        UploadFailed();
        SetStateText(UploadFailedText());
        ShowMessageBox(UploadFailedText(), QStringLiteral("提示"), TMsgIcon::Error, false, this);
        return;
    }
    // DoFileUpEnd compares this ID to tell its own completion answer from others.
    FFileItem->ID = id;
    TShareUploadJob job;
    // The access data for the transfer come from the client; without one the job keeps its
    // defaults.
    if (FClient) {
        job.FtpHost = FClient->FtpHost();
        job.FtpPort = FClient->FtpPort();
        job.FtpUser = FClient->FtpUser();
        job.FtpPwd = FClient->FtpPwd();
        job.FtpRootDir = FClient->FtpRootDir();
        // TLS is used if either the client or the local option asks for it.
        job.FtpTls = FClient->FtpTls() || TQZOption::FtpTls();
    }
    job.Trust = TQZOption::TlsTrust();
    job.OwnerID = FFileItem->UserId;
    job.FileName = FFileItem->FileName;
    job.SaveName = FFileItem->SaveName;
    job.FileID = id;
    // Progress, end and errors of the transfer come back through DoTransferMessage.
    StartShareUpload(this, job, [this](const TShareMessage &m) { DoTransferMessage(m); });
}

// Last step of an upload. An answer with another ID, or one that comes after the upload was given
// up, is ignored.
void TfrmFileShare::DoFileUpEnd(int id)
{
    if (!FFileItem || FFileItem->ID != id) return;
    // Copied because FFileItem is released before the row is added.
    TFileItem row = *FFileItem;
    row.FileName = FileNameOnly(row.FileName);
    row.IsOk = true;
    row.IsHavePwd = !row.Pwd.isEmpty();
    FUploading = false;
    FFileItem.reset();
    // A file uploaded into one's own list belongs in this window's rows.
    if (row.UserId.compare(FToUserID, Qt::CaseInsensitive) == 0) {
        FAllRows << row;
        AddRow(row);
    }
    SetStateText(QStringLiteral("上传文件完成！"));
    EnabledControl(true);
}

void TfrmFileShare::DoTransferMessage(const TShareMessage &m)
{
    // Upload messages also steer the wait state, while download messages change the text and may
    // show a box. A failed download therefore does not end the wait of a running upload.
    switch (m.Code) {
    case WM_SHARE_UPLOAD_BEGIN:
        SetStateText(QStringLiteral("正在准备上传文件..."));
        EnabledControl(false);
        break;
    case WM_SHARE_UPLOAD_PROGRESS:
        SetStateText(QStringLiteral("上传进度：") + QString::number(m.LParam) + QStringLiteral("%"));
        FWaitCount = 0; // the transfer is alive: no time-out while it moves
        break;
    case WM_SHARE_UPLOAD_END:
        // The bytes are across, but the service still has to confirm. Restarting the count gives
        // it the full time to answer, and DoFileUpEnd then finishes the upload.
        FWaitCount = 0;
        if (FDispatcher) FDispatcher->FileUpEnd(this, this, int(m.LParam));
        break;
    case WM_SHARE_UPLOAD_ERROR:
        // Done before the text is set, so the window is usable again when the error appears.
        UploadFailed();
        SetStateText(m.Shown.isEmpty() ? QStringLiteral("上传文件出错咯！") : m.Shown);
        break;
    case WM_SHARE_DOWNLOAD_PROGRESS:
        SetStateText(QStringLiteral("下载进度：") + QString::number(m.LParam) + QStringLiteral("%"));
        break;
    case WM_SHARE_DOWNLOAD_DONE:
        SetStateText(QStringLiteral("下载完成！"));
        break;
    case WM_SHARE_DOWNLOAD_ERROR:
        // HTTP 403 means access refused, taken here as a wrong password. The progress text is
        // cleared because the box says what happened.
        if (m.Status == 403) {
            SetStateText(QString());
            ShowMessageBox(QStringLiteral("密码不正确，您无权下载该文件！"), QStringLiteral("提示"), TMsgIcon::Error,
                           false, this);
        } else {
            SetStateText(m.Shown.isEmpty() ? QStringLiteral("下载文件出错！") : m.Shown);
        }
        break;
    default:
        break;
    }
}

// ------------------------------------------------------------------ download

void TfrmFileShare::DownloadSelected()
{
    const TFileItem *sel = SelectedFile();
    if (!sel || FWaiting || !FClient) return;
    // Copied because the password and save dialogs below let answers through that may replace
    // FAllRows.
    const TFileItem file = *sel;
    // Stays empty for a file without a password and is passed to the URL that way.
    QString typed;
    if (FileHasPassword(file)) {
        const bool ok = AskPasswordHook ? AskPasswordHook(typed, this) : AskSharePassword(typed, this);
        if (!ok) return;
        // The owner and staff know the password: a wrong one is refused at
        // once. Others send what they typed and the service decides.
        if (!file.Pwd.isEmpty() && typed != file.Pwd) {
            ShowMessageBox(QStringLiteral("密码不正确，您无权下载该文件！"), QStringLiteral("提示"), TMsgIcon::Error,
                           false, this);
            return;
        }
    }
    const QString name = FileNameOnly(file.FileName);
    QString target;
    if (SaveFileNameHook) {
        target = SaveFileNameHook(this, name);
    } else {
        // The filter follows the file: "report.pdf" offers "*.pdf", and a name without an
        // extension gets no filter.
        const QString ext = QFileInfo(name).suffix();
        target = QFileDialog::getSaveFileName(this, QString(), name,
                                              ext.isEmpty() ? QString() : QStringLiteral("*.") + ext);
    }
    if (target.isEmpty()) return;
    // A row that names no owner is taken to belong to the user whose list is shown.
    const QString owner = file.UserId.isEmpty() ? FToUserID : file.UserId;
    // No wait is started, so the window stays free and further downloads can be added meanwhile.
    FDownFileThread->AddTask(ShareFileUrl(FClient->FileWebRoot(), owner, file.SaveName, typed), target,
                             TQZOption::TlsTrust());
    SetStateText(QStringLiteral("下载进度：0%"));
}

// ------------------------------------------------------------------ edit, delete

void TfrmFileShare::EditSelected()
{
    const TFileItem *sel = SelectedFile();
    if (!sel || FWaiting) return;
    // The dialog may stay open while the list is renewed, so it works on a copy. The ID inside it
    // still finds the file when the edit is sent.
    const TFileItem file = *sel;
    if (EditDialogHook) EditDialogHook(this, file);
    else ShowEditFileDialog(this, file);
}

void TfrmFileShare::SendEdit(int id, const QString &fileName, const QString &pwd, const QString &mark)
{
    // Checked before the wait begins; otherwise the window would wait for an answer to a request
    // nobody sent.
    if (!FDispatcher) return;
    EnabledControl(false);
    FDispatcher->EditFileShare(this, this, id, fileName, pwd, mark);
}

void TfrmFileShare::DoEditFileShare(bool isOk, const QString &fileInfo)
{
    // The row takes its new values from the answer, not from what was typed, so it shows what the
    // service reported back.
    const TFileEditInfo info = ParseEditInfo(fileInfo);
    if (!isOk || !info.Valid) {
        // The service kept the entry as it was; so does the row.
        EnabledControl(true);
        ShowMessageBox(QStringLiteral("修改文件信息失败！"), QStringLiteral("提示"), TMsgIcon::Error, false, this);
        return;
    }
    for (TFileItem &f : FAllRows) {
        // The record is updated even when a search hides its row. An ID no longer in the list
        // changes nothing, and only the wait ends.
        if (f.ID != info.ID) continue;
        f.FileName = info.FileName;
        f.Pwd = info.Pwd;
        f.IsHavePwd = !info.Pwd.isEmpty();
        f.Mark = info.Mark;
        for (int i = 0; i < ListViewFile->topLevelItemCount(); ++i) {
            QTreeWidgetItem *it = ListViewFile->topLevelItem(i);
            if (it->data(ColName, RoleID).toInt() != f.ID) continue;
            it->setText(ColName, f.FileName);
            it->setText(ColPwd, PasswordColumnText(f));
            it->setText(ColMark, f.Mark);
        }
    }
    EnabledControl(true);
}

void TfrmFileShare::DeleteSelected()
{
    const TFileItem *sel = SelectedFile();
    if (!sel || !FDispatcher || FWaiting) return;
    // Keeps the ID and the saved name over the question below, during which the list may change.
    const TFileItem file = *sel;
    // The question comes first: the time-out counts only while the service
    // is asked, never while the user thinks.
    const bool ok = ShowMessageBox(QStringLiteral("确定要删除共享文件[%1]吗！").arg(file.FileName), QStringLiteral("提示"),
                                   TMsgIcon::Question, true, this);
    if (!ok) return;
    EnabledControl(false);
    FDispatcher->DelFileShare(this, this, file.ID, file.SaveName);
}

void TfrmFileShare::DoDelFileShare(bool isOk, int id)
{
    if (isOk) {
        // Runs from the end because taking out a row moves the later ones up. takeTopLevelItem
        // hands over ownership, so the item has to be deleted here.
        for (int i = ListViewFile->topLevelItemCount() - 1; i >= 0; --i)
            if (ListViewFile->topLevelItem(i)->data(ColName, RoleID).toInt() == id) delete ListViewFile->takeTopLevelItem(i);
        // The record goes too, or the next search would bring the deleted file back.
        FAllRows.erase(std::remove_if(FAllRows.begin(), FAllRows.end(), [id](const TFileItem &f) { return f.ID == id; }),
                       FAllRows.end());
        EnabledControl(true);
    } else {
        EnabledControl(true);
        ShowMessageBox(QStringLiteral("删除文件共享失败！"), QStringLiteral("提示"), TMsgIcon::Error, false, this);
    }
}

} // namespace kirune
