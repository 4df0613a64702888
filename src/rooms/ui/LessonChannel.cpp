/*
 * Builds the parameter text for the lesson program and runs the local socket server it reports to.
 * Accept hooks up each new connection, and Read then counts and answers every complete line that
 * starts with 3026, ignoring other lines.
 */
#include "rooms/ui/LessonChannel.h"

#include <QLocalServer>
#include <QLocalSocket>

namespace kirune {

QString LessonParamText(const QString &host, const QString &userId, const QString &nickName,
                        bool creatorExpert, quintptr panelId, quintptr windowId)
{
    // For example host "h", user "42", nickname " Li ", no creator, panel 100 and window 200 give
    // "h|6789|42|Li|0|100|200".
    return QStringList{host,
                       QStringLiteral("6789"),
                       userId,
                       nickName.trimmed(),
                       creatorExpert ? QStringLiteral("-1") : QStringLiteral("0"),
                       QString::number(panelId),
                       QString::number(windowId)}
        .join(QLatin1Char('|'));
}

TLessonChannel::TLessonChannel(quintptr windowId, QObject *parent)
    : QObject(parent)
    , FServer(new QLocalServer(this))
{
    // Only this user may talk to the room window.
    FServer->setSocketOptions(QLocalServer::UserAccessOption);
    const QString name = ChannelName(windowId);
    // On Unix a socket file left by a crashed process would make listen fail, so it is removed
    // first.
    QLocalServer::removeServer(name);
    FServer->listen(name);
    connect(FServer, &QLocalServer::newConnection, this, &TLessonChannel::Accept);
}

TLessonChannel::~TLessonChannel() = default;

QString TLessonChannel::ChannelName(quintptr windowId)
{
    return QStringLiteral("kirune-lesson-") + QString::number(windowId);
}

void TLessonChannel::Accept()
{
    while (QLocalSocket *s = FServer->nextPendingConnection()) {
        connect(s, &QLocalSocket::readyRead, this, [this, s] { Read(s); });
        connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
    }
}

void TLessonChannel::Read(QLocalSocket *socket)
{
    // A line is at most a few dozen characters; anything longer is not ours.
    while (socket->canReadLine()) {
        // An incomplete line stays buffered until its end arrives; one over 256 bytes is read in
        // pieces.
        const QByteArray line = socket->readLine(256).trimmed();
        const QList<QByteArray> parts = line.split(' ');
        if (parts.value(0) == QByteArray::number(WM_LESSON)) {
            ++FReceived;
            socket->write(QByteArray::number(WM_LESSON) + " 0 0\n");
            socket->flush();
        }
    }
    // What remains here has no line end yet; the cap stops it from growing without limit.
    if (socket->bytesAvailable() > 4096) socket->abort();
}

} // namespace kirune
