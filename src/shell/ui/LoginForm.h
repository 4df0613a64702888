#pragma once
// The login dialog. It collects the account and password, starts the login
// on the application client and shows progress; the main window handles the
// client's answers and calls back into the dialog (Login result, user data,
// time-out). Closing it without a successful login ends the program.
#include <QDialog>
#include <QPointer>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace kirune {

class TQmvAppClient;

class TfrmLogin : public QDialog {
    Q_OBJECT
public:
    explicit TfrmLogin(TQmvAppClient *client, QWidget *parent = nullptr);
    ~TfrmLogin() override;

    // Controls.
    QLabel *Image1 = nullptr;
    QLabel *Label3 = nullptr;
    QLabel *Label1 = nullptr;
    QLabel *Label2 = nullptr;
    QLineEdit *edUserName = nullptr;
    QLineEdit *edPassword = nullptr;
    QCheckBox *ckUser = nullptr;
    QPushButton *BtnLogin = nullptr;
    QPushButton *BtnCancel = nullptr;
    QLabel *lblReg = nullptr;
    QLabel *RzLabel1 = nullptr;
    QLabel *LbState = nullptr;
    QTimer *TmrTimeOut = nullptr;

    int TryTimes() const { return FTryTimes; }
    // Counting the fourth failure ends the dialog (and so the program).
    void SetTryTimes(int value);
    bool IsLogin() const { return FIsLogin; }
    void SetIsLogin(bool value) { FIsLogin = value; }
    int TimeSeconds() const { return FTimeSeconds; }
    int TimeOutTicks() const { return FTimeOutTag; }

    void LoadConfig();
    void SaveConfig();
    void EnableControl(bool enable);
    void UpdateStateInfo(const QString &text);
    void ResetTimeOutTime(int seconds);

    void BtnLoginClick();
    void TmrTimeOutTimer();

    // The main window's handling of the client's answers while the dialog is
    // open.
    void HandleLoginResult(int errorId);

    // Text shown in the state line when the system has no secret store.
    static QString NoSecretStoreText();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void StartUpdate();
    void RememberPassword(const QString &account, const QString &password);
    void LoadRememberedPassword(const QString &account);

    TQmvAppClient *FClient;
    int FTryTimes = 0;
    bool FIsLogin = false;
    int FTimeSeconds = 10;
    int FTimeOutTag = 0; // the timer's tick count
};

} // namespace kirune
