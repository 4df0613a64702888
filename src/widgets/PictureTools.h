#pragma once
// TPictureTools: the face, picture and screen-capture buttons of a message
// input, shared by the room window and the talk window.
//
// The window creates one, hands it its message input and its picture list
// (FImageList), and connects its buttons:
//
//   FTools = new TPictureTools(MmoMesContent, &FImageList, this);
//   FTools->SetPictureFilter(TPictureTools::RoomPictureFilter());
//   FTools->SetHideTarget(Shell().DialogOwner()); // room: the main window
//   connect(BtnFace, &QToolButton::clicked, FTools, [=] { FTools->ChooseFace(BtnFace); });
//   connect(BtnImage, &QToolButton::clicked, FTools, &TPictureTools::ChoosePicture);
//   connect(BtnCapture, &QToolButton::clicked, FTools, &TPictureTools::CaptureScreen);
//   BtnCaptureMenu->setMenu(FTools->CaptureMenu()); // "不隐藏当前窗口" / "隐藏当前窗口"
//
// and on sending (the upload goes through the main window, which hands it
// to ShellRegistry().StartImageUpload with the FTP account of the login):
//
//   auto startUpload = [](int type, int room, const QString &user, const QString &save,
//                         const QString &file) { Shell().UploadPicture(type, room, user, save, file); };
//   item.ImgData = FImageList.BuildImgData(text, UT_RoomImg, roomId, QString(), startUpload);
//   ... send ...; FImageList.Clear();
//
// When the server announces a stored picture (OnImageUploadEnd), the window
// switches it in each of its panes with LoadCustomImage (Pictures.h); a
// picture link asking for a new window opens ShowPictureViewer
// (PictureViewer.h).
//
// Picture files are hashed off the window's thread; the token appears at the
// caret when the hash is done. A file that cannot be read is refused with a
// message box.
#include "widgets/Pictures.h"

#include <QObject>
#include <QPointer>
#include <QString>

class QAction;
class QMenu;
class QWidget;

namespace kirune {

class TfrmFace;

class TPictureTools : public QObject {
    Q_OBJECT
public:
    // `input` is the message input, `list` the window's picture list (both
    // must outlive this object, which `parent`, the window, ensures).
    TPictureTools(QWidget *input, TImageList *list, QWidget *parent);
    ~TPictureTools() override;

    // File dialog filters: the room window offers JPEG files, the talk
    // window every common picture type.
    static QString RoomPictureFilter();
    static QString TalkPictureFilter();
    void SetPictureFilter(const QString &filter) { m_filter = filter; }

    // The window minimised during a capture when "隐藏当前窗口" is ticked
    // (the main window for a room, the talk window itself for a talk).
    void SetHideTarget(QWidget *window) { m_hideTarget = window; }

    // The "↓" menu of "屏幕截图": the radio items "不隐藏当前窗口" (ticked
    // at first) and "隐藏当前窗口"; each also starts a capture.
    QMenu *CaptureMenu();
    bool HideWindowOnCapture() const;

    // The window state remembered at the start of a capture.
    Qt::WindowStates NowWindowState() const { return m_nowWindowState; }

public slots:
    // "发送表情": the face chooser just above `faceButton`.
    TfrmFace *ChooseFace(QWidget *faceButton);
    // "选择图片": the file dialog, then AddPictureFile.
    void ChoosePicture();
    // Hashes the file off the window's thread, then InsertImage. Used by the
    // dialog; windows and tests may call it directly.
    void AddPictureFile(const QString &path);
    // "屏幕截图": minimise the hide target when asked, let the user pick an
    // area, save the picture as a JPEG in the capture folder, then
    // InsertImage and bring the window back.
    void CaptureScreen();

signals:
    // A picture's token was inserted into the input.
    void imageInserted(const kirune::TImageItem &item);
    // A picture file could not be read (path), or a capture could not be
    // saved (empty path).
    void pictureRefused(const QString &path);
    // A capture ended: true when a picture was inserted.
    void captureFinished(bool inserted);

private:
    void startOverlay();
    void captureDone(int result);
    void restoreHideTarget();
    void hashLater(const QString &path, bool fromCapture);
    void hashDone(const TImageItem &item, bool fromCapture);

    QPointer<QWidget> m_input;
    TImageList *m_list = nullptr;
    QPointer<QWidget> m_hideTarget;
    QString m_filter;
    QMenu *m_captureMenu = nullptr;
    QAction *m_actNoHide = nullptr;
    QAction *m_actHide = nullptr;
    Qt::WindowStates m_nowWindowState = Qt::WindowNoState;
    bool m_capturing = false;
    bool m_hidden = false;
};

} // namespace kirune
