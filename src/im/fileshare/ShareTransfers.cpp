#include "im/fileshare/ShareTransfers.h"

#include <QCryptographicHash>
#include <QFile>
#include <QMetaObject>
#include <QPointer>

namespace kirune {

struct TShareDownloader::TPrivate {
    QPointer<QObject> Window;
    TShareHandler Handler;
};

void StartShareUpload(QObject *window, const TShareUploadJob &, const TShareHandler &handler)
{
    QPointer<QObject> w(window);
    QMetaObject::invokeMethod(window, [w, handler] {
        if (!w) return;
        TShareMessage m;
        m.Code = WM_SHARE_UPLOAD_ERROR;
        handler(m);
    }, Qt::QueuedConnection);
}

TShareDownloader::TShareDownloader(QObject *window, const TShareHandler &handler) : d(new TPrivate)
{
    d->Window = window;
    d->Handler = handler;
}

TShareDownloader::~TShareDownloader() = default;

void TShareDownloader::AddTask(const QString &, const QString &localPath)
{
    QPointer<QObject> w = d->Window;
    TShareHandler h = d->Handler;
    QMetaObject::invokeMethod(w, [w, h, localPath] {
        if (!w) return;
        TShareMessage m;
        m.Code = WM_SHARE_DOWNLOAD_ERROR;
        m.Name = localPath;
        h(m);
    }, Qt::QueuedConnection);
}

void ShareFileMd5(const QString &path, QObject *window, std::function<void(const QString &, const QString &)> done)
{
    QFile f(path);
    QString md5, error;
    QCryptographicHash h(QCryptographicHash::Md5);
    if (f.open(QIODevice::ReadOnly) && h.addData(&f)) md5 = QString::fromLatin1(h.result().toHex());
    else error = f.errorString();
    QPointer<QObject> w(window);
    QMetaObject::invokeMethod(window, [w, done, md5, error] {
        if (w) done(md5, error);
    }, Qt::QueuedConnection);
}

} // namespace kirune
