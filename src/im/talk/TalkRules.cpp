/*
 * Turns partner records and message items into plain values: display texts, page names and send
 * verdicts. The functions share no state and touch no widget. Where no friend-list record is at
 * hand, PartnerFromMessage or NeutralPartner builds one; PartnerViewOf then picks its texts, and
 * CheckSend judges each send, with SendRefusal supplying the words for a refusal.
 */
#include "im/talk/TalkRules.h"

#include "render/Render.h"
#include "settings/Settings.h"

namespace kirune {

// A partner type without a case here gets the default view: empty page name and texts, no risk
// notice.
TPartnerView PartnerViewOf(int ownUserType, const TMeInfo &partner)
{
    TPartnerView v;
    const QString service1 = QStringLiteral("Zentavo，真诚为您服务！");
    const QString service2 = QStringLiteral("让全球每一位投资者都可以方便的获取最满意的专家服务");
    switch (partner.UserType) {
    case USER_Customer:
        // Any nonzero Sex selects the "cwoman" page; only 0 selects "cman".
        v.PageName = partner.Sex != 0 ? QStringLiteral("cwoman") : QStringLiteral("cman");
        // An expert does not get to see a customer's phone number: Desc then stays empty.
        if (ownUserType != USER_Expert) v.Desc = QStringLiteral("手机：") + partner.PhoneNum;
        break;
    case USER_Expert:
        v.PageName = partner.UserId;
        v.Desc = QStringLiteral("点击专家照片，了解该专家");
        v.Desc2Styled = true;
        v.RiskNotice = true;
        break;
    case USER_Service:
        v.PageName = partner.UserId;
        v.Desc = service1;
        v.Desc2 = service2;
        break;
    case USER_Adviser:
        v.PageName = QStringLiteral("guwen");
        v.Desc = QStringLiteral("我是您的私人财富顾问，真诚为您服务！");
        v.Desc2 = QStringLiteral("私人服务热线：") + partner.PhoneNum;
        break;
    case USER_SuperAdmin:
        v.PageName = QStringLiteral("service");
        v.Desc = service1;
        v.Desc2 = service2;
        break;
    default:
        break;
    }
    return v;
}

QString UserLine(const QString &nickName, const QString &userId)
{
    return nickName + QStringLiteral(" [") + userId + QStringLiteral("]");
}

QString TalkCaption(const QString &nickName)
{
    return QStringLiteral("与 ") + nickName + QStringLiteral(" 交谈中");
}

QString DefaultTalkCaption()
{
    return QStringLiteral("交谈窗口");
}

QString RiskNoticeHtml()
{
    return QStringLiteral("<div style=\"padding:10px;font-size:12px;color:#003399\"><span style=\"padding-top:10px;"
                          "font-size:14px;color:#FF0000\">【风险提示】</span>专家建议仅供交流学习用途，不作为买卖建议，"
                          "据此操作风险自担！<br/></div>");
}

QString PartnerPageUrl(const QString &ftpHost, const QString &pageName)
{
    return ExpertPageAddress(ftpHost, pageName);
}

TSendCheck CheckSend(const QString &input, int ownUserType, const TMeInfo &partner)
{
    // The order decides which verdict wins: blank input to an offline partner gives Empty, so
    // SendRefusal returns no text for it.
    if (input.trimmed().isEmpty()) return TSendCheck::Empty;
    if (!partner.IsOnline) return TSendCheck::Offline;
    // The do-not-disturb flag holds back customers only; own users of other types reach Ok.
    if (ownUserType == USER_Customer && partner.NoDisturb) return TSendCheck::NoDisturb;
    return TSendCheck::Ok;
}

QString SendRefusal(TSendCheck check)
{
    switch (check) {
    case TSendCheck::Offline:
        return QStringLiteral("该用户不在线不能对其发送即时消息，请选择发送短信功能！");
    case TSendCheck::NoDisturb:
        return QStringLiteral("该用户设置了免打扰功能,暂时无法对其发送消息！");
    default:
        return QString();
    }
}

TMeInfo PartnerFromMessage(const TMessageItem &item, const QString &ownUserId)
{
    TMeInfo p;
    // IDs that differ only in case count as the same user.
    const bool fromMe = item.FromUser.compare(ownUserId, Qt::CaseInsensitive) == 0;
    if (fromMe) {
        // The receiver's side supplies only an ID and a type, so the ID doubles as nickname, and
        // IBTeach and Deptid keep their TMeInfo defaults.
        p.UserId = item.ToUser;
        p.NickName = item.ToUser;
        p.UserType = item.TouserType;
    } else {
        p.UserId = item.FromUser;
        p.NickName = item.FromNickName.isEmpty() ? item.FromUser : item.FromNickName;
        p.UserType = item.FromUserType;
        p.IBTeach = item.FromUserIBTeach;
        p.Deptid = item.Deptid;
    }
    p.IsOnline = true;
    return p;
}

TMeInfo NeutralPartner(const QString &userId)
{
    TMeInfo p;
    p.UserId = userId;
    p.NickName = userId;
    p.IsOnline = true;
    return p;
}

} // namespace kirune
