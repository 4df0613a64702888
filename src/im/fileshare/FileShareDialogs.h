#pragma once
// The dialogs of the shared-file window: "上传共享文件" (a new file),
// "编辑文件信息" (name, password and remark of a listed file), and the
// password prompt "输入密码".
#include "core/Records.h"

#include <QDialog>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QToolButton;

namespace kirune {

class TfrmFileShare;

class TfrmAddFile : public QDialog {
    Q_OBJECT
public:
    // edit: the edit form of `file`; otherwise the upload form.
    TfrmAddFile(TfrmFileShare *owner, const TFileItem *file);

    QLabel *LbFile = nullptr;
    QLineEdit *EdtFile = nullptr;
    QToolButton *BtnBrowse = nullptr;
    QLineEdit *EdtPwd = nullptr;
    QPlainTextEdit *MmoMark = nullptr;
    QPushButton *BtnOk = nullptr;     // "上传" / "保存"
    QPushButton *BtnCancel = nullptr; // "取消"

    static constexpr int kMaxMark = 200;

private:
    void OkClick();
    TfrmFileShare *FOwner;
    bool FEdit = false;
    int FFileID = 0;
};

// Modal dialogs, as the window opens them.
void ShowAddFileDialog(TfrmFileShare *owner);
void ShowEditFileDialog(TfrmFileShare *owner, const TFileItem &file);

class TfrmFilePassword : public QDialog {
    Q_OBJECT
public:
    explicit TfrmFilePassword(QWidget *parent = nullptr);
    QLineEdit *EdtPwd = nullptr;
    QPushButton *BtnOk = nullptr;
    QPushButton *BtnCancel = nullptr;
};

// The password prompt: true when confirmed, with the entry as typed.
bool AskSharePassword(QString &password, QWidget *parent);

} // namespace kirune
