#pragma once
// The chat server: one QTcpServer, one TSession per connection, all on the
// main thread with non-blocking sockets. Each command has its own handler.
// Broadcasts encode a frame once and write the same bytes to every receiver.
#include "ClusterBus.h"
#include "Guards.h"
#include "Password.h"
#include "ProxyHeader.h"
#include "ServiceDb.h"
#include "ServiceSettings.h"
#include "Tables.h"
#include "WebSessions.h"
#include "cluster/ClusterEngines.h"

#include "core/Enums.h"
#include "core/FrameSplitter.h"
#include "core/Json.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThreadPool>
#include <QTimer>

#include <functional>
#include <memory>

namespace kirune {

class TChatServer;

class TSession : public QObject {
    Q_OBJECT
public:
    TSession(QTcpSocket *socket, TChatServer *server);

    QTcpSocket *socket() const { return m_socket; }
    // Queues the bytes of one encoded frame (zero byte included).
    void send(const QByteArray &frame);
    bool isClosing() const { return closing; }
    // Writes the collected frames.
    void flushOut();
    QByteArray pendingOut;

    // Connection state.
    // Frames before the login are small; after it they are bounded by MaxFrameBytes.
    static constexpr qsizetype kLoginFrameBytes = 16 * 1024;
    TFrameSplitter splitter{kLoginFrameBytes};
    QString address;             // the peer's address, for limits and the log
    qint64 connectedMs = 0;
    qint64 lastSeenMs = 0;
    qint64 writeProgressMs = 0;  // last time the peer took bytes (or nothing was waiting)
    bool countedPending = false; // counted among its address's connections without login
    bool awaitingProxy = false;  // from a trusted balancer: the PROXY header comes first
    QByteArray proxyBytes;       // what came of it so far
    bool loginPending = false;   // a password check of this connection is waiting or running
    // Database work of this session in flight: the frames that come meanwhile
    // wait here and are handled, in order, when its answer is back.
    int dbBusy = 0;
    QList<QByteArray> heldFrames;
    int loginFailures = 0;
    TLogBudget logBudget;
    double floodTokens = 0;
    qint64 floodRefillMs = 0;
    int badFrames = 0;
    bool closing = false;

    // Logged-in user (the password is never kept; only the digest the web
    // sign-on compares with).
    bool loggedIn = false;
    TOperatorRow user;
    QString key;            // lower-case account ID
    QString pwdDigest;
    QDateTime loginAt;
    qint64 loginMs = 0;     // wall clock of the login
    qint64 loginLogId = 0;
    QStringList ownerAdvisers; // lower-case IDs of the advisers owning this customer
    // Lower-case IDs of the users who wrote to this session one-to-one: a
    // customer may answer them even when they are outside the customer's
    // contact scope (an expert writing to a customer).
    QSet<QString> imWriters;
    bool joinedRooms = false;
    QSet<int> rooms;
    QSet<QString> contactsSent; // lower-case IDs the client has in its friend list
    bool allowDisturb = true;
    QString signKey;
    qint64 signKeyExpiresMs = 0;

private:
    QTcpSocket *m_socket;
    TChatServer *m_server;
};

struct TRoomMember {
    TSession *session = nullptr;
    bool box = false; // holds a valid box subscription of the room
};

// A member of a room who is logged in on another instance.
struct TRemoteMember {
    QString key;      // lower-case account ID (details in the directory of remote users)
    QString instance;
    bool box = false;
};

struct TRoomState {
    TRoomRow row;
    QList<TRoomMember> members;
    QList<TRemoteMember> remote; // members on other instances
    int memberCount() const { return int(members.size() + remote.size()); }
    int remoteIndexOf(const QString &key) const;
    QList<TRoomHistoryRow> history; // oldest first
    bool historyLoaded = true;  // false for rooms known only from the room list
    bool rowLoaded = true;      // false while the row of a room heard of on the bus is being read
    int indexOf(const TSession *s) const;
};

// A user logged in on another instance, as that instance announced him.
struct TRemoteUser {
    TOperatorRow row;      // the fields the contact rules, lists and pages need
    QString key;
    QStringList owners;    // lower-case IDs of the advisers owning this customer
    QString instance;
    QByteArray digestHash; // SHA-256 of the sign-on digest (the digest itself never crosses)
    qint64 loginMs = 0;    // wall clock, for two logins of one account at once
    bool allowDisturb = true;
    QString signKey;
    qint64 signKeyExpiresMs = 0;
};

// Sign-on failure counters whose failures and successes are also told to the
// other instances, so that more instances never mean more guesses.
class TSharedLoginThrottle : public TLoginThrottle {
public:
    std::function<void(const QString &address, const QString &account, bool failed)> share;
    void failed(const QString &address, const QString &account, qint64 nowMs)
    {
        TLoginThrottle::failed(address, account, nowMs);
        if (share) share(address, account, true);
    }
    void succeeded(const QString &address, const QString &account)
    {
        TLoginThrottle::succeeded(address, account);
        if (share) share(address, account, false);
    }
};
class TSharedLockout : public TLockout {
public:
    std::function<void(const QString &key, bool failed)> share;
    bool failed(const QString &key, qint64 nowMs)
    {
        const bool locked = TLockout::failed(key, nowMs);
        if (share) share(key, true);
        return locked;
    }
    void succeeded(const QString &key)
    {
        TLockout::succeeded(key);
        if (share) share(key, false);
    }
};

class TChatServer;
class TRoomHub;

// The signed-on web visits of every instance: the visits opened here (one
// store for the web and page servers) and copies of those opened by the other
// instances, so a cookie issued through one instance opens pages on all.
class TSharedWebSessions {
public:
    explicit TSharedWebSessions(TChatServer &chat) : m_chat(chat) {}
    QString open(const QString &operId);
    QString account(const QString &cookieValue);
    void closeAccount(const QString &operId);
    int size() const { return m_local.size() + int(m_remote.size()); }
    // A visit opened by another instance.
    void addRemote(const QString &cookieValue, const QString &operId);

private:
    TChatServer &m_chat;
    TWebSessions m_local;
    struct TCopy {
        QString operId;
        qint64 createdMs = 0;
    };
    QHash<QString, TCopy> m_remote;
};

// The queue of phone replies for members who are off line, and the account
// each sender wrote to at a phone number (created when missing).
bool EnsurePhoneReplyQueue(TServiceDb &db);

// Result of a web sign-on check.
enum class TSignOn { Ok, Refused };

// What the rooms (TRoomHub) need of the chat server and nothing more:
// sending to sessions, finding users here and on other instances, telling
// the other instances, the database threads, and the settings and guards
// rooms use.
class TRoomHost {
public:
    virtual TServiceSettings &roomSettings() = 0;
    virtual const QElapsedTimer &roomClock() const = 0;
    virtual TSharedLockout &roomPasswordGuard() = 0;
    // Logged-in sessions of this instance by lower-case ID.
    virtual const QHash<QString, TSession *> &onlineSessions() const = 0;
    virtual TSession *onlineSession(const QString &userId) const = 0;
    virtual bool isOnline(const QString &operId) const = 0;
    virtual const TRemoteUser *remoteUser(const QString &userId) const = 0;
    virtual void sendTo(TSession *s, int command, const QString &body) = 0;
    virtual void sendToMany(const QList<TSession *> &targets, int command, const QString &body) = 0;
    virtual void logFor(TSession *s, QtMsgType type, const QString &line) = 0;
    virtual bool withinMessageBound(TSession *s, const QString &text, const char *what) = 0;
    // A frame for a user wherever he is logged in; false when nowhere.
    virtual bool deliverToUser(const QString &userId, int command, const QString &body, const QString &writer,
                               bool queuePhone) = 0;
    // Room events for the other instances.
    virtual TRoomFanout &fanout() = 0;
    // Runs `work(db)` on a database thread for the session `s`, then
    // `then(session)` on the event loop (a null session when it closed
    // meanwhile); the session's further frames wait until then.
    virtual void roomDb(TSession *s, const QString &key, std::function<void(TServiceDb &)> work,
                        std::function<void(TSession *)> then) = 0;
    // Runs `work(db)` on a database thread; nothing comes back.
    virtual void roomDbPost(const QString &key, std::function<void(TServiceDb &)> work) = 0;
    // Runs `work(db)` on a database thread, then `then()` on the event loop.
    virtual void roomDbRun(const QString &key, std::function<void(TServiceDb &)> work, std::function<void()> then) = 0;
    // Room history rows are written behind the fan-out, in batches, on the
    // database thread of this key: work given with it runs after every batch
    // handed over before it.
    static QString historyDbKey() { return QStringLiteral("room history"); }
    virtual void queueHistory(int roomId, const TRoomHistoryRow &row) = 0;
    // Rows not yet written (waiting or being written), oldest first, of one room.
    virtual QList<TRoomHistoryRow> unwrittenHistory(int roomId) const = 0;

protected:
    ~TRoomHost() = default;
};

class TChatServer : public QObject, private TRoomHost {
    Q_OBJECT
public:
    TChatServer(TServiceSettings &settings, TServiceDb &db, QObject *parent = nullptr);
    ~TChatServer() override;

    // The bus to the other instances (the local engine when never set).
    void setClusterBus(TClusterBus *bus);
    TClusterBus &clusterBus() { return *m_bus; }
    // Users logged in on other instances.
    int remoteUserCount() const { return int(m_remoteUsers.size()); }

    // The connection budget shared with the web servers (may be left null).
    void setConnectionBudget(TConnectionBudget *budget) { m_budget = budget; }

    bool listen(const QHostAddress &address, quint16 port, QString *error = nullptr);
    quint16 port() const;
    // Reads [Cluster] TrustedProxies (listen does it too; for a service
    // without the plain port).
    void loadTrustedProxies();
    // Takes one accepted connection (from the plain port or the encrypted one)
    // under the same bounds and deadlines: refused at once over the total or
    // per-address bound, closed when it has not logged in in time.
    void adoptConnection(QTcpSocket *sock);

    // For the web pages: the account, the digest of its login password and the
    // key from 10039, from a visitor at `address`. A key that signs on is spent
    // (unless `spend` is false): it opens one page. An unknown account, an
    // account not logged in, a wrong key or a wrong digest are one refusal;
    // failures count in the login throttle, and while it makes the account or
    // the address wait every attempt is refused unchecked.
    TSignOn checkSignOn(const QString &operId, const QString &digest, const QString &key, const QString &address,
                        bool spend = true);
    // Before a page spends a key: with instances sharing a bus, the key is
    // claimed cluster-wide first (a key spends once however many instances
    // see it); `done` runs later on this thread, and checkSignOn then opens
    // the page only where the claim was won.
    void claimSignKey(const QString &operId, const QString &key, std::function<void()> done);
    // Hashes a password on the password-check workers (never on the event
    // loop); `done` runs on this thread with the stored form.
    void hashPassword(const QString &pwd, std::function<void(const QString &)> done);
    // Password checks and hashes waiting for or running on a worker, against
    // the LoginQueue bound.
    bool passwordWorkersFull() const { return m_loginQueued >= qMax(1, m_settings.loginQueue); }
    // True while the account is logged in.
    bool isOnline(const QString &operId) const override
    {
        return onlineSession(operId) != nullptr || m_remoteUsers.contains(operId.trimmed().toLower());
    }
    // The account's ID as stored, of a user logged in here or on another
    // instance; empty when he is logged in nowhere.
    QString onlineAccountId(const QString &operId) const
    {
        if (const TSession *s = onlineSession(operId)) return s->user.operId;
        if (const TRemoteUser *r = remoteUser(operId)) return r->row.operId;
        return {};
    }
    // The signed-on visits of the web and page servers (one store for both:
    // a browser sends the cookie to every port of the host).
    TSharedWebSessions &webSessions() { return m_webSessions; }
    // Whether a signed-on account may read the class notes of a room: it is in
    // the room now, or could enter it without its password.
    // The room's row and black list are read by the caller.
    bool mayReadRoomNotes(const QString &operId, const TRoomRow &room, const QStringList &black) const;
    // An incoming phone reply: stores it and delivers 10024 to the staff member
    // who last wrote to that number; `done` runs on this thread with that
    // member's ID, or empty.
    void deliverPhoneReply(const QString &phone, const QString &content, std::function<void(const QString &to)> done);

    int sessionCount() const { return int(m_sessions.size()); }
    // Password checks waiting for or running on a worker thread.
    int loginChecksQueued() const { return m_loginQueued; }
    int onlineCount() const { return int(m_online.size()); }
    // The threads and connections that run the chat's statements.
    TDbWorkers &dbWorkers() { return *m_workers; }
    // Room history rows written behind the fan-out, in batches.
    void queueHistory(int roomId, const TRoomHistoryRow &row) override;
    // Hands the waiting history rows to the database threads now.
    void flushHistory();
    // Rows not yet written (waiting or being written), oldest first, of one room.
    QList<TRoomHistoryRow> unwrittenHistory(int roomId) const override;
    // Connections by state and the bytes waiting to be sent to them, for the
    // metrics (counted when read; admin/ChatGauges.cpp).
    void connectionStates(int *handshaking, int *waitingLogin, int *loggedIn, qint64 *queuedBytes) const;
    // Closes up to `n` sessions (their users reconnect elsewhere); returns how many remain.
    int closeSessions(int n, const QString &why);
    // Draining: no new chat connections; the sessions there go on.
    void stopAccepting() { m_server.close(); }

    // Encodes one frame: envelope, code page, zero byte.
    static QByteArray encode(int command, const QString &body);

    // Writes every session's collected frames.
    void flushAll();

private:
    friend class TSession;
    friend class TSharedWebSessions;
    // Test support (tests/fuzz, service harness): makes sessions without a
    // socket and hands them frames, as onReadyRead does after cutting.
    friend class TChatServerTestAccess;
    using THandler = std::function<void(TSession *, const TJsonReader &, int version)>;

    void markDirty(TSession *s);
    void onNewConnection();
    void onReadyRead(TSession *s);
    void handleFrame(TSession *s, const QByteArray &bytes);
    void closeSession(TSession *s, const QString &why);
    void logout(TSession *s);
    void checkIdle();
    bool takeFloodToken(TSession *s, qint64 nowMs, double cost = 1.0);
    // Writes a line about one connection, within that connection's log budget.
    void logFor(TSession *s, QtMsgType type, const QString &line) override;
    // Release of the connection counts of a session leaving m_sessions.
    void releaseCounts(TSession *s);
    // Whether a text of the frame is within the message bound.
    bool withinMessageBound(TSession *s, const QString &text, const char *what) override;

    void sendTo(TSession *s, int command, const QString &body) override;
    void sendToMany(const QList<TSession *> &targets, int command, const QString &body) override;
    TSession *onlineSession(const QString &userId) const override;
    // The rest of what the rooms use.
    TServiceSettings &roomSettings() override { return m_settings; }
    const QElapsedTimer &roomClock() const override { return m_clock; }
    TSharedLockout &roomPasswordGuard() override { return m_roomPasswords; }
    const QHash<QString, TSession *> &onlineSessions() const override { return m_online; }
    TRoomFanout &fanout() override { return *m_fanout; }
    void roomDb(TSession *s, const QString &key, std::function<void(TServiceDb &)> work,
                std::function<void(TSession *)> then) override
    {
        dbFor(
            s, key,
            [work = std::move(work)](TServiceDb &db) {
                work(db);
                return true;
            },
            [then = std::move(then)](TSession *live, bool) { then(live); });
    }
    void roomDbPost(const QString &key, std::function<void(TServiceDb &)> work) override
    {
        m_workers->post(key, std::move(work));
    }
    void roomDbRun(const QString &key, std::function<void(TServiceDb &)> work, std::function<void()> then) override
    {
        m_workers->run(
            key, this,
            [work = std::move(work)](TServiceDb &db) {
                work(db);
                return true;
            },
            [this, then = std::move(then)](bool) {
                then();
                flushAll();
            });
    }

    // Contacts.
    bool canSee(const TSession *viewer, const TSession *target) const;
    // The scope rule of one-to-one talk (text and pictures), with the owners
    // of a customer `target` given (none for others).
    bool mayWriteTo(TSession *s, const TOperatorRow &target, const QStringList &owners, TSession *peer);
    // A one-to-one message to a known account.
    void imMessageTo(TSession *s, const TJsonReader &b, const TOperatorRow &target, const QStringList &owners);
    bool canSeeRow(const TSession *viewer, const TOperatorRow &target, const QStringList &targetOwners) const;
    static bool canSeeRow(const TOperatorRow &viewer, const QString &viewerKey, const TOperatorRow &target,
                          const QStringList &targetOwners);
    QString contactJson(const TOperatorRow &r, bool online, bool getcms) const;
    void announcePresence(TSession *s, bool online);
    // Tells the local users who may see `user` that he came or went.
    void announceUser(const TOperatorRow &user, const QString &key, const QStringList &owners, bool online,
                      TSession *self);
    int onlineTotal() const { return int(m_online.size() + m_remoteUsers.size()); }

    bool isStaff(const TSession *s) const { return IsStaffType(s->user.type); }

    // Handlers, one per command (those of rooms are in TRoomHub). Sessions,
    // framing and sending are in ChatServer.cpp; logins and the web sign-on
    // in ChatLogin.cpp; contacts and presence in ChatPresence.cpp; one-to-one
    // talk, phone messages, forcing off line and do-not-disturb in
    // ChatTalk.cpp; shared files, subscriptions and tokens in ChatShares.cpp;
    // the room history's writer in ChatRoomHistory.cpp.
    void onHeartbeat(TSession *, const TJsonReader &, int);
    void onLogin(TSession *, const TJsonReader &, int);
    void onImMessage(TSession *, const TJsonReader &, int);
    void onPhoneMessage(TSession *, const TJsonReader &, int);
    void onFriendList(TSession *, const TJsonReader &, int);
    void onImImageUploaded(TSession *, const TJsonReader &, int);
    // A one-to-one picture notice to a known account.
    void imImageTo(TSession *s, const QString &to, const QString &name, const TOperatorRow &target,
                   const QStringList &owners);
    void onForceOffline(TSession *, const TJsonReader &, int);
    void onNoDisturb(TSession *, const TJsonReader &, int);
    void onAddFileShare(TSession *, const TJsonReader &, int);
    void onEditFileShare(TSession *, const TJsonReader &, int);
    void onDelFileShare(TSession *, const TJsonReader &, int);
    void onFileUpEnd(TSession *, const TJsonReader &, int);
    // The upload's entry read: checks the stored file, then completes or removes the entry.
    void fileUploaded(TSession *s, qint64 id, const TShareFileRow &row);
    void onGetFileList(TSession *, const TJsonReader &, int);
    void onGetCmdCms(TSession *, const TJsonReader &, int);
    void onUpdateOauthToken(TSession *, const TJsonReader &, int);
    void onGetSeconds(TSession *, const TJsonReader &, int);

    void loginAnswer(TSession *s, int errorId);

    // ---- the other instances (ClusterSync.cpp; room traffic and frames for
    // remote users in ClusterTraffic.cpp, web sign-on in ClusterSignOn.cpp) ----
    void clusterInit();
    QJsonObject clusterMessage(const char *kind) const;
    void clusterPublish(const QJsonObject &o);
    void clusterSendTo(const QString &instance, const QJsonObject &o);
    void onClusterMessage(const QByteArray &payload);
    void onClusterConnected();
    // Login failures and room-password lockouts: told to the running
    // instances at once, and kept in a bounded log on the bus that an
    // instance reads once when it first connects.
    void shareGuardEvent(QJsonObject event);
    void applyGuardEvent(const QJsonObject &event, qint64 atMs);
    void applyGuardLog(const QList<QByteArray> &items);
    void clusterHeartbeat();
    QJsonObject userObject(const TSession *s) const;
    QJsonObject stateObject() const;
    bool addRemoteUser(const QJsonObject &u, const QString &instance, bool announce);
    void dropRemoteUser(const QString &key, const QString &why);
    void instanceLost(const QString &instance, const QString &why);
    void applyState(const QString &instance, const QJsonObject &o);
    void remoteEnter(const QString &instance, const QJsonObject &o);
    void remoteExit(const QString &instance, const QJsonObject &o);
    void remoteRoomTraffic(const QString &instance, const QJsonObject &o);
    void remoteRoomChange(const QString &instance, const QJsonObject &o);
    // A room change from the bus once the room's row is read again.
    void remoteRoomChanged(TRoomState *st, int roomId, int command, const QString &body, const QString &others,
                           const QString &victim);
    void remoteUserFrame(const QString &instance, const QJsonObject &o);
    // The handler of each kind of message from the bus.
    void registerBusHandlers();
    // The frame body `field` of a message from the bus, checked as a client's
    // frame is (text, size, JSON object, message bound); false when dropped.
    bool busBody(const QString &from, const QJsonObject &o, const char *field, QString *body);
    // A message in this instance's own name.
    void ownNameHeard(const QString &kind, const QJsonObject &o);
    bool mayReassert(const QString &key);
    int remoteUsersOf(const QString &instance) const;
    bool forgetQuietInstance();
    // A frame for a remote user reached no instance: he is off line.
    void receiverUnreachable(const QString &key, const QString &instance, const QString &phoneBody);
    void instanceLog(QtMsgType type, const QString &line);
    // Sends a frame to a user wherever he is logged in. `queuePhone`: a phone
    // reply that finds him gone is kept for his next login. False when he is
    // on line nowhere.
    bool deliverToUser(const QString &userId, int command, const QString &body, const QString &writer = {},
                       bool queuePhone = false) override;
    void queuePhoneReply(const QString &to, const QJsonObject &body);
    const TRemoteUser *remoteUser(const QString &userId) const override
    {
        auto it = m_remoteUsers.constFind(userId.trimmed().toLower());
        return it == m_remoteUsers.constEnd() ? nullptr : &it.value();
    }
    // Runs `work(db)` on a database thread for the session `s`, then
    // `then(session, result)` on the event loop; the session's further frames
    // wait meanwhile. `then` gets a null session when it closed meanwhile.
    template <class Work, class Then>
    void dbFor(TSession *s, const QString &key, Work work, Then then);
    // Handles the frames a session held while its database work was in flight.
    void resumeSession(TSession *s);

    // Logins wait in a queue per address, served in turn, and at most a few
    // run at once (account lookup, then the password check).
    struct TLoginRequest {
        QPointer<TSession> session;
        QString userId, pwd;
    };
    void enqueueLogin(TSession *s, const QString &userId, const QString &pwd);
    void admitLogins();
    void loginDone(); // one admitted login left the queue
    QHash<QString, QList<TLoginRequest>> m_loginWaiting; // address -> logins in order
    QList<QString> m_loginTurns; // addresses with waiting logins, in turn
    int m_loginActive = 0;
    QSet<QString> m_loginFinishing; // accounts whose login is being recorded
    // The password check runs on a worker thread; these run before and after it.
    void startLoginCheck(TSession *s, const QString &userId, const QString &pwd);
    void loginChecked(const QPointer<TSession> &s, const QString &address, TLoginLookup found, const QString &pwd,
                      const TPasswordCheck &check, const QString &rehash);
    void loginFailed(TSession *s, const QString &address, const QString &userId);
    void finishLogin(TSession *s, TLoginLookup found, const QString &pwd, const QString &rehash);
    struct TLoginRecord;
    void loginRecorded(TSession *s, TLoginLookup &found, const QString &pwd, bool relogin, const QDateTime &now,
                       TLoginRecord &rec);
    // The contact list from rows read on a database thread.
    QString contactListJson(TSession *s, const QList<TOperatorRow> &rows, const QStringList &smsExperts);
    // Phone replies read at the login: delivered, then removed from the queue.
    void deliverPhoneReplies(TSession *s, const QList<QVariantList> &replies);
    static QList<QVariantList> ReadQueuedPhoneReplies(TServiceDb &db, const QString &operId);

    // Room history leaves in one statement at most this often, or at this many rows.
    static constexpr int kHistoryBatchMs = 50;
    static constexpr int kHistoryBatchRows = 500;
    // Rows kept while the database does not take them; beyond, the oldest batch is lost (and logged).
    static constexpr int kHistoryMaxWaiting = 50000;
    // A batch the database refuses this many times is given up (and logged).
    static constexpr int kHistoryTries = 10;
    static constexpr int kHistoryRetryMs = 1000;
    // Room history waiting to be written.
    QList<THistoryItem> m_historyWaiting;
    QList<THistoryItem> m_historyWriting; // the batch on a database thread
    int m_historyTries = 0;
    QTimer m_historyTimer;
    QHash<int, int> m_historySinceTrim; // room -> rows written since its history was last cut
    void historyWritten(bool ok);

    TServiceSettings &m_settings;
    // The event loop's own connection: the schema at the start only; every
    // statement of a request runs on the database threads (m_workers).
    TServiceDb &m_db;
    TSharedWebSessions m_webSessions{*this};
    // Rooms: their state and handlers (RoomHub.h).
    std::unique_ptr<TRoomHub> m_hub;

    QTcpServer m_server;
    QTimer m_idleTimer;
    QElapsedTimer m_clock;
    QSet<TSession *> m_sessions;
    QHash<QString, TSession *> m_online; // lower-case ID -> session
    QHash<int, THandler> m_handlers;
    QList<QPointer<TSession>> m_dirty;
    bool m_flushQueued = false;

    // Hostile-load guards.
    TConnectionBudget *m_budget = nullptr;
    TAddressCounter m_pendingPerAddress;
    TTrustedProxies m_trustedProxies;
    // Reads the PROXY header of a connection from a trusted balancer; false
    // when the session was closed, else `chunk` holds what follows the header.
    bool takeProxyHeader(TSession *s, QByteArray &chunk);
    QThreadPool m_loginPool;
    int m_loginQueued = 0;
    TSharedLoginThrottle m_loginThrottle;
    TSharedLockout m_roomPasswords;
    TLogBudget m_serverLog; // lines about refused connections

    // The other instances.
    std::unique_ptr<TClusterBus> m_ownBus; // the local engine, when no bus is set
    TClusterBus *m_bus = nullptr;
    // What handlers tell the other instances, by the engine of the bus.
    std::unique_ptr<TPresence> m_presence;
    std::unique_ptr<TRoomFanout> m_fanout;
    QHash<QString, TRemoteUser> m_remoteUsers; // lower-case ID -> user on another instance
    struct TInstanceInfo {
        qint64 lastMs = 0;      // last heard (monotonic)
        bool haveState = false; // its users and rooms are known
        qint64 askedMs = -1;    // last request for its state
        qint64 stateSentMs = -1; // last answer with ours
        int mismatches = 0;     // heartbeats in a row whose user count differs from our copy
    };
    QHash<QString, std::function<void(const QString &from, const QJsonObject &o)>> m_busHandlers;
    TLogBudget m_stateAnswers;   // states sent on request
    TLogBudget m_instanceLog;    // lines about instances coming and going
    QHash<QString, qint64> m_reassertedMs; // presence said again, per account
    QSet<QString> m_signKeyClaims; // sign-on keys this instance claimed on the bus, not yet spent
    QHash<QString, TInstanceInfo> m_instances;
    QTimer m_clusterTimer;
    quint64 m_clusterSeq = 0;
    quint64 m_guardSeq = 0;
    bool m_guardLogAsked = false, m_guardLogApplied = false;
    QSet<QString> m_guardEventsHeard; // heard before the log was read: not counted twice
    QString m_clusterNonce; // tells this process's heartbeats from another's of the same name
    TLogBudget m_clusterLog; // lines about dropped messages from the bus
    void clusterLog(const QString &line);

    // Last member: the database threads go first when the server goes.
    std::unique_ptr<TDbWorkers> m_workers;

};

template <class Work, class Then>
void TChatServer::dbFor(TSession *s, const QString &key, Work work, Then then)
{
    ++s->dbBusy;
    QPointer<TSession> ps(s);
    m_workers->run(key, this, std::move(work), [this, ps, then = std::move(then)](auto result) mutable {
        TSession *live = ps && !ps->closing ? ps.data() : nullptr;
        if (ps) --ps->dbBusy;
        then(live, result);
        if (live) resumeSession(live);
        flushAll();
    });
}

} // namespace kirune
