#pragma once
// TfrmFileShare: one user's shared files (the user's own, or another user's).
// Lists them, downloads them through the window's download worker, and lets
// the owner (or staff) upload, edit and delete entries.
//
// The window talks to the service through the shared-file dispatcher, which
// hands it exactly the answers to its own requests, however many shared-file
// windows are open.
//
// States: idle, or waiting for the service (buttons off, the waiting panel
// shown, a time-out after 17 s that returns to idle). One upload at a time:
// "上传" stays off from the announcement until the upload is registered as
// complete or has failed.
#include "core/Records.h"
#include "im/fileshare/FileShareDispatcher.h"
#include "im/fileshare/ShareTransfers.h"
#include "shell/ui/ShellRegistry.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QStatusBar;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

namespace kirune {

class TQmvAppClient;

class TfrmFileShare : public QWidget, public IFileShareForm, public IFileShareAnswers {
    Q_OBJECT
public:
    explicit TfrmFileShare(TQmvAppClient *client, QWidget *parent = nullptr);
    ~TfrmFileShare() override;

    // ---- IFileShareForm ----
    QWidget *Form() override { return this; }
    QString TargetUserID() const override { return FToUserID; }

    QString ToUserID() const { return FToUserID; }
    // Stores the ID, sets the caption and the owner's buttons, refreshes.
    void SetToUserID(const QString &userId);
    // True when the window shows the logged-in user's own files.
    bool IsOwnFiles() const;

    // ---- operations ----
    void Refresh();
    // Announces a local file for upload. False (with a message) while
    // another upload of this window is still going on.
    bool AddUpFileTask(const QString &fileName, const QString &pwd, const QString &mark);
    void EnabledControl(bool idle);
    bool IsWaiting() const { return FWaiting; }
    bool IsUploading() const { return FUploading; }
    void Search();
    void DownloadSelected();
    void DeleteSelected();
    void EditSelected();
    void UploadClick();
    // The edit dialog's "保存".
    void SendEdit(int id, const QString &fileName, const QString &pwd, const QString &mark);

    // The rows shown now, in order.
    QList<TFileItem> Rows() const;
    QString StateText() const;
    QString FileList() const { return FFileList; }
    bool SelectRow(int index);

    // ---- answers (from the dispatcher) ----
    void DoGetFileList(bool isOk, const QString &fileList) override;
    void DoAddFileShare(bool isOk, int id) override;
    void DoFileUpEnd(int id) override;
    void DoEditFileShare(bool isOk, const QString &fileInfo) override;
    void DoDelFileShare(bool isOk, int id) override;
    // ---- worker messages ----
    void DoTransferMessage(const TShareMessage &msg);

    // ---- controls ----
    QPushButton *BtnUp = nullptr;
    QPushButton *BtnDown = nullptr;
    QPushButton *BtnDelete = nullptr;
    QPushButton *BtnEdit = nullptr;
    QLineEdit *EdtKeyWord = nullptr;
    QPushButton *BtnSearch = nullptr;
    QPushButton *BtnRefeash = nullptr;
    QTreeWidget *ListViewFile = nullptr;
    QLabel *PlWait = nullptr;
    QMenu *PopupMenu = nullptr;
    QAction *MiDown = nullptr, *MiEdit = nullptr, *MiDelete = nullptr, *MiUp = nullptr, *MiRefresh = nullptr;
    QTimer *TmrWait = nullptr;
    QStatusBar *StatusBar = nullptr;
    QLabel *StatusPanels[3] = {nullptr, nullptr, nullptr};

    // ---- settings and seams ----
    // Ticks of TmrWait (1000 ms each) before the time-out.
    static int WaitTicks;
    // The password prompt and the save dialog (tests replace them).
    static std::function<bool(QString &password, QWidget *parent)> AskPasswordHook;
    static std::function<QString(QWidget *parent, const QString &suggested)> SaveFileNameHook;
    // Which dialog opens for "上传" and "编辑" (tests replace them).
    static std::function<void(TfrmFileShare *)> AddDialogHook;
    static std::function<void(TfrmFileShare *, const TFileItem &)> EditDialogHook;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void CreateControls();
    void ShowRows(const QList<TFileItem> &rows);
    void AddRow(const TFileItem &file);
    void UpdateButtons();
    void SetStateText(const QString &text);
    void WaitTick();
    const TFileItem *SelectedFile() const;
    void StartUpload(const QString &md5);
    void UploadFailed();

    QPointer<TQmvAppClient> FClient;
    TFileShareDispatcher *FDispatcher = nullptr;
    QString FToUserID;
    std::unique_ptr<TFileItem> FFileItem; // the upload in progress
    QString FFileList;
    QList<TFileItem> FAllRows;
    std::unique_ptr<TShareDownloader> FDownFileThread;
    bool FWaiting = false;
    bool FUploading = false;
    bool FCanManage = true;
    int FWaitCount = 0;
};

} // namespace kirune
