/*
 * Brings faces, picture files and screen captures into a message input. A chosen file and a saved
 * capture share one route: a pool thread builds the image item, then the main thread inserts it
 * through the picture list and emits the outcome. A capture first minimises the target window if
 * asked, runs the overlay, restores the window and only then saves and hashes. Its end is reported
 * by captureFinished, whether it was cancelled, failed or inserted.
 */
#include "widgets/PictureTools.h"

#include "widgets/FaceChooser.h"
#include "widgets/ScreenCapture.h"

#include <QAction>
#include <QActionGroup>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMenu>
#include <QMessageBox>
#include <QThreadPool>
#include <QTimer>

Q_LOGGING_CATEGORY(lcTools, "kirune.widgets.pictures")

namespace kirune {

namespace {
// How long the window being hidden gets to leave the screen before the grab.
constexpr int kHideSettleMs = 100;
} // namespace

TPictureTools::TPictureTools(QWidget *input, TImageList *list, QWidget *parent)
    : QObject(parent), m_input(input), m_list(list), m_filter(RoomPictureFilter())
{
}

TPictureTools::~TPictureTools()
{
    // If this object goes in the middle of a capture, the minimised window would otherwise stay
    // down.
    if (m_hidden)
        restoreHideTarget();
    // A menu without a window to own it is ours.
    if (m_captureMenu && !m_captureMenu->parent())
        delete m_captureMenu;
}

QString TPictureTools::RoomPictureFilter()
{
    return QStringLiteral("JPEG Image File (*.jpg *.JPG)");
}

QString TPictureTools::TalkPictureFilter()
{
    return QStringLiteral("Images (*.png *.gif *.jpg *.jpeg *.bmp *.tif *.tiff *.ico *.emf *.wmf "
                          "*.PNG *.GIF *.JPG *.JPEG *.BMP *.TIF *.TIFF *.ICO *.EMF *.WMF)");
}

QMenu *TPictureTools::CaptureMenu()
{
    // Built once and then reused, so the ticked choice lasts from one capture to the next.
    if (m_captureMenu)
        return m_captureMenu;
    m_captureMenu = new QMenu(qobject_cast<QWidget *>(parent()));
    auto *group = new QActionGroup(m_captureMenu);
    group->setExclusive(true);
    m_actNoHide = m_captureMenu->addAction(QStringLiteral("不隐藏当前窗口"));
    m_actHide = m_captureMenu->addAction(QStringLiteral("隐藏当前窗口"));
    for (QAction *a : {m_actNoHide, m_actHide}) {
        a->setCheckable(true);
        group->addAction(a);
    }
    m_actNoHide->setChecked(true);
    // Each item sets the choice and captures at once.
    connect(m_actNoHide, &QAction::triggered, this, [this] {
        m_actNoHide->setChecked(true);
        CaptureScreen();
    });
    connect(m_actHide, &QAction::triggered, this, [this] {
        m_actHide->setChecked(true);
        CaptureScreen();
    });
    return m_captureMenu;
}

bool TPictureTools::HideWindowOnCapture() const
{
    // False until the menu has been built, which matches the item ticked at first.
    return m_actHide && m_actHide->isChecked();
}

TfrmFace *TPictureTools::ChooseFace(QWidget *faceButton)
{
    return TfrmFace::ShowFor(faceButton, m_input);
}

void TPictureTools::ChoosePicture()
{
    QWidget *owner = qobject_cast<QWidget *>(parent());
    const QString file = QFileDialog::getOpenFileName(owner, QString(), QString(), m_filter);
    if (!file.isEmpty())
        AddPictureFile(file);
}

void TPictureTools::AddPictureFile(const QString &path)
{
    hashLater(path, false);
}

void TPictureTools::hashLater(const QString &path, bool fromCapture)
{
    // Hashing reads the whole file: not on the window's thread. The answer
    // comes back on the main thread, and is dropped when the window has
    // gone meanwhile.
    QPointer<TPictureTools> self(this);
    // The worker only carries the guarded pointer; it is tested on the main thread. The call is
    // posted to the application object because this one may be gone by then.
    QThreadPool::globalInstance()->start([self, path, fromCapture] {
        const TImageItem item = MakeImageItem(path);
        QMetaObject::invokeMethod(QCoreApplication::instance(), [self, item, fromCapture] {
            if (self)
                self->hashDone(item, fromCapture);
        }, Qt::QueuedConnection);
    });
}

void TPictureTools::hashDone(const TImageItem &item, bool fromCapture)
{
    // An empty Md5 marks a file that could not be read. Only a file the user picked gets the
    // message box; a failed capture is reported through the signals alone.
    if (item.Md5.isEmpty()) {
        qCDebug(lcTools) << "picture not readable" << item.ImgFile;
        emit pictureRefused(item.ImgFile);
        if (!fromCapture) {
            QWidget *owner = qobject_cast<QWidget *>(parent());
            QMessageBox::information(owner, QStringLiteral("提示"),
                                     QStringLiteral("图片文件无法读取：%1").arg(QFileInfo(item.ImgFile).fileName()));
        }
    } else if (m_list && m_list->InsertImage(item, m_input)) {
        emit imageInserted(item);
        if (fromCapture) {
            emit captureFinished(true);
        }
        // Returning here keeps a successful capture from also reaching the captureFinished(false)
        // below, which serves both an unreadable file and a refused insertion.
        return;
    }
    if (fromCapture)
        emit captureFinished(false);
}

void TPictureTools::CaptureScreen()
{
    // Stays set through the settling delay and the overlay until captureDone, so a second request
    // cannot start another overlay meanwhile.
    if (m_capturing)
        return;
    m_capturing = true;
    CaptureMenu();
    m_hidden = false;
    // Read before minimising; afterwards the state to return to would be lost.
    if (m_hideTarget)
        m_nowWindowState = m_hideTarget->windowState();
    if (HideWindowOnCapture() && m_hideTarget) {
        m_hidden = true;
        m_hideTarget->showMinimized();
        // The grab waits for the event loop to run, giving the window time to disappear; grabbing
        // at once could still catch it in the picture.
        QTimer::singleShot(kHideSettleMs, this, &TPictureTools::startOverlay);
    } else {
        startOverlay();
    }
}

void TPictureTools::startOverlay()
{
    auto *overlay = new TCaptureOverlay(ScreenGrabber()->Grab());
    // Connected before Start, so a finish during Start is not missed.
    connect(overlay, &TCaptureOverlay::finished, this, &TPictureTools::captureDone);
    overlay->Start();
}

void TPictureTools::captureDone(int result)
{
    // Cleared before saving and hashing, so a new capture may begin while the last picture is
    // still being hashed.
    m_capturing = false;
    // The window comes back also after a cancelled capture: the user asked
    // for it to be out of the way only while choosing.
    if (m_hidden)
        restoreHideTarget();
    // Only a result of 1 goes on to be saved; any other value counts as cancelled.
    if (result != 1) {
        emit captureFinished(false);
        return;
    }
    const QString file = SaveClipboardCapture();
    if (file.isEmpty()) {
        emit pictureRefused(QString());
        emit captureFinished(false);
        return;
    }
    // The capture is not finished yet: hashDone sends captureFinished once the outcome of the
    // insertion is known.
    hashLater(file, true);
}

void TPictureTools::restoreHideTarget()
{
    // Cleared first, so the destructor does not restore the window a second time.
    m_hidden = false;
    if (!m_hideTarget)
        return;
    // Masking out the minimised flag brings a maximised window back maximised, and a window that
    // was already minimised at the start comes up too.
    m_hideTarget->setWindowState(m_nowWindowState & ~Qt::WindowMinimized);
    m_hideTarget->show();
    m_hideTarget->raise();
    m_hideTarget->activateWindow();
    m_hideTarget->update();
}

} // namespace kirune
