/*
 * Works out the main window's texts and yes/no decisions from the arguments alone, keeping no
 * changeable state between calls. The user type selects the tree groups, the caption form and the
 * state hints. Pop-up answers are not decided here: they are read from the command table by row
 * name, so a rule is changed in its row. The page builders return HTML fragments, and the caption
 * functions return plain text.
 */
#include "shell/ui/ShellRules.h"

#include "core/Enums.h"
#include "shell/ui/ShellCommands.h"
#include "render/Render.h"

#include <QDateTime>
#include <QRegularExpression>

namespace kirune {

QList<TGroupDef> GroupsForUserType(int t)
{
    const TGroupDef service{USER_Service, QStringLiteral("Tavo客服")};
    const TGroupDef customers{USER_Customer, QStringLiteral("我的客户")};
    const TGroupDef advisers{USER_Adviser, QStringLiteral("我的财富顾问")};
    const TGroupDef experts{USER_Expert, QStringLiteral("我的专家")};
    // USER_Service and USER_SuperAdmin get the same four groups but in a different order, and the
    // order of the list is the order in the tree.
    switch (t) {
    case USER_Customer:
    case USER_Expert: return {service};
    case USER_Service: return {service, customers, advisers, experts};
    case USER_Adviser: return {service, customers};
    case USER_SuperAdmin: return {service, experts, advisers, customers};
    default: return {};
    }
}

QString UserNodeCaption(int t, const QString &deptId, const QString &nickName, const QString &userId)
{
    QString caption = nickName + u'[' + userId + u']';
    if (t == USER_SuperAdmin) caption = u'(' + deptId + u')' + caption;
    return caption;
}

QString GroupCaptionWithCounts(const QString &caption, int online, int total)
{
    // Cutting at the first "[" lets a caption that already carries counts be passed in again:
    // "我的客户[1/5]" with 2 and 6 becomes "我的客户[2/6]" and does not grow a second pair.
    const int p = caption.indexOf(u'[');
    const QString base = p < 0 ? caption : caption.left(p);
    return base + QStringLiteral("[%1/%2]").arg(online).arg(total);
}

// A field added to the struct must be added here too, or two values that differ only in it compare
// equal.
bool TPopupVisibility::operator==(const TPopupVisibility &o) const
{
    return SendIm == o.SendIm && SendPhone == o.SendPhone && ViewShare == o.ViewShare
        && ForceOffline == o.ForceOffline && ViewHistory == o.ViewHistory && Adviser == o.Adviser
        && LoginLog == o.LoginLog;
}

TPopupVisibility PopupVisibilityFor(TTreeSelection sel, int T, int U)
{
    // The rules are the pop-up rows of the command table.
    auto allows = [&](const char16_t *name) {
        // A missing or hidden row gives false. The module list and the row's registry hook are not
        // consulted, so true alone does not mean that the item is offered.
        const TShellCommand *c = FindShellCommand(name);
        return c && !c->HiddenInForm && PopupRuleAllows(*c, sel, T, U);
    };
    TPopupVisibility v;
    v.SendIm = allows(u"miSendIm");
    v.SendPhone = allows(u"miSendPhone");
    v.ViewShare = allows(u"miViewShare");
    v.ForceOffline = allows(u"miForceOffline");
    v.ViewHistory = allows(u"miViewHistory");
    v.Adviser = allows(u"miAdviser");
    v.LoginLog = allows(u"miLoginLog");
    return v;
}

bool WantsStateHint(int t, int u, bool online)
{
    switch (t) {
    // A customer hears of an expert coming online but not of one going offline; the other two
    // cases ignore online.
    case USER_Customer: return u == USER_Expert && online;
    case USER_Service: return u == USER_Customer || u == USER_Expert || u == USER_Adviser;
    case USER_Adviser: return u == USER_Customer;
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
    // The pattern is not anchored at the end, so the seconds may be missing, and a one-digit hour
    // such as "9:05" is accepted.
    static const QRegularExpression re(QStringLiteral(R"(^\s*\d{1,4}-\d{1,2}-\d{1,2}[ T](\d{1,2}):\d{1,2})"));
    const auto m = re.match(sysTime);
    if (m.hasMatch()) {
        hour = m.captured(1).toInt();
        // Two digits can match up to 99; an hour above 23 is treated like text that does not
        // parse.
        if (hour > 23) hour = 0;
    }
    if (hour >= 1 && hour <= 6) return QStringLiteral("午夜好");
    if (hour >= 7 && hour <= 11) return QStringLiteral("早上好");
    if (hour >= 12 && hour <= 14) return QStringLiteral("中午好");
    if (hour >= 15 && hour <= 18) return QStringLiteral("下午好");
    // Hours 19 to 23 and hour 0 end here, so text without a usable time gets the evening greeting.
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
    // The search starts on the star of the first marker, so one star can close the part it opens:
    // in ">*<", p is 0 and q is 1, and the gift lands between ">" and "<". For "a>*xyz*<b", p is 1
    // and q is 6, which keeps "a>" and "<b".
    const int q = p < 0 ? -1 : content.indexOf(QStringLiteral("*<"), p + 1);
    if (p < 0 || q < 0) return gift;
    return content.left(p + 1) + gift + content.mid(q + 1);
}

} // namespace kirune
