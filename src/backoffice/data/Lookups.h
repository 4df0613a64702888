#pragma once
// Code-to-text lookups: how every coded column is shown and edited as words.
// Reading turns a stored value into text (null gives the empty text); writing
// turns a text back into the stored value. The item texts, in order, are the
// items of every combo box and radio group that edits the column, so an
// item's index is the stored code.
#include <QString>
#include <QStringList>
#include <QVariant>

namespace kirune {

enum TLookupKind {
    LK_None,        // shown as stored
    LK_Sex,         // true "男", false "女"
    LK_Kind,        // customer kind: 0 "期民", other "非期民"
    LK_Trait,       // 0..3 "孔雀" "考拉" "老虎" "猫头鹰", other "变色龙"
    LK_TradeMethod, // 0..3 "短线" "波段" "趋势" "综合"
    LK_Contact,     // 0..2 "已加" "未加" "空号"
    LK_Class,       // 0..3 "鱼苗" "小鱼" "大鱼" "服务鱼"
    LK_GoodsCat,    // 0..3 "农产品" "金属" "能化" "金融"
    LK_YesNo,       // true "是", false "否"
    LK_Date,        // a date-time shown as "yyyy-MM-dd"
    LK_DateTime,    // a date-time shown as "yyyy-MM-dd HH:mm:ss"
    LK_Masked,      // text shown as "*" per character
};

QStringList LookupItems(TLookupKind kind);
QString LookupGetText(TLookupKind kind, const QVariant &stored);
QVariant LookupSetText(TLookupKind kind, const QString &text);

} // namespace kirune
