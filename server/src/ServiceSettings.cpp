#include "ServiceSettings.h"

#include <QDir>
#include <QRandomGenerator>
#include <QFile>

#include "platform/base/IniFile.h"

namespace kirune {

namespace {

QString randomSecret(int bytes)
{
    QByteArray b(bytes, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(b.data()), bytes / 4);
    return QString::fromLatin1(b.toHex());
}

// Reads the keys of one section; keys missing from the file get their default
// written back (in one write per section).
class TSectionSync {
public:
    TSectionSync(TIniFile &ini, const char *section) : m_ini(ini), m_section(QString::fromLatin1(section)) {}
    ~TSectionSync()
    {
        if (!m_missing.isEmpty()) m_ini.WriteValues(m_section, m_missing);
    }
    void operator()(const char *key, QString &value)
    {
        const QString k = QString::fromLatin1(key);
        if (m_ini.ValueExists(m_section, k)) value = m_ini.ReadString(m_section, k, value);
        else m_missing.append({k, value});
    }
    void operator()(const char *key, int &value)
    {
        const QString k = QString::fromLatin1(key);
        if (m_ini.ValueExists(m_section, k)) value = m_ini.ReadInteger(m_section, k, value);
        else m_missing.append({k, QString::number(value)});
    }

private:
    TIniFile &m_ini;
    QString m_section;
    QList<QPair<QString, QString>> m_missing;
};

} // namespace

bool TServiceSettings::load(const QString &homeDir, QString *error)
{
    home = QDir(homeDir).absolutePath();
    if (!QDir().mkpath(home)) {
        if (error) *error = QStringLiteral("cannot create the home folder %1").arg(home);
        return false;
    }
    iniFile = home + QStringLiteral("/kirune-service.ini");
    dbUrl = QStringLiteral("sqlite:") + home + QStringLiteral("/kirune.db");
    ftpLocalRoot = home + QStringLiteral("/ftp");
    ftpPassword = randomSecret(12);
    smsGatewayToken = randomSecret(16);
    // The service's own microblog application and official account (test endpoint).
    weiboAppKey = randomSecret(8);
    weiboAppSecret = randomSecret(16);
    weiboToken = randomSecret(16);
    weiboTokenSecret = randomSecret(16);

    if (!QFile::exists(iniFile)) {
        QFile f(iniFile);
        if (!f.open(QIODevice::WriteOnly)) {
            if (error) *error = QStringLiteral("cannot write %1").arg(iniFile);
            return false;
        }
        f.write("; Settings of kirune-service. Every key is listed with its value; edit and restart.\n");
    }
    QFile::setPermissions(iniFile, QFile::ReadOwner | QFile::WriteOwner);
    TIniFile ini(iniFile);
    {
        TSectionSync s(ini, "Chat");
        s("Listen", listen);
        s("Port", port);
        s("MinVersion", minVersion);
        s("HistorySize", historySize);
        s("IdleSeconds", idleSeconds);
        s("FloodFramesPerSecond", floodFramesPerSecond);
        s("FloodBurst", floodBurst);
        s("SignKeySeconds", signKeySeconds);
        s("CodePage", codePage);
        s("LoginTimeoutSeconds", loginTimeoutSeconds);
        s("MaxConnections", maxConnections);
        s("MaxPendingPerAddress", maxPendingPerAddress);
        s("MaxMessageChars", maxMessageChars);
        s("MaxFrameBytes", maxFrameBytes);
        s("HistoryReplayBytes", historyReplayBytes);
        s("OutputStallBytes", outputStallBytes);
        s("OutputStallSeconds", outputStallSeconds);
        s("OutputMaxBytes", outputMaxBytes);
        s("LoginWorkers", loginWorkers);
        s("LoginQueue", loginQueue);
        s("LoginAttemptsPerConnection", loginAttemptsPerConnection);
        s("LoginFreeFailures", loginFreeFailures);
        s("LoginMaxDelaySeconds", loginMaxDelaySeconds);
        s("RoomPasswordTries", roomPasswordTries);
        s("RoomPasswordLockSeconds", roomPasswordLockSeconds);
        s("RoomListRefreshSeconds", roomListRefreshSeconds);
    }
    {
        TSectionSync s(ini, "Cluster");
        s("Engine", clusterEngine);
        s("RedisUrl", redisUrl);
        s("Instance", instance);
        s("HeartbeatMs", clusterHeartbeatMs);
        s("TimeoutMs", clusterTimeoutMs);
        s("MaxUsersPerInstance", clusterMaxUsers);
        s("MaxMessageBytes", clusterMaxMessageBytes);
        s("TrustedProxies", trustedProxies);
    }
    {
        TSectionSync s(ini, "Tls");
        s("Cert", tlsCert);
        s("Key", tlsKey);
        s("Port", tlsPort);
        s("WebPort", tlsWebPort);
        s("PagePort", tlsPagePort);
        s("Plain", tlsPlain);
    }
    {
        TSectionSync s(ini, "Database");
        s("Url", dbUrl);
        s("Connections", dbConnections);
        s("AutoUpgrade", dbAutoUpgrade);
    }
    {
        TSectionSync s(ini, "Ftp");
        s("Host", ftpHost);
        s("Port", ftpPort);
        s("User", ftpUser);
        s("Password", ftpPassword);
        s("RootDir", ftpRootDir);
        s("LocalRoot", ftpLocalRoot);
        s("Tls", ftpTls);
    }
    {
        TSectionSync s(ini, "Web");
        s("Host", webHost);
        s("WebPort", webPort);
        s("PagePort", pagePort);
        s("ImageWebRoot", imageWebRoot);
        s("FileWebRoot", fileWebRoot);
        s("FriendListWebRoot", friendListWebRoot);
        s("StockUrl", stockUrl);
        s("FuturesUrl", futuresUrl);
        s("GlobalUrl", globalUrl);
        s("RequestTimeoutSeconds", webRequestTimeoutSeconds);
        s("MaxRequestLine", webMaxRequestLine);
        s("MaxHeaderBytes", webMaxHeaderBytes);
        s("MaxBodyBytes", webMaxBodyBytes);
        s("MaxConnectionsPerAddress", webMaxConnectionsPerAddress);
        s("RegistrationsPerHour", webRegistrationsPerHour);
    }
    {
        TSectionSync s(ini, "Notice");
        s("System", systemNotice);
        s("Dept", deptNotice);
        s("F", fNotice);
    }
    {
        TSectionSync s(ini, "Weibo");
        s("AppKey", weiboAppKey);
        s("AppSecret", weiboAppSecret);
        s("Token", weiboToken);
        s("TokenSecret", weiboTokenSecret);
    }
    {
        TSectionSync s(ini, "Sms");
        s("GatewayToken", smsGatewayToken);
    }
    {
        TSectionSync s(ini, "Security");
        s("Pbkdf2Iterations", pbkdf2Iterations);
    }
    {
        TSectionSync s(ini, "Admin");
        s("Listen", adminListen);
        s("Port", adminPort);
        s("Token", adminToken);
        s("DrainSeconds", adminDrainSeconds);
        s("CheckMs", adminCheckMs);
    }
    {
        TSectionSync s(ini, "Log");
        s("MaxBytes", logMaxBytes);
        s("Files", logFiles);
        s("LinesPerConnection", logLinesPerConnection);
        s("Format", logFormat);
    }
    if (!QFile::exists(iniFile)) {
        if (error) *error = QStringLiteral("cannot write %1").arg(iniFile);
        return false;
    }
    QDir().mkpath(ftpLocalRoot);
    return true;
}

QString TServiceSettings::webBase() const
{
    const bool tls = !tlsCert.trimmed().isEmpty() && !tlsKey.trimmed().isEmpty();
    if (tls && (webPort <= 0 || tlsPlain == 0) && tlsWebPort > 0)
        return QStringLiteral("https://%1:%2/").arg(webHost).arg(tlsWebPort);
    return QStringLiteral("http://%1:%2/").arg(webHost).arg(webPort);
}

QString TServiceSettings::effectiveImageWebRoot() const
{
    return imageWebRoot.isEmpty() ? webBase() + QStringLiteral("images/") : imageWebRoot;
}

QString TServiceSettings::effectiveFileWebRoot() const
{
    return fileWebRoot.isEmpty() ? webBase() + QStringLiteral("ShareFiles/") : fileWebRoot;
}

QString TServiceSettings::effectiveFriendListWebRoot() const
{
    return friendListWebRoot.isEmpty() ? webBase() + QStringLiteral("head/") : friendListWebRoot;
}

} // namespace kirune
