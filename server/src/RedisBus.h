#pragma once
// The redis engine of the cluster bus: two hiredis asynchronous connections
// driven by the Qt event loop (one subscribes, one publishes and sets keys).
// A lost connection is retried with a growing pause (250 ms up to 5 s); after
// subscribing again the bus says so (onConnected), so the chat server can
// publish its presence again. Nothing here waits for Redis.
//
// A Redis that goes silent (packets dropped, nothing closed) is noticed: each
// connection is PINGed every ping period ([Cluster] HeartbeatMs; the
// subscriber with the PING allowed while subscribed) and must be heard from
// within the reply deadline ([Cluster] TimeoutMs), counted from the PING, or
// from the start of a connection for its setup. A connection that misses it
// is dropped and made again like one that was closed. The sockets also have
// TCP keepalive on.
#include "ClusterBus.h"

#include <QElapsedTimer>
#include <QTimer>

struct redisAsyncContext;
struct redisReply;

namespace kirune {

class TRedisBus : public TClusterBus {
public:
    // `url`: redis://[:password@]host:port/db. Channels are named after the
    // database number, so clusters on one Redis server stay apart.
    // `pingEveryMs` and `deadlineMs` as described above.
    TRedisBus(const QString &url, const QString &instance, int pingEveryMs = 2000, int deadlineMs = 10000,
              QObject *parent = nullptr);
    ~TRedisBus() override;

    // False with `error` set when the address cannot be used.
    static bool parseUrl(const QString &url, QString *host, int *port, int *db, QString *password, QString *error);

    bool shared() const override { return true; }
    void start() override;
    bool connected() const override { return m_pubReady && m_subReady; }
    bool publish(const QByteArray &payload) override;
    bool sendTo(const QString &instance, const QByteArray &payload) override;
    bool sendTo(const QString &instance, const QByteArray &payload, std::function<void(int heard)> heard) override;
    void claimOnce(const QByteArray &name, int ttlMs, std::function<void(bool won)> done) override;
    void markAlive(const QByteArray &value, int ttlMs) override;
    void appendToLog(const QByteArray &name, const QByteArray &item, int maxItems, int ttlMs) override;
    void readLog(const QByteArray &name, std::function<void(const QList<QByteArray> &)> done) override;

    QByteArray allChannel() const { return m_prefix + "all"; }
    QByteArray instanceChannel(const QString &instance) const { return m_prefix + "i:" + instance.toUtf8(); }

    // Internal (called from hiredis callbacks).
    struct TConn;
    using TReplyDone = std::function<void(const redisReply *)>;
    void connectedCb(TConn *c, bool ok, const char *error);
    void disconnectedCb(TConn *c, const char *error);
    void subscribeReply(void *reply);
    void commandReply(void *reply);

private:
    void connectOne(TConn *c);
    void scheduleReconnect(TConn *c);
    void lost(TConn *c, const QString &why);
    // Every ping period: PINGs connections that have been heard from since
    // their last PING, drops those silent past the deadline.
    void checkDeadlines();
    void drop(TConn *c, const QString &why);
    bool command(TConn *c, const QList<QByteArray> &args, bool subscribe = false);
    // A command whose answer `done` reads (null when the connection went
    // away before the answer); false when it could not be sent.
    bool command(TConn *c, const QList<QByteArray> &args, TReplyDone done);
    void logLimited(const QString &line);

    QString m_host;
    int m_port = 6379;
    int m_db = 0;
    QString m_password;
    QByteArray m_prefix;
    std::unique_ptr<TConn> m_pub, m_sub;
    bool m_pubReady = false, m_subReady = false;
    bool m_everConnected = false;
    int m_pingEveryMs = 2000;
    int m_deadlineMs = 10000;
    QTimer m_pingTimer;
    QElapsedTimer m_logClock;
    qint64 m_logWindow = -1;
    int m_logLines = 0;
    quint64 m_notSentLogged = 0;
};

} // namespace kirune
