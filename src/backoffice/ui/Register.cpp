// The back office's commands as the main window offers them.
#include "backoffice/ui/BackOffice.h"

#include "backoffice/ui/BoUi.h"
#include "backoffice/ui/PhotoStore.h"
#include "backoffice/ui/PwdModify.h"
#include "core/QmvAppClient.h"
#include "core/Records.h"
#include "shell/ui/Shell.h"
#include "shell/ui/ShellRegistry.h"

namespace kirune {

void ShowPwdModify(QWidget *parent)
{
    if (!EnsureDbConnected(parent)) return;
    {
        TfrmPwdModify dlg(parent);
        dlg.exec();
    }
    TdmMain::Instance().Close();
}

void ShowAdviser(const QString &userId, QWidget *parent)
{
    // Opens the connection for its one query and closes it again.
    if (!EnsureDbConnected(parent)) return;
    QString text;
    const bool ok = BoRun(parent, [&] { text = BoData().Customers.AdviserText(BoUser(), userId); });
    TdmMain::Instance().Close();
    if (ok) BoInfo(parent, text);
}

void RegisterBackOffice()
{
    TShellRegistry &r = ShellRegistry();
    r.Actions.insert(QStringLiteral("TfrmPwdModify"), [](QWidget *owner) { ShowPwdModify(owner); });
    r.Actions.insert(QStringLiteral("TfrmOperator"), [](QWidget *owner) { ShowOperatorWindow(owner); });
    r.Actions.insert(QStringLiteral("TfrmDept"), [](QWidget *owner) { ShowDeptWindow(owner); });
    r.Actions.insert(QStringLiteral("TfTeachTime"), [](QWidget *owner) { ShowTeachTime(owner); });
    r.Actions.insert(QStringLiteral("TfrmCustomer"), [](QWidget *owner) {
        if (EnsureDbConnected(owner)) ShowCustomerWindow();
    });
    r.Actions.insert(QStringLiteral("TfrmExpert"), [](QWidget *owner) {
        if (EnsureDbConnected(owner)) ShowExpertWindow(owner);
    });
    r.Actions.insert(QStringLiteral("Adviser"),
                     [](QWidget *owner, const QStringList &target) { ShowAdviser(target.value(0), owner); });
    r.Actions.insert(QStringLiteral("LoginLog"),
                     [](QWidget *owner, const QStringList &target) { ShowLoginLog(target.value(0), owner); });
    SetPhotoStoreFactory(CreateFtpPhotoStore);
    // Staff logins to the database: the account and the password typed at
    // login (unless the data module was given another source already).
    if (!TdmMain::Instance().HasStaffCredentials()) TdmMain::Instance().SetStaffCredentials([]() -> TStaffCredentials {
        TQmvAppClient *client = Shell().Client ? Shell().Client() : nullptr;
        if (!client || !client->MeInfo()) return {};
        return {client->MeInfo()->UserId, client->MeInfo()->UserPwd};
    });
}

} // namespace kirune
