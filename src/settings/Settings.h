#pragma once
// Typed access to the three settings files. Every reader opens the file,
// reads one value and closes it again (nothing is cached), so a change made
// by hand while the program runs is seen at the next read. An absent key,
// an unreadable file or a value that is not a number gives the default.
//
//   QZOption.ini  beside the program, shipped, never written by the client:
//                 the chat server and every other endpoint of the service
//   Local.ini     beside the program, machine-wide: last login, trade helper
//   user.db       in the user's folder: per-user switches, fonts, room fonts
//
// QZOption.ini layout (defaults in brackets):
//   [Server]   Host ("127.0.0.1"), Port (8821), CodePage ("GBK"),
//              MaxFrameBytes (8388608), HeartbeatMs (6000), SilenceSeconds (60),
//              MaxMessageChars (8000: the service's bound on a message's content)
//              Tls (0; 1: the chat connection is encrypted), CaFile ("": the
//              system's trust store; else a PEM file of a private CA, relative
//              to this file's folder), CertSha256 ("": no pin; else the hex
//              SHA-256 of the service certificate's DER form)
//              "host" is the same key as "Host" (names are compared without
//              case); read through WebHost() its default is the empty text.
//   [Web]      PageHost, ChatImageRoot, SiteRoot, StockPortal, FuturesPortal,
//              DownloadUrl, MicroblogUrl  (defaults built on Host, see below)
//              WebPort (80), PagePort (81), NavPort (82): the ports of every
//              address built from a host (HostAddress); Tls (0; 1: those
//              addresses are https://)
//   [Database] Driver ("QSQLITE"), Host (= [Server] Host), Port (1369),
//              Name ("" = Data/Central.db for QSQLITE, else "zentavo"),
//              User ("zentavo"), Password ("")
//              SslMode (""; libpq's sslmode: disable ... verify-full),
//              SslRootCert ("": libpq's default; else the CA's PEM file,
//              relative to this file's folder)
//   [PhotoFtp] User (""), Password (""), Port (21)
//   [Ftp]      Tls (0; 1: every FTP transfer uses explicit TLS, FTPS, checked
//              with [Server] CaFile / CertSha256; the service's login answer
//              can ask for it too)
//   [Login]    PasswordKey ("ZentaKiru")
//   [Programs] Update ("Update.exe"), MicroPhone ("MicroPhone.exe"),
//              Calculator ("calc.exe"), LiveLesson ("ZOVevuroZoz.exe")
#include "core/ConnectionSettings.h"
#include "platform/net/TlsTrust.h"

#include <QString>

namespace kirune {

// A font as kept in the settings: face name, size in points, colour as the
// decimal 0x00BBGGRR value, and the three style flags.
struct TFontSetting {
    QString Name;
    int Size = 12;
    int Color = 0;
    bool Bold = false;
    bool Italic = false;
    bool Underline = false;

    bool operator==(const TFontSetting &o) const
    {
        return Name == o.Name && Size == o.Size && Color == o.Color && Bold == o.Bold
            && Italic == o.Italic && Underline == o.Underline;
    }
    bool operator!=(const TFontSetting &o) const { return !(*this == o); }
};

// Default colour of the user's message fonts: 0x800080, purple.
constexpr int kPurpleColor = 8388736;

// ---------------------------------------------------------------- QZOption.ini
class TQZOption {
public:
    static QString File(); // TPathInfo::QZOptionFile()

    // [Server]
    static QString Host();         // chat server address, "127.0.0.1"
    static int Port();             // chat server port, 8821 (out of 1..65535: the default)
    static QString WebHost();      // the "host" key, default empty: web server host
    static QString CodePage();     // iconv name of the wire and file code page, "GBK"
    static int MaxFrameBytes();    // largest frame accepted, 8388608 (below 1024: the default)
    static int HeartbeatMs();      // heartbeat period, 6000 (not positive: the default)
    static int SilenceSeconds();   // silence that counts as a lost link, 60 (not positive: the default)
    static bool Tls();             // encrypted chat connection, false
    static QString CaFile();       // private CA of the service's certificate (absolute path), ""
    static QString CertSha256();   // pinned certificate, ""
    static int MaxMessageChars();  // longest message content the service relays, 8000 (not positive: the default)
    // The bound the service gave at login (a positive value wins over the
    // file's; 0 or less: back to the file's). Process-wide: one service per run.
    static void SetServiceMaxMessageChars(int chars);
    // The values above in one: the settings source the application client is built with.
    static TConnectionSettings Connection();

    // [Web] — addresses of the service's other servers. Hosts and roots are
    // written with their scheme and without a trailing "/" (ChatImageRoot
    // always ends in "/"); the calling windows append ":81/..." and paths.
    static QString PageHost();      // "http://" (with Tls=1 "https://") + Host
    static QString ChatImageRoot(); // PageHost + "/chat/images/"
    static QString SiteRoot();      // likewise
    static QString SiteHost();      // the host part of SiteRoot
    static QString StockPortal();   // SiteRoot + "/stock/"
    static QString FuturesPortal(); // SiteRoot + "/futures/"
    static QString DownloadUrl();   // SiteRoot + "/download/"
    static QString MicroblogUrl();  // HostAddress(PageHost, ":81/Weibo.aspx")

    // [Web] ports of the service's web servers. Every address that the client
    // builds from a host takes its port from these, so the client works with
    // a service on any ports (a demo run by an ordinary user cannot bind 80-82):
    //   WebPort  (80)  pictures, expert pages and photos, shared files, and
    //                  every page addressed without a port
    //   PagePort (81)  the page server: addresses written ":81/..."
    //   NavPort  (82)  the navigation server: addresses written ":82/..."
    // Out of 1..65535: the default.
    static int WebPort();
    static int PagePort();
    static int NavPort();
    // [Web] Tls (0; 1: the service's pages are addressed over HTTPS, the
    // ports above being its encrypted ones). Every address built from a host
    // then has "https://": hosts without a scheme and those written "http://".
    static bool WebTls();
    static QString WebScheme();  // "https" with Tls=1, else "http"

    // The address of a path on a host of the service, with the path written
    // as the pages name it: ":81/Jifen.aspx" (PagePort), ":82/Signin.aspx"
    // (NavPort), ":80/..." or "/zentavo/guide.htm" (WebPort); any other
    // written port is kept. host is a bare host ("10.0.0.5") or carries its
    // scheme ("Http://10.0.0.5"; "http://" is added when it has none, or
    // "https://" with [Web] Tls=1, which also turns "http://" into "https://"); a host
    // that names its own port ("http://h:9000") keeps it. Port 80 of http
    // (443 of https) is not written. Examples with the defaults:
    //   HostAddress("10.0.0.5", ":81/Reg.aspx")  "http://10.0.0.5:81/Reg.aspx"
    //   HostAddress("10.0.0.5", "/expert/e001.html")  "http://10.0.0.5/expert/e001.html"
    static QString HostAddress(const QString &host, const QString &portAndPath);

    // [Database] — the central back-office database.
    static QString DatabaseDriver();   // Qt SQL driver, "QSQLITE" or "QPSQL"
    static QString DatabaseHost();     // default: Host
    static int DatabasePort();         // 1369
    static QString DatabaseName();     // QSQLITE: a file (default DataPath + "Central.db"); else "zentavo"
    static QString DatabaseUser();     // "zentavo"
    static QString DatabasePassword(); // no built-in value
    // "Staff": each staff member signs in to the database (QPSQL) as
    // themselves, with the password typed at login (User and Password are not
    // used); "Shared" (default): the one role of User and Password.
    static bool DatabaseStaffLogin();
    // QPSQL: libpq's sslmode ("": libpq's default, prefer) and the CA file of
    // the server's certificate (absolute path, "": libpq's default).
    static QString DatabaseSslMode();
    static QString DatabaseSslRootCert();

    // [PhotoFtp] — the FTP account for expert photos on the web server.
    static QString PhotoFtpUser();
    static QString PhotoFtpPassword();
    static int PhotoFtpPort();         // 21

    // [Ftp] Tls: FTPS for every FTP transfer of this client (false).
    static bool FtpTls();
    // How every encrypted link (chat, pages, transfers) checks a certificate:
    // [Server] CaFile and CertSha256.
    static TTlsTrust TlsTrust();

    // [Login] — key of the remembered-password scrambler.
    static QString PasswordKey();      // "ZentaKiru"

    // [Programs] — outside programs, as a name (looked up in the program
    // folder, then on the search path) or as a path.
    static QString UpdateProgram();     // "Update.exe"
    static QString MicroPhoneProgram(); // "MicroPhone.exe"
    static QString CalculatorProgram(); // "calc.exe"
    static QString LiveLessonProgram(); // "ZOVevuroZoz.exe"
};

// Reads [Server] CodePage and makes it the process code page. An unknown
// name keeps the current one and returns false.
bool ApplyCodePageSetting();
// The browser panes and light panes take the chat connection's rule for
// certificates the system's store does not know: [Server] CaFile or
// CertSha256, read from QZOption.ini whenever a page needs it.
void ApplyPageTrustSetting();

// ---------------------------------------------------------------- Local.ini
class TLocalConfig {
public:
    static QString File(); // TPathInfo::LocalConfigFile()

    // [Login]
    static QString User();                 // last account ID
    static void SetUser(const QString &v); // written trimmed
    static QString Pwd();                  // scrambled password text (hex), or empty
    static void SetPwd(const QString &v);
    static QString Partner();              // partner label prepared by the installer
    static int Start();                    // start page 1..3, default 1 (outside: 1)
    static void SetStart(int v);
    static int Times();                    // successful logins, default 0
    static void SetTimes(int v);

    // [TradeParam] — the trade helper's last inputs. Keys: AppNo, TypeEN,
    // Type, Heyue, Unit, Captial (sic), Scale, Scale2, Time.
    static QString TradeParam(const QString &key);
    static void SetTradeParam(const QString &key, const QString &value);
    static QString TradeAppName();         // [TradeParam] AppName, read only
    static QString TradeTmpid();           // [TradeParam] Tmpid, read only (installer)
};

// ---------------------------------------------------------------- user.db
enum TRoomFontKind { RF_Mes, RF_Cmd, RF_Notice };

class TUserConfig {
public:
    explicit TUserConfig(const QString &userId);
    QString File() const; // TPathInfo::UserConfigFile(userId)

    // [Public]
    bool IsOpenMessage() const;   // online/offline hints, default true
    void SetIsOpenMessage(bool v);
    bool IsOpenRoomSound() const; // room sounds, default true
    void SetIsOpenRoomSound(bool v);
    bool IsOpenImSound() const;   // one-to-one sounds, default true
    void SetIsOpenImSound(bool v);

    // [IMFont] — the one-to-one message font; default 宋体, 12, purple, plain.
    static TFontSetting DefaultIMFont();
    TFontSetting IMFont() const;
    void SetIMFont(const TFontSetting &f); // written as section "ImFont"

    // [IMMessage] SendKeyIsEnter (talk window) and [Message] SendKeyIsEnter
    // (room window), default false.
    bool IMSendKeyIsEnter() const;
    void SetIMSendKeyIsEnter(bool v);
    bool RoomSendKeyIsEnter() const;
    void SetRoomSendKeyIsEnter(bool v);

    // One section per room (the room ID in decimal), keys MesFont*, CmdFont*,
    // NoticeFont*. Defaults: Mes 宋体/12/purple/plain, Cmd 宋体/11/black/bold,
    // Notice 宋体/12/purple/plain.
    static TFontSetting DefaultRoomFont(TRoomFontKind kind);
    TFontSetting RoomFont(int roomId, TRoomFontKind kind) const;
    void SetRoomFont(int roomId, TRoomFontKind kind, const TFontSetting &f);

private:
    QString FUserId;
};

} // namespace kirune
