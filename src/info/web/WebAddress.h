#pragma once
// The addresses of the service's information pages. Every address is a
// server ("http://" + host + port) with a path and query items; the item
// names are written as the pages expect them and every value is
// percent-encoded, so a value can never add an item or change the path.
//
// Hosts: the page server is the [Web] PageHost setting; the web server is the
// login context's WebHost, or the chat server's host when that is empty.
// Ports: the pages live on the servers' standard ports 81 and 82 (and 80 for
// the plain web pages); ServerPort() maps a standard port to the one the
// deployment uses: [Web] PagePort / NavPort / WebPort of QZOption.ini
// (TQZOption, defaults the standard ports). A host that names its own port
// keeps it.
#include <QList>
#include <QPair>
#include <QString>

// PasswordDigest(): the sign-on digest of a password.
#include "platform/password/Password.h"
#include "render/Render.h" // ExpertIdOfLink

namespace kirune {

using TQueryItems = QList<QPair<QString, QString>>;

int ServerPort(int standardPort);

// "http://host" of the page server and of the web server, without port.
QString PageServerHost();
QString WebServerHost();

// host + ":" + port (left out for 80) + path + "?" + items.
QString BuildAddress(const QString &host, int standardPort, const QString &path, const TQueryItems &items = {});

// The sign-on values of a page address: account, password digest and the
// key fetched from the chat server just before.
struct TSignOnValues {
    QString OperId;
    QString Digest;
    QString Key;
};


// The addresses of the page windows.
namespace WebAddress {
QString Jifen(const TSignOnValues &s);
QString Shop(const TSignOnValues &s);
QString Crm(const TSignOnValues &s);
QString DocumentList(const TSignOnValues &s);
QString RoomDocumentList(const QString &roomId, const TSignOnValues &s);
QString RoomNotes(const QString &roomId);
QString RoomBox(const QString &roomId);
QString ExpertProfile(const QString &operId);
QString News();
QString ExpertGallery();
QString ServiceGuide();
QString ExpertColumn(const QString &deptId);
QString Navigation();
QString ChatQuery(const TSignOnValues &s);
QString RoomQuery(const TSignOnValues &s);
// The service's interaction page "hudong.asp" on the web site, with items.
QString Interaction(const TQueryItems &items);
} // namespace WebAddress

// True when the link's address holds "order=1" (the class notes' shop links).
bool IsShopOrderLink(const QString &href);

} // namespace kirune
