#pragma once
// The hint popup: a small borderless window that slides up at the lower right
// corner of the work area above every other window, stays a while and closes
// itself. It is the one way the shell pops up short information (welcome page,
// online and offline hints, phone-message results, notices, forced logout).
//
// Any number of popups may be open at once; they all take the same place, the
// newest on top. Popups never take the focus away from the window in use.
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>

class QLabel;
class QTimer;

namespace kirune {

class TNoticePane;

// How the popup moves and how long it stays. The defaults are the product's;
// tests shorten them.
struct THintNoticeTiming {
    int ShowTickMs = 30;         // one slide step
    int SlideStepPx = 5;         // pixels per slide step
    int CloseMs = 20000;         // time fully visible
    int OnlineCloseMs = 3000;    // time fully visible for "上线提醒" / "下线提醒"
};
void SetHintNoticeTiming(const THintNoticeTiming &timing);

class TfrmHintNotice : public QWidget {
    Q_OBJECT
public:
    explicit TfrmHintNotice(QWidget *parent = nullptr);
    ~TfrmHintNotice() override;

    void SetTitle(const QString &title);
    QString Title() const;
    // Writes the page into the content pane without scrolling to the end and
    // without scroll bars.
    void WriteContent(const QString &pageHtml);
    // The page text the content pane was given (for tests and diagnostics).
    QString ContentText() const;

    QLabel *LbTitle = nullptr;
    QLabel *ImageClose = nullptr;
    TNoticePane *WebContent = nullptr;
    QTimer *TmrShow = nullptr;
    QTimer *TmrClose = nullptr;

    // Where the popup stands once fully visible, for the current work area.
    QPoint RestingPos() const;
    bool IsFullyShown() const;

    // Handles a link of the content that asks for a new window: the address
    // asked for and the href of the activated element.
    void HandleNewWindowLink(const QUrl &url, const QString &href);

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void ShowTick();
    QRect WorkArea() const;
};

// Creates and shows a popup with this title and page. Online and offline hints
// ("上线提醒", "下线提醒") stay 3 seconds, every other popup 20 seconds.
// The popup frees itself when it closes; the returned pointer is only valid
// until then (keep it in a QPointer).
TfrmHintNotice *ShowHintNotice(const QString &Title, const QString &PageHtml);

// The most recently created popup; cleared whenever a popup closes.
TfrmHintNotice *CurrentHintNotice();
// How many popups are open right now.
int OpenHintNoticeCount();
// Keeps the event loop running (network, timers, other popups) until no popup
// is open any more. Used by the forced logout before the program ends.
void WaitHintNoticesClosed();

// Called when a popup link asks for the points programme ("jifen" in its
// address): the main window opens or activates its "积分计划" page.
void SetHintNoticeJifenHandler(std::function<void()> handler);

} // namespace kirune
