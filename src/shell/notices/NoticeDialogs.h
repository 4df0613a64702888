#pragma once
// Staff dialogs: writing a system notice and forcing a user offline.
// Both are modal and freed after use; the request they send goes through the
// function given to them (normally the application client's SendNotice or
// DisConnectUser), so they can be driven without a server.
#include <QColor>
#include <QDialog>
#include <QFont>
#include <QString>

#include <functional>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace kirune {

class TQmvAppClient;

// SendNotice(room ID, notice type, content)
using TSendNoticeFn = std::function<void(int RoomID, int NoticeType, const QString &Content)>;
// DisConnectUser(user ID, reason)
using TDisConnectUserFn = std::function<void(const QString &UserID, const QString &Reason)>;

// "发送公告" (or "系统通知" for notice type 99).
class TfrmInputNotice : public QDialog {
    Q_OBJECT
public:
    TfrmInputNotice(int NoticeType, TSendNoticeFn send, QWidget *parent = nullptr);

    int NoticeType() const { return FNoticeType; }

    QPlainTextEdit *MmoNotice = nullptr;
    QPushButton *BtnSetFont = nullptr;
    QPushButton *BtnOk = nullptr;
    QPushButton *BtnCancle = nullptr;

    // The memo's font colour, part of the notice's style.
    QColor FontColor() const;
    void SetNoticeFont(const QFont &font, const QColor &color);

    void BtnOkClick();
    void BtnSetFontClick();

private:
    int FNoticeType = 0;
    TSendNoticeFn FSend;
};

// "强制用户下线".
class TfrmDisConnectUser : public QDialog {
    Q_OBJECT
public:
    explicit TfrmDisConnectUser(TDisConnectUserFn send, QWidget *parent = nullptr);

    QString UserID() const { return FUserID; }
    void SetUserID(const QString &id) { FUserID = id; }
    QString ShowName() const { return FShowName; }
    void SetShowName(const QString &name);

    QLabel *LbHint = nullptr;
    QPlainTextEdit *MmoReason = nullptr;
    QPushButton *BtnOk = nullptr;
    QPushButton *BtnCancel = nullptr;

    static constexpr int MaxReasonLength = 100;

    void BtnOkClick();

private:
    QString FUserID;
    QString FShowName;
    TDisConnectUserFn FSend;
};

// Creates the notice dialog for this notice type (99 system notice, 3 system
// announcement), shows it modally and frees it.
void ShowInputNotice(int NoticeType, TSendNoticeFn send, QWidget *parent = nullptr);
// Creates the force-offline dialog for this user, shows it modally and frees it.
void ShowDisConnectUser(const QString &UserID, const QString &ShowName, TDisConnectUserFn send,
                        QWidget *parent = nullptr);

// The same, sending through the application client.
void ShowInputNotice(int NoticeType, TQmvAppClient &client, QWidget *parent = nullptr);
void ShowDisConnectUser(const QString &UserID, const QString &ShowName, TQmvAppClient &client,
                        QWidget *parent = nullptr);

} // namespace kirune
