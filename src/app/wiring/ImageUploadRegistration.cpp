/*
 * Turns each picture upload the shell asks for into a transfer worker of its own, and stops the
 * transfers when the application quits. The shell calls the stored function with a job; the worker
 * is given the job's data and a callback, then started. The callback passes results on to the
 * job's receiver by method name.
 */
#include "ImageUploadRegistration.h"

#include "platform/transfer/FtpClientThread.h"
#include "platform/transfer/TransferHub.h"
#include "shell/ui/ShellRegistry.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace kirune {

// Call this once the application object exists; without one the upload hook is still set, but
// nothing is connected to the quit signal.
void RegisterTransfers(int quitWaitMs)
{
    ShellRegistry().StartImageUpload = [](const TImageUploadJob &job) {
        auto *w = new TFtpClientThread;
        w->SetHost(job.FtpHost);
        w->SetPort(job.FtpPort);
        w->SetUserName(job.FtpUser);
        w->SetUserPwd(job.FtpPwd);
        w->SetRootDir(job.FtpRootDir);
        w->SetSaveName(job.SaveName);
        w->SetFileName(job.FileName);
        // Any type other than a one-to-one picture is sent as a room picture.
        w->SetUploadType(job.UploadType == UT_ImImg ? UT_ImImg : UT_RoomImg);
        w->SetRoomID(job.RoomID);
        w->SetUserID(job.UserID);
        w->SetTls(job.FtpTls, job.FtpTrust);
        // The main window receives the completions and announces the picture
        // to the chat server, and shows a refused encrypted connection;
        // begin, progress and other errors stay unanswered, as before.
        QObject *receiver = job.Receiver;
        w->SetRecHandle({receiver, [receiver](const TTransferMessage &m) {
                             if (m.Code == WM_UPLOAD_ROOM_IMAGE_DONE)
                                 QMetaObject::invokeMethod(receiver, "ImageUploaded", Qt::DirectConnection,
                                                           Q_ARG(QString, m.Name), Q_ARG(int, int(m.LParam)));
                             else if (m.Code == WM_UPLOAD_IM_IMAGE_DONE)
                                 QMetaObject::invokeMethod(receiver, "IMImageUploaded", Qt::DirectConnection,
                                                           Q_ARG(QString, m.Name), Q_ARG(QString, m.UserID));
                             else if (m.Code == WM_UPLOAD_ERROR && !m.Shown.isEmpty())
                                 QMetaObject::invokeMethod(receiver, "ImageUploadRefused", Qt::DirectConnection,
                                                           Q_ARG(QString, m.Shown));
                         }});
        // Started last, when account, file, encryption and callback are all set.
        w->Start();
    };
    if (QCoreApplication *app = QCoreApplication::instance()) {
        // The wait time is captured by value because the handler runs long after this function has
        // returned.
        QObject::connect(app, &QCoreApplication::aboutToQuit, app,
                         [quitWaitMs]() { TTransferHub::Instance().Shutdown(quitWaitMs); });
    }
}

} // namespace kirune
