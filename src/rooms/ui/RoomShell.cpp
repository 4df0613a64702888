#include "rooms/ui/RoomShell.h"

#include <QCryptographicHash>
#include <QFile>

namespace kirune {

TRoomShellLink &RoomShell()
{
    static TRoomShellLink link;
    return link;
}

QString FileMd5Of(const QString &fileName)
{
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly)) return QString();
    QCryptographicHash h(QCryptographicHash::Md5);
    if (!h.addData(&f)) return QString();
    return QString::fromLatin1(h.result().toHex());
}

} // namespace kirune
