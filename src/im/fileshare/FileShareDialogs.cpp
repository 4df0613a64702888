/*
 * Builds the modal dialogs of the shared-file window and passes what the user entered on. One
 * class serves both upload and edit: a null file pointer selects the upload form. Its OK button
 * checks the entry, calls AddUpFileTask or SendEdit on the owning window and closes without
 * waiting for the service, whose answer the window handles. The password prompt knows nothing of
 * files and just returns the text to its caller. The dialogs live on the stack of the helper
 * functions, so they are gone when those return.
 */
#include "im/fileshare/FileShareDialogs.h"

#include "im/fileshare/FileShareForm.h"
#include "shell/ui/MessageBox.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>

namespace kirune {

// `owner` must not be null, since OkClick calls through it. `file` is read during construction and
// not kept, so it need not outlive the constructor.
TfrmAddFile::TfrmAddFile(TfrmFileShare *owner, const TFileItem *file)
    : QDialog(owner), FOwner(owner), FEdit(file != nullptr)
{
    setWindowTitle(FEdit ? QStringLiteral("编辑文件信息") : QStringLiteral("上传共享文件"));
    auto *grid = new QGridLayout(this);
    LbFile = new QLabel(FEdit ? QStringLiteral("文件名称") : QStringLiteral("本地文件"), this);
    EdtFile = new QLineEdit(this);
    BtnBrowse = new QToolButton(this);
    BtnBrowse->setText(QStringLiteral("..."));
    // When editing, the field holds the shared file's name, not a local path, so there is nothing
    // to browse for.
    BtnBrowse->setVisible(!FEdit);
    auto *fileRow = new QHBoxLayout;
    fileRow->addWidget(EdtFile, 1);
    fileRow->addWidget(BtnBrowse);
    grid->addWidget(LbFile, 0, 0);
    grid->addLayout(fileRow, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("密码"), this), 1, 0);
    EdtPwd = new QLineEdit(this);
    EdtPwd->setPlaceholderText(QStringLiteral("不需要设置密码请留空！"));
    EdtPwd->setToolTip(QStringLiteral("不需要设置密码请留空！"));
    grid->addWidget(EdtPwd, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("备注"), this), 2, 0, Qt::AlignTop);
    MmoMark = new QPlainTextEdit(this);
    grid->addWidget(MmoMark, 2, 1);
    BtnOk = new QPushButton(FEdit ? QStringLiteral("保存") : QStringLiteral("上传"), this);
    BtnCancel = new QPushButton(QStringLiteral("取消"), this);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(BtnOk);
    buttons->addWidget(BtnCancel);
    grid->addLayout(buttons, 3, 0, 1, 2);
    resize(420, 240);
    // Names a screen reader says for the fields and the browse button.
    setObjectName(QStringLiteral("frmAddFile"));
    EdtFile->setAccessibleName(LbFile->text());
    LbFile->setBuddy(EdtFile);
    BtnBrowse->setAccessibleName(QStringLiteral("选择本地文件"));
    EdtPwd->setAccessibleName(QStringLiteral("密码"));
    MmoMark->setAccessibleName(QStringLiteral("备注"));

    // Filled in before textChanged is connected, so a longer remark is shown whole when the dialog
    // opens; OkClick cuts it when it is saved.
    if (file) {
        FFileID = file->ID;
        EdtFile->setText(file->FileName);
        EdtPwd->setText(file->Pwd);
        MmoMark->setPlainText(file->Mark);
    }
    // The remark holds at most 200 characters.
    connect(MmoMark, &QPlainTextEdit::textChanged, this, [this] {
        const QString t = MmoMark->toPlainText();
        if (t.size() <= kMaxMark) return;
        // Setting the text fires textChanged again. The nested call finds exactly 200 characters
        // and returns, which ends the recursion. It also puts the cursor at the start, hence the
        // move to the end afterwards.
        MmoMark->setPlainText(t.left(kMaxMark));
        QTextCursor c = MmoMark->textCursor();
        c.movePosition(QTextCursor::End);
        MmoMark->setTextCursor(c);
    });
    connect(BtnBrowse, &QToolButton::clicked, this, [this] {
        const QString f = QFileDialog::getOpenFileName(this, QString(), EdtFile->text());
        // A cancelled file dialog returns an empty name, and the earlier entry stays.
        if (!f.isEmpty()) EdtFile->setText(f);
    });
    connect(BtnOk, &QPushButton::clicked, this, [this] { OkClick(); });
    connect(BtnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TfrmAddFile::OkClick()
{
    // A password of blanks only is trimmed to nothing and so means no password.
    const QString pwd = EdtPwd->text().trimmed();
    const QString mark = MmoMark->toPlainText().trimmed().left(kMaxMark);
    if (FEdit) {
        const QString name = EdtFile->text().trimmed();
        if (name.isEmpty()) {
            ShowMessageBox(QStringLiteral("文件名称不能为空！"), QStringLiteral("提示"), TMsgIcon::Error, false, this);
            EdtFile->setFocus();
            return;
        }
        // Returns before the service has answered. A refused edit is reported by the window after
        // this dialog has closed.
        FOwner->SendEdit(FFileID, name, pwd, mark);
        accept();
        return;
    }
    const QString path = EdtFile->text().trimmed();
    const QFileInfo fi(path);
    // A folder passes exists() but not isFile(), so both are asked.
    if (path.isEmpty() || !fi.exists() || !fi.isFile()) {
        ShowMessageBox(QStringLiteral("本地文件不存在，请重新选择！"), QStringLiteral("提示"), TMsgIcon::Error, false, this);
        EdtFile->setFocus();
        return;
    }
    FOwner->AddUpFileTask(path, pwd, mark);
    accept();
}

void ShowAddFileDialog(TfrmFileShare *owner)
{
    TfrmAddFile dlg(owner, nullptr);
    dlg.exec();
}

// The dialog copies the fields it needs, but `file` is also passed by reference through exec(), so
// the caller should hand in an object of its own rather than a list element.
void ShowEditFileDialog(TfrmFileShare *owner, const TFileItem &file)
{
    TfrmAddFile dlg(owner, &file);
    dlg.exec();
}

TfrmFilePassword::TfrmFilePassword(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("输入密码"));
    auto *lay = new QVBoxLayout(this);
    setObjectName(QStringLiteral("frmFilePassword"));
    EdtPwd = new QLineEdit(this);
    EdtPwd->setEchoMode(QLineEdit::Password);
    EdtPwd->setAccessibleName(QStringLiteral("密码"));
    lay->addWidget(EdtPwd);
    auto *row = new QHBoxLayout;
    BtnOk = new QPushButton(QStringLiteral("确定"), this);
    BtnCancel = new QPushButton(QStringLiteral("取消"), this);
    // Makes Enter in the password field confirm the prompt.
    BtnOk->setDefault(true);
    row->addStretch();
    row->addWidget(BtnOk);
    row->addWidget(BtnCancel);
    lay->addLayout(row);
    connect(BtnOk, &QPushButton::clicked, this, [this] {
        // Trimming serves this check alone. An entry such as " ab " passes and is returned with
        // its blanks.
        if (EdtPwd->text().trimmed().isEmpty()) {
            ShowMessageBox(QStringLiteral("请输入密码！"), QStringLiteral("提示"), TMsgIcon::Information, false, this);
            EdtPwd->setFocus();
            return;
        }
        accept();
    });
    connect(BtnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

// On cancel `password` keeps the value the caller gave it. After exec() the dialog is closed but
// still exists, so its field can be read.
bool AskSharePassword(QString &password, QWidget *parent)
{
    TfrmFilePassword dlg(parent);
    if (dlg.exec() != QDialog::Accepted) return false;
    password = dlg.EdtPwd->text();
    return true;
}

} // namespace kirune
