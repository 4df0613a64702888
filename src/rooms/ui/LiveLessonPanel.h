#pragma once
// The live-lesson panel of a room window: the area the outside lesson
// program draws into, shown while the lesson runs, with the local channel
// the program talks to (LessonChannel.h). Starting kills a lesson program
// that still runs, gives it 100 ms to go and starts the new one; when that
// fails the panel hides again and says "调用语音屏幕教学插件失败！" (once a run:
// the log has every failure).
#include <QWidget>

#include <memory>

namespace kirune {

class TLessonChannel;

class TLiveLessonPanel : public QWidget {
    Q_OBJECT
public:
    explicit TLiveLessonPanel(QWidget *parent = nullptr);
    ~TLiveLessonPanel() override;

    // host: the chat server; creatorExpert: the user is the room's expert;
    // windowId: the room window's id (the program's answer channel).
    void Start(const QString &host, const QString &userId, const QString &nickName, bool creatorExpert,
               quintptr windowId);
    void Stop();
    bool Running() const { return FStarted; }

private:
    std::unique_ptr<TLessonChannel> FChannel;
    bool FStarted = false;
};

} // namespace kirune
