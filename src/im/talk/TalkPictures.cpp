/*
 * Ties one message input to the picture tools and to a picture list. Faces, files and captures go
 * through the tools, and BuildImgData turns the list into the data sent with a message, handing
 * the uploads to the shell.
 */
#include "im/talk/TalkPictures.h"

#include "shell/ui/Shell.h"
#include "widgets/PictureTools.h"
#include "widgets/PictureViewer.h"
#include "widgets/Pictures.h"

#include <QMenu>
#include <QPlainTextEdit>

namespace kirune {

namespace {
constexpr int kUploadImImg = 1; // one-to-one picture (UT_ImImg)
}

// Keeps the list and tool types out of the header. Input and Window are borrowed, not owned.
struct TTalkPictures::TPrivate {
    QPlainTextEdit *Input = nullptr;
    QWidget *Window = nullptr;
    TImageList List;
    TPictureTools *Tools = nullptr;
};

TTalkPictures::TTalkPictures(QPlainTextEdit *input, QWidget *window) : QObject(window), d(new TPrivate)
{
    d->Input = input;
    d->Window = window;
    // The tools get the address of List, so what they record there is what Count, BuildImgData and
    // Clear work on.
    d->Tools = new TPictureTools(input, &d->List, window);
    d->Tools->SetPictureFilter(TPictureTools::TalkPictureFilter());
    // A capture with "隐藏当前窗口" minimises the talk window itself.
    d->Tools->SetHideTarget(window);
    connect(d->Tools, &TPictureTools::imageInserted, this, [this] { emit pictureInserted(); });
}

TTalkPictures::~TTalkPictures()
{
    delete d;
}

void TTalkPictures::ChooseFace(QWidget *faceButton) { d->Tools->ChooseFace(faceButton); }
void TTalkPictures::ChoosePicture() { d->Tools->ChoosePicture(); }
void TTalkPictures::CaptureScreen() { d->Tools->CaptureScreen(); }
void TTalkPictures::AddPictureFile(const QString &path) { d->Tools->AddPictureFile(path); }
QMenu *TTalkPictures::CaptureMenu() { return d->Tools->CaptureMenu(); }

QString TTalkPictures::BuildImgData(const QString &text, const QString &partnerId)
{
    // Each picture goes up through the shell, whose main window announces it
    // to the service once it is stored (10022).
    const TStartPictureUpload start = [](int type, int room, const QString &user, const QString &save,
                                         const QString &file) {
        // The upload hook may be unset; then no upload starts, but the picture data is still
        // built.
        if (Shell().UploadPicture) Shell().UploadPicture(type, room, user, save, file);
    };
    // The room is 0 because a one-to-one picture is addressed by the partner's ID.
    return d->List.BuildImgData(text, kUploadImImg, 0, partnerId, start);
}

int TTalkPictures::Count() const { return d->List.Count(); }
// The talk window calls this after each message sent, so the next one starts with an empty list.
void TTalkPictures::Clear() { d->List.Clear(); }

void TTalkPictures::ShowPicture(const QString &url, const QString &imageWebRoot)
{
    ShowPictureViewer(d->Window, url, imageWebRoot);
}

} // namespace kirune
