/*
 * Keeps secrets by account behind one replaceable store, either the system keychain or a table in
 * memory. SecretStore() creates the keychain store on first use unless SetSecretStore has put
 * another in place. Both stores return from a call before its answer is known to the caller and
 * deliver it through the callback, so they need a running event loop.
 */
#include "shell/ui/SecretStore.h"

#include <QLoggingCategory>
#include <QTimer>

#include <qt6keychain/keychain.h>

Q_LOGGING_CATEGORY(lcSecret, "kirune.shell.secret")

namespace kirune {

namespace {

// Holding the pointer in a function-local static lets SecretStore and SetSecretStore share it
// without depending on the order in which globals are initialised.
std::unique_ptr<TSecretStore> &Instance()
{
    static std::unique_ptr<TSecretStore> store;
    return store;
}

// Each call starts its own QtKeychain job. The finished handlers capture just the callback, not
// the store, so the store may be replaced while a job is still running.
class TKeychainSecretStore : public TSecretStore {
public:
    explicit TKeychainSecretStore(QString service) : FService(std::move(service)) {}

    void Read(const QString &account, std::function<void(const TSecretResult &)> done) override
    {
        auto *job = new QKeychain::ReadPasswordJob(FService);
        // The job deletes itself after it has finished, so nobody else may delete it or keep the
        // pointer.
        job->setAutoDelete(true);
        // Without a usable keychain the job has to fail rather than fall back to plain-text
        // storage; the caller then gets Unavailable.
        job->setInsecureFallback(false);
        job->setKey(account);
        QObject::connect(job, &QKeychain::Job::finished, [done](QKeychain::Job *j) {
            auto *rj = static_cast<QKeychain::ReadPasswordJob *>(j);
            TSecretResult r;
            if (j->error() == QKeychain::NoError) {
                r.Status = TSecretResult::Found;
                r.Secret = rj->textData();
            } else if (j->error() == QKeychain::EntryNotFound) {
                r.Status = TSecretResult::NotFound;
            } else {
                qCInfo(lcSecret) << "secret store read failed:" << j->errorString();
                r.Status = TSecretResult::Unavailable;
            }
            if (done) done(r);
        });
        job->start();
    }

    void Write(const QString &account, const QString &secret, std::function<void(bool)> done) override
    {
        auto *job = new QKeychain::WritePasswordJob(FService);
        job->setAutoDelete(true);
        job->setInsecureFallback(false);
        job->setKey(account);
        job->setTextData(secret);
        QObject::connect(job, &QKeychain::Job::finished, [done](QKeychain::Job *j) {
            if (j->error() != QKeychain::NoError)
                qCInfo(lcSecret) << "secret store write failed:" << j->errorString();
            if (done) done(j->error() == QKeychain::NoError);
        });
        job->start();
    }

    void Remove(const QString &account, std::function<void(bool)> done) override
    {
        auto *job = new QKeychain::DeletePasswordJob(FService);
        job->setAutoDelete(true);
        job->setInsecureFallback(false);
        job->setKey(account);
        QObject::connect(job, &QKeychain::Job::finished, [done](QKeychain::Job *j) {
            // An entry that was not there counts as removed, so removing the same account twice
            // succeeds both times.
            const bool ok = j->error() == QKeychain::NoError || j->error() == QKeychain::EntryNotFound;
            if (done) done(ok);
        });
        job->start();
    }

private:
    QString FService;
};

} // namespace

TSecretStore &SecretStore()
{
    if (!Instance()) Instance() = CreateKeychainSecretStore(QStringLiteral("Zentavo Kirune"));
    return *Instance();
}

void SetSecretStore(std::unique_ptr<TSecretStore> store)
{
    // This destroys the previous store, so a reference obtained earlier from SecretStore() must
    // not be used afterwards. Passing null makes the next SecretStore() call create the keychain
    // store again.
    Instance() = std::move(store);
}

std::unique_ptr<TSecretStore> CreateKeychainSecretStore(const QString &service)
{
    return std::make_unique<TKeychainSecretStore>(service);
}

void TMemorySecretStore::Read(const QString &account, std::function<void(const TSecretResult &)> done)
{
    TSecretResult r;
    if (!FAvailable) r.Status = TSecretResult::Unavailable;
    else if (FSecrets.contains(account)) r = {TSecretResult::Found, FSecrets.value(account)};
    else r.Status = TSecretResult::NotFound;
    // The result is fixed now and just its delivery waits for the event loop, so a later Write
    // does not change it. The zero timer keeps the callback from running inside Read, as with the
    // keychain store.
    QTimer::singleShot(0, [done, r] { if (done) done(r); });
}

void TMemorySecretStore::Write(const QString &account, const QString &secret, std::function<void(bool)> done)
{
    const bool ok = FAvailable;
    if (ok) FSecrets.insert(account, secret);
    QTimer::singleShot(0, [done, ok] { if (done) done(ok); });
}

void TMemorySecretStore::Remove(const QString &account, std::function<void(bool)> done)
{
    const bool ok = FAvailable;
    if (ok) FSecrets.remove(account);
    QTimer::singleShot(0, [done, ok] { if (done) done(ok); });
}

} // namespace kirune
