/*
 * Turns icon keys and the program's index numbers into QIcons drawn from SVG resources. The index
 * functions map a number to a key, and ProductIcon loads that key once and wraps its renderer in
 * an icon engine, which draws a pixmap whenever a size is asked for. Icons are remembered by key
 * in a hash and drawn pixmaps in QPixmapCache. Locked rooms get a second engine that paints one
 * icon over another, and file icons try the desktop theme before the shipped set. The hashes have
 * no lock and pixmaps belong to the GUI thread, so call these functions from there.
 */
#include "platform/icons/Icons.h"

#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QHash>
#include <QIconEngine>
#include <QImage>
#include <QLabel>
#include <QMimeDatabase>
#include <QPainter>
#include <QPixmapCache>
#include <QSvgRenderer>

#include <memory>

// Resources of a static library are registered by hand, once.
static void InitIconResources()
{
    // Q_INIT_RESOURCE cannot be used inside a namespace, which is why this helper stands outside
    // kirune.
    Q_INIT_RESOURCE(icons);
}

namespace kirune {

namespace {

const QString kPrefix = QStringLiteral(":/kirune/icons/");
constexpr int kStatusIconRoom = 21; // picture, its margin and a gap

// Renders one SVG picture at exactly the pixel size asked for (QIcon asks
// for size x device pixel ratio), so nothing is scaled from a bitmap.
class TSvgIconEngine : public QIconEngine {
public:
    TSvgIconEngine(QString key, std::shared_ptr<QSvgRenderer> renderer)
        : m_key(std::move(key)), m_renderer(std::move(renderer)) {}

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        // A 16x16 rectangle on a screen of ratio 2 gets a 32x32 pixmap; marking it with that ratio
        // makes it fill the same 16x16 logical units without scaling.
        const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        QPixmap pm = pixmap(rect.size() * dpr, mode, state);
        pm.setDevicePixelRatio(dpr);
        painter->drawPixmap(rect, pm);
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State) override
    {
        if (size.isEmpty() || !m_renderer->isValid()) return QPixmap();
        // The key holds whatever changes the pixels, for example "kirune-icon:tool-news:32x32:0"
        // for normal mode. The on/off state is left out because it does not affect the drawing.
        // QPixmapCache may drop entries at any time, so a miss simply renders again.
        const QString cacheKey = QStringLiteral("kirune-icon:%1:%2x%3:%4")
                                     .arg(m_key).arg(size.width()).arg(size.height()).arg(int(mode));
        QPixmap pm;
        if (QPixmapCache::find(cacheKey, &pm)) return pm;
        QImage img(size, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        {
            // The inner block ends the painter before the image is converted or copied below.
            QPainter p(&img);
            p.setRenderHint(QPainter::Antialiasing);
            // Square pictures, centred in a rectangle that is not square.
            const int side = qMin(size.width(), size.height());
            // A 24x16 request gives side 16 and an offset of 4 on the left and 0 at the top.
            m_renderer->render(&p, QRectF((size.width() - side) / 2.0, (size.height() - side) / 2.0, side, side));
        }
        if (mode == QIcon::Disabled) {
            // Grey and faded, as the toolkit shows a disabled picture.
            img = img.convertToFormat(QImage::Format_ARGB32);
            // The conversion to plain ARGB matters here: in the premultiplied format a colour
            // value may not exceed its alpha, so the two could not be set independently.
            for (int y = 0; y < img.height(); ++y) {
                auto *line = reinterpret_cast<QRgb *>(img.scanLine(y));
                for (int x = 0; x < img.width(); ++x) {
                    // Greys are squeezed into the upper half of the range: black becomes 128 and
                    // white 128 + 127 = 255. Halving the alpha turns an opaque 255 into 127.
                    const int g = 128 + qGray(line[x]) / 2;
                    line[x] = qRgba(g, g, g, qAlpha(line[x]) / 2);
                }
            }
        }
        pm = QPixmap::fromImage(img);
        QPixmapCache::insert(cacheKey, pm);
        return pm;
    }

    // Reports the square that is really drawn, so 24x16 gives 16x16, although pixmap() returns an
    // image of the full size asked for.
    QSize actualSize(const QSize &size, QIcon::Mode, QIcon::State) override
    {
        const int side = qMin(size.width(), size.height());
        return QSize(side, side);
    }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override
    {
        return {QSize(16, 16), QSize(24, 24), QSize(32, 32), QSize(48, 48), QSize(64, 64)};
    }

    QString iconName() override { return m_key; }
    bool isNull() override { return !m_renderer->isValid(); }
    QString key() const override { return QStringLiteral("kirune-svg"); }
    // Copies share one parsed renderer, so cloning does not read the SVG again.
    QIconEngine *clone() const override { return new TSvgIconEngine(m_key, m_renderer); }

private:
    QString m_key;
    std::shared_ptr<QSvgRenderer> m_renderer;
};

// A picture with a smaller one in its lower right corner.
class TBadgedIconEngine : public QIconEngine {
public:
    TBadgedIconEngine(QIcon base, QIcon badge) : m_base(std::move(base)), m_badge(std::move(badge)) {}

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        QPixmap pm = pixmap(rect.size() * dpr, mode, state);
        pm.setDevicePixelRatio(dpr);
        painter->drawPixmap(rect, pm);
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        // The ratio is 1.0 because size is already in device pixels. Painting on pm detaches it
        // from any shared copy, so a cached base picture stays without the badge.
        QPixmap pm = m_base.pixmap(size, 1.0, mode, state);
        if (pm.isNull()) return pm;
        QPainter p(&pm);
        // At 16x16 the badge side is 9.92 rounded to 10, so the corner starts at (6, 6); at 32x32
        // it is 20, starting at (12, 12).
        const int side = qRound(qMin(size.width(), size.height()) * 0.62);
        const QRect corner(size.width() - side, size.height() - side, side, side);
        // On a white plate, so it reads on any colour of the picture.
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(mode == QIcon::Disabled ? QColor(255, 255, 255, 160) : QColor(Qt::white));
        const qreal r = side * 0.22;
        // The plate is pulled in slightly at the left and top only, so it stays flush with the
        // right and bottom edges.
        p.drawRoundedRect(QRectF(corner).adjusted(side * 0.06, side * 0.02, 0, 0), r, r);
        p.drawPixmap(corner, m_badge.pixmap(corner.size(), 1.0, mode, state));
        return pm;
    }

    QSize actualSize(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return m_base.actualSize(size, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override
    {
        return m_base.availableSizes(mode, state);
    }
    QString key() const override { return QStringLiteral("kirune-badged"); }
    QIconEngine *clone() const override { return new TBadgedIconEngine(m_base, m_badge); }

private:
    QIcon m_base;
    QIcon m_badge;
};

QHash<QString, QIcon> &IconCache()
{
    static QHash<QString, QIcon> cache;
    return cache;
}

} // namespace

QIcon ProductIcon(QStringView key)
{
    // The static initialiser runs the registration on the first call only, and before the first
    // resource is opened.
    static const bool once = (InitIconResources(), true);
    Q_UNUSED(once);
    const QString k = key.toString();
    auto &cache = IconCache();
    auto it = cache.constFind(k);
    if (it != cache.constEnd()) return *it;
    QIcon icon;
    // Keys are plain names; anything that could leave the folder is no key.
    if (!k.isEmpty() && !k.contains(QLatin1Char('/')) && !k.contains(QLatin1Char('.'))) {
        QFile f(kPrefix + k + QStringLiteral(".svg"));
        if (f.open(QIODevice::ReadOnly)) {
            auto renderer = std::make_shared<QSvgRenderer>(f.readAll());
            // The QIcon takes ownership of the engine. An SVG that does not parse leaves the icon
            // null.
            if (renderer->isValid()) icon = QIcon(new TSvgIconEngine(k, std::move(renderer)));
        }
    }
    // Null icons are stored as well, so an unknown key is looked up in the resources only once.
    cache.insert(k, icon);
    return icon;
}

bool HasProductIcon(QStringView key) { return !ProductIcon(key).isNull(); }

QStringList ProductIconKeys()
{
    ProductIcon(u"app-kirune"); // registers the resources
    QStringList keys;
    const QDir dir(kPrefix);
    for (const QString &name : dir.entryList({QStringLiteral("*.svg")}, QDir::Files, QDir::Name))
        keys << name.chopped(4);
    return keys;
}

QString RoomKindIconKey(int index)
{
    static const char *const keys[] = {"room-muted", "room-lesson", "room-futures", "room-stocks", "room-general"};
    // Any index outside 0 to 4, such as -1 or 5, yields "room-general".
    return QString::fromLatin1(keys[index >= 0 && index < 5 ? index : 4]);
}

QIcon RoomKindIcon(int index, bool needsPassword)
{
    if (!needsPassword) return ProductIcon(RoomKindIconKey(index));
    // Keyed by icon key rather than index, so all out-of-range indexes share one entry with index
    // 4. The unlocked icons need no table here, as ProductIcon keeps them.
    static QHash<QString, QIcon> locked;
    const QString key = RoomKindIconKey(index);
    auto it = locked.constFind(key);
    if (it == locked.constEnd())
        it = locked.insert(key, QIcon(new TBadgedIconEngine(ProductIcon(key), ProductIcon(u"room-password"))));
    return *it;
}

QString UserTreeIconKey(int index)
{
    static const char *const keys[] = {"user-male", "user-female", "user-male-offline", "user-female-offline",
                                       "user-group"};
    return QString::fromLatin1(keys[index >= 0 && index < 5 ? index : 4]);
}

QIcon UserTreeIcon(int index) { return ProductIcon(UserTreeIconKey(index)); }

QString StatusPanelIconKey(int panel)
{
    static const char *const keys[] = {"status-link", "status-account", "status-nickname", "status-identity",
                                       "status-level", "status-state"};
    // Unlike the other index functions, this one has no fallback picture; the empty key gives a
    // null icon in ProductIcon.
    return panel >= 0 && panel < 6 ? QString::fromLatin1(keys[panel]) : QString();
}

void SetStatusPanelIcon(QLabel *panel, const QIcon &icon)
{
    if (!panel) return;
    auto *picture = panel->findChild<QLabel *>(QStringLiteral("PanelIcon"), Qt::FindDirectChildrenOnly);
    // The child's object name marks a panel that is already set up. The layout, the wider size and
    // the indent are applied only on the first call; later calls just swap the picture, so the
    // panel does not keep growing.
    if (!picture) {
        picture = new QLabel(panel);
        picture->setObjectName(QStringLiteral("PanelIcon"));
        auto *lay = new QHBoxLayout(panel);
        lay->setContentsMargins(3, 0, 0, 0);
        lay->addWidget(picture, 0, Qt::AlignLeft | Qt::AlignVCenter);
        lay->addStretch(1);
        // A panel of fixed width grows by the picture, so its text keeps
        // the room it had.
        if (panel->minimumWidth() == panel->maximumWidth())
            panel->setFixedWidth(panel->maximumWidth() + kStatusIconRoom);
        // The indent of 21 covers the layout's left margin of 3, the 16-wide picture and a gap of
        // 2, so the panel's own text starts clear of the picture.
        panel->setIndent(kStatusIconRoom);
    }
    picture->setPixmap(icon.pixmap(QSize(16, 16), panel->devicePixelRatioF()));
}

QString FileKindIconKey(int kind)
{
    static const char *const keys[] = {"file-archive", "file-document", "file-sheet", "file-web",
                                       "file-script", "file-settings", "file-program", "file-text",
                                       "file-library", "file-picture", "file-other"};
    return QString::fromLatin1(keys[kind >= 0 && kind < 11 ? kind : 10]);
}

QIcon FileKindIcon(int kind) { return ProductIcon(FileKindIconKey(kind)); }

namespace {

QMimeType MimeOfName(const QString &fileName)
{
    static const QMimeDatabase db;
    // By the name alone: the file is usually on the server, not here.
    return db.mimeTypeForFile(fileName, QMimeDatabase::MatchExtension);
}

// The shipped kind of a MIME type's generic picture, for names the
// shared-file kinds do not list (a PDF is a document); -1 when none fits.
int KindOfGenericIcon(const QString &generic)
{
    // The numbers are positions in the table of FileKindIconKey, so the two must change together.
    static const QHash<QString, int> kinds{
        {QStringLiteral("package-x-generic"), 0},        {QStringLiteral("x-office-document"), 1},
        {QStringLiteral("x-office-presentation"), 1},    {QStringLiteral("x-office-spreadsheet"), 2},
        {QStringLiteral("text-html"), 3},                {QStringLiteral("text-x-script"), 4},
        {QStringLiteral("application-x-executable"), 6}, {QStringLiteral("text-x-generic"), 7},
        {QStringLiteral("image-x-generic"), 9},
    };
    return kinds.value(generic, -1);
}

} // namespace

QString FileTypeThemeIconName(const QString &fileName)
{
    const QMimeType type = MimeOfName(fileName);
    // The default type is what Qt returns for an extension it does not know; its generic picture
    // would say nothing about the file.
    if (!type.isValid() || type.isDefault()) return QString();
    // The specific name comes first, so the generic one is used only if the theme lacks the other.
    for (const QString &name : {type.iconName(), type.genericIconName()})
        if (!name.isEmpty() && QIcon::hasThemeIcon(name)) return name;
    return QString();
}

QIcon FileTypeIcon(const QString &fileName, int fallbackKind)
{
    const QString themed = FileTypeThemeIconName(fileName);
    if (!themed.isEmpty()) {
        const QIcon icon = QIcon::fromTheme(themed);
        if (!icon.isNull()) return icon;
    }
    // A caller's kind from 0 to 9 is kept as it is. Only 10 or an out-of-range value lets the MIME
    // type decide: "a.pdf" with 10 finds "x-office-document", kind 1, and shows "file-document".
    if (fallbackKind < 0 || fallbackKind >= 10) {
        const QMimeType type = MimeOfName(fileName);
        const int kind = type.isValid() && !type.isDefault() ? KindOfGenericIcon(type.genericIconName()) : -1;
        if (kind >= 0) return FileKindIcon(kind);
    }
    // FileKindIconKey turns a value still out of range into "file-other".
    return FileKindIcon(fallbackKind);
}

} // namespace kirune
