/*
 * Carries SIGTERM and SIGINT out of signal context through a process-wide pipe that the first
 * successful constructor creates and later ones reuse. The destructor restores the default actions
 * but leaves the pipe open.
 */
#include "admin/Signals.h"

#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace kirune {

namespace {
int g_pipe[2] = {-1, -1};

void onSignalHandler(int sig)
{
    const unsigned char b = static_cast<unsigned char>(sig);
    const ssize_t w = ::write(g_pipe[1], &b, 1);
    (void)w;
}
} // namespace

TSignalWatcher::TSignalWatcher(std::function<void(int)> onSignal, QObject *parent)
    : QObject(parent), m_onSignal(std::move(onSignal))
{
    // Returning here leaves m_ok false with no handler installed. O_NONBLOCK lets the notifier's
    // read loop end once the pipe is empty.
    if (g_pipe[0] < 0 && ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    m_notifier = new QSocketNotifier(qintptr(g_pipe[0]), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        unsigned char b = 0;
        while (::read(g_pipe[0], &b, 1) == 1)
            if (m_onSignal) m_onSignal(int(b));
    });
    struct sigaction sa {};
    sa.sa_handler = onSignalHandler;
    sigemptyset(&sa.sa_mask);
    // SA_RESTART resumes restartable system calls instead of failing them with EINTR.
    sa.sa_flags = SA_RESTART;
    m_ok = sigaction(SIGTERM, &sa, nullptr) == 0 && sigaction(SIGINT, &sa, nullptr) == 0;
}

TSignalWatcher::~TSignalWatcher()
{
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
}

} // namespace kirune
