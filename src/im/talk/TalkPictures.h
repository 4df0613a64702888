#pragma once
// The picture side of a talk window: faces, pictures chosen from a file,
// screen captures, the picture list sent with a message, and the picture
// viewer.
#include <QObject>
#include <QString>

class QMenu;
class QPlainTextEdit;
class QWidget;

namespace kirune {

class TTalkPictures : public QObject {
    Q_OBJECT
public:
    // input: the talk window's message input; window: the talk window
    // (minimised during a capture when "隐藏当前窗口" is ticked).
    TTalkPictures(QPlainTextEdit *input, QWidget *window);
    ~TTalkPictures() override;

    void ChooseFace(QWidget *faceButton);
    void ChoosePicture();
    void CaptureScreen();
    // Inserts a picture file as "选择图片" does (tests).
    void AddPictureFile(const QString &path);
    // The "↓" menu of "屏幕截图".
    QMenu *CaptureMenu();

    // The picture list of a message with this text to partnerId: starts the
    // uploads of the pictures whose token is still in the text and returns
    // {"imagelist":[...]}.
    QString BuildImgData(const QString &text, const QString &partnerId);
    // Pictures inserted so far (tests).
    int Count() const;
    void Clear();

    // Opens the picture viewer for a picture address.
    void ShowPicture(const QString &url, const QString &imageWebRoot);

signals:
    // A picture token was put into the input.
    void pictureInserted();

private:
    struct TPrivate;
    TPrivate *d;
};

} // namespace kirune
