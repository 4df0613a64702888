/*
 * Asks the logged-in user for a new password twice and stores it through BoData().Accounts. The
 * constructor builds the form and wires its two buttons; Modify checks the input, writes the
 * password and, on success, closes TdmMain and accepts the dialog. It opens no connection itself:
 * ShowPwdModify makes sure of one before showing the dialog.
 */
#include "backoffice/ui/PwdModify.h"

#include "backoffice/ui/BoUi.h"
#include "settings/LoginContext.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>

namespace kirune {

TfrmPwdModify::TfrmPwdModify(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmPwdModify"));
    setWindowTitle(LoginContext().AppTitle + QStringLiteral("  ") + QStringLiteral("修改密码"));
    MarkBoWindow(this);
    InstallBoAppMessageFilter();
    auto *form = new QFormLayout(this);
    edPassword = new QLineEdit(this);
    edPassword->setObjectName(QStringLiteral("edPassword"));
    edPassword->setEchoMode(QLineEdit::Password);
    edPasswordSure = new QLineEdit(this);
    edPasswordSure->setObjectName(QStringLiteral("edPasswordSure"));
    edPasswordSure->setEchoMode(QLineEdit::Password);
    form->addRow(QStringLiteral("新密码："), edPassword);
    form->addRow(QStringLiteral("确  认："), edPasswordSure);
    auto *buttons = new QHBoxLayout;
    auto *ok = new QPushButton(QStringLiteral("修 改"), this);
    ok->setObjectName(QStringLiteral("btnModify"));
    auto *cancel = new QPushButton(QStringLiteral("取 消"), this);
    cancel->setObjectName(QStringLiteral("btnCancel"));
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    form->addRow(buttons);
    connect(ok, &QPushButton::clicked, this, &TfrmPwdModify::Modify);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // The size is taken after all rows are added, so that sizeHint covers them; 300 x 140 is the
    // lower bound.
    setFixedSize(sizeHint().expandedTo(QSize(300, 140)));
}

// Each refused check returns with the dialog still open, so the user can try again. The trimmed
// text is what gets stored: " abc " typed twice is saved as "abc".
void TfrmPwdModify::Modify()
{
    const QString pwd = edPassword->text().trimmed();
    const QString sure = edPasswordSure->text().trimmed();
    if (pwd.isEmpty() || sure.isEmpty()) {
        BoWarn(this, QStringLiteral("密码不能为空，请重新输入！"), QStringLiteral("错误"));
        edPassword->setFocus();
        return;
    }
    // Compared as typed: texts that differ only in outer blanks are different.
    if (edPassword->text() != edPasswordSure->text()) {
        BoWarn(this, QStringLiteral("您两次输入的新密码不一致，请重新输入！"), QStringLiteral("错误"));
        edPassword->setFocus();
        return;
    }
    int changed = 0;
    if (!BoRun(this, [&] { changed = BoData().Accounts.ChangePassword(LoginContext().CurOperID, pwd); })) return;
    // Anything but exactly one changed account counts as a failure, even though the call itself
    // went through.
    if (changed != 1) {
        BoWarn(this, NothingChangedText(), QStringLiteral("错误"));
        return;
    }
    BoInfo(this, QStringLiteral("密码修改成功！"));
    TdmMain::Instance().Close();
    accept();
}

} // namespace kirune
