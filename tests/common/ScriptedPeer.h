#pragma once
// A scripted chat-server peer on a loopback port: records every frame the
// client writes and sends whatever the test tells it to. A test that needs
// the peer to answer by itself derives from it and overrides frameReceived.
#include "core/Envelope.h"
#include "platform/base/CodePage.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

class TScriptedPeer : public QObject {
public:
    TScriptedPeer()
    {
        server.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0);
        QObject::connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = server.nextPendingConnection()) {
                ++connections;
                socket = s;
                QObject::connect(s, &QTcpSocket::readyRead, this, [this, s] { read(s); });
                QObject::connect(s, &QTcpSocket::disconnected, this, [this] { ++disconnects; });
            }
        });
    }

    int port() const { return server.serverPort(); }

    void send(const QString &frame) { sendRaw(kirune::TCodePage::fromUnicode(frame) + QByteArray(1, '\0')); }
    void send(int number, const QString &body) { send(kirune::BuildEnvelope(number, body)); }
    void sendRaw(const QByteArray &bytes)
    {
        if (socket) {
            socket->write(bytes);
            socket->flush();
        }
    }
    void closeConnection()
    {
        if (socket) socket->disconnectFromHost();
    }

    // Numbers of the frames received so far, in order.
    QList<int> numbers() const
    {
        QList<int> out;
        for (const QString &f : frames) {
            kirune::TEnvelope e;
            out << (kirune::ParseEnvelope(f, e) ? e.number : -1);
        }
        return out;
    }
    QJsonObject body(int index) const
    {
        kirune::TEnvelope e;
        kirune::ParseEnvelope(frames.value(index), e);
        return QJsonDocument::fromJson(e.body.toUtf8()).object();
    }
    // Body of the last frame received with this number; empty when none.
    QJsonObject lastBody(int number) const
    {
        for (int i = frames.size() - 1; i >= 0; --i) {
            kirune::TEnvelope e;
            if (kirune::ParseEnvelope(frames[i], e) && e.number == number)
                return QJsonDocument::fromJson(e.body.toUtf8()).object();
        }
        return {};
    }

    QTcpServer server;
    QPointer<QTcpSocket> socket;
    QStringList frames;
    int connections = 0;
    int disconnects = 0;

protected:
    // Called for every whole frame, after it has been recorded.
    virtual void frameReceived(const QString &frame) { Q_UNUSED(frame); }

private:
    void read(QTcpSocket *s)
    {
        buffer += s->readAll();
        qsizetype z;
        while ((z = buffer.indexOf('\0')) >= 0) {
            const QString frame = kirune::TCodePage::toUnicode(buffer.left(z));
            buffer.remove(0, z + 1);
            frames << frame;
            frameReceived(frame);
        }
    }
    QByteArray buffer;
};
