#pragma once
// Where expert photos and link pages are published: the "expert" folder of
// the photo FTP account on the web server. The windows see only this small
// interface; the FTP implementation is plugged in at start-up.
#include <QString>

#include <functional>
#include <memory>

namespace kirune {

class IPhotoStore {
public:
    virtual ~IPhotoStore() = default;
    // Connects to the web host with the photo account and changes to the
    // "expert" folder. False with the reason.
    virtual bool Connect(bool passive, QString *error) = 0;
    virtual bool Exists(const QString &name) = 0;
    virtual bool Remove(const QString &name, QString *error) = 0;
    virtual bool Upload(const QString &localFile, const QString &name, QString *error) = 0;
    virtual void Disconnect() = 0;
    // After a failed call: the user's text when the encrypted connection was
    // refused (no TLS offered, a certificate that does not verify), else empty.
    virtual QString RefusalText() const { return QString(); }
};

// The factory of photo stores (empty: photos cannot be published).
using TPhotoStoreFactory = std::function<std::unique_ptr<IPhotoStore>()>;
void SetPhotoStoreFactory(TPhotoStoreFactory factory);
std::unique_ptr<IPhotoStore> CreatePhotoStore();

// The store on the web server's photo FTP account (LoginContext, QZOption.ini [PhotoFtp]).
std::unique_ptr<IPhotoStore> CreateFtpPhotoStore();

// Largest photo accepted, in bytes (200 K).
constexpr qint64 kMaxPhotoBytes = 204800;

// The expert's link page: a link to the room page on the public site
// (siteRoot, TQZOption::SiteRoot(): scheme, host and port) around the photo.
QString ExpertLinkPage(const QString &siteRoot, const QString &expertId, const QString &photoName);

} // namespace kirune
