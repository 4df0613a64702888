#pragma once
// The reconnection cycle of the main window and the panel that shows it,
// floating in the middle of the window: after a lost link it waits
// ShellTiming().TryConnectMs (moved at random by up to a quarter, so that many
// clients losing one service do not all come back in the same second), tries to log in again up to two times ("正常尝试
// 第N次连接,请稍后！"), then gives up ("非常遗憾！尝试3次连接服务器失败！") and
// offers "重新连接". Object names (tests find them): "PlTryConnectWait",
// "lbTryConnectHint", "BtnConnect", "tmrTryConnect".
#include <QFrame>

#include <functional>

class QLabel;
class QPushButton;
class QTimer;

namespace kirune {

class TReconnectPanel : public QFrame {
    Q_OBJECT
public:
    explicit TReconnectPanel(QWidget *host);

    // One login attempt of the cycle.
    std::function<void()> OnTryLogin;
    // "重新连接" was clicked.
    std::function<void()> OnReconnect;

    // The link went down: starts the cycle unless it runs already, the user
    // has to click "重新连接", or blocked (a quit, or the login dialog is open).
    void ConnectionLost(bool blocked);
    // A login succeeded: the panel goes and a later loss starts a new cycle.
    void Connected();
    // Stops the cycle for good (forced logout, the window goes).
    void Stop();
    // Keeps the panel in the middle of its host while it shows.
    void Recenter();

    // Attempts made in the current cycle; 99 until the first login
    // succeeds (and after the login dialog was closed without one).
    int Times() const { return FTimes; }
    void SetTimes(int times) { FTimes = times; }

    // The wait before the next step: the given step, moved at random by up to
    // a quarter of it either way.
    static int JitteredDelayMs(int baseMs);

private:
    void Tick();
    void Center();

    QLabel *lbTryConnectHint = nullptr;
    QPushButton *BtnConnect = nullptr;
    QTimer *tmrTryConnect = nullptr;
    int FTimes = 99;
};

} // namespace kirune
