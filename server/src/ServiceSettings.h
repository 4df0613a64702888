#pragma once
// Settings of the service, kept in kirune-service.ini in its home folder
// (an INI file in the wire code page, read with TIniFile).
// Values missing from the file get their defaults, and the file is written
// back so that an administrator sees every key. Secrets (FTP password, SMS
// gateway token) are generated at first start and never built into the code.
#include <QString>

namespace kirune {

struct TServiceSettings {
    QString home;          // the service's folder
    QString iniFile;       // home + "/kirune-service.ini"

    // [Chat]
    QString listen = QStringLiteral("127.0.0.1");
    int port = 8821;
    int minVersion = 0;          // envelopes below this version get errorid 4
    int historySize = 50;        // room messages and instructions replayed on entry
    int idleSeconds = 20;        // a session silent for longer is closed
    int floodFramesPerSecond = 200;
    int floodBurst = 400;
    int signKeySeconds = 300;    // life of a web sign-on key (10039)
    QString codePage = QStringLiteral("GBK");
    // Hostile-load bounds of the chat server.
    int loginTimeoutSeconds = 30;      // a connection that has not logged in by then is closed
    int maxConnections = 10000;        // chat and web together (also bounded by the open-file limit)
    int maxPendingPerAddress = 64;     // chat connections of one address that have not logged in
    int maxMessageChars = 8000;        // content of a room or one-to-one message, an instruction, a notice
    int maxFrameBytes = 262144;        // a larger incoming frame ends the connection (16 KiB before the login)
    int historyReplayBytes = 262144;   // history replayed on entry, at most this many bytes
    int outputStallBytes = 1048576;    // a client with this much unsent ...
    int outputStallSeconds = 30;       // ... that takes nothing for this long is disconnected
    int outputMaxBytes = 67108864;     // unsent bytes beyond which a client is disconnected at once
    int loginWorkers = 2;              // threads checking passwords
    int loginQueue = 10000;            // logins waiting (for the database or a password thread); more are answered "busy"
    int loginAttemptsPerConnection = 5;
    int loginFreeFailures = 3;         // failed logins of an address or account before delays start
    int loginMaxDelaySeconds = 16;     // the delays double up to this
    int roomPasswordTries = 3;         // wrong room passwords before the account must wait ...
    int roomPasswordLockSeconds = 60;  // ... this long for that room
    int roomListRefreshSeconds = 10;   // the prepared room list is re-read from the database this often

    // [Cluster]
    QString clusterEngine = QStringLiteral("local"); // "local" (one process) or "redis"
    QString redisUrl = QStringLiteral("redis://127.0.0.1:6379/0");
    QString instance;                  // this instance's name (default: host name and chat port)
    int clusterHeartbeatMs = 2000;     // an instance tells the others it lives this often ...
    int clusterTimeoutMs = 10000;      // ... and is taken for gone after this long unheard
    int clusterMaxUsers = 10000;       // users another instance may have logged in; a state with more is refused
    int clusterMaxMessageBytes = 16777216; // a larger message from the bus is dropped unread
    // Balancers in front of the instances (addresses or subnets, comma
    // separated) that open every chat, web and page connection with a PROXY
    // protocol header naming the client. Empty: no header is accepted from anyone.
    QString trustedProxies;

    // [Tls] The encrypted ports, started when Cert and Key are both set.
    QString tlsCert;             // PEM certificate chain, leaf first
    QString tlsKey;              // PEM private key, unencrypted (readable by the service's account only)
    int tlsPort = 8822;
    int tlsWebPort = 8443;       // the web server over HTTPS (0: none)
    int tlsPagePort = 8444;      // the page server over HTTPS (0: none)
    int tlsPlain = 1;            // 0: the plain chat, web and page ports are not opened

    // [Database]
    QString dbUrl;               // "sqlite:PATH" or "postgresql://user:pwd@host:port/db"
    int dbConnections = 4;       // PostgreSQL connections (one thread each) that run the chat's statements
    int dbAutoUpgrade = 0;       // 1: an older schema is upgraded at start instead of refused

    // [Ftp] (sent to clients in the login answer)
    QString ftpHost = QStringLiteral("127.0.0.1");
    int ftpPort = 2121;
    QString ftpUser = QStringLiteral("kirune");
    QString ftpPassword;
    QString ftpRootDir = QStringLiteral("/");
    QString ftpLocalRoot;        // folder the FTP server serves (default home/ftp)
    int ftpTls = 0;              // 1: clients are told to use explicit TLS (FTPS) with the FTP server

    // [Web]
    QString webHost = QStringLiteral("127.0.0.1");
    int webPort = 81;
    int pagePort = 82;
    QString imageWebRoot, fileWebRoot, friendListWebRoot; // empty: derived from host and port
    QString stockUrl, futuresUrl, globalUrl;
    int webRequestTimeoutSeconds = 30; // a request must be complete this long after its first byte
    int webMaxRequestLine = 8192;      // 414 beyond
    int webMaxHeaderBytes = 16384;     // 431 beyond
    int webMaxBodyBytes = 1048576;     // 413 beyond
    int webMaxConnectionsPerAddress = 64;
    int webRegistrationsPerHour = 10;  // registration forms sent from one address

    // [Notice]
    QString systemNotice, deptNotice, fNotice;

    // [Weibo]
    QString weiboAppKey, weiboAppSecret, weiboToken, weiboTokenSecret;

    // [Sms]
    QString smsGatewayToken;

    // [Security]
    int pbkdf2Iterations = 60000;

    // [Admin]: metrics and health for operators, on a port of their own.
    QString adminListen = QStringLiteral("127.0.0.1");
    int adminPort = 0;                 // 0: no admin port
    QString adminToken;                // when set, /metrics wants "Authorization: Bearer TOKEN"
    int adminDrainSeconds = 20;        // after SIGTERM the service exits within this
    int adminCheckMs = 2000;           // /readyz: the database must answer within this

    // [Log]
    int logMaxBytes = 10485760;        // the log is renamed to .1 (and older ones shifted) beyond
    int logFiles = 3;                  // rotated logs kept
    int logLinesPerConnection = 20;    // warning lines of one connection per 10 seconds; more are counted
    QString logFormat = QStringLiteral("plain"); // "plain" lines or "json" (one object per line)

    // Reads home/kirune-service.ini (creating home and the file when missing).
    bool load(const QString &homeDir, QString *error = nullptr);

    QString effectiveImageWebRoot() const;
    QString effectiveFileWebRoot() const;
    QString effectiveFriendListWebRoot() const;
    // The web server's address in the login answer's defaults: plain HTTP
    // while the plain web port is open, else HTTPS on the encrypted one.
    QString webBase() const;
};

} // namespace kirune
