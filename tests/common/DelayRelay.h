#pragma once
// A TCP relay on loopback that puts distance between a program and a server:
// every connection to the relay's port is forwarded to the target, and the
// bytes of each direction arrive `delayMs` after they were sent (the order
// kept), as between two machines of one network. The relay runs on a thread
// of its own, so that a program that blocks on the far end (a database call
// on its event loop) still has its bytes carried.
//
//   TDelayRelay relay(QHostAddress::LocalHost, 5432, 50);
//   if (!relay.start()) ...; // relay.port() is the near end
#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QQueue>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QWaitCondition>

#include <atomic>
#include <memory>

#include "QuietTeardown.h"

namespace kirune::test {

class TDelayRelay {
public:
    TDelayRelay(const QHostAddress &targetHost, quint16 targetPort, int delayMs)
        : m_targetHost(targetHost), m_targetPort(targetPort), m_delayMs(delayMs)
    {
    }
    ~TDelayRelay() { stop(); }
    TDelayRelay(const TDelayRelay &) = delete;
    TDelayRelay &operator=(const TDelayRelay &) = delete;

    // Starts listening on a free loopback port; false when that failed.
    bool start()
    {
        if (m_thread) return m_port != 0;
        m_thread = std::make_unique<QThread>();
        m_thread->start();
        QMutex lock;
        QWaitCondition ready;
        bool done = false;
        QMutexLocker locker(&lock);
        QMetaObject::invokeMethod(
            &m_anchor(),
            [this, &lock, &ready, &done] {
                m_server = new QTcpServer;
                QObject::connect(m_server, &QTcpServer::newConnection, m_server, [this] { accept(); });
                const bool ok = m_server->listen(QHostAddress::LocalHost, 0);
                QMutexLocker l(&lock);
                m_port = ok ? m_server->serverPort() : 0;
                done = true;
                ready.wakeAll();
            },
            Qt::QueuedConnection);
        while (!done) ready.wait(&lock);
        return m_port != 0;
    }

    void stop()
    {
        if (!m_thread) return;
        QMetaObject::invokeMethod(
            &m_anchor(),
            [this] {
                // Its connections are its children; each pair goes without its signals.
                const auto pairs = m_server->findChildren<QTcpSocket *>(Qt::FindDirectChildrenOnly);
                for (QTcpSocket *near : pairs) deleteQuietly(near);
                delete m_server;
                m_server = nullptr;
            },
            Qt::BlockingQueuedConnection);
        m_thread->quit();
        m_thread->wait();
        m_anchorObject.reset();
        m_thread.reset();
    }

    quint16 port() const { return m_port; }
    // The delay may change while the relay runs (new bytes take the new value).
    void setDelayMs(int ms) { m_delayMs = ms; }
    int delayMs() const { return m_delayMs; }
    // Connections accepted so far.
    int connections() const { return m_connections; }

private:
    struct TChunk {
        qint64 dueMs;
        QByteArray bytes;
    };
    // One direction of one connection: bytes read from `from`, written to `to` when due.
    struct TPipe {
        QPointer<QTcpSocket> from, to;
        QQueue<TChunk> queue;
        QTimer *timer = nullptr;
        bool fromClosed = false;
    };

    QObject &m_anchor()
    {
        if (!m_anchorObject) {
            m_anchorObject = std::make_unique<QObject>();
            m_anchorObject->moveToThread(m_thread.get());
        }
        return *m_anchorObject;
    }

    void accept()
    {
        while (QTcpSocket *near = m_server->nextPendingConnection()) {
            ++m_connections;
            auto *far = new QTcpSocket(near);
            near->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            auto up = std::make_shared<TPipe>();
            auto down = std::make_shared<TPipe>();
            up->from = near;
            up->to = far;
            down->from = far;
            down->to = near;
            up->timer = new QTimer(near);
            down->timer = new QTimer(near);
            for (const auto &p : {up, down}) {
                p->timer->setSingleShot(true);
                p->timer->setTimerType(Qt::PreciseTimer);
                QObject::connect(p->timer, &QTimer::timeout, near, [this, p] { deliver(*p); });
                QObject::connect(p->from, &QTcpSocket::readyRead, near, [this, p] { take(*p); });
            }
            // A close travels with the same delay, behind the bytes before it.
            QObject::connect(near, &QTcpSocket::disconnected, near, [this, up] { closed(*up); });
            QObject::connect(far, &QTcpSocket::disconnected, near, [this, down] { closed(*down); });
            QObject::connect(far, &QTcpSocket::connected, far, [far] { far->setSocketOption(QAbstractSocket::LowDelayOption, 1); });
            QObject::connect(far, &QTcpSocket::errorOccurred, near, [near](QAbstractSocket::SocketError) { near->abort(); });
            far->connectToHost(m_targetHost, m_targetPort);
        }
    }

    qint64 nowMs()
    {
        if (!m_clock.isValid()) m_clock.start();
        return m_clock.elapsed();
    }

    void take(TPipe &p)
    {
        if (!p.from) return;
        const QByteArray bytes = p.from->readAll();
        if (bytes.isEmpty()) return;
        p.queue.enqueue({nowMs() + m_delayMs, bytes});
        schedule(p);
    }

    void closed(TPipe &p)
    {
        if (p.from) take(p);
        p.fromClosed = true;
        p.queue.enqueue({nowMs() + m_delayMs, QByteArray()});
        schedule(p);
    }

    void schedule(TPipe &p)
    {
        if (p.queue.isEmpty() || p.timer->isActive()) return;
        p.timer->start(int(qMax<qint64>(0, p.queue.head().dueMs - nowMs())));
    }

    void deliver(TPipe &p)
    {
        const qint64 now = nowMs();
        while (!p.queue.isEmpty() && p.queue.head().dueMs <= now) {
            const TChunk c = p.queue.dequeue();
            if (!p.to) continue;
            if (c.bytes.isEmpty()) {
                // The close of the other side: what was written goes first.
                p.to->disconnectFromHost();
                continue;
            }
            if (p.to->state() == QAbstractSocket::ConnectingState || p.to->state() == QAbstractSocket::HostLookupState) {
                // The far side is not connected yet: wait for it.
                p.queue.prepend(c);
                p.timer->start(2);
                return;
            }
            p.to->write(c.bytes);
        }
        schedule(p);
    }

    QHostAddress m_targetHost;
    quint16 m_targetPort;
    std::atomic<int> m_delayMs;
    std::atomic<int> m_connections{0};
    std::unique_ptr<QThread> m_thread;
    std::unique_ptr<QObject> m_anchorObject;
    QTcpServer *m_server = nullptr;
    quint16 m_port = 0;
    QElapsedTimer m_clock;
};

} // namespace kirune::test
