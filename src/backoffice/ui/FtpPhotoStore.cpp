// The photo store over the transfer library's FTP functions. They block, so
// each runs on a thread of its own while the window's event loop goes on.
#include "backoffice/ui/PhotoStore.h"

#include "platform/transfer/FtpClient.h"
#include "settings/LoginContext.h"
#include "settings/Settings.h"

#include <QEventLoop>
#include <QThread>

namespace kirune {

namespace {

const QString kFolder = QStringLiteral("expert/");

template <typename F> void offThread(F work)
{
    QEventLoop loop;
    QThread *t = QThread::create(std::move(work));
    QObject::connect(t, &QThread::finished, &loop, &QEventLoop::quit);
    t->start();
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    t->wait();
    delete t;
}

class TFtpPhotoStore : public IPhotoStore {
public:
    bool Connect(bool passive, QString *error) override
    {
        const TLoginContext &c = LoginContext();
        FAccount.Host = c.WebHost.isEmpty() ? TQZOption::Host() : c.WebHost;
        FAccount.Port = c.PhotoFtpPort > 0 ? c.PhotoFtpPort : TQZOption::PhotoFtpPort();
        FAccount.User = c.PhotoFtpUser.isEmpty() ? TQZOption::PhotoFtpUser() : c.PhotoFtpUser;
        FAccount.Password = c.PhotoFtpUser.isEmpty() ? TQZOption::PhotoFtpPassword() : c.PhotoFtpPassword;
        FAccount.Passive = passive;
        // [Ftp] Tls of this client's settings: FTPS, checked as the chat connection.
        FAccount.Tls = TQZOption::FtpTls();
        FAccount.Trust = TQZOption::TlsTrust();
        // A look-up in the login folder shows whether the server answers and
        // takes the account; the photo folder is created by the first upload.
        QString why;
        TTlsFault fault = TTlsFault::None;
        offThread([&] { FtpFileExists(FAccount, QString(), QStringLiteral("expert"), &why, &fault); });
        FFault = fault;
        if (!why.isEmpty()) {
            if (error) *error = why;
            return false;
        }
        return true;
    }
    bool Exists(const QString &name) override
    {
        bool yes = false;
        offThread([&] { yes = FtpFileExists(FAccount, kFolder, name); });
        return yes;
    }
    bool Remove(const QString &name, QString *error) override
    {
        TFtpResult r;
        offThread([&] { r = FtpDeleteFile(FAccount, kFolder, name); });
        FFault = r.Fault;
        if (!r.Ok && error) *error = r.Error;
        return r.Ok;
    }
    bool Upload(const QString &localFile, const QString &name, QString *error) override
    {
        TFtpStoreOptions o;
        o.CreateFolders = true;
        TFtpResult r;
        offThread([&] { r = FtpStoreFile(FAccount, kFolder, name, localFile, o); });
        FFault = r.Fault;
        if (!r.Ok && error) *error = r.Error;
        return r.Ok;
    }
    void Disconnect() override {}
    QString RefusalText() const override { return TlsFaultText(FFault); }

private:
    TFtpAccount FAccount;
    TTlsFault FFault = TTlsFault::None;
};

} // namespace

std::unique_ptr<IPhotoStore> CreateFtpPhotoStore()
{
    return std::make_unique<TFtpPhotoStore>();
}

} // namespace kirune
