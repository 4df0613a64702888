/*
 * Turns the text of QZOption.ini, Local.ini and a user's user.db into typed settings with
 * defaults; the first file is only read here, the other two are also written. Accessors build a
 * TIniFile for the call instead of keeping values, and ranges are checked when reading, not when
 * writing. Web addresses come in layers: Host supplies the defaults of PageHost and SiteRoot, and
 * these supply those of the image, portal and microblog addresses, with HostAddress adding scheme
 * and port. The message bound is the one value that can also be set at run time, and then it wins
 * over the file.
 */
#include "Settings.h"

#include "PathInfo.h"
#include "platform/base/CodePage.h"
#include "platform/base/IniFile.h"
#include "platform/net/TlsTrust.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

namespace kirune {

namespace {

const QString kServer = QStringLiteral("Server");
const QString kWeb = QStringLiteral("Web");
const QString kDatabase = QStringLiteral("Database");
const QString kPhotoFtp = QStringLiteral("PhotoFtp");
// Used for both files: [Login] of QZOption.ini holds PasswordKey, while [Login] of Local.ini holds
// the user, the partner and the start values.
const QString kLogin = QStringLiteral("Login");
const QString kPrograms = QStringLiteral("Programs");
const QString kTradeParam = QStringLiteral("TradeParam");

// The path is asked for on every call, so after SetBinPath the next read goes to the settings file
// under the new root.
TIniFile qz() { return TIniFile(TPathInfo::QZOptionFile()); }
TIniFile local() { return TIniFile(TPathInfo::LocalConfigFile()); }

// A text setting where a blank value counts as absent.
QString qzText(const QString &section, const QString &key, const QString &def)
{
    // Reading with an empty default makes an absent key and a blank value look the same, so both
    // end in def. The value is also returned trimmed.
    const QString v = qz().ReadString(section, key, QString()).trimmed();
    return v.isEmpty() ? def : v;
}

// Removes every trailing slash, so a path that begins with "/" can be appended without doubling
// it: "h//" gives "h".
QString noTrailingSlash(QString s)
{
    while (s.endsWith(QLatin1Char('/'))) s.chop(1);
    return s;
}

// A root of the service's own servers as written in a setting, with the
// scheme every address of the client has ([Web] Tls=1 turns "http://" into
// "https://").
QString ownScheme(QString root)
{
    if (TQZOption::WebTls() && root.startsWith(QLatin1String("http://"), Qt::CaseInsensitive))
        root.replace(0, 4, QStringLiteral("https"));
    return root;
}

// Carries no port on purpose: as the default of PageHost it lets HostAddress add the port that
// belongs to each path.
QString hostUrl() { return TQZOption::WebScheme() + QStringLiteral("://") + TQZOption::Host(); }

int portSetting(const QString &key, int def)
{
    const int v = qz().ReadInteger(kWeb, key, def);
    // Port 0, negative numbers and 65536 give the default; 1 and 65535 are the outermost values
    // accepted.
    return (v > 0 && v <= 65535) ? v : def;
}

} // namespace

// ---------------------------------------------------------------- QZOption.ini

QString TQZOption::File() { return TPathInfo::QZOptionFile(); }

QString TQZOption::Host() { return qz().ReadString(kServer, QStringLiteral("Host"), QStringLiteral("127.0.0.1")); }

int TQZOption::Port()
{
    const int v = qz().ReadInteger(kServer, QStringLiteral("Port"), 8821);
    return (v > 0 && v <= 65535) ? v : 8821;
}

bool TQZOption::Tls() { return qz().ReadInteger(kServer, QStringLiteral("Tls"), 0) != 0; }

QString TQZOption::CaFile()
{
    const QString v = qz().ReadString(kServer, QStringLiteral("CaFile"), QString()).trimmed();
    // An empty setting must stay empty, meaning no file. Resolved like the others it would turn
    // into the settings folder.
    if (v.isEmpty()) return v;
    // A relative name counts from the folder of QZOption.ini, not from the working folder; an
    // absolute one stays as it is.
    return QFileInfo(File()).dir().absoluteFilePath(v);
}

QString TQZOption::CertSha256() { return qz().ReadString(kServer, QStringLiteral("CertSha256"), QString()).trimmed(); }

QString TQZOption::WebHost() { return qz().ReadString(kServer, QStringLiteral("host"), QString()); }

QString TQZOption::CodePage() { return qzText(kServer, QStringLiteral("CodePage"), QStringLiteral("GBK")); }

int TQZOption::MaxFrameBytes()
{
    const int v = qz().ReadInteger(kServer, QStringLiteral("MaxFrameBytes"), 8388608);
    // A bound under 1024 is not raised to 1024 but replaced by the default: 1023 gives 8388608,
    // while 1024 stands.
    return v >= 1024 ? v : 8388608;
}

namespace {
// 0 means that no bound has been set from the service, and the settings file decides.
int gServiceMaxMessageChars = 0;
}

// Negative values become 0, so passing 0 or less returns the decision to the settings file.
void TQZOption::SetServiceMaxMessageChars(int chars) { gServiceMaxMessageChars = qMax(0, chars); }

int TQZOption::MaxMessageChars()
{
    // The service's bound wins, whether it is larger or smaller than the file's: with 5000 set
    // here and 8000 in the file, the result is 5000.
    if (gServiceMaxMessageChars > 0) return gServiceMaxMessageChars;
    const int v = qz().ReadInteger(kServer, QStringLiteral("MaxMessageChars"), 8000);
    return v > 0 ? v : 8000;
}

int TQZOption::HeartbeatMs()
{
    const int v = qz().ReadInteger(kServer, QStringLiteral("HeartbeatMs"), 6000);
    // Zero or less would leave no usable interval, so it falls back to the default.
    return v > 0 ? v : 6000;
}

int TQZOption::SilenceSeconds()
{
    const int v = qz().ReadInteger(kServer, QStringLiteral("SilenceSeconds"), 60);
    return v > 0 ? v : 60;
}

// Collects the connection values in one structure. It is a snapshot: a setting changed afterwards
// reaches a connection only through a new call.
TConnectionSettings TQZOption::Connection()
{
    TConnectionSettings c;
    c.Host = Host();
    c.Port = Port();
    c.MaxFrameBytes = MaxFrameBytes();
    c.HeartbeatMs = HeartbeatMs();
    c.SilenceSeconds = SilenceSeconds();
    c.Tls = Tls();
    c.CaFile = CaFile();
    c.CertSha256 = CertSha256();
    return c;
}

// The slashes go first and the scheme is set last, so a configured root and the default built from
// Host leave in the same form.
QString TQZOption::PageHost() { return ownScheme(noTrailingSlash(qzText(kWeb, QStringLiteral("PageHost"), hostUrl()))); }

QString TQZOption::ChatImageRoot()
{
    // The default path names no port, so HostAddress uses WebPort unless PageHost carries a port
    // of its own.
    QString v = ownScheme(qzText(kWeb, QStringLiteral("ChatImageRoot"), HostAddress(PageHost(), QStringLiteral("/chat/images/"))));
    // The root promises a final slash, so that a picture name can be appended directly.
    if (!v.endsWith(QLatin1Char('/'))) v += QLatin1Char('/');
    return v;
}

QString TQZOption::SiteRoot()
{
    // An empty path makes HostAddress return scheme, host and, where needed, port. Without a final
    // slash, the portal defaults below can append "/stock/" and the like.
    return ownScheme(noTrailingSlash(qzText(kWeb, QStringLiteral("SiteRoot"), HostAddress(Host(), QString()))));
}

QString TQZOption::SiteHost()
{
    const QString root = SiteRoot();
    const QUrl url(root);
    const QString host = url.host();
    // A root written without a scheme, such as "h/sub", is parsed by QUrl as a path with no host.
    // The whole text is then returned instead of nothing.
    return host.isEmpty() ? root : host;
}

// The stock, futures and download defaults all build on SiteRoot, so changing that one setting
// moves each of them that has no entry of its own.
QString TQZOption::StockPortal() { return qzText(kWeb, QStringLiteral("StockPortal"), SiteRoot() + QStringLiteral("/stock/")); }
QString TQZOption::FuturesPortal() { return qzText(kWeb, QStringLiteral("FuturesPortal"), SiteRoot() + QStringLiteral("/futures/")); }
QString TQZOption::DownloadUrl() { return qzText(kWeb, QStringLiteral("DownloadUrl"), SiteRoot() + QStringLiteral("/download/")); }
// The 81 is a port role rather than a fixed number: with PagePort=8081 the default address carries
// 8081, unless PageHost names a port itself.
QString TQZOption::MicroblogUrl() { return qzText(kWeb, QStringLiteral("MicroblogUrl"), HostAddress(PageHost(), QStringLiteral(":81/Weibo.aspx"))); }

bool TQZOption::WebTls() { return qz().ReadInteger(kWeb, QStringLiteral("Tls"), 0) != 0; }

QString TQZOption::WebScheme() { return WebTls() ? QStringLiteral("https") : QStringLiteral("http"); }

// These defaults equal the numbers that HostAddress recognises, so without settings 80, 81 and 82
// map to themselves.
int TQZOption::WebPort() { return portSetting(QStringLiteral("WebPort"), 80); }
int TQZOption::PagePort() { return portSetting(QStringLiteral("PagePort"), 81); }
int TQZOption::NavPort() { return portSetting(QStringLiteral("NavPort"), 82); }

QString TQZOption::HostAddress(const QString &host, const QString &portAndPath)
{
    // The port written in front of the path, if any.
    int written = 0;
    QString path = portAndPath;
    if (path.startsWith(QLatin1Char(':'))) {
        // Scans from behind the colon to the first character that is not a digit. In
        // ":81/Reg.aspx" it stops at index 3, so written is 81 and path becomes "/Reg.aspx". A
        // colon without digits leaves written at 0.
        int i = 1;
        while (i < path.size() && path.at(i).isDigit()) ++i;
        written = path.mid(1, i - 1).toInt();
        path = path.mid(i);
    }
    int port = written;
    // 80, 81 and 82 select a configured port, and 0, for no port written, counts as 80. Any other
    // number is used as it stands.
    switch (written) {
    case 0:
    case 80: port = WebPort(); break;
    case 81: port = PagePort(); break;
    case 82: port = NavPort(); break;
    default: break;
    }

    QString root = noTrailingSlash(host.trimmed());
    const int schemeEnd = root.indexOf(QLatin1String("://"));
    const QString scheme = WebScheme();
    if (schemeEnd < 0) {
        root.prepend(scheme + QLatin1String("://"));
    } else if (scheme == QLatin1String("https") && root.left(schemeEnd).compare(QLatin1String("http"), Qt::CaseInsensitive) == 0) {
        // With the pages encrypted, no address of the service's own hosts
        // goes out in plain text, even where a setting still says "http://".
        root.replace(0, schemeEnd, scheme);
    }
    const QString used = root.left(root.indexOf(QLatin1String("://"))).toLower();
    const QUrl url(root);
    const bool defaultPort = (used == QLatin1String("http") && port == 80)
        || (used == QLatin1String("https") && port == 443);
    // Adds the port when the host names none and the scheme does not imply it; 80 is left out for
    // http and 443 for https.
    if (url.port() < 0 && !defaultPort) {
        // After the host, before a folder the host setting may carry.
        const int authorityEnd = root.indexOf(QLatin1Char('/'), root.indexOf(QLatin1String("://")) + 3);
        root.insert(authorityEnd < 0 ? root.size() : authorityEnd, QLatin1Char(':') + QString::number(port));
    }
    // "Reg.aspx" gets its leading slash here, while an empty path stays empty, so that SiteRoot
    // gets no slash at the end.
    if (!path.isEmpty() && !path.startsWith(QLatin1Char('/'))) path.prepend(QLatin1Char('/'));
    return root + path;
}

QString TQZOption::DatabaseDriver() { return qzText(kDatabase, QStringLiteral("Driver"), QStringLiteral("QSQLITE")); }
// Without an entry of its own, the database is expected on the same host as the service.
QString TQZOption::DatabaseHost() { return qzText(kDatabase, QStringLiteral("Host"), Host()); }

int TQZOption::DatabasePort()
{
    const int v = qz().ReadInteger(kDatabase, QStringLiteral("Port"), 1369);
    return (v > 0 && v <= 65535) ? v : 1369;
}

QString TQZOption::DatabaseName()
{
    const QString v = qzText(kDatabase, QStringLiteral("Name"), QString());
    if (!v.isEmpty()) return v;
    // For SQLite the name is a file path, for other drivers the name of a database on a server.
    // Asking for this default goes through DataPath, which creates the Data folder if needed.
    if (DatabaseDriver().compare(QLatin1String("QSQLITE"), Qt::CaseInsensitive) == 0)
        return TPathInfo::DataPath() + QStringLiteral("Central.db");
    return QStringLiteral("zentavo");
}

QString TQZOption::DatabaseUser() { return qzText(kDatabase, QStringLiteral("User"), QStringLiteral("zentavo")); }
// Not trimmed, unlike most text settings, since blanks may belong to a password; PhotoFtpPassword
// below keeps them too.
QString TQZOption::DatabasePassword() { return qz().ReadString(kDatabase, QStringLiteral("Password"), QString()); }
bool TQZOption::DatabaseStaffLogin()
{
    // Only "Staff", in any case, switches this on. An absent, blank or misspelt value counts as
    // shared.
    return qzText(kDatabase, QStringLiteral("Login"), QStringLiteral("Shared")).compare(QLatin1String("Staff"), Qt::CaseInsensitive) == 0;
}

QString TQZOption::DatabaseSslMode() { return qz().ReadString(kDatabase, QStringLiteral("SslMode"), QString()).trimmed(); }

QString TQZOption::DatabaseSslRootCert()
{
    const QString v = qz().ReadString(kDatabase, QStringLiteral("SslRootCert"), QString()).trimmed();
    if (v.isEmpty()) return v;
    // Resolved against the settings folder in the same way as CaFile, again with empty left empty.
    return QFileInfo(File()).dir().absoluteFilePath(v);
}

bool TQZOption::FtpTls() { return qz().ReadInteger(QStringLiteral("Ftp"), QStringLiteral("Tls"), 0) != 0; }

// Built from the same two settings that Connection() hands out, so a change to either one affects
// both.
TTlsTrust TQZOption::TlsTrust() { return TTlsTrust{CaFile(), CertSha256()}; }

QString TQZOption::PhotoFtpUser() { return qz().ReadString(kPhotoFtp, QStringLiteral("User"), QString()).trimmed(); }
QString TQZOption::PhotoFtpPassword() { return qz().ReadString(kPhotoFtp, QStringLiteral("Password"), QString()); }

int TQZOption::PhotoFtpPort()
{
    const int v = qz().ReadInteger(kPhotoFtp, QStringLiteral("Port"), 21);
    return (v > 0 && v <= 65535) ? v : 21;
}

QString TQZOption::PasswordKey() { return qzText(kLogin, QStringLiteral("PasswordKey"), QStringLiteral("ZentaKiru")); }

QString TQZOption::UpdateProgram() { return qzText(kPrograms, QStringLiteral("Update"), QStringLiteral("Update.exe")); }
QString TQZOption::MicroPhoneProgram() { return qzText(kPrograms, QStringLiteral("MicroPhone"), QStringLiteral("MicroPhone.exe")); }
QString TQZOption::CalculatorProgram() { return qzText(kPrograms, QStringLiteral("Calculator"), QStringLiteral("calc.exe")); }
QString TQZOption::LiveLessonProgram() { return qzText(kPrograms, QStringLiteral("LiveLesson"), QStringLiteral("ZOVevuroZoz.exe")); }

void ApplyPageTrustSetting()
{
    // Hands over the function itself, not its present result, so nothing is read from the settings
    // at this point.
    TTlsTrust::setPageTrustSource(&TQZOption::TlsTrust);
}

bool ApplyCodePageSetting()
{
    // Passes on the result of setName; without a setting the name is "GBK".
    return TCodePage::setName(TQZOption::CodePage().toLatin1());
}

// ---------------------------------------------------------------- Local.ini

QString TLocalConfig::File() { return TPathInfo::LocalConfigFile(); }

QString TLocalConfig::User() { return local().ReadString(kLogin, QStringLiteral("User"), QString()); }
// The name is saved trimmed, while SetPwd below saves its text unchanged.
void TLocalConfig::SetUser(const QString &v) { local().WriteString(kLogin, QStringLiteral("User"), v.trimmed()); }
QString TLocalConfig::Pwd() { return local().ReadString(kLogin, QStringLiteral("Pwd"), QString()); }
void TLocalConfig::SetPwd(const QString &v) { local().WriteString(kLogin, QStringLiteral("Pwd"), v); }
QString TLocalConfig::Partner() { return local().ReadString(kLogin, QStringLiteral("Partner"), QString()); }

int TLocalConfig::Start()
{
    const int v = local().ReadInteger(kLogin, QStringLiteral("Start"), 1);
    // The range is enforced here because SetStart writes any number: a stored 4 is read back as 1.
    return (v >= 1 && v <= 3) ? v : 1;
}

void TLocalConfig::SetStart(int v) { local().WriteInteger(kLogin, QStringLiteral("Start"), v); }
int TLocalConfig::Times() { return local().ReadInteger(kLogin, QStringLiteral("times"), 0); }
void TLocalConfig::SetTimes(int v) { local().WriteInteger(kLogin, QStringLiteral("times"), v); }

// The key is chosen by the caller, and an absent one gives empty text. TradeAppName and TradeTmpid
// are fixed keys read through this method.
QString TLocalConfig::TradeParam(const QString &key) { return local().ReadString(kTradeParam, key, QString()); }
void TLocalConfig::SetTradeParam(const QString &key, const QString &value) { local().WriteString(kTradeParam, key, value); }
QString TLocalConfig::TradeAppName() { return TradeParam(QStringLiteral("AppName")); }
QString TLocalConfig::TradeTmpid() { return TradeParam(QStringLiteral("Tmpid")); }

// ---------------------------------------------------------------- user.db

namespace {

const QString kPublic = QStringLiteral("Public");
const QString kSongTi = QStringLiteral("宋体");

// RF_Mes leaves the switch and shares the final return with any value outside the enum, so each
// kind yields a usable prefix.
QString roomFontPrefix(TRoomFontKind kind)
{
    switch (kind) {
    case RF_Cmd: return QStringLiteral("Cmd");
    case RF_Notice: return QStringLiteral("Notice");
    case RF_Mes: break;
    }
    return QStringLiteral("Mes");
}

// Every field falls back on its own: a section that holds just a size gives that size, with name,
// colour and styles from def. An empty prefix gives the plain keys "Name", "Size" and so on.
TFontSetting readFont(const TIniFile &ini, const QString &section, const QString &prefix, const TFontSetting &def)
{
    TFontSetting f;
    f.Name = ini.ReadString(section, prefix + QStringLiteral("Name"), def.Name);
    f.Size = ini.ReadInteger(section, prefix + QStringLiteral("Size"), def.Size);
    f.Color = ini.ReadInteger(section, prefix + QStringLiteral("Color"), def.Color);
    f.Bold = ini.ReadBool(section, prefix + QStringLiteral("Bold"), def.Bold);
    f.Italic = ini.ReadBool(section, prefix + QStringLiteral("Italic"), def.Italic);
    f.Underline = ini.ReadBool(section, prefix + QStringLiteral("Underline"), def.Underline);
    return f;
}

// Hands all six fields to one WriteValues call, under the key names that readFont asks for. A new
// font field has to be added in both functions.
void writeFont(TIniFile &ini, const QString &section, const QString &prefix, const TFontSetting &f)
{
    auto b = [](bool v) { return v ? QStringLiteral("1") : QStringLiteral("0"); };
    ini.WriteValues(section, {{prefix + QStringLiteral("Name"), f.Name},
                              {prefix + QStringLiteral("Size"), QString::number(f.Size)},
                              {prefix + QStringLiteral("Color"), QString::number(f.Color)},
                              {prefix + QStringLiteral("Bold"), b(f.Bold)},
                              {prefix + QStringLiteral("Italic"), b(f.Italic)},
                              {prefix + QStringLiteral("Underline"), b(f.Underline)}});
}

} // namespace

TUserConfig::TUserConfig(const QString &userId)
    : FUserId(userId)
{
}

// The path comes from UserPath, which creates the user's folder on demand, so even reading a
// setting can create it.
QString TUserConfig::File() const { return TPathInfo::UserConfigFile(FUserId); }

bool TUserConfig::IsOpenMessage() const { return TIniFile(File()).ReadBool(kPublic, QStringLiteral("IsOpenMessage"), true); }
void TUserConfig::SetIsOpenMessage(bool v) { TIniFile(File()).WriteBool(kPublic, QStringLiteral("IsOpenMessage"), v); }
bool TUserConfig::IsOpenRoomSound() const { return TIniFile(File()).ReadBool(kPublic, QStringLiteral("IsOpenRoomSound"), true); }
void TUserConfig::SetIsOpenRoomSound(bool v) { TIniFile(File()).WriteBool(kPublic, QStringLiteral("IsOpenRoomSound"), v); }
bool TUserConfig::IsOpenImSound() const { return TIniFile(File()).ReadBool(kPublic, QStringLiteral("IsOpenImSound"), true); }
void TUserConfig::SetIsOpenImSound(bool v) { TIniFile(File()).WriteBool(kPublic, QStringLiteral("IsOpenImSound"), v); }

// Sets name, size and colour; bold, italic and underline stay as a new TFontSetting has them.
// IMFont uses these values for each field missing from the file.
TFontSetting TUserConfig::DefaultIMFont()
{
    TFontSetting f;
    f.Name = kSongTi;
    f.Size = 12;
    f.Color = kPurpleColor;
    return f;
}

TFontSetting TUserConfig::IMFont() const
{
    return readFont(TIniFile(File()), QStringLiteral("IMFont"), QString(), DefaultIMFont());
}

void TUserConfig::SetIMFont(const TFontSetting &f)
{
    TIniFile ini(File());
    writeFont(ini, QStringLiteral("ImFont"), QString(), f);
}

bool TUserConfig::IMSendKeyIsEnter() const { return TIniFile(File()).ReadBool(QStringLiteral("IMMessage"), QStringLiteral("SendKeyIsEnter"), false); }
void TUserConfig::SetIMSendKeyIsEnter(bool v) { TIniFile(File()).WriteBool(QStringLiteral("IMMessage"), QStringLiteral("SendKeyIsEnter"), v); }
// The key has the same name as the one for talk windows but lies in another section, so the two
// choices are independent.
bool TUserConfig::RoomSendKeyIsEnter() const { return TIniFile(File()).ReadBool(QStringLiteral("Message"), QStringLiteral("SendKeyIsEnter"), false); }
void TUserConfig::SetRoomSendKeyIsEnter(bool v) { TIniFile(File()).WriteBool(QStringLiteral("Message"), QStringLiteral("SendKeyIsEnter"), v); }

// Command lines default to bold in size 11 with colour 0; messages and notices share size 12 and
// the purple colour.
TFontSetting TUserConfig::DefaultRoomFont(TRoomFontKind kind)
{
    TFontSetting f;
    f.Name = kSongTi;
    switch (kind) {
    case RF_Cmd:
        f.Size = 11;
        f.Color = 0;
        f.Bold = true;
        break;
    case RF_Mes:
    case RF_Notice:
        f.Size = 12;
        f.Color = kPurpleColor;
        break;
    }
    return f;
}

// The room number is the section and the kind is part of the key: for room 12 and RF_Cmd the size
// is read from [12] CmdFontSize. Rooms and kinds therefore keep separate fonts, and a room without
// entries gets the default of the kind.
TFontSetting TUserConfig::RoomFont(int roomId, TRoomFontKind kind) const
{
    return readFont(TIniFile(File()), QString::number(roomId), roomFontPrefix(kind) + QStringLiteral("Font"),
                    DefaultRoomFont(kind));
}

void TUserConfig::SetRoomFont(int roomId, TRoomFontKind kind, const TFontSetting &f)
{
    TIniFile ini(File());
    // Section and prefix must be formed exactly as in RoomFont, or the saved font would not be
    // found again.
    writeFont(ini, QString::number(roomId), roomFontPrefix(kind) + QStringLiteral("Font"), f);
}

} // namespace kirune
