/*
 * Text rules for phone messages, worked out from the arguments alone with no state kept between
 * calls. Lengths are counted in code points, and the room for content is what the sender prefix
 * leaves of the message limit. An import runs each cleaned line through the same number test that
 * callers can use directly. Repeats survive an import; removing them is a separate step over the
 * resulting list.
 */
#include "sms/PhoneRules.h"

#include "core/Enums.h"

#include <QRegularExpression>

namespace kirune {

int CharCount(const QString &text) { return int(text.toUcs4().size()); }

QString LeftChars(const QString &text, int n)
{
    // Cutting in UTF-32 keeps a character stored as two UTF-16 units whole. A negative n gives an
    // empty string.
    const QList<uint> cps = text.toUcs4();
    if (cps.size() <= n) return text;
    return QString::fromUcs4(reinterpret_cast<const char32_t *>(cps.constData()), qMax(0, n));
}

QString PhoneSenderPrefix(const QString &nickName, const QString &userId)
{
    return nickName + QLatin1Char('[') + userId + QStringLiteral("]:");
}

int PhoneContentLimit(const QString &nickName, const QString &userId)
{
    // For nickname "Anna" and ID "1001" the prefix "Anna[1001]:" takes 11 characters, leaving 59
    // of 70.
    return qMax(0, kPhoneMessageLimit - CharCount(PhoneSenderPrefix(nickName, userId)));
}

QString PhoneLengthRuleText(int limit)
{
    return QStringLiteral("短信消息总长度最多允许") + QString::number(limit)
        + QStringLiteral("个字符！无论是汉字,英文或标点符号，都按1个字符处理。");
}

QString DisplayPhone(const QString &phone, int currentUserType)
{
    if (IsStaffType(currentUserType)) return phone;
    // The number of stars is fixed, so the masked form does not show how long the number is.
    return phone.left(4) + QStringLiteral("*******");
}

bool IsPhoneNumber(const QString &number)
{
    static const QRegularExpression re(QStringLiteral("^\\+?[0-9]{5,20}$"));
    return re.match(number).hasMatch();
}

QStringList ParsePhoneImport(const QString &fileText, QStringList *rejected)
{
    QStringList out;
    for (const QString &raw : fileText.split(QRegularExpression(QStringLiteral("\\r\\n|\\n|\\r")))) {
        const QString line = raw.trimmed();
        if (line.isEmpty()) continue;
        QString number = line;
        // "+12 345-678" becomes "+12345678" and passes; the untouched line is kept for the
        // rejected list.
        number.remove(QRegularExpression(QStringLiteral("[\\s\\-]")));
        if (IsPhoneNumber(number)) out << number;
        else if (rejected) *rejected << line;
    }
    return out;
}

QStringList DistinctPhones(const QStringList &numbers)
{
    QStringList out;
    for (const QString &n : numbers) {
        const QString t = n.trimmed();
        // Compared as text, so "+123456" and "123456" both stay. First occurrences keep their
        // order.
        if (!t.isEmpty() && !out.contains(t)) out << t;
    }
    return out;
}

} // namespace kirune
