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

    // [Database]
    QString dbUrl;               // "sqlite:PATH" or "postgresql://user:pwd@host:port/db"

    // [Ftp] (sent to clients in the login answer)
    QString ftpHost = QStringLiteral("127.0.0.1");
    int ftpPort = 2121;
    QString ftpUser = QStringLiteral("kirune");
    QString ftpPassword;
    QString ftpRootDir = QStringLiteral("/");
    QString ftpLocalRoot;        // folder the FTP server serves (default home/ftp)

    // [Web]
    QString webHost = QStringLiteral("127.0.0.1");
    int webPort = 81;
    int pagePort = 82;
    QString imageWebRoot, fileWebRoot, friendListWebRoot; // empty: derived from host and port
    QString stockUrl, futuresUrl, globalUrl;

    // [Notice]
    QString systemNotice, deptNotice, fNotice;

    // [Weibo]
    QString weiboAppKey, weiboAppSecret, weiboToken, weiboTokenSecret;

    // [Sms]
    QString smsGatewayToken;

    // [Security]
    int pbkdf2Iterations = 60000;

    // Reads home/kirune-service.ini (creating home and the file when missing).
    bool load(const QString &homeDir, QString *error = nullptr);

    QString effectiveImageWebRoot() const;
    QString effectiveFileWebRoot() const;
    QString effectiveFriendListWebRoot() const;
    QString webBase() const;
};

} // namespace kirune
