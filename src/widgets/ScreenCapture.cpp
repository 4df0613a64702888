/*
 * Lets the user cut a rectangle out of a still picture of the desktop and puts it on the
 * clipboard. The current grabber supplies the picture and the desktop area it covers;
 * TCaptureOverlay paints it, turns mouse and keys into a selection and ends in finish, which
 * crops, fills the clipboard and reports. Two function-local statics hold the shared state: the
 * grabber and the overlay in progress. CameraSubArea waits for the overlay in a nested event loop,
 * while SaveClipboardCapture is a separate step that saves whatever picture the clipboard holds.
 */
#include "widgets/ScreenCapture.h"

#include "platform/base/Files.h"
#include "settings/PathInfo.h"

#include <QClipboard>
#include <QCloseEvent>
#include <QDir>
#include <QEventLoop>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QWindow>

Q_LOGGING_CATEGORY(lcCapture, "kirune.widgets.capture")

namespace kirune {

// ------------------------------------------------------------------ grabbers

TScreenGrab TDesktopGrabber::Grab()
{
    TScreenGrab grab;
    const QList<QScreen *> screens = QGuiApplication::screens();
    // Without a screen the grab stays empty, and Start then finishes with 0.
    if (screens.isEmpty())
        return grab;
    QRect virt;
    qreal dpr = 1.0;
    for (QScreen *s : screens) {
        virt = virt.united(s->geometry());
        // The highest ratio of all screens sets the resolution, so the sharpest one loses no
        // pixels. Two 1920 x 1080 screens side by side with ratios 1 and 2 give an area of 3840 x
        // 1080 points and a picture of 7680 x 2160 pixels.
        dpr = qMax(dpr, s->devicePixelRatio());
    }
    QImage all(virt.size() * dpr, QImage::Format_RGB32);
    all.setDevicePixelRatio(dpr);
    // Screens of unequal size leave gaps in the bounding rectangle, and a new QImage holds
    // undefined pixels.
    all.fill(Qt::black);
    QPainter p(&all);
    for (QScreen *s : screens) {
        const QPixmap shot = s->grabWindow(0);
        // Desktop coordinates can be negative: with a screen at x = -1920, virt starts there and
        // the screen at 0 is drawn at 1920.
        p.drawPixmap(QRect(s->geometry().topLeft() - virt.topLeft(), s->geometry().size()), shot);
    }
    p.end();
    grab.Image = all;
    grab.Geometry = virt;
    return grab;
}

namespace {
std::unique_ptr<IScreenGrabber> &grabberSlot()
{
    static std::unique_ptr<IScreenGrabber> g = std::make_unique<TDesktopGrabber>();
    return g;
}
QPointer<TCaptureOverlay> &activeOverlay()
{
    // A QPointer turns null when the overlay is destroyed, so Active() does not return a dangling
    // pointer.
    static QPointer<TCaptureOverlay> o;
    return o;
}
} // namespace

IScreenGrabber *ScreenGrabber() { return grabberSlot().get(); }

std::unique_ptr<IScreenGrabber> SetScreenGrabber(std::unique_ptr<IScreenGrabber> grabber)
{
    // Null brings the desktop grabber back, which keeps the slot filled. After the swap the
    // parameter holds the previous grabber, and the caller owns it.
    if (!grabber)
        grabber = std::make_unique<TDesktopGrabber>();
    std::swap(grabberSlot(), grabber);
    return grabber;
}

// ------------------------------------------------------------------ overlay

TCaptureOverlay::TCaptureOverlay(const TScreenGrab &grab)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::BypassWindowManagerHint),
      m_grab(grab)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("TCaptureOverlay"));
    setCursor(Qt::CrossCursor);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
}

TCaptureOverlay::~TCaptureOverlay()
{
    // An overlay destroyed without finish still reports a cancel, so a loop waiting for the signal
    // ends.
    if (!m_done)
        emit finished(0);
}

TCaptureOverlay *TCaptureOverlay::Active() { return activeOverlay(); }

void TCaptureOverlay::Start()
{
    // The newcomer gives up and the running selection goes on: finish clears the shared slot only
    // when it holds the overlay being finished.
    if (activeOverlay() && activeOverlay() != this) {
        // One area selection at a time.
        finish(0);
        return;
    }
    activeOverlay() = this;
    if (m_grab.Image.isNull() || m_grab.Geometry.isEmpty()) {
        qCDebug(lcCapture) << "no screen picture to select from";
        finish(0);
        return;
    }
    setGeometry(m_grab.Geometry);
    show();
    raise();
    activateWindow();
    setFocus(Qt::OtherFocusReason);
    // The window bypasses the window manager and may not be given the focus, so the keyboard is
    // grabbed to let Esc and Enter arrive. finish releases it.
    grabKeyboard();
}

QImage TCaptureOverlay::Crop(const QRect &area) const
{
    // Cuts off what lies outside the overlay, since a drag can end beyond its edge.
    const QRect r = area.normalized().intersected(rect());
    if (r.isEmpty())
        return QImage();
    // Overlay coordinates to picture pixels (the picture may have more
    // pixels than the desktop has points).
    const qreal sx = qreal(m_grab.Image.width()) / m_grab.Geometry.width();
    const qreal sy = qreal(m_grab.Image.height()) / m_grab.Geometry.height();
    // With 3840 picture pixels over 1920 points the factor is 2: x 100 and width 50 become x 200
    // and width 100.
    const QRect px(qRound(r.x() * sx), qRound(r.y() * sy), qRound(r.width() * sx), qRound(r.height() * sy));
    QImage part = m_grab.Image.copy(px);
    // copy() keeps the grab's pixel ratio; 1.0 hands the cut on as plain pixels.
    part.setDevicePixelRatio(1.0);
    return part;
}

void TCaptureOverlay::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.drawImage(rect(), m_grab.Image);
    // Dim everything but the selection.
    const QRect sel = Selection();
    QRegion dim(rect());
    if (!sel.isEmpty())
        dim -= QRegion(sel);
    // The clip leaves the selection out of the dark layer, so the picture shows there at full
    // brightness. It is lifted again for the frame and the label.
    p.setClipRegion(dim);
    p.fillRect(rect(), QColor(0, 0, 0, 110));
    p.setClipping(false);
    if (!sel.isEmpty()) {
        p.setPen(QPen(QColor(0x1e, 0x90, 0xff), 1));
        // drawRect with a 1 wide pen covers one point more than the rectangle's size, so the frame
        // is drawn one smaller to stay inside the selection.
        p.drawRect(sel.adjusted(0, 0, -1, -1));
        const QString size = QStringLiteral("%1 × %2").arg(sel.width()).arg(sel.height());
        // The label sits above the selection; near the upper edge it is held at 0, so a selection
        // at y = 5 has it inside.
        const QRect label(sel.left(), qMax(0, sel.top() - 20), 90, 18);
        p.fillRect(label, QColor(0, 0, 0, 160));
        p.setPen(Qt::white);
        p.drawText(label, Qt::AlignCenter, size);
    } else {
        const QString hint = QStringLiteral("按住鼠标左键拖动选择截图区域，按 Esc 或右键取消");
        QFontMetrics fm(font());
        const QRect box(20, 20, fm.horizontalAdvance(hint) + 20, fm.height() + 12);
        p.fillRect(box, QColor(0, 0, 0, 170));
        p.setPen(Qt::white);
        p.drawText(box, Qt::AlignCenter, hint);
    }
}

namespace {
// The area between two corners: from the smaller to the larger coordinate,
// the far edge not included (a drag of 100 points takes 100 points).
QRect areaBetween(const QPoint &a, const QPoint &b)
{
    // Dragging from (300,200) to (100,250) gives origin (100,200) and size 200 x 50. A QRect built
    // from two corner points would count both corners and be one larger each way.
    return QRect(QPoint(qMin(a.x(), b.x()), qMin(a.y(), b.y())),
                 QSize(qAbs(b.x() - a.x()), qAbs(b.y() - a.y())));
}
} // namespace

void TCaptureOverlay::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::RightButton) {
        finish(0);
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    m_dragging = true;
    m_anchor = event->position().toPoint();
    m_selection = QRect();
    update();
}

void TCaptureOverlay::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_dragging)
        return;
    m_selection = areaBetween(m_anchor, event->position().toPoint());
    update();
}

void TCaptureOverlay::mouseReleaseEvent(QMouseEvent *event)
{
    // A release whose press the overlay did not see, such as that of a button already down when it
    // appeared, is ignored.
    if (event->button() != Qt::LeftButton || !m_dragging)
        return;
    m_dragging = false;
    m_selection = areaBetween(m_anchor, event->position().toPoint());
    // A click without a drag selects nothing: keep waiting.
    if (Selection().width() < 2 || Selection().height() < 2) {
        m_selection = QRect();
        update();
        return;
    }
    finish(1);
}

void TCaptureOverlay::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Escape:
        finish(0);
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Enter also works in the middle of a drag. With less than 2 points either way it cancels,
        // whereas a release of that size keeps waiting.
        finish(Selection().width() >= 2 && Selection().height() >= 2 ? 1 : 0);
        break;
    default:
        QWidget::keyPressEvent(event);
    }
}

void TCaptureOverlay::closeEvent(QCloseEvent *event)
{
    // Closing the window from outside counts as a cancel.
    if (!m_done)
        finish(0);
    event->accept();
}

void TCaptureOverlay::finish(int result)
{
    if (m_done)
        return;
    // Set before the steps below, so a finish or close that they trigger returns without a second
    // report.
    m_done = true;
    if (result == 1) {
        const QImage part = Crop(Selection());
        if (part.isNull()) {
            result = 0;
        } else {
            QGuiApplication::clipboard()->setImage(part);
        }
    }
    // Keyboard and slot are given back before the signal, so a receiver can start another overlay
    // at once.
    releaseKeyboard();
    hide();
    if (activeOverlay() == this)
        activeOverlay() = nullptr;
    emit finished(result);
    // Deleted later: the signal's receivers may still look at the overlay.
    deleteLater();
}

int CameraSubArea()
{
    auto *overlay = new TCaptureOverlay(ScreenGrabber()->Grab());
    QEventLoop loop;
    int result = 0;
    QObject::connect(overlay, &TCaptureOverlay::finished, &loop, [&](int r) {
        result = r;
        loop.quit();
    });
    overlay->Start();
    // Start may finish at once, without a screen picture or with another overlay open. The quit
    // then came before the loop ran and would not end it, so the loop is entered only while this
    // overlay is active. The pointer is still valid, as finish deletes later.
    if (TCaptureOverlay::Active() == overlay)
        loop.exec(QEventLoop::DialogExec);
    return result;
}

QString SaveClipboardCapture(const QString &folder)
{
    const QImage image = QGuiApplication::clipboard()->image();
    if (image.isNull())
        return QString();
    QString dir = folder.isEmpty() ? TPathInfo::CutScreenPath() : folder;
    if (!dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    // The result is not needed: without the folder the save below fails and the function returns
    // empty text.
    QDir().mkpath(dir);
    const QString file = dir + NewGuidText() + QStringLiteral(".jpg");
    // JPEG stores no transparency, so the picture is brought to an opaque format first.
    if (!image.convertToFormat(QImage::Format_RGB32).save(file, "JPG", 90)) {
        qCDebug(lcCapture) << "could not save the capture" << file;
        // A failed save can leave a partial file behind.
        QFile::remove(file);
        return QString();
    }
    return file;
}

} // namespace kirune
