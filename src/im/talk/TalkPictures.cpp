#include "im/talk/TalkPictures.h"

#include <QMenu>
#include <QPlainTextEdit>

namespace kirune {

struct TTalkPictures::TPrivate {
    QPlainTextEdit *Input = nullptr;
    QWidget *Window = nullptr;
    QMenu *Menu = nullptr;
};

TTalkPictures::TTalkPictures(QPlainTextEdit *input, QWidget *window) : QObject(window), d(new TPrivate)
{
    d->Input = input;
    d->Window = window;
}

TTalkPictures::~TTalkPictures() { delete d; }

void TTalkPictures::ChooseFace(QWidget *) {}
void TTalkPictures::ChoosePicture() {}
void TTalkPictures::CaptureScreen() {}
void TTalkPictures::AddPictureFile(const QString &) {}

QMenu *TTalkPictures::CaptureMenu()
{
    if (!d->Menu) d->Menu = new QMenu(d->Window);
    return d->Menu;
}

QString TTalkPictures::BuildImgData(const QString &, const QString &)
{
    return QStringLiteral("{\"imagelist\":[]}");
}

int TTalkPictures::Count() const { return 0; }
void TTalkPictures::Clear() {}
void TTalkPictures::ShowPicture(const QString &, const QString &) {}

} // namespace kirune
