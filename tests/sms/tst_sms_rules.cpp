// Phone-message rules: masking per user type, the length rule, import lines.
#include "sms/PhoneRules.h"

#include <QtTest>

using namespace kirune;

// Checks the phone-message text rules by plain function calls, without a window or a service. Qt
// Test calls the private slots in turn, and masking_data fills the table that masking reads row by
// row. The other two slots cover the space left after the sender prefix and the splitting of
// imported text into numbers. No state is shared, so a slot can be run alone.
class TestSmsRules : public QObject {
    Q_OBJECT
private slots:
    void masking_data();
    void masking();
    void lengthRule();
    void import();
};

void TestSmsRules::masking_data()
{
    QTest::addColumn<int>("userType");
    QTest::addColumn<QString>("shown");
    // Types 3 and 99 see the whole number; the other three see four digits and seven stars, which
    // keeps the length of 11.
    QTest::newRow("customer service") << 3 << "13912345678";
    QTest::newRow("administrator") << 99 << "13912345678";
    QTest::newRow("wealth adviser") << 4 << "1391*******";
    QTest::newRow("expert") << 2 << "1391*******";
    QTest::newRow("customer") << 1 << "1391*******";
}

void TestSmsRules::masking()
{
    QFETCH(int, userType);
    QFETCH(QString, shown);
    QCOMPARE(DisplayPhone(QStringLiteral("13912345678"), userType), shown);
}

void TestSmsRules::lengthRule()
{
    // Two-character nickname, four-character ID: "张三[s001]:" is 9 characters.
    QCOMPARE(PhoneSenderPrefix(QStringLiteral("张三"), QStringLiteral("s001")), QStringLiteral("张三[s001]:"));
    // Prefix and limit add up to 70: 9 + 61 here, 8 + 62 for the shorter nickname.
    QCOMPARE(PhoneContentLimit(QStringLiteral("张三"), QStringLiteral("s001")), 61);
    QCOMPARE(PhoneContentLimit(QStringLiteral("张"), QStringLiteral("s001")), 62);
    QVERIFY(PhoneLengthRuleText(61).startsWith(QStringLiteral("短信消息总长度最多允许61个字符！")));
    // Characters outside the basic plane count once, not twice.
    const QString face = QString::fromUcs4(U"\U0001F600\U0001F600a");
    QCOMPARE(face.size(), 5);
    QCOMPARE(CharCount(face), 3);
    QCOMPARE(LeftChars(face, 2), QString::fromUcs4(U"\U0001F600\U0001F600"));
    // The prefix alone is 107 characters here, so the limit stops at 0 instead of going negative.
    QCOMPARE(PhoneContentLimit(QString(100, QLatin1Char('x')), QStringLiteral("s001")), 0);
}

void TestSmsRules::import()
{
    QStringList rejected;
    // Mixed line ends, blanks and dashes are tolerated and a leading plus is kept; blank lines
    // vanish without being reported as rejected.
    const QStringList numbers = ParsePhoneImport(
        QStringLiteral("13900000001\r\n\r\n 139-0000 0002 \n   \n13900000003\nnot a number\n+8613900000004"), &rejected);
    QCOMPARE(numbers, (QStringList{QStringLiteral("13900000001"), QStringLiteral("13900000002"),
                                   QStringLiteral("13900000003"), QStringLiteral("+8613900000004")}));
    QCOMPARE(rejected, QStringList{QStringLiteral("not a number")});
    QCOMPARE(DistinctPhones({QStringLiteral("1"), QStringLiteral(" "), QStringLiteral("1"), QStringLiteral("2")}),
             (QStringList{QStringLiteral("1"), QStringLiteral("2")}));
}

QTEST_MAIN(TestSmsRules)
#include "tst_sms_rules.moc"
