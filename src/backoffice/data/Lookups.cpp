/*
 * Translates stored codes to the words on screen and back, one switch for each direction. The list
 * kinds share LookupItems, so a text's position there is its code. Sex and yes/no are decided
 * directly instead: their first item is stored as 1 and their second as 0, the reverse of their
 * positions. An unknown code or text raises no error but falls to a fixed result.
 */
#include "backoffice/data/Lookups.h"

#include "backoffice/data/Dialect.h"

namespace kirune {

QStringList LookupItems(TLookupKind kind)
{
    switch (kind) {
    case LK_Sex: return {QStringLiteral("男"), QStringLiteral("女")};
    case LK_Kind: return {QStringLiteral("期民"), QStringLiteral("非期民")};
    case LK_Trait:
        return {QStringLiteral("孔雀"), QStringLiteral("考拉"), QStringLiteral("老虎"), QStringLiteral("猫头鹰"),
                QStringLiteral("变色龙")};
    case LK_TradeMethod: return {QStringLiteral("短线"), QStringLiteral("波段"), QStringLiteral("趋势"), QStringLiteral("综合")};
    case LK_Contact: return {QStringLiteral("已加"), QStringLiteral("未加"), QStringLiteral("空号")};
    case LK_Class: return {QStringLiteral("鱼苗"), QStringLiteral("小鱼"), QStringLiteral("大鱼"), QStringLiteral("服务鱼")};
    case LK_GoodsCat: return {QStringLiteral("农产品"), QStringLiteral("金属"), QStringLiteral("能化"), QStringLiteral("金融")};
    case LK_YesNo: return {QStringLiteral("是"), QStringLiteral("否")};
    default: return {};
    }
}

namespace {
bool isNull(const QVariant &v) { return !v.isValid() || v.isNull(); }
// Works on the text form, so 0, "0", " False " and "f" are false, while other non-empty text such
// as "2" is true.
bool truth(const QVariant &v)
{
    if (v.typeId() == QMetaType::Bool) return v.toBool();
    const QString s = v.toString().trimmed().toLower();
    return !(s.isEmpty() || s == QLatin1String("0") || s == QLatin1String("false") || s == QLatin1String("f"));
}
} // namespace

QString LookupGetText(TLookupKind kind, const QVariant &stored)
{
    // Must come before the switch: a null converted to a number would be 0 and show as the first
    // item.
    if (isNull(stored)) return {};
    switch (kind) {
    case LK_None: return stored.toString();
    case LK_Sex: return truth(stored) ? QStringLiteral("男") : QStringLiteral("女");
    case LK_YesNo: return truth(stored) ? QStringLiteral("是") : QStringLiteral("否");
    case LK_Kind: return stored.toInt() == 0 ? QStringLiteral("期民") : QStringLiteral("非期民");
    case LK_Trait: {
        const int v = stored.toInt();
        // Code 4 and whatever lies outside 0..3, such as -1 or 9, share the last text.
        return (v >= 0 && v <= 3) ? LookupItems(LK_Trait).at(v) : QStringLiteral("变色龙");
    }
    case LK_TradeMethod:
    case LK_Contact:
    case LK_Class:
    case LK_GoodsCat: {
        bool ok = false;
        // The flag tells a real 0 from text that is no number. Code 3 for LK_Contact, which has
        // three items, gives the empty text.
        const int v = stored.toInt(&ok);
        const QStringList items = LookupItems(kind);
        return (ok && v >= 0 && v < items.size()) ? items.at(v) : QString();
    }
    case LK_Date: {
        const QDateTime t = TBoDialect::ReadDateTime(stored);
        // A value that cannot be read as a date-time is shown as stored rather than blank.
        return t.isValid() ? t.toString(QStringLiteral("yyyy-MM-dd")) : stored.toString();
    }
    case LK_DateTime: {
        const QDateTime t = TBoDialect::ReadDateTime(stored);
        return t.isValid() ? t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : stored.toString();
    }
    case LK_Masked: return QString(stored.toString().size(), QLatin1Char('*'));
    }
    return stored.toString();
}

QVariant LookupSetText(TLookupKind kind, const QString &text)
{
    switch (kind) {
    case LK_Sex: return text == QStringLiteral("男") ? 1 : 0;
    case LK_YesNo: return text == QStringLiteral("是") ? 1 : 0;
    // The empty text counts as code 0, so only a different, non-empty text gives 1.
    case LK_Kind: return (text.isEmpty() || text == QStringLiteral("期民")) ? 0 : 1;
    case LK_Trait: {
        if (text.isEmpty()) return 0;
        const int i = LookupItems(LK_Trait).indexOf(text);
        // "老虎" gives 2; "变色龙" and unknown texts both give 4.
        return (i >= 0 && i <= 3) ? i : 4;
    }
    case LK_TradeMethod:
    case LK_Contact:
    case LK_Class:
    case LK_GoodsCat: {
        const int i = LookupItems(kind).indexOf(text);
        // A text not on the list, the empty one included, gives 0, the code of the first item.
        return i >= 0 ? i : 0;
    }
    default: return text;
    }
}

} // namespace kirune
