#pragma once
// Where a remembered password is kept: the system's secret store (Secret
// Service through QtKeychain), keyed by the account ID. Never the settings
// files. Every call is asynchronous; the callback runs later on the main
// thread (the login dialog must not freeze while a keyring answers).
#include <QHash>
#include <QString>

#include <functional>
#include <memory>

namespace kirune {

struct TSecretResult {
    enum TStatus { Found, NotFound, Unavailable };
    TStatus Status = Unavailable;
    QString Secret;
};

class TSecretStore {
public:
    virtual ~TSecretStore() = default;
    virtual void Read(const QString &account, std::function<void(const TSecretResult &)> done) = 0;
    // `done(true)` once stored; false when no secret store answered.
    virtual void Write(const QString &account, const QString &secret,
                       std::function<void(bool)> done) = 0;
    virtual void Remove(const QString &account, std::function<void(bool)> done) = 0;
};

// The process-wide store. By default the QtKeychain one under the service
// name "Zentavo Kirune"; tests replace it.
TSecretStore &SecretStore();
void SetSecretStore(std::unique_ptr<TSecretStore> store);

std::unique_ptr<TSecretStore> CreateKeychainSecretStore(const QString &service);

// A store kept in memory; `available` false makes it behave like a system
// without a secret store. For tests and for the demo.
class TMemorySecretStore : public TSecretStore {
public:
    explicit TMemorySecretStore(bool available = true) : FAvailable(available) {}
    void Read(const QString &account, std::function<void(const TSecretResult &)> done) override;
    void Write(const QString &account, const QString &secret, std::function<void(bool)> done) override;
    void Remove(const QString &account, std::function<void(bool)> done) override;

    bool FAvailable;
    QHash<QString, QString> FSecrets;
};

} // namespace kirune
