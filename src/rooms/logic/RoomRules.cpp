/*
 * Turns user types, user IDs and room fields into small decision structs and finished texts.
 * Nothing is kept between calls: a caller passes in the current values and applies the result
 * itself. The user-list functions are the base for the role checks, and the decision functions
 * start from the defaults of their struct and change only what a user type needs. The text
 * builders join their pieces in a fixed order and leave out optional fields that are blank.
 */
#include "rooms/logic/RoomRules.h"

#include "core/Records.h"
#include "rooms/logic/RoomText.h"
#include "render/Render.h"

namespace kirune {

namespace {

// Does not trim, so callers trim where blanks may occur. Two empty IDs count as equal.
bool SameId(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

bool IsStaff(int userType)
{
    return userType == USER_Service || userType == USER_SuperAdmin;
}

// A number box of the instruction dialog as a number; false when blank or
// when blanks or other characters stand between the digits.
bool ReadNumber(const QString &text, double &value)
{
    const QString t = text.trimmed();
    if (t.isEmpty()) return false;
    bool ok = false;
    // Reads with a decimal point whatever the system language is, so "12.5" is a number and "12,5"
    // is not.
    value = t.toDouble(&ok);
    return ok;
}

} // namespace

// ---------------------------------------------------------------- lists

bool IsCreatorOrAssistant(const QString &userId, const QString &creator, const QString &assistantList)
{
    // Without this test an empty ID would match a room that has no creator.
    if (userId.isEmpty()) return false;
    if (SameId(userId, creator.trimmed())) return true;
    for (const QString &a : BarListEntries(assistantList))
        if (SameId(a, userId)) return true;
    return false;
}

// Empty pieces come from the framing bars and from doubled ones: "| a ||b|" splits into five
// pieces and gives "a" and "b". Duplicates stay.
QStringList BarListEntries(const QString &list)
{
    QStringList out;
    for (const QString &part : list.split(QLatin1Char('|'))) {
        const QString p = part.trimmed();
        if (!p.isEmpty()) out << p;
    }
    return out;
}

QString BarListText(const QStringList &entries)
{
    // The first bar opens the list and each entry brings its own closing bar, so "a" and "b" give
    // "|a|b|", which BarListEntries reads back.
    QString out = QStringLiteral("|");
    for (const QString &e : entries) out += e + QLatin1Char('|');
    return out;
}

// Works on the list as it is now and rebuilds it, so the result is framed and trimmed even when
// nothing matched. Removing " a1 " from "|A1|b2|" leaves "|b2|".
QString RemoveFromBarList(const QString &current, const QStringList &removed)
{
    QStringList kept;
    for (const QString &e : BarListEntries(current)) {
        bool drop = false;
        for (const QString &r : removed)
            if (SameId(e, r.trimmed())) drop = true;
        if (!drop) kept << e;
    }
    return BarListText(kept);
}

// ---------------------------------------------------------------- room list

int RoomIconIndex(const QString &roomName, bool haveCourse)
{
    // The order of the tests decides: a name holding both "股票" and "期货" gets 3, and a small "x"
    // does not count.
    if (roomName.contains(QLatin1Char('X'))) return 0;
    if (haveCourse) return 1;
    if (roomName.contains(QStringLiteral("股票"))) return 3;
    if (roomName.contains(QStringLiteral("期货"))) return 2;
    return 4;
}

// An unchanged plan means the user walks straight in. The black list is tested before the user
// type, so it also stops staff and the room's creator.
TEntryPlan PlanRoomEntry(const TMeInfo &me, const TRoomItem &room)
{
    TEntryPlan plan;
    // Splitting a blank list still yields one entry, which an empty user ID could match; the first
    // test rules that out.
    if (!room.BackList.trimmed().isEmpty() && IsInList(room.BackList, me.UserId)) {
        plan.Blocked = true;
        return plan;
    }
    switch (me.UserType) {
    case USER_Service:
    case USER_SuperAdmin:
        return plan;
    case USER_Expert:
        // An expert with a role in this room skips both prompts; any other expert is treated as a
        // visitor.
        if (IsCreatorOrAssistant(me.UserId, room.CreateUser, room.AssistantList)) return plan;
        plan.AskPassword = room.NeedPwd;
        plan.GetBox = true;
        return plan;
    default: {
        // Customers and advisers; a teaching account of the room's group (or
        // of any group when the room belongs to "0000") needs no password.
        const QString myGroup = me.Belong.section(QLatin1Char(','), 0, 0);
        // Just the first comma part of the user's groups counts: "12,34" is compared as "12".
        const bool teaching = me.IBTeach && (myGroup == room.Belong || room.Belong == QStringLiteral("0000"));
        // Teaching accounts are spared the password but still ask for the box.
        plan.AskPassword = room.NeedPwd && !teaching;
        plan.GetBox = true;
        return plan;
    }
    }
}

TRoomListMenu RoomListMenuFor(int userType)
{
    TRoomListMenu m;
    // Set for every type, so the caption is filled even where Edit stays false; experts replace it
    // below.
    m.EditCaption = QStringLiteral("编辑专家课堂");
    switch (userType) {
    case USER_Expert:
        m.Edit = true;
        m.EditCaption = QStringLiteral("设置今日主题");
        break;
    case USER_Service:
    case USER_SuperAdmin:
        m.Edit = true;
        m.DeleteCreate = true;
        break;
    default: break;
    }
    return m;
}

// ---------------------------------------------------------------- room window

TRoomView RoomViewFor(int userType, bool isCreator, bool isAssistant)
{
    TRoomView v;
    switch (userType) {
    case USER_Customer:
        v.CustomerView = true;
        break;
    case USER_Expert:
        // Creator is tested first and wins when both flags are set. An expert who is only an
        // assistant keeps the defaults, so the composer stays visible without the microblog
        // button.
        if (isCreator) {
            v.MusicReady = true;
            v.MessageWeibo = true;
        } else if (!isAssistant) {
            v.CustomerView = true;
        }
        break;
    case USER_Service:
        v.MessageWeibo = true;
        break;
    case USER_Adviser:
        // An assistant keeps the composer but loses the expert group; other advisers see the room
        // as customers do.
        if (isAssistant) v.ExpertGroup = false;
        else v.CustomerView = true;
        break;
    case USER_SuperAdmin:
        v.ExpertGroup = false;
        v.MessageWeibo = true;
        break;
    default:
        // An unknown type gets the most restricted view.
        v.CustomerView = true;
        break;
    }
    return v;
}

bool HasFullBoxAccess(int userType, bool isCreatorOrAssistant)
{
    return isCreatorOrAssistant || IsStaff(userType);
}

// The assistant flag matters for advisers only. An unknown type leaves the brackets empty, as in
// "[]name".
QString MemberRoleLabel(int userType, bool isAssistant, const QString &nickName)
{
    QString role;
    switch (userType) {
    case USER_Customer: role = QStringLiteral("客户"); break;
    case USER_Expert: role = QStringLiteral("专家"); break;
    case USER_Service: role = QStringLiteral("管理员"); break;
    case USER_Adviser: role = isAssistant ? QStringLiteral("助理") : QStringLiteral("财富顾问"); break;
    case USER_SuperAdmin: role = QStringLiteral("系统管理员"); break;
    default: break;
    }
    return QLatin1Char('[') + role + QLatin1Char(']') + nickName;
}

// Offered depends on the user's own type and role alone. The item flags are worked out even when
// the menu is not offered, so check Offered first.
TMemberMenu MemberMenuFor(int ownType, bool ownIsAssistant, const QString &ownId, int selectedType,
                          const QString &selectedId, bool selectedIsAssistant, bool lastViewAssistants)
{
    TMemberMenu m;
    m.Offered = ownType == USER_Expert || IsStaff(ownType) || (ownType == USER_Adviser && ownIsAssistant);
    // Both the type and the ID must be present; half a selection counts as none.
    const bool selected = selectedType != 0 && !selectedId.isEmpty();
    const bool self = selected && SameId(selectedId, ownId);
    // Nobody can appoint or kick himself, and staff can be neither appointed nor kicked. Customers
    // can be kicked but not made assistants.
    m.SetAssistant = selected && !self && !selectedIsAssistant
        && (selectedType == USER_Expert || selectedType == USER_Adviser);
    m.Kick = selected && !self
        && (selectedType == USER_Customer || selectedType == USER_Expert || selectedType == USER_Adviser);
    m.ViewBlackList = true;
    m.ViewAssistants = lastViewAssistants;
    // Two cases keep the earlier visibility: staff with nobody selected, and an adviser with
    // somebody selected. If the item was hidden for an adviser, selecting a member therefore does
    // not bring it back.
    if (selected && (ownType == USER_Expert || IsStaff(ownType))) m.ViewAssistants = true;
    else if (!selected && (ownType == USER_Expert || ownType == USER_Adviser)) m.ViewAssistants = false;
    return m;
}

// The first match wins. Staff see both names even on lines they sent themselves; others see their
// own lines as "我对…说", and only then does the sender's type decide.
QString AloneMessageName(int ownType, const QString &ownId, const QString &fromUser, int fromType,
                         const QString &fromNickName, const QString &toNickName)
{
    if (IsStaff(ownType)) return fromNickName + QStringLiteral("对") + toNickName + QStringLiteral("说");
    if (SameId(fromUser, ownId)) return QStringLiteral("我对") + toNickName + QStringLiteral("说");
    if (fromType == USER_Service) return QStringLiteral("管理员");
    if (fromType == USER_SuperAdmin) return QStringLiteral("系统");
    return fromNickName;
}

QString ColumnTag(const QString &column)
{
    // An empty column shares the tag of "同步专栏"; any other name is put between the signs unchanged.
    if (column == QStringLiteral("同步专栏") || column.isEmpty()) return QStringLiteral("#盘中寄语#");
    return QLatin1Char('#') + column + QLatin1Char('#');
}

TWeiboPosts BuildWeiboPosts(const TMeInfo &me, const QString &siteRoot, const QString &column,
                            const QString &input)
{
    TWeiboPosts p;
    const QString tag = ColumnTag(column);
    const QString trimmed = input.trimmed();
    // Decides two things below: the address carries both the user ID and IBOperID, and the
    // official post keeps the input untrimmed. Otherwise an adviser's ID goes under "id" and other
    // users' under "pid".
    const bool expertWithOper = me.UserType == USER_Expert && !me.IBOperID.isEmpty();
    QString address;
    if (expertWithOper)
        address = siteRoot + QStringLiteral("/hudong.asp?pid=") + me.UserId + QStringLiteral("&id=") + me.IBOperID;
    else if (me.UserType == USER_Adviser)
        address = siteRoot + QStringLiteral("/hudong.asp?id=") + me.UserId;
    else
        address = siteRoot + QStringLiteral("/hudong.asp?pid=") + me.UserId;
    p.Official = tag + QStringLiteral("【") + me.NickName + QStringLiteral("】  ") + address + QLatin1Char(' ')
        + (expertWithOper ? input : trimmed);
    // Both token parts must be non-blank; otherwise Teacher stays empty, which tells the caller
    // there is no second post.
    if (!me.oauth_token.trimmed().isEmpty() && !me.oauth_token_secret.trimmed().isEmpty())
        p.Teacher = tag + QStringLiteral("【Zentavo】") + address + QLatin1Char(' ') + trimmed;
    return p;
}

// ---------------------------------------------------------------- instructions

QString LongShortWord(const QString &entry, const QString &stop)
{
    double e = 0, s = 0;
    if (!ReadNumber(entry, e) || !ReadNumber(stop, s)) return QString();
    // Entry 100 with stop 95 differs by 5 and gives ",多头"; entry 95 with stop 100 gives ",空头".
    // Equal values give ",空头" too.
    return e - s > 0 ? QStringLiteral(",多头") : QStringLiteral(",空头");
}

QString BuildZhiLinText(const TZhiLinFields &f)
{
    QString s = f.GoodsName;
    // The comma belongs to the label, so a skipped field leaves no gap. Name "A", position "30",
    // entry "100", stop "95" and no target, opened, give "A,仓位:30%,进场点:100,止损点:95,多头,开仓".
    auto add = [&s](const QString &label, const QString &value, const QString &suffix = QString()) {
        if (!value.trimmed().isEmpty()) s += label + value.trimmed() + suffix;
    };
    add(QStringLiteral(",合约:"), f.Contract);
    add(QStringLiteral(",仓位:"), f.Position, QStringLiteral("%"));
    add(QStringLiteral(",进场点:"), f.Entry);
    add(QStringLiteral(",止损点:"), f.Stop);
    add(QStringLiteral(",止盈点:"), f.Target);
    s += LongShortWord(f.Entry, f.Stop);
    s += f.Open ? QStringLiteral(",开仓") : QStringLiteral(",平仓");
    return s;
}

// Uses name=value pairs. Code, name and unit are written even when empty, the position has no
// percent sign, and no long or short word is added.
QString BuildHeYueText(const TZhiLinFields &f)
{
    QString s = QStringLiteral("交易品种代码=") + f.GoodsCode + QStringLiteral(",交易品种=") + f.GoodsName
        + QStringLiteral(",交易单位=") + f.Unit;
    auto add = [&s](const QString &name, const QString &value) {
        if (!value.trimmed().isEmpty()) s += QLatin1Char(',') + name + QLatin1Char('=') + value.trimmed();
    };
    add(QStringLiteral("合约"), f.Contract);
    add(QStringLiteral("仓位"), f.Position);
    add(QStringLiteral("进场点"), f.Entry);
    add(QStringLiteral("止损点"), f.Stop);
    add(QStringLiteral("止盈点"), f.Target);
    s += f.Open ? QStringLiteral(",开仓") : QStringLiteral(",平仓");
    return s;
}

QString BuildBoxNoticeHtml(const QString &roomName, const QString &typedText)
{
    // The outer div opened here is closed by the last "</div>" of the final piece, so the pieces
    // must keep their order. Escaping makes typed markup appear as plain text.
    return QStringLiteral("<div style=\"line-height:20px;margin:5 3 0 5;font-size:13px;color:#ff0000;font-weight:bold\">")
        + HtmlEscape(roomName)
        + QStringLiteral("：<div style=\"margin-top:3px;color:#000000;font-weight:normal;font-family:黑体;\">* ")
        + HtmlEscape(typedText)
        + QStringLiteral(" *</div> ")
        + QStringLiteral("<div style=\"margin-top:3px;color:#ff0000;font-weight:bold;font-size:11px\">此观点为专家个人交易备忘录，仅供参考</div></div>");
}

QString BoxInvitationHtml(int roomId)
{
    // The attributes are unquoted, so a blank ends a value: none may stand inside style, and the
    // one before "target" closes the address. Room 7 gives "href=roomid=7".
    return QStringLiteral("来自百宝箱的一份礼物，欢迎订阅！ <br/><a style=color:red;font-size:12px href=roomid=")
        + QString::number(roomId) + QStringLiteral(" target=_blank>订阅专家百宝箱</a>");
}

} // namespace kirune
