#pragma once
// SIGTERM and SIGINT turned into a call on the event loop: the handler only
// writes a byte to a pipe, and a notifier on the pipe's other end calls
// `onSignal` with the signal's number. One watcher per process.
#include <QObject>

#include <functional>

class QSocketNotifier;

namespace kirune {

class TSignalWatcher : public QObject {
public:
    explicit TSignalWatcher(std::function<void(int)> onSignal, QObject *parent = nullptr);
    ~TSignalWatcher() override;
    // False when the pipe or the handlers could not be set up.
    bool ok() const { return m_ok; }

private:
    std::function<void(int)> m_onSignal;
    QSocketNotifier *m_notifier = nullptr;
    bool m_ok = false;
};

} // namespace kirune
