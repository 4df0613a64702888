#include "TransferHub.h"

#include "TransferLog.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QSemaphore>
#include <QThread>

namespace kirune {

Q_LOGGING_CATEGORY(lcTransfer, "kirune.transfer")

TTransferHub::TTransferHub()
{
    OnOrphanMessage = [](const TTransferMessage &msg) {
        qCDebug(lcTransfer) << "message" << msg.Code << "for a window that has gone:" << msg.Name << msg.Error;
    };
}

TTransferHub &TTransferHub::Instance()
{
    // Never freed: workers may still report while the process winds down.
    static TTransferHub *hub = [] {
        auto *h = new TTransferHub;
        if (QCoreApplication *app = QCoreApplication::instance()) h->moveToThread(app->thread());
        return h;
    }();
    return *hub;
}

void TTransferHub::deliver(const TTransferReceiver &receiver, const TTransferMessage &msg)
{
    // Runs on the main thread, where windows are destroyed: the check and the
    // call cannot be separated by the window's destruction.
    if (receiver.Window && receiver.Handler) {
        receiver.Handler(msg);
        return;
    }
    if (OnOrphanMessage) OnOrphanMessage(msg);
}

void TTransferHub::Post(const TTransferReceiver &receiver, const TTransferMessage &msg)
{
    QMetaObject::invokeMethod(this, [this, receiver, msg]() { deliver(receiver, msg); }, Qt::QueuedConnection);
}

bool TTransferHub::Send(const TTransferReceiver &receiver, const TTransferMessage &msg, const TCancelFlag &cancel)
{
    if (QThread::currentThread() == thread()) {
        deliver(receiver, msg);
        return true;
    }
    auto handled = std::make_shared<QSemaphore>(0);
    QMetaObject::invokeMethod(this, [this, receiver, msg, handled]() {
        deliver(receiver, msg);
        handled->release();
    }, Qt::QueuedConnection);
    // Waits for the main thread, but gives up when the worker is cancelled
    // (at quit the main thread no longer handles messages and is waiting
    // for this worker).
    for (;;) {
        if (handled->tryAcquire(1, 50)) return true;
        if (cancel && cancel->load()) return false;
    }
}

void TTransferHub::StartThread(std::function<void()> body, const TCancelFlag &cancel, const QString &name)
{
    QThread *t = QThread::create(std::move(body));
    t->setObjectName(name);
    t->moveToThread(thread());
    {
        QMutexLocker lock(&FLock);
        FRunning.append({t, cancel});
    }
    connect(t, &QThread::finished, this, [this, t]() { threadEnded(t); }, Qt::QueuedConnection);
    t->start();
}

void TTransferHub::threadEnded(QThread *thread)
{
    bool found = false;
    {
        QMutexLocker lock(&FLock);
        for (int i = 0; i < FRunning.size(); ++i) {
            if (FRunning[i].Thread == thread) {
                FRunning.removeAt(i);
                found = true;
                break;
            }
        }
    }
    // Shutdown may already have waited for it and taken it off the list.
    if (found) {
        thread->wait();
        thread->deleteLater();
    }
}

int TTransferHub::RunningCount() const
{
    QMutexLocker lock(&FLock);
    int n = 0;
    for (const TRunning &r : FRunning)
        if (!r.Thread->isFinished()) ++n;
    return n;
}

bool TTransferHub::Shutdown(int timeoutMs)
{
    QList<TRunning> running;
    {
        QMutexLocker lock(&FLock);
        running = FRunning;
    }
    for (const TRunning &r : running)
        if (r.Cancel) r.Cancel->store(true);
    QDeadlineTimer deadline(timeoutMs);
    bool all = true;
    for (const TRunning &r : running) {
        if (!r.Thread->wait(deadline)) {
            all = false;
            qCWarning(lcTransfer) << "transfer thread" << r.Thread->objectName() << "did not end in time at quit";
        }
    }
    if (all) {
        QMutexLocker lock(&FLock);
        for (const TRunning &r : running) {
            FRunning.removeOne(r);
            r.Thread->deleteLater();
        }
    }
    return all;
}

bool TTransferHub::WaitIdle(int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    for (;;) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (RunningCount() == 0) {
            // Let the last posted messages arrive.
            QCoreApplication::processEvents();
            return true;
        }
        if (t.elapsed() > timeoutMs) return false;
        QThread::msleep(5);
    }
}

} // namespace kirune
