// Stored password forms: PBKDF2 and the legacy clear value.
#include "Password.h"

#include <QTest>

using namespace kirune;

class TestPassword : public QObject {
    Q_OBJECT
private slots:
    void hashAndVerify()
    {
        // The count passed to HashPassword becomes the second field of the stored text, which is
        // why VerifyPassword takes no count of its own.
        const QString stored = HashPassword(QStringLiteral("密码demo"), 2000);
        QVERIFY(stored.startsWith(QLatin1String("pbkdf2-sha256$2000$")));
        QVERIFY(!stored.contains(QLatin1String("demo")));
        QVERIFY(VerifyPassword(QStringLiteral("密码demo"), stored).ok);
        // The wrong password differs by one character, a zero for the letter o; a failed check
        // must not ask for a rehash.
        QVERIFY(!VerifyPassword(QStringLiteral("密码dem0"), stored).needsRehash);
        QVERIFY(!VerifyPassword(QStringLiteral("密码dem0"), stored).ok);
        // Two hashes of one password differ (salted).
        QVERIFY(HashPassword(QStringLiteral("x"), 2000) != HashPassword(QStringLiteral("x"), 2000));
    }

    void legacyAndBroken_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<bool>("rehash");
        // A clear value that matches also asks for a rehash; the mismatch in the next row, which
        // differs only in case, does not.
        QTest::newRow("legacy match") << "demo" << "demo" << true << true;
        QTest::newRow("legacy mismatch") << "demo" << "Demo" << false << false;
        // Both texts are equal here, so a plain comparison would accept them; an empty stored
        // value has to refuse even the empty password.
        QTest::newRow("empty stored never matches") << "" << "" << false << false;
        QTest::newRow("truncated hash") << "demo" << "pbkdf2-sha256$2000$abc" << false << false;
        // All four fields are present, but the count is not a number.
        QTest::newRow("bad iteration count") << "demo" << "pbkdf2-sha256$x$YWJj$YWJj" << false << false;
    }
    void legacyAndBroken()
    {
        QFETCH(QString, password);
        QFETCH(QString, stored);
        QFETCH(bool, ok);
        QFETCH(bool, rehash);
        const TPasswordCheck c = VerifyPassword(password, stored);
        QCOMPARE(c.ok, ok);
        QCOMPARE(c.needsRehash, rehash);
    }

    void seedHashMatchesDemo()
    {
        // The demo seed stores this form; it must verify "demo".
        QVERIFY(VerifyPassword(QStringLiteral("demo"),
                               QStringLiteral("pbkdf2-sha256$20000$rUWjfTgpS8KK3RsYBYqdig==$46vnC+R7KgqJM8H32I+zbFzveFuRABs53MeozOh7j8U="))
                    .ok);
    }

    void webDigest()
    {
        // Compares with a fixed text, so a change in the digest's result fails here.
        QCOMPARE(PasswordDigest(QStringLiteral("demo")), QStringLiteral("fe9d483299598c8a8a7727714d57daa4"));
    }
};

QTEST_GUILESS_MAIN(TestPassword)
#include "tst_password.moc"
