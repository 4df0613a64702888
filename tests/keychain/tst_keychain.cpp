// The remembered password goes through the system's secret store: written,
// read back by a fresh store object, kept apart per account, and removed.
#include "shell/ui/SecretStore.h"

#include <QtTest>

using namespace kirune;

namespace {

// Checks that a secret store keeps what it is given, using calls that answer through callbacks.
// Three helpers turn each such call into a blocking one: they start it, spin the event loop until
// the callback has set a flag, and fail the test after 30 seconds. The test writes two accounts
// through one store object and does the rest through a second one with the same service name.
TSecretResult ReadNow(TSecretStore &store, const QString &account)
{
    TSecretResult out;
    bool done = false;
    store.Read(account, [&](const TSecretResult &r) { out = r; done = true; });
    // The wait processes events, so an answer delivered through the event loop can arrive; one
    // given inside Read itself ends the wait at once.
    if (!QTest::qWaitFor([&] { return done; }, 30000))
        QTest::qFail("the secret store did not answer a read", __FILE__, __LINE__);
    return out;
}

bool WriteNow(TSecretStore &store, const QString &account, const QString &secret)
{
    bool ok = false, done = false;
    store.Write(account, secret, [&](bool r) { ok = r; done = true; });
    if (!QTest::qWaitFor([&] { return done; }, 30000))
        QTest::qFail("the secret store did not answer a write", __FILE__, __LINE__);
    // After a timeout this is still false, so the caller's QVERIFY stops the test.
    return ok;
}

bool RemoveNow(TSecretStore &store, const QString &account)
{
    bool ok = false, done = false;
    store.Remove(account, [&](bool r) { ok = r; done = true; });
    if (!QTest::qWaitFor([&] { return done; }, 30000))
        QTest::qFail("the secret store did not answer a removal", __FILE__, __LINE__);
    return ok;
}

} // namespace

class TestKeychain : public QObject {
    Q_OBJECT
private slots:
    void roundTripThroughSecretService()
    {
        const QString service = QStringLiteral("Zentavo Kirune test");
        {
            auto store = CreateKeychainSecretStore(service);
            // Letters outside ASCII show that the secret survives encoding in both directions.
            QVERIFY(WriteNow(*store, QStringLiteral("c001"), QStringLiteral("pässwörd 密码")));
            QVERIFY(WriteNow(*store, QStringLiteral("e001"), QStringLiteral("other")));
        }
        // A new store object (as after a restart) finds what was written.
        auto store = CreateKeychainSecretStore(service);
        TSecretResult r = ReadNow(*store, QStringLiteral("c001"));
        QCOMPARE(r.Status, TSecretResult::Found);
        QCOMPARE(r.Secret, QStringLiteral("pässwörd 密码"));
        QCOMPARE(ReadNow(*store, QStringLiteral("e001")).Secret, QStringLiteral("other"));
        // An account never written must be told apart from one with an empty secret, hence the
        // status and not the text.
        QCOMPARE(ReadNow(*store, QStringLiteral("nobody")).Status, TSecretResult::NotFound);

        // Overwrite, then remove: the other account is untouched.
        QVERIFY(WriteNow(*store, QStringLiteral("c001"), QStringLiteral("new")));
        QCOMPARE(ReadNow(*store, QStringLiteral("c001")).Secret, QStringLiteral("new"));
        QVERIFY(RemoveNow(*store, QStringLiteral("c001")));
        QCOMPARE(ReadNow(*store, QStringLiteral("c001")).Status, TSecretResult::NotFound);
        QCOMPARE(ReadNow(*store, QStringLiteral("e001")).Status, TSecretResult::Found);
    }
};

QTEST_MAIN(TestKeychain)
#include "tst_keychain.moc"
