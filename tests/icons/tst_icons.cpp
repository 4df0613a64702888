// The product's own icon set: sharp at 1x and 2x, the kind lookups, the
// disabled form, status panels, and file icons from the theme by MIME type
// with the shipped set as fallback.
#include "platform/icons/Icons.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QTemporaryDir>
#include <QtTest>

using namespace kirune;

namespace {

int OpaquePixels(const QImage &img)
{
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) n += qAlpha(img.pixel(x, y)) > 200;
    return n;
}

// A fixed-size theme folder with the given 16-pixel MIME pictures.
void WriteTheme(const QString &root, const QString &name, const QStringList &icons)
{
    const QString dir = root + QLatin1Char('/') + name;
    QDir().mkpath(dir + QStringLiteral("/16x16/mimetypes"));
    QFile index(dir + QStringLiteral("/index.theme"));
    QVERIFY(index.open(QIODevice::WriteOnly));
    index.write("[Icon Theme]\nName=" + name.toUtf8()
                + "\nDirectories=16x16/mimetypes\n\n[16x16/mimetypes]\nSize=16\nType=Fixed\n");
    index.close();
    for (const QString &icon : icons) {
        QImage img(16, 16, QImage::Format_ARGB32);
        img.fill(QColor(200, 30, 30));
        QVERIFY(img.save(dir + QStringLiteral("/16x16/mimetypes/") + icon + QStringLiteral(".png")));
    }
}

} // namespace

class TestIcons : public QObject {
    Q_OBJECT
private slots:
    void everyPictureIsSharpAt1xAnd2x();
    void kindLookupsNamePicturesOfTheSet();
    void unknownKeysGiveNoPicture();
    void disabledPictureIsGrey();
    void statusPanelKeepsItsText();
    void fileIconsPreferTheTheme_data();
    void fileIconsPreferTheTheme();
};

void TestIcons::everyPictureIsSharpAt1xAnd2x()
{
    const QStringList keys = ProductIconKeys();
    QVERIFY(keys.contains(QStringLiteral("app-kirune")));
    for (const QString &key : keys) {
        const QIcon icon = ProductIcon(key);
        QVERIFY2(!icon.isNull(), qPrintable(key));
        for (const int side : {16, 32}) {
            // At twice the density the picture is drawn with twice the pixels,
            // not scaled up from the small one.
            const QPixmap one = icon.pixmap(QSize(side, side), 1.0);
            const QPixmap two = icon.pixmap(QSize(side, side), 2.0);
            QCOMPARE(one.size(), QSize(side, side));
            QCOMPARE(two.size(), QSize(2 * side, 2 * side));
            QCOMPARE(two.devicePixelRatio(), 2.0);
            QVERIFY2(OpaquePixels(one.toImage()) > side * side / 8, qPrintable(key));
            QVERIFY2(OpaquePixels(two.toImage()) > 3 * OpaquePixels(one.toImage()), qPrintable(key));
        }
    }
}

void TestIcons::kindLookupsNamePicturesOfTheSet()
{
    // Each index of the room list, the user tree, the status bar and the
    // shared-file list has its own picture; out of range takes the last kind.
    QSet<QString> rooms, users, files, panels;
    for (int i = 0; i < 5; ++i) rooms << RoomKindIconKey(i);
    for (int i = 0; i < 5; ++i) users << UserTreeIconKey(i);
    for (int i = 0; i < 11; ++i) files << FileKindIconKey(i);
    for (int i = 0; i < 6; ++i) panels << StatusPanelIconKey(i);
    QCOMPARE(rooms.size(), 5);
    QCOMPARE(users.size(), 5);
    QCOMPARE(files.size(), 11);
    QCOMPARE(panels.size(), 6);
    for (const QSet<QString> &set : {rooms, users, files, panels})
        for (const QString &key : set) QVERIFY2(HasProductIcon(key), qPrintable(key));
    QCOMPARE(RoomKindIconKey(-1), RoomKindIconKey(4));
    QCOMPARE(RoomKindIconKey(9), QStringLiteral("room-general"));
    QCOMPARE(RoomKindIconKey(1), QStringLiteral("room-lesson"));
    QCOMPARE(UserTreeIconKey(7), QStringLiteral("user-group"));
    QCOMPARE(FileKindIconKey(42), QStringLiteral("file-other"));
    QCOMPARE(FileKindIconKey(9), QStringLiteral("file-picture"));
    QVERIFY(StatusPanelIconKey(6).isEmpty());
    QVERIFY(HasProductIcon(u"room-password"));
    // A room with a password: the kind's picture with the lock over its corner.
    for (const int side : {16, 32}) {
        const QImage plain = RoomKindIcon(3).pixmap(QSize(side, side), 1.0).toImage();
        const QImage locked = RoomKindIcon(3, true).pixmap(QSize(side, side), 1.0).toImage();
        QCOMPARE(locked.size(), plain.size());
        QCOMPARE(locked.pixel(1, 1), plain.pixel(1, 1));                   // the kind stays
        QVERIFY(locked.pixel(side - 4, side - 3) != plain.pixel(side - 4, side - 3)); // the lock
        QCOMPARE(RoomKindIcon(3, true).pixmap(QSize(side, side), 2.0).size(), QSize(2 * side, 2 * side));
    }
}

void TestIcons::unknownKeysGiveNoPicture()
{
    for (const QString &key : {QStringLiteral("no-such-picture"), QStringLiteral("../svg/app-kirune"),
                               QStringLiteral("app-kirune.svg"), QString()})
        QVERIFY2(ProductIcon(key).isNull(), qPrintable(key));
}

void TestIcons::disabledPictureIsGrey()
{
    const QImage img = ProductIcon(u"tool-shop").pixmap(QSize(32, 32), 1.0, QIcon::Disabled).toImage();
    int seen = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QColor c = QColor::fromRgba(img.pixel(x, y));
            if (c.alpha() < 40) continue;
            ++seen;
            QVERIFY(qAbs(c.red() - c.green()) <= 2 && qAbs(c.green() - c.blue()) <= 2);
        }
    QVERIFY(seen > 100);
}

void TestIcons::statusPanelKeepsItsText()
{
    QLabel panel;
    panel.setFixedWidth(100);
    panel.setText(QStringLiteral("账号：c001"));
    SetStatusPanelIcon(&panel, ProductIcon(StatusPanelIconKey(1)));
    SetStatusPanelIcon(&panel, ProductIcon(StatusPanelIconKey(1))); // again: still one picture
    const auto pictures = panel.findChildren<QLabel *>(QStringLiteral("PanelIcon"));
    QCOMPARE(pictures.size(), 1);
    QVERIFY(!pictures.first()->pixmap().isNull());
    QCOMPARE(panel.text(), QStringLiteral("账号：c001"));
    panel.setText(QStringLiteral("账号：c002"));
    QCOMPARE(panel.text(), QStringLiteral("账号：c002"));
    // The text starts beside the picture and keeps its 100 pixels.
    QVERIFY(panel.indent() >= 16);
    QCOMPARE(panel.width(), 100 + panel.indent());
}

void TestIcons::fileIconsPreferTheTheme_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<int>("kind");        // FileTypeImageIndex of the name
    QTest::addColumn<QString>("themed");  // the theme picture expected, or empty
    QTest::addColumn<int>("shipped");     // the shipped kind shown without the theme
    QTest::newRow("type's own picture") << "资料.ZIP" << 0 << "application-zip" << 0;
    QTest::newRow("generic picture of the type") << "chart.jpg" << 9 << "image-x-generic" << 9;
    QTest::newRow("type the theme lacks") << "table.xls" << 2 << "" << 2;
    QTest::newRow("other kind shown by its type") << "讲义.pdf" << 10 << "" << 1;
    QTest::newRow("unknown extension") << "notes.qqq" << 10 << "" << 10;
    QTest::newRow("no extension") << "datafile" << 10 << "" << 10;
}

void TestIcons::fileIconsPreferTheTheme()
{
    QFETCH(QString, fileName);
    QFETCH(int, kind);
    QFETCH(QString, themed);
    QFETCH(int, shipped);
    QTemporaryDir themes;
    WriteTheme(themes.path(), QStringLiteral("kirunetest"), {QStringLiteral("application-zip"), QStringLiteral("image-x-generic")});
    const QStringList oldPaths = QIcon::themeSearchPaths();
    const QString oldName = QIcon::themeName();
    QIcon::setThemeSearchPaths({themes.path()});
    QIcon::setThemeName(QStringLiteral("kirunetest"));

    QCOMPARE(FileTypeThemeIconName(fileName), themed);
    const QImage shown = FileTypeIcon(fileName, kind).pixmap(QSize(16, 16), 1.0).toImage();
    const QImage expected = themed.isEmpty() ? FileKindIcon(shipped).pixmap(QSize(16, 16), 1.0).toImage()
                                             : QIcon::fromTheme(themed).pixmap(QSize(16, 16), 1.0).toImage();
    QCOMPARE(shown.convertToFormat(QImage::Format_ARGB32), expected.convertToFormat(QImage::Format_ARGB32));

    // Without any theme every file gets the shipped picture of its kind.
    QIcon::setThemeSearchPaths({themes.path() + QStringLiteral("/none")});
    QIcon::setThemeName(QStringLiteral("none"));
    QVERIFY(FileTypeThemeIconName(fileName).isEmpty());
    QCOMPARE(FileTypeIcon(fileName, kind).pixmap(QSize(16, 16), 1.0).toImage().convertToFormat(QImage::Format_ARGB32),
             FileKindIcon(shipped).pixmap(QSize(16, 16), 1.0).toImage().convertToFormat(QImage::Format_ARGB32));

    QIcon::setThemeSearchPaths(oldPaths);
    QIcon::setThemeName(oldName);
}

QTEST_MAIN(TestIcons)
#include "tst_icons.moc"
