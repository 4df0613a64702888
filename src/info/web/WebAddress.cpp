/*
 * Turns page requests into complete web addresses. Each page function picks a host, a standard
 * port, a path and query items, and BuildAddress joins them, with host and port settled by the
 * settings; Interaction starts from the site root instead. Pages that need a sign-on share one
 * helper, which supplies the three values under the item names that page expects. No address is
 * kept here, so hosts and settings are asked for again on each call.
 */
#include "info/web/WebAddress.h"

#include "settings/LoginContext.h"
#include "settings/Settings.h"

#include <QUrl>
#include <QUrlQuery>

namespace kirune {

int ServerPort(int standardPort)
{
    // The [Web] port settings every address of the client uses.
    switch (standardPort) {
    case 80: return TQZOption::WebPort();
    case 81: return TQZOption::PagePort();
    case 82: return TQZOption::NavPort();
    // A port other than the three standard ones passes through unchanged: 8080 stays 8080.
    default: return standardPort;
    }
}

QString PageServerHost() { return TQZOption::PageHost(); }

QString WebServerHost()
{
    QString host = LoginContext().WebHost.trimmed();
    if (host.isEmpty()) host = TQZOption::Host();
    // The scheme as every address of the client has it ([Web] Tls).
    if (!host.contains(QLatin1String("://"))) host.prepend(TQZOption::WebScheme() + QStringLiteral("://"));
    while (host.endsWith(QLatin1Char('/'))) host.chop(1);
    return host;
}

QString BuildAddress(const QString &host, int standardPort, const QString &path, const TQueryItems &items)
{
    // The host setting may name its own port; otherwise the standard port
    // goes through the [Web] port settings (ServerPort).
    QString url = TQZOption::HostAddress(host, QLatin1Char(':') + QString::number(standardPort) + path);
    // Without items no "?" is added, so the address ends with its path.
    if (!items.isEmpty()) {
        QStringList parts;
        // Only the value is encoded, so an item name must already be fit for an address. The value
        // "a&b" of item "id" gives "id=a%26b"; the encoded bytes are plain ASCII, which is why
        // fromLatin1 loses nothing.
        for (const auto &item : items)
            parts << item.first + QLatin1Char('=') + QString::fromLatin1(QUrl::toPercentEncoding(item.second));
        url += QLatin1Char('?') + parts.join(QLatin1Char('&'));
    }
    return url;
}

namespace WebAddress {

namespace {
// The caller gives the names of the first two items because the pages differ: "operId", "operid"
// or "uid", and "pas" or "pid". Keep each spelling as it is. An empty key is still sent, as
// "key=".
TQueryItems signOn(const char *id, const char *digest, const TSignOnValues &s)
{
    return {{QString::fromLatin1(id), s.OperId}, {QString::fromLatin1(digest), s.Digest}, {QStringLiteral("key"), s.Key}};
}
// The quotes are part of the value and are encoded with it later: 0001 goes out as %270001%27.
QString quoted(const QString &v) { return QLatin1Char('\'') + v + QLatin1Char('\''); }
} // namespace

QString Jifen(const TSignOnValues &s) { return BuildAddress(PageServerHost(), 81, QStringLiteral("/Jifen.aspx"), signOn("operId", "pas", s)); }
QString Shop(const TSignOnValues &s) { return BuildAddress(WebServerHost(), 81, QStringLiteral("/Signin.aspx"), signOn("uid", "pid", s)); }
QString Crm(const TSignOnValues &s) { return BuildAddress(PageServerHost(), 81, QStringLiteral("/crm.aspx"), signOn("operid", "pas", s)); }
QString DocumentList(const TSignOnValues &s)
{
    return BuildAddress(PageServerHost(), 81, QStringLiteral("/DocumentList.aspx"), signOn("operId", "pas", s));
}
QString RoomDocumentList(const QString &roomId, const TSignOnValues &s)
{
    // The room item comes before the sign-on items, and its name is all lower case here, unlike
    // "Id" in RoomNotes and "roomId" in RoomBox.
    return BuildAddress(PageServerHost(), 81, QStringLiteral("/DocumentList.aspx"),
                        TQueryItems{{QStringLiteral("roomid"), roomId}} + signOn("operId", "pas", s));
}
QString RoomNotes(const QString &roomId)
{
    return BuildAddress(PageServerHost(), 81, QStringLiteral("/roommessage.aspx"), {{QStringLiteral("Id"), roomId}});
}
QString RoomBox(const QString &roomId)
{
    // Only deptId is sent in quotes; the room ID and the other values go bare.
    return BuildAddress(PageServerHost(), 81, QStringLiteral("/"),
                        {{QStringLiteral("bbx"), QStringLiteral("888")}, {QStringLiteral("deptId"), quoted(QStringLiteral("0001"))},
                         {QStringLiteral("pType"), QStringLiteral("6")}, {QStringLiteral("cType"), QStringLiteral("-1")},
                         {QStringLiteral("roomId"), roomId}});
}
QString ExpertProfile(const QString &operId)
{
    // Here the expert's ID is quoted as well as deptId.
    return BuildAddress(PageServerHost(), 81, QStringLiteral("/ExpertAlerts.aspx"),
                        {{QStringLiteral("deptId"), quoted(QStringLiteral("0001"))}, {QStringLiteral("pType"), QStringLiteral("-1")},
                         {QStringLiteral("cType"), QStringLiteral("-1")}, {QStringLiteral("operId"), quoted(operId)}});
}
QString News() { return BuildAddress(PageServerHost(), 81, QStringLiteral("/news.aspx")); }
QString ExpertGallery() { return BuildAddress(WebServerHost(), 80, QStringLiteral("/zentavo/expertlist.asp")); }
QString ServiceGuide() { return BuildAddress(PageServerHost(), 80, QStringLiteral("/zentavo/guide.htm")); }
QString ExpertColumn(const QString &deptId)
{
    return BuildAddress(WebServerHost(), 81, QStringLiteral("/Default.aspx"), {{QStringLiteral("deptId"), quoted(deptId)}});
}
// The same path as Shop, but on standard port 82 and without sign-on values.
QString Navigation() { return BuildAddress(WebServerHost(), 82, QStringLiteral("/Signin.aspx")); }
QString ChatQuery(const TSignOnValues &s) { return BuildAddress(PageServerHost(), 81, QStringLiteral("/chatquery.aspx"), signOn("operid", "pas", s)); }
QString RoomQuery(const TSignOnValues &s) { return BuildAddress(PageServerHost(), 81, QStringLiteral("/roomquery.aspx"), signOn("operid", "pas", s)); }
QString Interaction(const TQueryItems &items)
{
    // The root comes ready from the settings, so neither BuildAddress nor a standard port is
    // involved; the query is joined by the same rules as there.
    QString root = TQZOption::SiteRoot();
    QString url = root + QStringLiteral("/hudong.asp");
    if (!items.isEmpty()) {
        QStringList parts;
        for (const auto &item : items)
            parts << item.first + QLatin1Char('=') + QString::fromLatin1(QUrl::toPercentEncoding(item.second));
        url += QLatin1Char('?') + parts.join(QLatin1Char('&'));
    }
    return url;
}

} // namespace WebAddress

// A case-sensitive search of the whole link text; the query is not parsed.
bool IsShopOrderLink(const QString &href) { return href.contains(QLatin1String("order=1")); }

} // namespace kirune
