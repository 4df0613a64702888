#pragma once
// The one TCP connection to the chat server, as a stream of text frames.
//
// Outgoing frames are queued and written in order as soon as the connection
// is up (nobody waits: the socket buffers what it cannot write at once).
// Incoming bytes are read in bulk, cut at each zero byte, decoded from the
// code page and queued; a queued call on the main thread hands them to the
// one receiver. A frame growing past the size bound counts as a read failure.
// There is no send pump thread and no pause per frame: a caller of SendData is
// never held.
#include "core/FrameSplitter.h"
#include "platform/net/TlsTrust.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QRecursiveMutex>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>

class QTcpSocket;
class QSslError;

namespace kirune {

// The two notifications the client posts to itself (delivered as queued calls
// on the main thread): frames are waiting, and reading failed.
constexpr int WM_FRAME_ARRIVED = 2027;
constexpr int WM_RECEIVE_FAILED = 2028;

// One queued frame.
struct TDataObject {
    void *Socket = nullptr; // not set by this client
    int ID = 0;             // not set by this client
    QString Data;           // the frame text without its zero byte
};

class TQmvClient : public QObject {
    Q_OBJECT
public:
    using TOnConnectEvent = std::function<void(TQmvClient *Sender, bool Connected)>;
    using TOnReceiveDataSuccess = std::function<void(TQmvClient *Sender, const QString &Data)>;
    using TNotifyEvent = std::function<void(TQmvClient *Sender)>;

    explicit TQmvClient(QObject *parent = nullptr);
    ~TQmvClient() override;

    QString Host() const { return FHost; }
    void SetHost(const QString &host) { FHost = host; }
    int Port() const { return FPort; }
    void SetPort(int port) { FPort = port; }
    bool Connected() const { return FConnected; }

    // Encryption of the next Connect: with `on`, the connection is TLS and no
    // frame is written before the handshake has finished and the service's
    // certificate verified (against caFile, else the system's trust store;
    // with a pin, the certificate's SHA-256 must match it). A failed handshake
    // or verification is a failed connection (OnConnectEvent(false), with
    // TlsRefused() true); nothing is ever sent in plain text instead.
    void SetTls(bool on, const QString &caFile = QString(), const QString &certSha256 = QString());
    bool Tls() const { return FTls; }
    // True when the last connection attempt failed in its TLS handshake.
    bool TlsRefused() const { return FTlsRefused; }

    // Largest frame accepted, in bytes; a longer one ends the connection.
    void SetMaxFrameBytes(qsizetype n) { FSplitter.setMaxFrame(n); }
    qsizetype MaxFrameBytes() const { return FSplitter.maxFrame(); }

    // Raised with false when the socket reports an error (connect failed, or
    // the connection broke with an error).
    TOnConnectEvent OnConnectEvent;
    // One call per received frame, in arrival order, on the main thread.
    TOnReceiveDataSuccess OnReceiveDataSuccessEvent;
    // The peer closed a connected socket, or DisConnect closed it.
    TNotifyEvent OnDisConnectEvent;
    // Reading failed (including an oversized frame), or the receiver threw.
    TNotifyEvent OnReceiveDataErrorEvent;

    // Opens a connection to Host:Port without blocking. Host must be a dotted
    // IPv4 address; anything else fails through OnConnectEvent(false).
    void Connect();
    // Closes and releases the socket and empties the send queue. A connected
    // socket raises OnDisConnectEvent once.
    void DisConnect();
    // Empties both queues.
    void ClearAllData();
    // Queues one frame; it is written at once when connected, else as soon as
    // a connection completes. Never blocks. Callable from any thread.
    void SendData(const QString &Str);
    // Frees the socket (no event) and empties the send queue.
    void ReleaseSocket();

    // Frames waiting to be written (for tests and status).
    int PendingSendCount() const;
    QStringList PendingSendFrames() const;

    // Delivers queued received frames (normally run by the queued call
    // posted when frames arrive).
    void DrainReceived();

private:
    void onSocketConnected();
    void onSocketDisconnected();
    void onSocketError();
    void onSocketReadyRead();
    void pumpSend();
    void postDrain();
    void postReceiveFailed();
    void raiseConnectFailed();
    void onSslErrors(const QList<QSslError> &errors);
    void onEncrypted();
    void refuseTls(const QString &why);

    int FPort = 0;
    QString FHost;
    bool FConnected = false;
    mutable QRecursiveMutex FSendLock;
    std::deque<TDataObject> FSendDataList;
    mutable QRecursiveMutex FReceiveLock;
    std::deque<TDataObject> FReceiveDataList;
    TFrameSplitter FSplitter;
    QByteArray FReadBuffer;
    QPointer<QTcpSocket> FSocketClient;
    bool FDrainPosted = false;
    bool FPumpPosted = false;
    bool FTls = false;
    bool FTlsRefused = false;
    TTlsTrust FTrust;
};

// True for an IPv4 address in dotted form: four decimal parts 0..255.
bool IsDottedIPv4(const QString &host);

} // namespace kirune
