#include "shell/ui/ShellRules.h"

#include "rooms/render/Render.h"

#include <QDateTime>
#include <QRegularExpression>

namespace kirune {

QList<TGroupDef> GroupsForUserType(int t)
{
    const TGroupDef service{3, QStringLiteral("Tavo客服")};
    const TGroupDef customers{1, QStringLiteral("我的客户")};
    const TGroupDef advisers{4, QStringLiteral("我的财富顾问")};
    const TGroupDef experts{2, QStringLiteral("我的专家")};
    switch (t) {
    case 1:
    case 2: return {service};
    case 3: return {service, customers, advisers, experts};
    case 4: return {service, customers};
    case 99: return {service, experts, advisers, customers};
    default: return {};
    }
}

QString UserNodeCaption(int t, const QString &deptId, const QString &nickName, const QString &userId)
{
    QString caption = nickName + u'[' + userId + u']';
    if (t == 99) caption = u'(' + deptId + u')' + caption;
    return caption;
}

QString GroupCaptionWithCounts(const QString &caption, int online, int total)
{
    const int p = caption.indexOf(u'[');
    const QString base = p < 0 ? caption : caption.left(p);
    return base + QStringLiteral("[%1/%2]").arg(online).arg(total);
}

bool TPopupVisibility::operator==(const TPopupVisibility &o) const
{
    return SendIm == o.SendIm && SendPhone == o.SendPhone && ViewShare == o.ViewShare
        && ForceOffline == o.ForceOffline && ViewHistory == o.ViewHistory && Adviser == o.Adviser
        && LoginLog == o.LoginLog;
}

TPopupVisibility PopupVisibilityFor(TTreeSelection sel, int T, int U)
{
    TPopupVisibility v;
    if (sel == TTreeSelection::Group) {
        v.SendPhone = T != 2;
    } else if (sel == TTreeSelection::User) {
        v.SendIm = v.ViewShare = v.ViewHistory = true;
        const bool staff = T == 3 || T == 99;
        if (staff) v.SendPhone = v.ForceOffline = v.LoginLog = true;
        if (staff && U == 1) v.Adviser = true;
        if (U == 1 && T == 4) v.LoginLog = v.SendPhone = true;
        if (U == 1 && T == 2) v.SendIm = v.ViewShare = false;
    }
    if (T == 1) v.SendPhone = false;
    return v;
}

bool WantsStateHint(int t, int u, bool online)
{
    switch (t) {
    case 1: return u == 2 && online;
    case 3: return u == 1 || u == 2 || u == 4;
    case 4: return u == 1;
    default: return false;
    }
}

QString BuildStateHintHtml(const QString &typeName, const QString &userId, const QString &nickName,
                           bool online)
{
    return QStringLiteral("<div style=margin-top:10px;margin-bottom:10px;font-size:10pt;font-weight:bold;color:#ff0000>【我的")
        + typeName + QStringLiteral("】</div><div style=font-size:10pt;font-weight:bold;color:#0000ff>")
        + u'【' + HtmlEscape(userId) + u'】' + HtmlEscape(nickName)
        + (online ? QStringLiteral("上线了！</div>") : QStringLiteral("下线了！</div>"));
}

QString GreetingForServerTime(const QString &sysTime)
{
    int hour = 0;
    static const QRegularExpression re(QStringLiteral(R"(^\s*\d{1,4}-\d{1,2}-\d{1,2}[ T](\d{1,2}):\d{1,2})"));
    const auto m = re.match(sysTime);
    if (m.hasMatch()) {
        hour = m.captured(1).toInt();
        if (hour > 23) hour = 0;
    }
    if (hour >= 1 && hour <= 6) return QStringLiteral("午夜好");
    if (hour >= 7 && hour <= 11) return QStringLiteral("早上好");
    if (hour >= 12 && hour <= 14) return QStringLiteral("中午好");
    if (hour >= 15 && hour <= 18) return QStringLiteral("下午好");
    return QStringLiteral("晚上好");
}

QString BuildWelcomeHtml(const QString &userId, const QString &role, int jifen, int money,
                         const QString &loginDate)
{
    return QStringLiteral("<ul style=\"line-height:22px;margin:5 5 0 0;font-size:12px;list-style-type:none;margin-left:10px;\">")
        + QStringLiteral("<li>账号：") + HtmlEscape(userId) + QStringLiteral("</li>")
        + QStringLiteral("<li>等级：") + HtmlEscape(role) + QStringLiteral("</li>")
        + QStringLiteral("<li>积分：") + QString::number(jifen)
        + QStringLiteral("    <a href=\"jifen=1\" target=\"_blank\">了解积分计划</a></li>")
        + QStringLiteral("<li>Zenta币：") + QString::number(money) + QStringLiteral("</li>")
        + QStringLiteral("<li style=\"margin-top:10px;\">上次登录：<span style=color:red>") + HtmlEscape(loginDate)
        + QStringLiteral("</span></li></ul>");
}

QString WithholdBoxContent(const QString &content)
{
    // The withheld part is exactly what stands between the first ">*" and
    // the next "*<" (stars included; the framing ">" and "<" stay). Without
    // both markers nothing of the content can be shown safely: only the
    // gift line is.
    static const QString gift = QStringLiteral(" 来自百宝箱的一份礼物，欢迎订阅！ ");
    const int p = content.indexOf(QStringLiteral(">*"));
    const int q = p < 0 ? -1 : content.indexOf(QStringLiteral("*<"), p + 1);
    if (p < 0 || q < 0) return gift;
    return content.left(p + 1) + gift + content.mid(q + 1);
}

} // namespace kirune
