// The shared picture windows on real windows with the real browser engine:
// the face chooser (a click inserts the face token and closes it; it stays
// open while the focus moves into its browser view and closes when another
// window becomes active), a chosen picture's token, the switch of every
// element of an uploaded picture, the area selection over a synthetic
// screen grab (clipboard, JPEG with a GUID name, token, window restored),
// and the picture viewer, which shows pictures of the picture roots only.
#include "common/TinyHttpServer.h"

#include "platform/web/HtmlPane.h"
#include "render/Render.h"
#include "settings/PathInfo.h"
#include "widgets/FaceChooser.h"
#include "widgets/PictureTools.h"
#include "widgets/PictureViewer.h"
#include "widgets/Pictures.h"
#include "widgets/ScreenCapture.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <QtTest>

using namespace kirune;
using namespace kirune::test;

namespace {

QVariant runJs(QWebEnginePage *p, const QString &script)
{
    auto state = std::make_shared<QPair<bool, QVariant>>(false, QVariant());
    QPointer<QWebEnginePage> page(p);
    page->runJavaScript(script, QWebEngineScript::ApplicationWorld, [state](const QVariant &v) {
        state->second = v;
        state->first = true;
    });
    // A page that goes away never answers.
    if (!QTest::qWaitFor([&] { return state->first || !page; }, 30000))
        qWarning("script did not answer: %s", qPrintable(script.left(80)));
    return state->second;
}

// Clicks the middle of the first element matching `selector` as a user does.
bool clickElement(QWebEngineView *v, const QString &selector)
{
    // The window may close while the script runs (an earlier click landed).
    QPointer<QWebEngineView> view(v);
    const QVariantList r = runJs(view->page(), QStringLiteral(
        "(function(){var e=document.querySelector('%1');if(!e)return [];"
        "var b=e.getBoundingClientRect();return [b.left+b.width/2,b.top+b.height/2];})()").arg(selector)).toList();
    QWidget *target = view ? view->focusProxy() : nullptr;
    if (r.size() != 2 || !target)
        return false;
    QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(int(r[0].toDouble()), int(r[1].toDouble())));
    return true;
}

// A synthetic desktop: a gradient with a few marks, so crops are checkable.
QImage syntheticDesktop(const QSize &size)
{
    QImage img(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            img.setPixel(x, y, qRgb(x * 255 / size.width(), y * 255 / size.height(), (x * y) % 256));
    QPainter p(&img);
    p.fillRect(60, 50, 40, 30, Qt::red);
    return img;
}

class TFakeGrabber : public IScreenGrabber {
public:
    explicit TFakeGrabber(TScreenGrab g) : m_grab(std::move(g)) {}
    TScreenGrab Grab() override
    {
        ++Grabs;
        return m_grab;
    }
    int Grabs = 0;

private:
    TScreenGrab m_grab;
};

// A window with a message input and a face button, as the room and talk
// windows have.
struct TOwner {
    QWidget Window;
    QPlainTextEdit *Input = nullptr;
    QPushButton *FaceButton = nullptr;
    TOwner()
    {
        auto *lay = new QVBoxLayout(&Window);
        Input = new QPlainTextEdit;
        FaceButton = new QPushButton(QStringLiteral("发送表情"));
        lay->addWidget(Input);
        lay->addWidget(FaceButton);
        Window.setGeometry(300, 400, 600, 360);
    }
    bool ShowActive()
    {
        Window.show();
        Window.activateWindow();
        return QTest::qWaitForWindowActive(&Window);
    }
};

QByteArray jpegBytes(const QImage &img)
{
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "JPG");
    return bytes;
}

} // namespace

class TstWidgetsGui : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void faceClickInsertsTokenAndCloses();
    void faceStaysOpenOnFocusIntoItsViewAndClosesOnDeactivation();
    void chosenPictureInsertsToken();
    void unreadablePictureIsRefused();
    void loadCustomImageUpdatesEveryElement();
    void overlaySelectsAreaOfSyntheticGrab();
    void overlayCancels_data();
    void overlayCancels();
    void cameraSubAreaReturnsOneWithPictureOnClipboard();
    void captureInsertsJpegAndRestoresWindow();
    void viewerShowsPictureOfPictureRoot();
    void viewerRefusesOtherAddresses();

private:
    QTemporaryDir m_home;
};

void TstWidgetsGui::initTestCase()
{
    QVERIFY(m_home.isValid());
    TPathInfo::SetBinPath(m_home.path());
    // The shipped face page and faces, where the client keeps them.
    const QDir faces(QStringLiteral(KIRUNE_DATA_DIR "/images/face"));
    const QString target = TPathInfo::FacePath();
    for (const QString &f : faces.entryList(QDir::Files))
        QVERIFY(QFile::copy(faces.filePath(f), target + f));
    QVERIFY(QFile::exists(TPathInfo::FaceHtmlFile()));
}

void TstWidgetsGui::faceClickInsertsTokenAndCloses()
{
    TOwner owner;
    QVERIFY(owner.ShowActive());
    owner.Input->setPlainText(QStringLiteral("ab"));
    QTextCursor c = owner.Input->textCursor();
    c.setPosition(1);
    owner.Input->setTextCursor(c);

    QPointer<TfrmFace> face = TfrmFace::ShowFor(owner.FaceButton, owner.Input);
    QVERIFY(face);
    QCOMPARE(face->size(), QSize(465, 245));
    QVERIFY(face->windowFlags() & Qt::FramelessWindowHint);
    // Just above the face button.
    const QPoint buttonTop = owner.FaceButton->mapToGlobal(QPoint(0, 0));
    QCOMPARE(face->geometry().bottom() + 1, buttonTop.y());
    QCOMPARE(face->x(), buttonTop.x());
    QTRY_VERIFY_WITH_TIMEOUT(face && face->IsPageLoaded(), 30000);
    // The face page's body has no margin and does not scroll.
    QCOMPARE(runJs(face->View()->page(), QStringLiteral("document.body.style.margin+'|'+document.body.style.overflow"))
                 .toString(),
             QStringLiteral("0px|hidden"));

    QSignalSpy chosen(face.data(), &TfrmFace::faceChosen);
    QVERIFY(QTest::qWaitForWindowExposed(face));
    // Clicks until the click lands (the first frame of the page may not be
    // on screen yet); a face inserts once and closes the window.
    QTRY_VERIFY_WITH_TIMEOUT(!face || (clickElement(face->View(), QStringLiteral("a[href=\"07.Gif\"]")),
                                       chosen.wait(2000)),
                             30000);
    QCOMPARE(owner.Input->toPlainText(), QStringLiteral("a[face:07.gif]b"));
    QTRY_VERIFY(face.isNull());
}

void TstWidgetsGui::faceStaysOpenOnFocusIntoItsViewAndClosesOnDeactivation()
{
    TOwner owner;
    QVERIFY(owner.ShowActive());
    QPointer<TfrmFace> face = TfrmFace::ShowFor(owner.FaceButton, owner.Input);
    QVERIFY(QTest::qWaitForWindowActive(face));
    QTRY_VERIFY_WITH_TIMEOUT(face && face->IsPageLoaded(), 30000);

    // The focus moves into the chooser's browser view, by keyboard focus and
    // by a press on the page: the chooser stays.
    QWidget *proxy = face->View()->focusProxy();
    QVERIFY(proxy);
    proxy->setFocus(Qt::MouseFocusReason);
    // A corner of a face cell, beside its link.
    const QVariantList corner = runJs(face->View()->page(), QStringLiteral(
        "(function(){var b=document.querySelector('td').getBoundingClientRect();return [b.left+2,b.top+2];})()")).toList();
    QCOMPARE(corner.size(), 2);
    const QPoint beside(int(corner[0].toDouble()), int(corner[1].toDouble()));
    QTest::mousePress(proxy, Qt::LeftButton, {}, beside);
    QTest::mouseRelease(proxy, Qt::LeftButton, {}, beside);
    QTest::qWait(500);
    QVERIFY(face);
    QVERIFY(face->isVisible());
    QVERIFY(face->isActiveWindow());
    // ... and still takes a face after that.
    QSignalSpy chosen(face.data(), &TfrmFace::faceChosen);
    QTRY_VERIFY_WITH_TIMEOUT(!face || (clickElement(face->View(), QStringLiteral("a[href=\"120.Gif\"]")),
                                       chosen.wait(2000)),
                             30000);
    QCOMPARE(owner.Input->toPlainText(), QStringLiteral("[face:120.gif]"));
    QTRY_VERIFY(face.isNull());

    // Another window becomes active: the chooser closes and frees itself.
    face = TfrmFace::ShowFor(owner.FaceButton, owner.Input);
    QVERIFY(QTest::qWaitForWindowActive(face));
    QWidget other;
    other.setGeometry(50, 50, 200, 100);
    other.show();
    other.activateWindow();
    QTRY_VERIFY_WITH_TIMEOUT(face.isNull(), 20000);
    QCOMPARE(owner.Input->toPlainText(), QStringLiteral("[face:120.gif]"));

    // The chooser also goes when its input does.
    auto *input = new QPlainTextEdit(&owner.Window);
    face = TfrmFace::ShowFor(owner.FaceButton, input);
    QVERIFY(face);
    delete input;
    QTRY_VERIFY(face.isNull());
}

void TstWidgetsGui::chosenPictureInsertsToken()
{
    TOwner owner;
    TImageList list;
    TPictureTools tools(owner.Input, &list, &owner.Window);
    QVERIFY(owner.ShowActive());
    const QString file = m_home.filePath(QStringLiteral("chart.JPG"));
    QVERIFY(syntheticDesktop(QSize(120, 80)).save(file, "JPG"));
    const QString md5 = PictureMd5(file);
    QCOMPARE(md5.size(), 32);

    owner.Input->setPlainText(QStringLiteral("看图："));
    owner.Input->moveCursor(QTextCursor::End);
    QSignalSpy inserted(&tools, &TPictureTools::imageInserted);
    tools.AddPictureFile(file);
    QVERIFY(inserted.wait(20000));
    QCOMPARE(owner.Input->toPlainText(), QStringLiteral("看图：[img:%1]").arg(md5));
    QCOMPARE(list.Count(), 1);
    QCOMPARE(list.Items().first().Md5, md5);
    QCOMPARE(list.Items().first().ImgFile, file);
    QCOMPARE(PictureSaveName(list.Items().first()), md5 + QStringLiteral(".JPG"));
}

void TstWidgetsGui::unreadablePictureIsRefused()
{
    TOwner owner;
    TImageList list;
    TPictureTools tools(owner.Input, &list, &owner.Window);
    QVERIFY(owner.ShowActive());
    QSignalSpy refused(&tools, &TPictureTools::pictureRefused);
    // The user is told; close the message box when it comes.
    QString boxText;
    QTimer closer;
    connect(&closer, &QTimer::timeout, this, [&] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            boxText = box->windowTitle() + QLatin1Char('|') + box->text();
            box->accept();
        }
    });
    closer.start(50);
    tools.AddPictureFile(m_home.filePath(QStringLiteral("vanished.jpg")));
    QVERIFY(refused.wait(20000));
    QTRY_VERIFY(!boxText.isEmpty());
    QVERIFY(boxText.startsWith(QStringLiteral("提示|")));
    QVERIFY(boxText.contains(QStringLiteral("vanished.jpg")));
    QCOMPARE(list.Count(), 0);
    QVERIFY(owner.Input->toPlainText().isEmpty());
}

void TstWidgetsGui::loadCustomImageUpdatesEveryElement()
{
    // Pictures that load (a picture that fails to load turns into the error
    // picture, which would hide what this test looks at).
    TTinyHttpServer server;
    QByteArray png;
    {
        QBuffer buf(&png);
        buf.open(QIODevice::WriteOnly);
        syntheticDesktop(QSize(24, 24)).save(&buf, "PNG");
    }
    const QString md5 = QStringLiteral("0123456789abcdef0123456789abcdef");
    const QString other = QStringLiteral("fedcba9876543210fedcba9876543210");
    for (const QString &path : {QStringLiteral("/WaitImg.gif"), "/images/" + md5 + ".jpg"})
        server.add(path, png, "image/png");
    SetChatImageRoot(server.base() + QStringLiteral("/chat/images/"));
    const QString wait = server.base() + QStringLiteral("/WaitImg.gif");
    const QString root = server.base() + QStringLiteral("/images/");
    THtmlPane pub, priv;
    pub.resize(400, 300);
    pub.show();
    // The same picture twice in the public pane (inserted twice into one
    // message), once in the private one, and another picture.
    pub.appendHtml(BuildImageHtml(md5, wait) + BuildImageHtml(other, wait));
    pub.appendHtml(BuildImageHtml(md5, wait));
    priv.appendHtml(BuildImageHtml(md5, wait));

    // Called at once: it waits for the writes before it.
    int changedPub = -2, changedPriv = -2, changedNone = -2, refused = -2;
    LoadCustomImage(&pub, md5 + QStringLiteral(".jpg"), root, [&](int n) { changedPub = n; });
    LoadCustomImage(&priv, md5 + QStringLiteral(".jpg"), root, [&](int n) { changedPriv = n; });
    QTRY_COMPARE_WITH_TIMEOUT(changedPub, 2, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(changedPriv, 1, 30000);
    const QString srcs = QStringLiteral(
        "Array.prototype.map.call(document.querySelectorAll('img'),function(e){return e.id.substr(0,4)+'='+e.getAttribute('src');}).join(' ')");
    QCOMPARE(runJs(pub.page(), srcs).toString(),
             QStringLiteral("0123=%1 fedc=%2 0123=%1").arg(root + md5 + ".jpg", wait));
    QCOMPARE(runJs(priv.page(), srcs).toString(), QStringLiteral("0123=%1").arg(root + md5 + ".jpg"));

    // A picture in neither pane changes nothing; a name that is not a
    // stored picture name is refused.
    const QString before = runJs(pub.page(), srcs).toString();
    LoadCustomImage(&pub, QStringLiteral("00000000000000000000000000000000.jpg"), root, [&](int n) { changedNone = n; });
    LoadCustomImage(&pub, other + QStringLiteral(".jpg\"'),alert(1)//"), root, [&](int n) { refused = n; });
    QTRY_COMPARE_WITH_TIMEOUT(changedNone, 0, 30000);
    QCOMPARE(refused, -1);
    QCOMPARE(runJs(pub.page(), srcs).toString(), before);
}

void TstWidgetsGui::overlaySelectsAreaOfSyntheticGrab()
{
    const QImage desktop = syntheticDesktop(QSize(400, 300));
    auto *overlay = new TCaptureOverlay({desktop, QRect(0, 0, 400, 300)});
    QPointer<TCaptureOverlay> guard(overlay);
    QSignalSpy finished(overlay, &TCaptureOverlay::finished);
    overlay->Start();
    QCOMPARE(TCaptureOverlay::Active(), overlay);
    QVERIFY(QTest::qWaitForWindowExposed(overlay));
    QCOMPARE(overlay->geometry(), QRect(0, 0, 400, 300));
    QGuiApplication::clipboard()->clear();

    // Dragged from bottom right to top left: the same area.
    QTest::mousePress(overlay, Qt::LeftButton, {}, QPoint(150, 120));
    QTest::mouseMove(overlay, QPoint(100, 90));
    QCOMPARE(overlay->Selection(), QRect(100, 90, 50, 30));
    QTest::mouseMove(overlay, QPoint(50, 40));
    QTest::mouseRelease(overlay, Qt::LeftButton, {}, QPoint(50, 40));
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.first().first().toInt(), 1);
    const QImage clip = QGuiApplication::clipboard()->image().convertToFormat(QImage::Format_RGB32);
    const QImage want = desktop.copy(QRect(50, 40, 100, 80));
    QCOMPARE(clip.size(), want.size());
    QCOMPARE(clip, want);
    QTRY_VERIFY(guard.isNull());
    QVERIFY(!TCaptureOverlay::Active());
}

void TstWidgetsGui::overlayCancels_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("Esc") << "esc";
    QTest::newRow("right button") << "right";
    QTest::newRow("click without a drag, then Enter") << "click";
    QTest::newRow("window closed") << "close";
}

void TstWidgetsGui::overlayCancels()
{
    QFETCH(QString, how);
    auto *overlay = new TCaptureOverlay({syntheticDesktop(QSize(200, 150)), QRect(0, 0, 200, 150)});
    QSignalSpy finished(overlay, &TCaptureOverlay::finished);
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    overlay->Start();
    QVERIFY(QTest::qWaitForWindowExposed(overlay));
    if (how == "esc") {
        QTest::keyClick(overlay, Qt::Key_Escape);
    } else if (how == "right") {
        QTest::mouseClick(overlay, Qt::RightButton, {}, QPoint(20, 20));
    } else if (how == "click") {
        QTest::mouseClick(overlay, Qt::LeftButton, {}, QPoint(20, 20));
        QCOMPARE(finished.size(), 0); // still choosing
        QTest::keyClick(overlay, Qt::Key_Return);
    } else {
        overlay->close();
    }
    QTRY_COMPARE(finished.size(), 1);
    QCOMPARE(finished.first().first().toInt(), 0);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
}

void TstWidgetsGui::cameraSubAreaReturnsOneWithPictureOnClipboard()
{
    const QImage desktop = syntheticDesktop(QSize(320, 240));
    auto previous = SetScreenGrabber(std::make_unique<TFakeGrabber>(TScreenGrab{desktop, QRect(0, 0, 320, 240)}));
    // The call waits for the user: drive the overlay from a timer.
    QTimer driver;
    int step = 0;
    connect(&driver, &QTimer::timeout, this, [&] {
        TCaptureOverlay *o = TCaptureOverlay::Active();
        if (!o || !o->isVisible() || step)
            return;
        step = 1;
        QTest::mousePress(o, Qt::LeftButton, {}, QPoint(10, 10));
        QTest::mouseMove(o, QPoint(110, 60));
        QTest::mouseRelease(o, Qt::LeftButton, {}, QPoint(110, 60));
    });
    driver.start(20);
    QCOMPARE(CameraSubArea(), 1);
    driver.stop();
    QCOMPARE(QGuiApplication::clipboard()->image().convertToFormat(QImage::Format_RGB32),
             desktop.copy(10, 10, 100, 50));
    SetScreenGrabber(std::move(previous));
}

void TstWidgetsGui::captureInsertsJpegAndRestoresWindow()
{
    const QImage desktop = syntheticDesktop(QSize(400, 300));
    auto previous = SetScreenGrabber(std::make_unique<TFakeGrabber>(TScreenGrab{desktop, QRect(0, 0, 400, 300)}));
    TOwner owner;
    TImageList list;
    TPictureTools tools(owner.Input, &list, &owner.Window);
    tools.SetHideTarget(&owner.Window);
    QVERIFY(owner.ShowActive());
    QMenu *menu = tools.CaptureMenu();
    QCOMPARE(menu->actions().size(), 2);
    QCOMPARE(menu->actions()[0]->text(), QStringLiteral("不隐藏当前窗口"));
    QCOMPARE(menu->actions()[1]->text(), QStringLiteral("隐藏当前窗口"));
    QVERIFY(menu->actions()[0]->isChecked());
    QVERIFY(!tools.HideWindowOnCapture());

    for (bool hide : {false, true}) {
        const int before = list.Count();
        QSignalSpy done(&tools, &TPictureTools::captureFinished);
        // The menu item sets the choice and starts the capture.
        menu->actions()[hide ? 1 : 0]->trigger();
        QCOMPARE(tools.HideWindowOnCapture(), hide);
        QTRY_VERIFY_WITH_TIMEOUT(TCaptureOverlay::Active() && TCaptureOverlay::Active()->isVisible(), 20000);
        if (hide)
            QVERIFY(owner.Window.windowState() & Qt::WindowMinimized);
        TCaptureOverlay *o = TCaptureOverlay::Active();
        QTest::mousePress(o, Qt::LeftButton, {}, QPoint(200, 100));
        QTest::mouseMove(o, QPoint(260, 140));
        QTest::mouseRelease(o, Qt::LeftButton, {}, QPoint(260, 140));
        QTRY_COMPARE_WITH_TIMEOUT(done.size(), 1, 20000);
        QCOMPARE(done.first().first().toBool(), true);
        QCOMPARE(list.Count(), before + 1);
        const TImageItem item = list.Items().last();
        // Saved as a JPEG named by a new GUID in the capture folder.
        QCOMPARE(QFileInfo(item.ImgFile).absolutePath() + QLatin1Char('/'), TPathInfo::CutScreenPath());
        QVERIFY2(QRegularExpression(QStringLiteral("^\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}\\.jpg$"))
                     .match(QFileInfo(item.ImgFile).fileName()).hasMatch(),
                 qPrintable(item.ImgFile));
        QImage saved(item.ImgFile, "JPG");
        QCOMPARE(saved.size(), QSize(60, 40));
        QCOMPARE(item.Md5, PictureMd5(item.ImgFile));
        QVERIFY(owner.Input->toPlainText().endsWith(MakeImgTag(item.Md5)));
        // The picture is also on the clipboard.
        QCOMPARE(QGuiApplication::clipboard()->image().size(), QSize(60, 40));
        QVERIFY(!(owner.Window.windowState() & Qt::WindowMinimized));
    }

    // A cancelled capture inserts nothing and still brings the window back.
    QSignalSpy done(&tools, &TPictureTools::captureFinished);
    tools.CaptureScreen();
    QTRY_VERIFY_WITH_TIMEOUT(TCaptureOverlay::Active() && TCaptureOverlay::Active()->isVisible(), 20000);
    QTest::keyClick(TCaptureOverlay::Active(), Qt::Key_Escape);
    QTRY_COMPARE(done.size(), 1);
    QCOMPARE(done.first().first().toBool(), false);
    QCOMPARE(list.Count(), 2);
    QVERIFY(!(owner.Window.windowState() & Qt::WindowMinimized));
    SetScreenGrabber(std::move(previous));
}

void TstWidgetsGui::viewerShowsPictureOfPictureRoot()
{
    TTinyHttpServer server;
    const QString md5 = QStringLiteral("0123456789abcdef0123456789abcdef");
    server.add(QStringLiteral("/chat/images/%1.jpg").arg(md5), jpegBytes(syntheticDesktop(QSize(160, 120))),
               "image/jpeg");
    SetChatImageRoot(server.base() + QStringLiteral("/chat/images/"));
    const QString url = ChatImageRoot() + md5 + QStringLiteral(".jpg");

    QPointer<TfrmPicture> viewer = ShowPictureViewer(nullptr, url, server.base() + QStringLiteral("/images/"));
    QVERIFY(viewer);
    QSignalSpy loaded(viewer.data(), &TfrmPicture::pageLoaded);
    QCOMPARE(viewer->windowTitle(), QStringLiteral("Zentavo-图片查看器"));
    QCOMPARE(viewer->windowModality(), Qt::ApplicationModal);
    QVERIFY(viewer->testAttribute(Qt::WA_DeleteOnClose));
    QVERIFY(!viewer->View()->page()->settings()->testAttribute(QWebEngineSettings::JavascriptEnabled));
    QCOMPARE(viewer->View()->contextMenuPolicy(), Qt::NoContextMenu);
    QTRY_VERIFY_WITH_TIMEOUT(loaded.size() >= 1, 30000);
    QCOMPARE(loaded.first().first().toBool(), true);
    QCOMPARE(viewer->View()->url().toString(), url);
    QCOMPARE(runJs(viewer->View()->page(), QStringLiteral("document.images.length?document.images[0].naturalWidth:0")).toInt(),
             160);

    // The page goes nowhere outside the picture roots.
    server.add(QStringLiteral("/other.html"), "<p>other</p>", "text/html");
    viewer->View()->page()->load(QUrl(server.base() + QStringLiteral("/other.html")));
    runJs(viewer->View()->page(), QStringLiteral("1"));
    QTest::qWait(300);
    QVERIFY(!server.requested().contains(QStringLiteral("/other.html")));
    QCOMPARE(viewer->View()->url().toString(), url);

    viewer->close();
    QTRY_VERIFY(viewer.isNull());
}

void TstWidgetsGui::viewerRefusesOtherAddresses()
{
    TTinyHttpServer server;
    server.add(QStringLiteral("/secret/a.jpg"), "x", "image/jpeg");
    SetChatImageRoot(server.base() + QStringLiteral("/chat/images/"));
    const int before = QApplication::topLevelWidgets().size();
    for (const QString &url : {server.base() + QStringLiteral("/secret/a.jpg"),
                               server.base() + QStringLiteral("/chat/images/../../secret/a.jpg"),
                               QStringLiteral("file:///etc/passwd"), QStringLiteral("javascript:alert(1)")}) {
        QVERIFY2(!ShowPictureViewer(nullptr, url, QString()), qPrintable(url));
    }
    QCOMPARE(QApplication::topLevelWidgets().size(), before);

    // A viewer given such an address shows nothing.
    TfrmPicture viewer;
    viewer.Surl = server.base() + QStringLiteral("/secret/a.jpg");
    viewer.show();
    QVERIFY(viewer.Refused());
    QTest::qWait(300);
    QVERIFY(server.requested().isEmpty());
}

QTEST_MAIN(TstWidgetsGui)
#include "tst_widgets_gui.moc"
