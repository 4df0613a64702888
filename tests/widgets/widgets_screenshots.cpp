// Pictures of the shared picture windows: the face chooser above a message
// input, the picture viewer showing a picture from a picture server on
// loopback, and the area selection of a screen capture. Run by
// scripts/screenshots:
//   widgets_screenshots --service PATH/kirune-service --out DIR
// (these windows need no login, so the service is not started).
#include "common/Screenshots.h"
#include "common/TinyHttpServer.h"

#include "render/Render.h"
#include "settings/PathInfo.h"
#include "widgets/FaceChooser.h"
#include "widgets/PictureViewer.h"
#include "widgets/ScreenCapture.h"

#include <QApplication>
#include <QBuffer>
#include <QCommandLineParser>
#include <QDir>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWebEngineView>

#include <cmath>
#include <cstdio>

using namespace kirune;

namespace {

using kirune::test::SaveScreenshotArea;

// A picture such as an expert posts: a small price chart.
QByteArray ChartJpeg()
{
    // The chart is computed from fixed formulas with no random input, so repeated runs draw the
    // same prices.
    QImage img(640, 400, QImage::Format_RGB32);
    img.fill(QColor(0x10, 0x14, 0x1c));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QColor(0x30, 0x38, 0x48));
    for (int x = 40; x < 640; x += 60)
        p.drawLine(x, 20, x, 370);
    // The last horizontal line falls at y = 370, where the vertical lines end; the caption goes
    // below it, from y = 372.
    for (int y = 20; y < 380; y += 50)
        p.drawLine(40, y, 620, y);
    double price = 200;
    for (int i = 0; i < 48; ++i) {
        const double open = price;
        // Two sine waves of different periods make the price wander. At i = 0 the step is 0 * 9 +
        // 1 * 6, so the first candle opens at 200 and closes at 206.
        price += std::sin(i * 0.7) * 9 + std::cos(i * 0.23) * 6;
        const double close = price;
        // Candles are 8 wide on a pitch of 12. The last one, i = 47, starts at x = 612 and ends at
        // 620, level with the right end of the grid.
        const int x = 48 + i * 12;
        const bool up = close >= open;
        const QColor c = up ? QColor(0xe0, 0x40, 0x40) : QColor(0x30, 0xc0, 0x60);
        p.setPen(c);
        p.drawLine(x + 4, int(std::min(open, close) - 8), x + 4, int(std::max(open, close) + 8));
        // The minimum height of 2 keeps a body visible when open and close nearly meet.
        p.fillRect(QRectF(x, std::min(open, close), 8, std::max(2.0, std::abs(close - open))), c);
    }
    p.setPen(Qt::white);
    p.drawText(QRect(40, 372, 580, 24), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("示例走势图 (5分钟)"));
    // Painting has to finish before the image is encoded below.
    p.end();
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "JPG", 92);
    return bytes;
}

// Takes the three pictures in turn. A failed one is counted and the rest are still tried; the
// result is 0 only if all were saved.
int Run(const kirune::test::TScreenshotArgs &args)
{
    const QString out = args.Out;

    // Removed with its contents when Run returns, so it has to outlive the windows that use the
    // copied faces.
    QTemporaryDir home;
    TPathInfo::SetBinPath(home.path());
    const QDir faces(QStringLiteral(KIRUNE_DATA_DIR "/images/face"));
    for (const QString &f : faces.entryList(QDir::Files))
        QFile::copy(faces.filePath(f), TPathInfo::FacePath() + f);
    int failures = 0;

    // ---- the face chooser above a message input
    QWidget owner;
    owner.setWindowTitle(QStringLiteral("与 王老师 交谈中"));
    auto *lay = new QVBoxLayout(&owner);
    auto *input = new QPlainTextEdit;
    input->setPlainText(QStringLiteral("今天的行情怎么看？"));
    input->moveCursor(QTextCursor::End);
    auto *bar = new QHBoxLayout;
    auto *faceButton = new QToolButton;
    faceButton->setText(QStringLiteral("发送表情"));
    bar->addWidget(faceButton);
    for (const char *t : {"选择图片", "屏幕截图"}) {
        auto *b = new QToolButton;
        b->setText(QString::fromUtf8(t));
        bar->addWidget(b);
    }
    bar->addStretch();
    // Leaves empty space above the button row for the chooser to appear in.
    lay->addSpacing(260);
    lay->addLayout(bar);
    lay->addWidget(input);
    owner.setGeometry(100, 100, 560, 420);
    owner.show();
    QTest::qWaitForWindowExposed(&owner);
    // QPointer becomes null if the window is deleted while events are processed, hence the checks
    // before each use.
    QPointer<TfrmFace> face = TfrmFace::ShowFor(faceButton, input);
    QTest::qWaitFor([&] { return face && face->IsPageLoaded(); }, 30000);
    QTest::qWait(800);
    // The chooser has its own geometry, so the shot covers the union of both windows plus a margin
    // of 10.
    if (!face || !SaveScreenshotArea(owner.frameGeometry().united(face->geometry()).adjusted(-10, -10, 10, 10),
                           out + QStringLiteral("/face_chooser.png")))
        ++failures;
    if (face)
        face->close();

    // ---- the area selection of a screen capture, over the real screen
    auto *overlay = new TCaptureOverlay(ScreenGrabber()->Grab());
    overlay->Start();
    QTest::qWaitForWindowExposed(overlay);
    // The button is pressed and never released, so the shot shows a drag in progress, from (140,
    // 260) to (420, 470).
    QTest::mousePress(overlay, Qt::LeftButton, {}, QPoint(140, 260));
    QTest::mouseMove(overlay, QPoint(420, 470));
    QTest::qWait(300);
    if (!SaveScreenshotArea(QRect(0, 0, 900, 700), out + QStringLiteral("/screen_capture.png")))
        ++failures;
    QTest::keyClick(overlay, Qt::Key_Escape);
    owner.hide();

    // ---- the picture viewer
    test::TTinyHttpServer server;
    const QString md5 = QStringLiteral("3f2a9c0d4b1e5f60718293a4b5c6d7e8");
    // This path must match the address the viewer is given below: root, then the md5, then ".jpg".
    server.add(QStringLiteral("/chat/images/%1.jpg").arg(md5), ChartJpeg(), "image/jpeg");
    SetChatImageRoot(server.base() + QStringLiteral("/chat/images/"));
    QPointer<TfrmPicture> viewer = ShowPictureViewer(nullptr, ChatImageRoot() + md5 + QStringLiteral(".jpg"), QString());
    bool loaded = false;
    if (viewer) {
        // Connected before the wait runs the event loop, as a signal emitted earlier would be
        // missed. A load reporting false leaves the flag unset, so the wait runs its full 30
        // seconds and the picture counts as failed.
        QObject::connect(viewer, &TfrmPicture::pageLoaded, [&](bool ok) { loaded = ok; });
        viewer->move(100, 60);
        QTest::qWaitFor([&] { return loaded; }, 30000);
        QTest::qWait(800);
    }
    if (!viewer || !loaded || !SaveScreenshotArea(viewer->frameGeometry().adjusted(-2, -2, 2, 2),
                                        out + QStringLiteral("/picture_viewer.png")))
        ++failures;
    if (viewer)
        viewer->close();
    return failures == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    return kirune::test::ScreenshotMain(argc, argv, QString(), Run);
}
