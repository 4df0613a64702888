#pragma once
// TfrmChat: the window of one room, shown inside a tab of the room list
// window. Five browser panes (public flow, private flow, instructions,
// notice, the expert's page), the member list, the message input with its
// tool bar, the instruction composer (TInstructionComposer) and the notice
// editor (TRoomNoticeEditor) for those who may use them, and the side buttons.
//
// The window keeps the room's number and a copy of the room's values; it
// never holds the list row's record, which the list may free at any time
// (a deletion, a reconnection). Whatever it needs of the row it asks the
// room list for again.
#include "core/QmvAppClient.h"
#include "core/Records.h"
#include "im/history/store/HistoryTypes.h"
#include "render/PaneWriter.h"
#include "widgets/Pictures.h"

#include <QColor>
#include <QFont>
#include <QHash>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QAction;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QSplitter;
class QLabel;
class QListView;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QTimer;
class QToolButton;

namespace kirune {

class THtmlPane;
class TLiveLessonPanel;
class TfrmChatMain;
class TInstructionComposer;
class TRoomNoticeEditor;
class TPictureTools;
class TRoomUserModel;

class TfrmChat : public QWidget {
    Q_OBJECT
public:
    TfrmChat(TQmvAppClient *client, TfrmChatMain *owner, QWidget *parent = nullptr);
    ~TfrmChat() override;

    // ---- properties ----
    int RoomID() const { return FRoomID; }
    void SetRoomID(int id); // also loads the room's settings
    QString RoomName() const { return FRoomName; }
    void SetRoomName(const QString &name);
    QString Roomdeptid() const { return FRoomdeptid; }
    void SetRoomdeptid(const QString &v) { FRoomdeptid = v; }
    QString CreateUser() const { return FCreateUser; }
    void SetCreateUser(const QString &v) { FCreateUser = v; }
    QString NickName() const { return FNickName; }
    void SetNickName(const QString &v) { FNickName = v; }
    QString UserInfoList() const { return FUserInfoList; }
    void SetUserInfoList(const QString &json);
    bool IsCreateUserOnline() const { return FIsCreateUserOnline; }
    void SetIsCreateUserOnline(bool v);
    QString AssistantList() const { return FAssistantList; }
    void SetAssistantList(const QString &v);
    QString BackList() const { return FBackList; }
    void SetBackList(const QString &v) { FBackList = v; }
    int OnlineUserCount() const { return FOnlineUserCount; }
    void SetOnlineUserCount(int n);
    // A copy of the list row's values; may start the live lesson.
    const TRoomItem &RoomItem() const { return FRoomItem; }
    void SetRoomItem(const TRoomItem &item);
    bool InBox() const { return FInBox; }
    // The contract text of the formatted instruction being composed.
    QString HeyueStr() const;
    bool IsEnabled() const { return FEnabled; }
    bool Belongs(const QString &userId) const; // the user is the creator or an assistant
    // The trade-model box is offered to the user and ticked: instructions
    // with hidden parameters open the trade helper.
    bool TradeModelTicked() const;

    // ---- operations ----
    void IntWeb();
    void ShowZhuanJiaWeb();
    // Shows a received line, built with its pane (RenderRoomLine): appended
    // to its flow, or the notice as its pane's page.
    void ShowRoomLine(const TRoomLine &line);
    // "清屏" of the public, private or instruction pane (by history kind).
    void ClearScreen(THistoryType pane);
    // Draws a received line of the room in its pane: a message (public or
    // private, with the sender's name as the user may see it), an instruction
    // (a box instruction as an invitation unless the user may read it), the
    // notice, an entry. False for a line the window does not show (an exit).
    bool AddInfo(TInfoType infoType, const TBaseInfoItem &item);
    // Takes the record when the user is not listed yet.
    void AddUserItem(std::unique_ptr<TMeInfo> userInfo);
    void DeleteUserItem(const QString &userId);
    QString FindNickName(const QString &userId) const;
    // The member list: how many, the row of a user, selecting one, the
    // selected one (null when none).
    int UserCount() const;
    bool HasUser(const QString &userId) const;
    void SelectUser(const QString &userId);
    const TMeInfo *SelectedUser() const;
    void EnableAllControl(bool on);
    void UpdateControl(int userType, const QString &createUser);
    void SaveRoomConfig();
    void LoadRoomConfig();
    void SetTopic(const QString &topic);
    // The box state of the room for the user (OnGetBox).
    void SetBoxState(bool isOk, const QString &eDate);
    // Marks the window as the one the user gave the box colour to.
    void MarkBoxButton();
    void ShowTopicButton(bool on);
    // Pictures inserted into the message being typed.
    void InsertImage(const TImageItem &item);
    TPictureTools *PictureTools() const { return FTools; }
    void LoadCustomImage(const QString &md5FileName);
    // The picture list of the message (and starts the uploads).
    QString TakeImageList(const QString &text);

    // ---- actions (buttons) ----
    void BtnSendClick();
    void BtnFontClick();
    void BtnBoxClick();
    void BtnTopicClick();
    void ShowMemberMenu(const QPoint &globalPos);
    void RunMemberAction(const QString &action); // "SetAssistant", "Kick", "BlackList", "Assistants"

    // Live lesson: started when the room item says a lesson runs.
    void StartLiveLesson();
    void StopLiveLesson();
    bool LessonRunning() const;

    // The window did not get its entry answer in time.
    static void SetEntryTimeoutMs(int ms);

    // ---- what the window shows ----
    // The browser pane of a kind of line: public (IT_PubMes), private
    // (IT_AloneMes), instructions (IT_ZhiLin), notice (IT_Notice).
    THtmlPane *Pane(TInfoType kind) const;
    THtmlPane *Pane(TRoomPane pane) const;
    // The creator's page ("访问专家").
    THtmlPane *ExpertPane() const { return WebZhuanJia; }
    QPlainTextEdit *MessageInput() const { return MmoMesContent; }
    QString Topic() const;
    // The send key of the message input: Enter, or Ctrl+Enter (kept per user).
    bool SendKeyIsEnter() const;
    void SetSendKeyIsEnter(bool enter);
    // The other controls carry object names (GbUsers, GbExpert, FXHint,
    // BtnTopic, PanelSV, PopupUser with miSetAssistant, miKick ...) for
    // lookup by name.

    // The instruction composer and the notice editor (hidden for customers).
    TInstructionComposer *Composer() const { return FComposer; }
    TRoomNoticeEditor *NoticeEditor() const { return FNoticeEditor; }

    // The last notice shown (rewritten only when it changes).
    QString NoticeText() const { return FNoticeText; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // ---- controls ----
    QGroupBox *GbUsers = nullptr;
    QListView *ListViewUser = nullptr;
    TRoomUserModel *UserModel = nullptr;
    QGroupBox *GbExpert = nullptr;
    THtmlPane *WebZhuanJia = nullptr;
    QGroupBox *GbPublic = nullptr;
    QLabel *LbTopicTitle = nullptr;
    QLabel *GbTopic = nullptr;
    THtmlPane *WebPublic = nullptr;
    QGroupBox *GbAlone = nullptr;
    THtmlPane *WebAlone = nullptr;
    QGroupBox *GbInput = nullptr;
    QPlainTextEdit *MmoMesContent = nullptr;
    QPushButton *BtnFont = nullptr, *BtnFace = nullptr, *BtnImage = nullptr, *BtnMusic = nullptr;
    QToolButton *BtnCapture = nullptr;
    QCheckBox *ChkWeibo = nullptr;
    QComboBox *cmbItem = nullptr, *cbbGoodsType = nullptr;
    QToolButton *BtnSend = nullptr;
    QAction *miSendEnter = nullptr, *miSendCtrlEnter = nullptr;
    TLiveLessonPanel *PanelSV = nullptr;
    QGroupBox *GbZhiLin = nullptr;
    THtmlPane *WebZhilin = nullptr;
    QLabel *FXHint = nullptr;
    QGroupBox *GbNotice = nullptr;
    THtmlPane *WebNotice = nullptr;
    QCheckBox *ChkTradeModel = nullptr;
    QToolButton *BtnRecord = nullptr;
    QPushButton *BtnBox = nullptr, *BtnGold = nullptr, *BtnNotes = nullptr, *BtnTopic = nullptr;
    QLabel *PlWait = nullptr;
    QMenu *PopupUser = nullptr;
    QAction *miSetAssistant = nullptr, *miKick = nullptr, *miBlackList = nullptr, *miAssistants = nullptr;

    // Font of the message input (the colour travels with the font
    // description); the composer and the notice editor keep their own.
    QFont MesFont;
    QColor MesColor;

    void CreateControls();
    QWidget *CreateMemberColumn(QSplitter *split);
    QWidget *CreateTalkColumn(QSplitter *split);
    QGroupBox *CreateInputBox(QWidget *centre);
    void ConnectInputTools();
    QWidget *CreateSideColumn(QSplitter *split);
    void CreateRecordButton(QWidget *parent);
    void CreateMemberMenu();
    void CreateWaitPanel();
    bool SendInstruction(const QString &input, const QString &hiddenText, const QFont &font, const QColor &color);
    void ApplyInputFonts();
    void EntryTimedOut();
    void UserRowClicked(const QModelIndex &index);
    void OpenLink(THtmlPane *pane, const QUrl &url, const QString &href);
    void PlaceWaitPanel();

    QPointer<TQmvAppClient> FClient;
    QPointer<TfrmChatMain> FOwner;
    int FRoomID = 0;
    QString FRoomName, FRoomdeptid, FCreateUser, FNickName, FUserInfoList, FAssistantList, FBackList;
    bool FIsCreateUserOnline = false;
    int FOnlineUserCount = 0;
    TRoomItem FRoomItem;
    bool FInBox = false;
    QString FBoxEdate;
    bool FEnabled = true;
    bool FViewAssistantsShown = true;
    bool FTradeModelOffered = false;
    QString FNoticeText;
    bool FNoticeShown = false;
    QTimer *FEntryTimer = nullptr;
    TImageList FImageList;
    TPictureTools *FTools = nullptr;
    TInstructionComposer *FComposer = nullptr;
    TRoomNoticeEditor *FNoticeEditor = nullptr;
};

} // namespace kirune
