/*
 * Pops up small notice windows that slide into the lower right corner of the primary screen, wait
 * and close themselves. ShowHintNotice creates and fills a window; its constructor enters it in
 * g_open and starts TmrShow, whose ticks raise it to RestingPos and then hand over to TmrClose.
 * The timer and a click on the close picture both end in close(), so closeEvent is where a popup
 * leaves the shared list. Everything runs on the event loop: without one, popups neither move nor
 * close.
 */
#include "shell/notices/HintNotice.h"

#include "shell/notices/NoticePane.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QLabel>
#include <QLinearGradient>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QTimer>

#include <vector>

namespace kirune {

Q_LOGGING_CATEGORY(lcHint, "kirune.shell.hint")

namespace {
// The constructor copies ShowTickMs and CloseMs into its timers, while SlideStepPx is read at
// every tick. A change while popups are open therefore alters only their step.
THintNoticeTiming g_timing;
// Every popup that is open, oldest first.
std::vector<QPointer<TfrmHintNotice>> g_open;
// The most recently created popup; cleared whenever any popup closes.
QPointer<TfrmHintNotice> g_current;
std::function<void()> g_jifenHandler;

// The content pane is placed by hand to match this size: 4 + 231 + 4 = 239 across and 33 + 129 + 4
// = 166 down, which leaves a 4 pixel border.
constexpr int kWidth = 239;
constexpr int kHeight = 166;

// Also drops entries whose window is already gone, so a null argument just tidies the list.
// Calling it twice for one popup does no harm; closeEvent and the destructor both do.
void Forget(TfrmHintNotice *w)
{
    g_open.erase(std::remove_if(g_open.begin(), g_open.end(),
                                [w](const QPointer<TfrmHintNotice> &p) { return !p || p == w; }),
                 g_open.end());
}

QPixmap ClosePicture()
{
    QPixmap pm(18, 18);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x33, 0x4d, 0x80), 1));
    p.setBrush(QColor(0xe8, 0xf0, 0xfb));
    p.drawRoundedRect(QRectF(0.5, 0.5, 17, 17), 3, 3);
    p.setPen(QPen(QColor(0x1f, 0x3a, 0x6e), 2));
    p.drawLine(QPointF(5, 5), QPointF(13, 13));
    p.drawLine(QPointF(13, 5), QPointF(5, 13));
    return pm;
}
} // namespace

void SetHintNoticeTiming(const THintNoticeTiming &timing)
{
    g_timing = timing;
    // The lower bound of 1 matters most for the step: with 0 the popup would never reach its
    // resting place, so TmrClose would never start.
    g_timing.ShowTickMs = qMax(1, g_timing.ShowTickMs);
    g_timing.SlideStepPx = qMax(1, g_timing.SlideStepPx);
    g_timing.CloseMs = qMax(1, g_timing.CloseMs);
    g_timing.OnlineCloseMs = qMax(1, g_timing.OnlineCloseMs);
}

TfrmHintNotice::TfrmHintNotice(QWidget *parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("frmHintNotice"));
    // No task-bar button (tool window), above all windows, never takes the
    // focus from the window in use, never ends the program by closing.
    setAttribute(Qt::WA_ShowWithoutActivating);
    // Closing deletes the object, so a popup that gets closed must have been created with new.
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_QuitOnClose, false);
    setFixedSize(kWidth, kHeight);

    LbTitle = new QLabel(QStringLiteral("公告"), this);
    LbTitle->setObjectName(QStringLiteral("LbTitle"));
    LbTitle->setTextFormat(Qt::PlainText); // titles carry room names
    QFont tf(QStringLiteral("Tahoma"));
    tf.setPixelSize(12);
    tf.setBold(true);
    LbTitle->setFont(tf);
    QPalette pal = LbTitle->palette();
    pal.setColor(QPalette::WindowText, QColor(0, 0, 128)); // navy
    LbTitle->setPalette(pal);
    // The width is 239 - 8 - 26 = 205, so the title ends at x = 213, just short of the close
    // picture at 239 - 18 - 5 = 216.
    LbTitle->setGeometry(8, 8, kWidth - 8 - 26, 18);

    ImageClose = new QLabel(this);
    ImageClose->setObjectName(QStringLiteral("ImageClose"));
    ImageClose->setPixmap(ClosePicture());
    ImageClose->setGeometry(kWidth - 18 - 5, 5, 18, 18);
    ImageClose->setCursor(Qt::PointingHandCursor);
    // A QLabel has no clicked signal; eventFilter turns the mouse release into a close.
    ImageClose->installEventFilter(this);

    auto *pane = new TNoticePane(TNoticePane::Kind::Popup, this);
    pane->setObjectName(QStringLiteral("WebContent"));
    // Most popups are a few lines of our own (the welcome, a friend on
    // line): drawn light unless the content holds more.
    pane->setLightDrawing(true);
    pane->setGeometry(4, 33, 231, 129);
    pane->OnNewWindowLink = [this](const QUrl &url, const QString &href) { HandleNewWindowLink(url, href); };
    pane->NavigateTo(QUrl(QStringLiteral("about:blank")));
    WebContent = pane;

    TmrShow = new QTimer(this);
    TmrShow->setObjectName(QStringLiteral("TmrShow"));
    TmrShow->setInterval(g_timing.ShowTickMs);
    connect(TmrShow, &QTimer::timeout, this, [this] { ShowTick(); });

    TmrClose = new QTimer(this);
    TmrClose->setObjectName(QStringLiteral("TmrClose"));
    TmrClose->setSingleShot(true);
    TmrClose->setInterval(g_timing.CloseMs);
    connect(TmrClose, &QTimer::timeout, this, [this] { close(); });

    // Just below the visible part of the work area, at its right edge.
    const QRect wa = WorkArea();
    // On a 1024 x 768 area at the origin this is (783, 768), and the popup rests at y = 602.
    // Adding the height avoids QRect::bottom(), which is one pixel less.
    move(wa.x() + wa.width() - width() - 2, wa.y() + wa.height());

    g_open.emplace_back(this);
    g_current = this;
    TmrShow->start();
}

TfrmHintNotice::~TfrmHintNotice()
{
    Forget(this);
    // Compared first because deletion comes later than the close: a popup created in between must
    // stay the current one.
    if (g_current == this)
        g_current = nullptr;
}

QRect TfrmHintNotice::WorkArea() const
{
    QScreen *scr = QGuiApplication::primaryScreen();
    return scr ? scr->availableGeometry() : QRect(0, 0, 1024, 768);
}

QPoint TfrmHintNotice::RestingPos() const
{
    const QRect wa = WorkArea();
    return QPoint(wa.x() + wa.width() - width() - 2, wa.y() + wa.height() - height());
}

bool TfrmHintNotice::IsFullyShown() const { return y() <= RestingPos().y(); }

// With 5 pixel steps from 768 to 602, 33 ticks reach 603 and the 34th is held at 602 instead of
// 598. The next tick finds nothing left to move and starts the closing time. The target is worked
// out anew each tick, so a changed work area is followed during the slide.
void TfrmHintNotice::ShowTick()
{
    const int restTop = RestingPos().y();
    if (y() > restTop) {
        move(x(), qMax(restTop, y() - g_timing.SlideStepPx));
        return;
    }
    TmrShow->stop();
    if (!TmrClose->isActive())
        TmrClose->start();
}

void TfrmHintNotice::SetTitle(const QString &title) { LbTitle->setText(title); }

QString TfrmHintNotice::Title() const { return LbTitle->text(); }

void TfrmHintNotice::WriteContent(const QString &pageHtml)
{
    WebContent->WritePage(pageHtml);
}

QString TfrmHintNotice::ContentText() const
{
    // A page that WritePage did not accept leaves the earlier text here, which is "about:blank" in
    // a new popup.
    return WebContent->PageText();
}

void TfrmHintNotice::HandleNewWindowLink(const QUrl &url, const QString &href)
{
    // The href as written in the page is tested first, the resolved address only when there is no
    // href. The match is case-sensitive and may lie anywhere in the text.
    const QString link = href.isEmpty() ? url.toString() : href;
    if (link.contains(QLatin1String("jifen"))) {
        // The points programme opens in the main window; the popup keeps
        // its page (the link itself is no address the popup could show).
        if (g_jifenHandler)
            g_jifenHandler();
        return;
    }
    // The resolved address is preferred since an href may be relative. NavigateLink refuses
    // anything but http and https, and the popup then keeps its page.
    WebContent->NavigateLink(url.isValid() && !url.isEmpty() ? url : QUrl(link));
}

void TfrmHintNotice::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    QLinearGradient g(0, 0, 0, height());
    g.setColorAt(0.0, QColor(0xd6, 0xe6, 0xfa));
    g.setColorAt(0.25, QColor(0xee, 0xf4, 0xfd));
    g.setColorAt(1.0, QColor(0xff, 0xff, 0xff));
    p.fillRect(rect(), g);
    p.setPen(QColor(0x6f, 0x8f, 0xc0));
    // A one pixel pen draws the right and bottom edges just outside the rectangle, so it is shrunk
    // by one to keep them visible.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

bool TfrmHintNotice::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == ImageClose && event->type() == QEvent::MouseButtonRelease) {
        auto *me = static_cast<QMouseEvent *>(event);
        // The label still gets the release after the pointer was dragged off it; the position test
        // lets the user cancel a click that way.
        if (me->button() == Qt::LeftButton && ImageClose->rect().contains(me->position().toPoint())) {
            close();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TfrmHintNotice::closeEvent(QCloseEvent *event)
{
    // Deletion is deferred, so the timers are stopped here to keep a closed popup from ticking on.
    // Leaving the list now also makes OpenHintNoticeCount drop at once.
    TmrShow->stop();
    TmrClose->stop();
    Forget(this);
    g_current = nullptr;
    QWidget::closeEvent(event);
}

TfrmHintNotice *ShowHintNotice(const QString &Title, const QString &PageHtml)
{
    auto *w = new TfrmHintNotice;
    w->SetTitle(Title);
    w->WriteContent(PageHtml);
    w->show();
    w->raise(); // the newest on top
    // Setting the interval after show() is early enough, because TmrClose starts only when the
    // slide has ended. The titles must match exactly to get the shorter time.
    if (Title == QStringLiteral("上线提醒") || Title == QStringLiteral("下线提醒"))
        w->TmrClose->setInterval(g_timing.OnlineCloseMs);
    qCDebug(lcHint) << "hint popup" << Title;
    return w;
}

TfrmHintNotice *CurrentHintNotice() { return g_current.data(); }

int OpenHintNoticeCount()
{
    Forget(nullptr);
    return int(g_open.size());
}

void WaitHintNoticesClosed()
{
    // Looks again every 50 ms and returns at once when nothing is open. A popup opened during the
    // wait is waited for as well.
    while (OpenHintNoticeCount() > 0) {
        QEventLoop loop;
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, &loop, &QEventLoop::quit);
        tick.start(50);
        loop.exec();
    }
}

void SetHintNoticeJifenHandler(std::function<void()> handler) { g_jifenHandler = std::move(handler); }

} // namespace kirune
