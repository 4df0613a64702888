#pragma once
// Screen capture: the user picks an area of the screen and the picture of
// that area lands on the clipboard.
//
// TCaptureOverlay shows a still grab of the whole desktop, full screen and
// above every window; the user drags a rectangle with the left button
// (releasing it takes the area; Enter takes the area drawn so far), or
// cancels with Esc or the right button. The taken area is put on the
// clipboard and the overlay reports 1; a cancel reports 0.
//
// CameraSubArea() does the same and returns only when the user is done
// (1: a picture is on the clipboard), as the capture library it replaces.
// Windows use the overlay directly (no nested event loop).
//
// Where the grab comes from is an interface, so that tests can hand in a
// synthetic picture.
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QWidget>

#include <memory>

namespace kirune {

// A still picture of the desktop and the rectangle of the desktop (in
// device-independent coordinates) it shows.
struct TScreenGrab {
    QImage Image;
    QRect Geometry;
};

class IScreenGrabber {
public:
    virtual ~IScreenGrabber() = default;
    virtual TScreenGrab Grab() = 0;
};

// Grabs every screen into one picture of the virtual desktop.
class TDesktopGrabber : public IScreenGrabber {
public:
    TScreenGrab Grab() override;
};

// The grabber used when none is given; tests may replace it (the previous
// one is returned). Never null.
IScreenGrabber *ScreenGrabber();
std::unique_ptr<IScreenGrabber> SetScreenGrabber(std::unique_ptr<IScreenGrabber> grabber);

class TCaptureOverlay : public QWidget {
    Q_OBJECT
public:
    // Shows nothing until Start(). Frees itself after finishing.
    explicit TCaptureOverlay(const TScreenGrab &grab);
    ~TCaptureOverlay() override;

    // Shows the overlay over grab.Geometry, active and above other windows.
    void Start();

    // The selection so far, in overlay coordinates (empty before a drag).
    QRect Selection() const { return m_selection; }
    // The part of the grab under a rectangle of overlay coordinates.
    QImage Crop(const QRect &area) const;

    // The overlay open now, if any (one at a time).
    static TCaptureOverlay *Active();

signals:
    // 1: the picture of the area is on the clipboard; 0: cancelled or
    // nothing taken. Emitted once, before the overlay closes.
    void finished(int result);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void finish(int result);

    TScreenGrab m_grab;
    QPoint m_anchor;
    QRect m_selection;
    bool m_dragging = false;
    bool m_done = false;
};

// Lets the user pick an area with TCaptureOverlay over a grab of
// ScreenGrabber() and waits for the choice. Returns 1 when the picture is on
// the clipboard, 0 otherwise.
int CameraSubArea();

// The picture on the clipboard saved as a JPEG file named NewGuidText() +
// ".jpg" in `folder` (TPathInfo::CutScreenPath() by default). Returns the
// file's path, or empty text when the clipboard holds no picture or the file
// cannot be written.
QString SaveClipboardCapture(const QString &folder = QString());

} // namespace kirune
