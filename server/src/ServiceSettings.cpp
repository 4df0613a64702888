#include "ServiceSettings.h"

#include <QDir>
#include <QRandomGenerator>
#include <QSettings>

namespace kirune {

namespace {

QString randomSecret(int bytes)
{
    QByteArray b(bytes, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(b.data()), bytes / 4);
    return QString::fromLatin1(b.toHex());
}

// Reads a key, writing its default back when it is missing.
template <typename T>
void sync(QSettings &s, const char *key, T &value)
{
    const QString k = QString::fromLatin1(key);
    if (s.contains(k)) value = s.value(k).value<T>();
    else s.setValue(k, value);
}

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

    QSettings s(iniFile, QSettings::IniFormat);
    s.beginGroup(QStringLiteral("Chat"));
    sync(s, "Listen", listen);
    sync(s, "Port", port);
    sync(s, "MinVersion", minVersion);
    sync(s, "HistorySize", historySize);
    sync(s, "IdleSeconds", idleSeconds);
    sync(s, "FloodFramesPerSecond", floodFramesPerSecond);
    sync(s, "FloodBurst", floodBurst);
    sync(s, "SignKeySeconds", signKeySeconds);
    sync(s, "CodePage", codePage);
    s.endGroup();
    s.beginGroup(QStringLiteral("Database"));
    sync(s, "Url", dbUrl);
    s.endGroup();
    s.beginGroup(QStringLiteral("Ftp"));
    sync(s, "Host", ftpHost);
    sync(s, "Port", ftpPort);
    sync(s, "User", ftpUser);
    sync(s, "Password", ftpPassword);
    sync(s, "RootDir", ftpRootDir);
    sync(s, "LocalRoot", ftpLocalRoot);
    s.endGroup();
    s.beginGroup(QStringLiteral("Web"));
    sync(s, "Host", webHost);
    sync(s, "WebPort", webPort);
    sync(s, "PagePort", pagePort);
    sync(s, "ImageWebRoot", imageWebRoot);
    sync(s, "FileWebRoot", fileWebRoot);
    sync(s, "FriendListWebRoot", friendListWebRoot);
    sync(s, "StockUrl", stockUrl);
    sync(s, "FuturesUrl", futuresUrl);
    sync(s, "GlobalUrl", globalUrl);
    s.endGroup();
    s.beginGroup(QStringLiteral("Notice"));
    sync(s, "System", systemNotice);
    sync(s, "Dept", deptNotice);
    sync(s, "F", fNotice);
    s.endGroup();
    s.beginGroup(QStringLiteral("Weibo"));
    sync(s, "AppKey", weiboAppKey);
    sync(s, "AppSecret", weiboAppSecret);
    sync(s, "Token", weiboToken);
    sync(s, "TokenSecret", weiboTokenSecret);
    s.endGroup();
    s.beginGroup(QStringLiteral("Sms"));
    sync(s, "GatewayToken", smsGatewayToken);
    s.endGroup();
    s.beginGroup(QStringLiteral("Security"));
    sync(s, "Pbkdf2Iterations", pbkdf2Iterations);
    s.endGroup();
    s.sync();
    QFile::setPermissions(iniFile, QFile::ReadOwner | QFile::WriteOwner);
    if (s.status() != QSettings::NoError) {
        if (error) *error = QStringLiteral("cannot write %1").arg(iniFile);
        return false;
    }
    QDir().mkpath(ftpLocalRoot);
    return true;
}

QString TServiceSettings::webBase() const
{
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
