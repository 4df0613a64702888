#pragma once
// TfrmTalk: the one-to-one conversation window with one partner.
//
// The window keeps only the partner's user ID and looks the partner's record
// up in the friend list each time it needs it (the list is rebuilt after a
// reconnection, so a record kept from before would be freed). A partner who
// is not in the friend list (an expert writing to a customer) is described by
// a record built from the sender fields of the partner's messages.
//
// Messages are shown when the server relays them (the own ones included):
// the main window hands them to AddMessage.
#include "core/Records.h"
#include "shell/ui/ShellRegistry.h"

#include <QPointer>
#include <QWidget>

#include <memory>

class QAction;
class QGroupBox;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QToolButton;

namespace kirune {

class THtmlPane;
class TQmvAppClient;
class TTalkPictures;

class TfrmTalk : public QWidget, public ITalkForm {
    Q_OBJECT
public:
    // client: the application client of the logged-in user (not owned).
    TfrmTalk(TQmvAppClient *client, QWidget *parent = nullptr);
    ~TfrmTalk() override;

    // ---- ITalkForm ----
    QWidget *Form() override { return this; }
    QString TargetUserID() const override { return FToUserID; }
    void AddMessage(const TMessageItem &item) override;
    void RefreshHead() override { UpdateUserHead(); }
    void LoadPicture(const QString &md5FileName) override { LoadCustomImage(md5FileName); }

    // ---- partner ----
    QString ToUserID() const { return FToUserID; }
    // Stores the ID and shows the partner (caption, lines, head picture).
    void SetToUserID(const QString &userId);
    // The partner's record: the friend list's, else the one built from the
    // partner's messages, else neutral values. Valid until the next event.
    const TMeInfo &ToUserInfo() const;
    // True when the partner is in the friend list now.
    bool PartnerInFriendList() const;

    // ---- operations ----
    void LoadCustomImage(const QString &md5FileName);
    void UpdateUserHead();
    // "发送" and the send key.
    void SendMessage();
    // "清空屏幕".
    void ClearScreen();
    // The send-key choice: true = Enter sends, false = Ctrl+Enter sends.
    bool SendKeyIsEnter() const;
    void SetSendKeyIsEnter(bool enter);

    // ---- what the window shows ----
    QPlainTextEdit *MessageInput() const { return MmoMes; }
    THtmlPane *MessagePane() const { return WebIMmes; }
    // The partner's page ("对方角色").
    THtmlPane *PartnerPane() const { return WebZhuanJia; }
    QPushButton *SendButton() const { return BtnSend; }
    QPushButton *PhoneButton() const { return BtnPhone; }
    // The other controls carry object names (GroupRole, LbUserInfo, LbDesc,
    // LbDesc2, LbMy, BtnFont, BtnFace, BtnImage, BtnCapture, BtnClear,
    // BtnHistory ...) for lookup by name.

    // Faces, pictures and captures of the message being typed.
    TTalkPictures *Pictures() const { return FPictures; }

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // ---- controls ----
    QGroupBox *GroupRole = nullptr; // "对方角色"
    THtmlPane *WebZhuanJia = nullptr;
    QLabel *ImgHead = nullptr;
    QLabel *LbUserInfo = nullptr;
    QLabel *LbDesc = nullptr;
    QLabel *LbDesc2 = nullptr;
    THtmlPane *WebIMmes = nullptr;
    QPlainTextEdit *MmoMes = nullptr;
    QPushButton *BtnFont = nullptr;      // "字体设置"
    QPushButton *BtnFace = nullptr;      // "发送表情"
    QPushButton *BtnImage = nullptr;     // "选择图片"
    QPushButton *BtnCapture = nullptr;   // "屏幕截图"
    QToolButton *BtnCaptureMenu = nullptr;
    QPushButton *BtnClear = nullptr;     // "清空屏幕"
    QPushButton *BtnHistory = nullptr;   // "聊天记录"
    QLabel *LbMy = nullptr;
    QPushButton *BtnSend = nullptr;      // "发送"
    QToolButton *BtnSendMenu = nullptr;
    QAction *MiSendEnter = nullptr;      // "按Enter发送"
    QAction *MiSendCtrlEnter = nullptr;  // "按Ctrl+Enter发送"
    QPushButton *BtnPhone = nullptr;     // "发送短信"

    Qt::WindowStates NowWindowState = Qt::WindowNoState;

    void CreateControls();
    void ShowPartner();
    void PrepareForShow();
    void ApplyInputFont();
    void FontClick();
    void HistoryClick();
    void PhoneClick();
    void PartnerPaneLoaded(bool ok);
    void MessagePaneNewWindow(const QUrl &url, const QString &activeHref);
    QString ImageWebRoot() const;

    QPointer<TQmvAppClient> FClient;
    QString FToUserID;
    // The partner as the partner's messages describe it (no friend record).
    std::unique_ptr<TMeInfo> FMessagePartner;
    mutable TMeInfo FCurrent;
    TTalkPictures *FPictures = nullptr;
    bool FShownOnce = false;
};

} // namespace kirune
