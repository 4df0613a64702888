/*
 * Holds the login state of the process and answers module and address questions from it.
 * LoadLoginSettings has to run before FillFromUser, because the window title is built from the
 * PartnerName that the former reads.
 */
#include "LoginContext.h"

#include "Settings.h"

#include <QList>
#include <QStringView>

namespace kirune {

bool InCommaList(const QString &code, const QString &list)
{
    if (list.isEmpty()) return false;
    // Items are compared untrimmed, so "9" is not found in "8, 9".
    for (QStringView item : QStringView(list).split(QLatin1Char(',')))
        if (item == code) return true;
    return false;
}

bool InModuleList(int code, const QString &modules)
{
    return InCommaList(QString::number(code), modules);
}

void TLoginContext::LoadLoginSettings()
{
    const QString partner = TLocalConfig::Partner();
    // Trimming serves the blank test alone; a partner that is not blank keeps its own outer blanks
    // and gets one more as separator before the title.
    PartnerName = partner.trimmed().isEmpty() ? QString() : partner + QLatin1Char(' ');
    StartPage = TLocalConfig::Start();
    LoginTimes = TLocalConfig::Times();
    WebHost = TQZOption::WebHost();
}

void TLoginContext::FillFromUser(const QString &userId, const QString &operName, int userType,
                                 const QString &deptId, const QString &deptName, const QString &modules,
                                 bool ibTeach)
{
    AppTitle = PartnerName + (ibTeach ? QStringLiteral("ZentavoTrade【白金版】 ") : QStringLiteral("ZentavoTrade "));
    CurOperID = userId;
    CurOperName = operName;
    CurUserType = userType;
    CurIsAdmin = userType == kUserTypeSuperAdmin;
    // An administrator's department is dropped even when the caller passes one.
    CurDeptID = CurIsAdmin ? QString() : deptId;
    CurDeptName = CurIsAdmin ? QString() : deptName;
    CurModules = modules;
    PhotoFtpUser = TQZOption::PhotoFtpUser();
    PhotoFtpPassword = TQZOption::PhotoFtpPassword();
    PhotoFtpPort = TQZOption::PhotoFtpPort(); // 21 unless the deployment says otherwise
}

bool TLoginContext::HasModule(int code) const
{
    return InModuleList(code, CurModules);
}

QString TLoginContext::WebUrl(const QString &portAndPath) const
{
    return TQZOption::HostAddress(WebHost, portAndPath);
}

TLoginContext &LoginContext()
{
    // Clear() assigns into this same object, so references handed out earlier stay valid.
    static TLoginContext ctx;
    return ctx;
}

} // namespace kirune
