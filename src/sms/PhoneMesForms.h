#pragma once
// The phone-message windows: the compose window TfrmSendPhoneMes (at most
// one), the recipient picker TfrmPhoneMesUserList and the receipt window
// TfrmRecPhoneMes (one per arrived message).
#include <QDialog>
#include <QPointer>

#include <functional>

class QCheckBox;
class QDateTimeEdit;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTimer;
class QTreeWidget;

namespace kirune {

class TQmvAppClient;
struct TMeInfo;
struct TPhoneMesItem;

// Dialog hooks, so tests can answer the input and file dialogs.
struct TPhoneDialogs {
    // A line of text: false when cancelled.
    static std::function<bool(QWidget *parent, const QString &caption, const QString &prompt, QString &value)> Input;
    // A text file to import: empty when cancelled.
    static std::function<QString(QWidget *parent)> OpenFile;
};

class TfrmSendPhoneMes : public QDialog {
    Q_OBJECT
public:
    explicit TfrmSendPhoneMes(TQmvAppClient *client, QWidget *parent = nullptr);
    ~TfrmSendPhoneMes() override;

    void AddItem(const QString &nickName, const QString &phone);
    bool ItemExists(const QString &phone) const;
    // Copies name and number of each member; the records need not outlive the call.
    void LoadGroupUser(const QList<const TMeInfo *> &members);
    QString ToPhoneList() const;
    int ItemCount() const;

    // The buttons' actions.
    void InputNum();
    void InputID();
    void ChooseUsers();
    void Import();
    void DeleteSelected();
    void ClearAll();
    void Send();

    // True from a send until its result arrived (the draft is kept).
    bool Waiting() const { return FWaiting; }
    // How long a send waits for its result before the window is usable again.
    static int ResultWaitMs;

    QGroupBox *GbRecUserList = nullptr;
    QTreeWidget *ListViewToUser = nullptr;
    QPushButton *BtnInputNum = nullptr, *BtnInputID = nullptr, *BtnAdd = nullptr, *btnOpen = nullptr,
                *BtnDelete = nullptr, *BtnClear = nullptr, *BtnSend = nullptr, *BtnCancle = nullptr;
    QGroupBox *GbInputMes = nullptr;
    QPlainTextEdit *mmContent = nullptr;
    QLabel *LbHint1 = nullptr, *LbHint = nullptr, *LbSMSCount = nullptr;
    QCheckBox *CbIsOntime = nullptr;
    QDateTimeEdit *DtpDate = nullptr;
    int MaxLength = 0;

private:
    void UpdateCaption();
    void ContentChanged();
    void SendResult(bool ok);
    void StopWaiting();
    void UnchainResult();

    TQmvAppClient *FClient;
    std::function<void(TQmvAppClient *, const TPhoneMesItem &)> FPreviousHandler;
    bool FWaiting = false;
    bool FChained = false;
    QTimer *FResultTimer = nullptr;
};

class TfrmPhoneMesUserList : public QDialog {
    Q_OBJECT
public:
    TfrmPhoneMesUserList(TQmvAppClient *client, TfrmSendPhoneMes *compose, QWidget *parent = nullptr);
    void Confirm(); // "确定"

    QTreeWidget *ListViewToUser = nullptr;
    QCheckBox *CbSelAll = nullptr;
    QPushButton *BtnOk = nullptr, *BtnCancel = nullptr;

private:
    TfrmSendPhoneMes *FCompose;
};

class TfrmRecPhoneMes : public QDialog {
    Q_OBJECT
public:
    explicit TfrmRecPhoneMes(QWidget *parent = nullptr);
    void LoadPhoneMes(const TPhoneMesItem &item);
    void Reply(); // "回复"

    QString FromNickName, FromPhoneNum;
    QLineEdit *EdtFrom = nullptr, *EdtDate = nullptr;
    QPlainTextEdit *MmoContent = nullptr;
    QPushButton *btnRecive = nullptr, *BtnClose = nullptr;
};

// The one compose window (null when none is open).
TfrmSendPhoneMes *SendPhoneMesForm();
TfrmSendPhoneMes *SendPhoneMesToUser(const QString &nickName, const QString &phone);
TfrmSendPhoneMes *SendPhoneMesToGroup(const QList<const TMeInfo *> &members);
TfrmRecPhoneMes *ShowRecPhoneMes(const TPhoneMesItem &item);

} // namespace kirune
