/*
 * Takes an account and password, starts a login on the application client and tracks it by state
 * text, a tick count and a count of failures. LoadConfig fills the fields from the settings file
 * and the secret store. BtnLoginClick then writes them into the client's MeInfo, calls Login and
 * locks the controls, which also starts the timer. An attempt ends in HandleLoginResult or, when
 * the ticks run out, in TmrTimeOutTimer. Success saves the account and keeps the dialog waiting
 * for the user data, while failure unlocks it for another try. Secret store callbacks hold the
 * dialog through a QPointer, since they may run after it is gone.
 */
#include "shell/ui/LoginForm.h"

#include "core/Enums.h"
#include "core/QmvAppClient.h"
#include "settings/LoginContext.h"
#include "settings/PathInfo.h"
#include "settings/Settings.h"
#include "shell/ui/MessageBox.h"
#include "shell/ui/PasswordScramble.h"
#include "shell/ui/SecretStore.h"
#include "shell/ui/ShellPrograms.h"
#include "shell/ui/ShellRegistry.h"
#include "shell/ui/ShellTiming.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

Q_LOGGING_CATEGORY(lcLogin, "kirune.shell.login")

namespace kirune {

// Builds and wires the controls, then loads the remembered account, so LoadConfig can rely on
// every control and the timer being there.
TfrmLogin::TfrmLogin(TQmvAppClient *client, QWidget *parent)
    : QDialog(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint
                          | Qt::MSWindowsFixedSizeDialogHint)
    , FClient(client)
{
    setObjectName(QStringLiteral("frmLogin"));
    setWindowTitle(QStringLiteral("ZentavoTrade 登录"));
    setModal(true);

    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setFixedHeight(90);
    Image1->setAutoFillBackground(true);
    Image1->setStyleSheet(QStringLiteral(
        "background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 #1d4f91, stop:1 #4a8fd8);"));
    Label3 = new QLabel(QStringLiteral("Zentavo Kirune"), Image1);
    Label3->setObjectName(QStringLiteral("Label3"));
    Label3->setStyleSheet(QStringLiteral("color:white; font-size:22px; font-weight:bold; background:transparent;"));
    auto *bannerLayout = new QHBoxLayout(Image1);
    bannerLayout->addWidget(Label3, 0, Qt::AlignCenter);

    Label1 = new QLabel(QStringLiteral("账    号："), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label2 = new QLabel(QStringLiteral("密    码："), this);
    Label2->setObjectName(QStringLiteral("Label2"));
    edUserName = new QLineEdit(this);
    edUserName->setObjectName(QStringLiteral("edUserName"));
    edPassword = new QLineEdit(this);
    edPassword->setObjectName(QStringLiteral("edPassword"));
    edPassword->setEchoMode(QLineEdit::Password);
    ckUser = new QCheckBox(QStringLiteral("记住"), this);
    ckUser->setObjectName(QStringLiteral("ckUser"));
    ckUser->setChecked(true);
    BtnLogin = new QPushButton(QStringLiteral("登 录"), this);
    BtnLogin->setObjectName(QStringLiteral("BtnLogin"));
    // QDialog buttons are autoDefault unless told otherwise, and Enter in any field could then
    // press one. Together with keyPressEvent this leaves the password box as the only field where
    // Enter logs in.
    BtnLogin->setAutoDefault(false);
    BtnCancel = new QPushButton(QStringLiteral("取 消"), this);
    BtnCancel->setObjectName(QStringLiteral("BtnCancel"));
    BtnCancel->setAutoDefault(false);
    // The href values "reg" and "update" are never read. They only make the label a link, so that
    // linkActivated fires.
    lblReg = new QLabel(QStringLiteral("<a href=\"reg\">注册新账号</a>"), this);
    lblReg->setObjectName(QStringLiteral("lblReg"));
    RzLabel1 = new QLabel(QStringLiteral("<a href=\"update\">检测升级</a>"), this);
    RzLabel1->setObjectName(QStringLiteral("RzLabel1"));
    LbState = new QLabel(this);
    LbState->setObjectName(QStringLiteral("LbState"));
    LbState->setWordWrap(true);
    LbState->setMinimumHeight(34);

    Label1->setBuddy(edUserName);
    Label2->setBuddy(edPassword);
    auto *grid = new QGridLayout;
    grid->addWidget(Label1, 0, 0);
    grid->addWidget(edUserName, 0, 1);
    grid->addWidget(lblReg, 0, 2);
    grid->addWidget(Label2, 1, 0);
    grid->addWidget(edPassword, 1, 1);
    grid->addWidget(RzLabel1, 1, 2);
    grid->addWidget(ckUser, 2, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(BtnLogin);
    buttons->addWidget(BtnCancel);
    buttons->addStretch();
    auto *body = new QVBoxLayout;
    body->setContentsMargins(24, 12, 24, 12);
    body->addLayout(grid);
    body->addWidget(LbState);
    body->addLayout(buttons);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(Image1);
    outer->addLayout(body);

    TmrTimeOut = new QTimer(this);
    TmrTimeOut->setObjectName(QStringLiteral("TmrTimeOut"));
    TmrTimeOut->setInterval(ShellTiming().LoginTickMs);
    connect(TmrTimeOut, &QTimer::timeout, this, &TfrmLogin::TmrTimeOutTimer);

    connect(BtnLogin, &QPushButton::clicked, this, &TfrmLogin::BtnLoginClick);
    connect(BtnCancel, &QPushButton::clicked, this, &QDialog::reject);
    // click() does nothing on a disabled button, so Enter cannot start a second login while one is
    // running.
    connect(edPassword, &QLineEdit::returnPressed, BtnLogin, &QPushButton::click);
    connect(lblReg, &QLabel::linkActivated, this, [this] {
        // An unregistered action comes back as an empty function, which the test skips.
        if (auto action = ShellRegistry().Actions.value(QStringLiteral("Register"))) action(this);
    });
    connect(RzLabel1, &QLabel::linkActivated, this, [this] { StartUpdate(); });
    // The registration page belongs to another subsystem; without it the link is
    // not offered.
    lblReg->setVisible(ShellRegistry().HasAction(QStringLiteral("Register")));

    // The limit is counted in timer ticks of LoginTickMs, not in measured time.
    FTryTimes = 0;
    FTimeSeconds = 10;
    // Has to come before the size is fixed: it may hide lblReg, and hidden widgets do not count in
    // the layout's sizeHint. The result is at least 380 by 260, so a hint of 350 by 300 gives 380
    // by 300.
    LoadConfig();
    setFixedSize(sizeHint().expandedTo(QSize(380, 260)));
}

TfrmLogin::~TfrmLogin() = default;

QString TfrmLogin::NoSecretStoreText()
{
    return QStringLiteral("系统密码库不可用，只记住账号，密码需每次输入。");
}

// Values up to 3 are only stored. The value 4 shows the message and rejects the dialog, which
// makes exec() return in the main window.
void TfrmLogin::SetTryTimes(int value)
{
    FTryTimes = value;
    if (FTryTimes > 3) {
        ShowMessageBox(QStringLiteral("你密码错误的次数超过了三次，系统将自动退出！"),
                       QStringLiteral("提示"), TMsgIcon::Error, false, this);
        reject();
    }
}

void TfrmLogin::LoadConfig()
{
    TLoginContext &ctx = LoginContext();
    ctx.LoadLoginSettings(); // WebHost, PartnerName, StartPage, LoginTimes
    const QString user = TLocalConfig::User();
    edUserName->setText(user);

    // A password remembered by an earlier installation is kept scrambled in
    // Local.ini. It is read once, moved to the secret store and removed from
    // the file; from then on only the secret store holds it.
    const QString legacy = TLocalConfig::Pwd();
    if (!legacy.isEmpty()) {
        QString password;
        if (!UnscramblePassword(legacy, TQZOption::PasswordKey(), password)) {
            // A text that cannot be unscrambled leaves the password empty, so the user has to type
            // it.
            ShowPlainMessage(QStringLiteral("密文错误！"), this);
            password.clear();
        }
        // Cleared whether or not unscrambling worked, so the error message does not come back at
        // each start.
        TLocalConfig::SetPwd(QString());
        edPassword->setText(password);
        // The secret store files passwords by account, so without a user name there is nothing to
        // keep it under.
        if (!password.isEmpty() && !user.trimmed().isEmpty())
            RememberPassword(user.trimmed(), password);
    } else if (!user.trimmed().isEmpty()) {
        LoadRememberedPassword(user.trimmed());
    }

    // Runs after the constructor has set the link's visibility, so a partner name hides it even
    // where registration is available.
    if (!ctx.PartnerName.trimmed().isEmpty()) lblReg->hide();
}

// Asks the secret store for the account's password and fills the box when the answer arrives. The
// account is captured so that the answer can be matched against what the field holds by then.
void TfrmLogin::LoadRememberedPassword(const QString &account)
{
    QPointer<TfrmLogin> self(this);
    SecretStore().Read(account, [self, account](const TSecretResult &r) {
        if (!self) return;
        if (r.Status == TSecretResult::Unavailable) {
            // Only fills an empty state line, so that a login message already shown there is not
            // replaced.
            if (self->LbState->text().isEmpty()) self->UpdateStateInfo(NoSecretStoreText());
            return;
        }
        // The user may have started typing meanwhile: never overwrite that.
        if (r.Status == TSecretResult::Found && self->edPassword->text().isEmpty()
            && self->edUserName->text().trimmed() == account)
            self->edPassword->setText(r.Secret);
    });
}

void TfrmLogin::RememberPassword(const QString &account, const QString &password)
{
    QPointer<TfrmLogin> self(this);
    SecretStore().Write(account, password, [self](bool ok) {
        // Success is silent. On failure the login goes on, and the state line says that only the
        // account is remembered.
        if (!ok && self) self->UpdateStateInfo(NoSecretStoreText());
    });
}

// Called after a successful login. The edit boxes have been locked since the button was pressed,
// so their text is still what the server accepted.
void TfrmLogin::SaveConfig()
{
    const QString account = edUserName->text().trimmed();
    const QString password = edPassword->text().trimmed();
    TLocalConfig::SetUser(account);
    // Counts from the value loaded into the login context, which is not changed here: 7 loaded
    // writes 8, and saving again in the same run writes 8 again.
    TLocalConfig::SetTimes(LoginContext().LoginTimes + 1);
    TLocalConfig::SetPwd(QString()); // never kept in the settings file
    if (ckUser->isChecked()) {
        RememberPassword(account, password);
    } else {
        // Unticking the box also removes a password stored earlier. The account name is still
        // written to the settings.
        SecretStore().Remove(account, nullptr);
    }
}

// Locks the inputs and starts the timer, or unlocks them and stops it. Either way the tick count
// restarts at 0. BtnCancel is left alone, so the user can leave during a login.
void TfrmLogin::EnableControl(bool enable)
{
    edUserName->setEnabled(enable);
    edPassword->setEnabled(enable);
    ckUser->setEnabled(enable);
    BtnLogin->setEnabled(enable);
    FTimeOutTag = 0;
    TmrTimeOut->setInterval(ShellTiming().LoginTickMs);
    if (enable) TmrTimeOut->stop();
    else TmrTimeOut->start();
}

void TfrmLogin::UpdateStateInfo(const QString &text)
{
    LbState->setText(text);
}

// Gives the wait a new limit and restarts its count, without starting or stopping the timer.
void TfrmLogin::ResetTimeOutTime(int seconds)
{
    FTimeOutTag = 0;
    FTimeSeconds = seconds;
}

void TfrmLogin::BtnLoginClick()
{
    // The method is public and can be called without the button, so the lock is checked here too.
    if (!BtnLogin->isEnabled()) return;
    const QString account = edUserName->text().trimmed();
    // Blanks at both ends are dropped, so a password made only of spaces counts as empty.
    const QString password = edPassword->text().trimmed();
    if (account.isEmpty()) {
        ShowMessageBox(QStringLiteral("帐号不能为空！"), QStringLiteral("提示"), TMsgIcon::Information, false, this);
        edUserName->setFocus();
        return;
    }
    if (password.isEmpty()) {
        ShowMessageBox(QStringLiteral("密码不能为空！"), QStringLiteral("提示"), TMsgIcon::Information, false, this);
        edPassword->setFocus();
        return;
    }
    // Login() takes no arguments; the account and password reach it through MeInfo. The main
    // window's reconnection relies on them staying there.
    FClient->MeInfo()->UserId = account;
    FClient->MeInfo()->UserPwd = password;
    FClient->Login();
    EnableControl(false);
    UpdateStateInfo(QStringLiteral("正在连接服务器......"));
}

void TfrmLogin::TmrTimeOutTimer()
{
    ++FTimeOutTag;
    // With a limit of 10 the first nine ticks return here and the tenth gives up.
    if (FTimeOutTag < FTimeSeconds) return;
    FClient->SetIsTimeOut(true);
    FClient->DisConnect();
    // Stops the timer before the box opens. Otherwise ticks would go on arriving while the box
    // waits and would open more of them. A time-out does not raise the failure count.
    EnableControl(true);
    ShowMessageBox(QStringLiteral("登录超时，请重试！"), QStringLiteral("提示"), TMsgIcon::Error, false, this);
}

void TfrmLogin::HandleLoginResult(int errorId)
{
    if (errorId == LE_Ok) {
        SaveConfig();
        // The controls stay locked and the timer keeps running: the user data now has 60 ticks to
        // arrive. The main window stops the timer when it does.
        ResetTimeOutTime(60);
        UpdateStateInfo(QStringLiteral("验证成功，正在下载网络数据......"));
        return;
    }
    EnableControl(true);
    UpdateStateInfo(QStringLiteral("验证失败，请重新输入帐号或密码！"));
    FClient->DisConnect();
    QString text;
    switch (errorId) {
    case LE_AlreadyLoggedIn: text = QStringLiteral("该帐号已经登录！"); break;
    case LE_ServerError: text = QStringLiteral("登录失败！服务器错误！"); break;
    case LE_Unreachable: text = QStringLiteral("无法连接到服务器，请检查网络连接！"); break;
    case LE_VersionTooOld:
        text = QStringLiteral("客户端版本太低，请尽快升级，如升级后仍无法使用，请访问Zentavo官方网址 ")
            + TQZOption::SiteHost()
            + QStringLiteral(" 下载最新版本软件后重新覆盖安装即可！");
        break;
    case LE_WrongPassword: text = QStringLiteral("用户名或密码错误！"); break;
    case LE_Barred: text = QStringLiteral("该账号已被限制登录，请联系您的财富顾问！"); break;
    case LE_TlsRefused: text = QStringLiteral("无法建立安全连接：服务器证书无法验证，请联系管理员。"); break;
    // Other codes show no box, but the state line is set and the attempt is still counted below.
    default: break;
    }
    if (!text.isEmpty()) {
        // The dialog may be destroyed while the box is open, so the members may only be used again
        // if the pointer still holds.
        QPointer<TfrmLogin> self(this);
        ShowMessageBox(text, QStringLiteral("提示"), TMsgIcon::Error, false, this);
        if (!self) return;
        if (errorId == LE_VersionTooOld) StartUpdate();
    }
    // Comes last because the fourth failure closes the dialog.
    SetTryTimes(TryTimes() + 1);
}

void TfrmLogin::StartUpdate()
{
    StartShellProgram(TQZOption::UpdateProgram(), {QStringLiteral("Forceupdate")}, this);
}

void TfrmLogin::keyPressEvent(QKeyEvent *event)
{
    // Escape is the cancel button; Enter only logs in from the password box.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Accepting the key here keeps it from QDialog, which would look for a default button to
        // press.
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

} // namespace kirune
