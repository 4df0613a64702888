// Sheets of the product's icon set as a screen shows it: every picture at
// 16 and 32 pixels on the window colour, once at normal density and once at
// twice the density (scripts/screenshots):
//   icons_screenshots [--service PATH] --out DIR
#include "platform/icons/Icons.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QImage>
#include <QPainter>

#include <cstdio>

using namespace kirune;

namespace {

bool Sheet(const QString &file, qreal dpr)
{
    const QStringList keys = ProductIconKeys();
    const int columns = 4, cellW = 250, cellH = 44;
    const int rows = (int(keys.size()) + columns - 1) / columns;
    const QSize logical(columns * cellW + 16, rows * cellH + 16);
    QImage img(logical * dpr, QImage::Format_ARGB32_Premultiplied);
    img.setDevicePixelRatio(dpr);
    img.fill(QColor(0xE7, 0xEC, 0xF3)); // the main window's colour
    QPainter p(&img);
    p.setRenderHint(QPainter::TextAntialiasing);
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(11);
    p.setFont(f);
    for (int i = 0; i < keys.size(); ++i) {
        const int x = 8 + (i % columns) * cellW, y = 8 + (i / columns) * cellH;
        const QIcon icon = ProductIcon(keys[i]);
        icon.paint(&p, QRect(x, y + 8, 16, 16));
        icon.paint(&p, QRect(x + 24, y, 32, 32));
        p.setPen(QColor(0x30, 0x36, 0x44));
        p.drawText(QRect(x + 64, y, cellW - 68, 32), Qt::AlignVCenter | Qt::AlignLeft, keys[i]);
    }
    p.end();
    const bool ok = img.save(file);
    std::printf("%s %s\n", ok ? "wrote" : "could not write", qPrintable(file));
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({QStringLiteral("service"), QStringLiteral("not used"), QStringLiteral("path")});
    parser.addOption({QStringLiteral("out"), QStringLiteral("folder for the pictures"), QStringLiteral("dir")});
    parser.process(app);
    const QString out = parser.value(QStringLiteral("out"));
    QDir().mkpath(out);
    const bool ok = Sheet(QDir(out).filePath(QStringLiteral("icons-1x.png")), 1.0)
                    && Sheet(QDir(out).filePath(QStringLiteral("icons-2x.png")), 2.0);
    return ok ? 0 : 1;
}
