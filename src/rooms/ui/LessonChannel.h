#pragma once
// The live lesson of a room: the outside lesson program, started with one
// parameter text, and the small local channel that stands in for the window
// message 3026 the program and the room window exchange.
//
// Parameter text (seven parts joined by "|"): chat server host, "6789", own
// user ID, own nickname (trimmed), "-1" for the room's creator when an
// expert and "0" otherwise, the window id of the lesson panel and the window
// id of the room window (both decimal; on X11 the program can embed its
// window into the panel).
//
// Channel: a local socket named ChannelName(room window id). The program
// writes lines "3026 <wparam> <lparam>"; the room window answers each with
// "3026 0 0" on the same connection.
#include <QObject>
#include <QString>

class QLocalServer;
class QLocalSocket;

namespace kirune {

constexpr int WM_LESSON = 3026;

QString LessonParamText(const QString &host, const QString &userId, const QString &nickName,
                        bool creatorExpert, quintptr panelId, quintptr windowId);

class TLessonChannel : public QObject {
    Q_OBJECT
public:
    explicit TLessonChannel(quintptr windowId, QObject *parent = nullptr);
    ~TLessonChannel() override;

    static QString ChannelName(quintptr windowId);
    // Messages 3026 received so far.
    int Received() const { return FReceived; }

private:
    void Accept();
    void Read(QLocalSocket *socket);

    QLocalServer *FServer = nullptr;
    int FReceived = 0;
};

} // namespace kirune
