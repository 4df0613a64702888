#pragma once
// Users of the local service for the room tests: each one an application
// client logged in on loopback with its own room list window; room notices
// and room creations go through the main window's own routing.
#include "common/ClientLogin.h"
#include "core/QmvAppClient.h"
#include "rooms/ui/Chat.h"
#include "rooms/ui/ChatMain.h"
#include "rooms/ui/RoomDialogs.h"
#include "shell/ui/MainForm.h"
#include "shell/ui/Shell.h"
#include "shell/ui/ShellHint.h"
#include "shell/ui/ShellSound.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

namespace kirune::test {

inline bool WaitFor(const std::function<bool()> &cond, int ms = 20000)
{
    QElapsedTimer t;
    t.start();
    while (!cond()) {
        if (t.elapsed() > ms) return false;
        QTest::qWait(20);
    }
    return true;
}

// The watchers OnModal started that have not fired or expired yet. A test
// cancels them when it ends (CancelModalWatchers in cleanup()), so a watcher
// left over by a test that finished quickly never acts on the next test's
// dialog.
inline QList<QPointer<QTimer>> &PendingModalWatchers()
{
    static QList<QPointer<QTimer>> list;
    return list;
}

inline void CancelModalWatchers()
{
    for (const QPointer<QTimer> &t : PendingModalWatchers())
        if (t) {
            t->stop();
            t->deleteLater();
        }
    PendingModalWatchers().clear();
}

// Runs `action` on the first modal dialog of type T that opens within the
// time limit (the dialog runs its own event loop meanwhile).
template <class T>
void OnModal(std::function<void(T *)> action, int ms = 20000)
{
    auto *timer = new QTimer;
    PendingModalWatchers().append(timer);
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    timer->setInterval(30);
    QObject::connect(timer, &QTimer::timeout, [timer, action, started, ms] {
        if (auto *d = qobject_cast<T *>(QApplication::activeModalWidget()); d && d->isVisible()) {
            timer->stop();
            timer->deleteLater();
            action(d);
            return;
        }
        if (started->elapsed() > ms) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start();
}

// A control of a window by its object name; null (and a warning) when the
// window has none of that name and type.
template <class T>
T *Part(QObject *window, const char *name)
{
    T *p = window ? window->findChild<T *>(QLatin1String(name)) : nullptr;
    if (!p) qWarning("no %s named %s", T::staticMetaObject.className(), name);
    return p;
}

struct TRoomUser {
    std::unique_ptr<TQmvAppClient> Client;
    QPointer<TfrmChatMain> List;
    QList<QPair<QString, QString>> Hints; // (title, page) of the popups the user's notices raised

    ~TRoomUser()
    {
        delete List.data();
        if (Client) Client->DisConnect();
    }
    TMeInfo *Me() const { return Client->MeInfo(); }
    TfrmChat *Room(int roomId) const { return List ? List->FindRoomForm(roomId) : nullptr; }
};

// `settings`: the client's connection settings (encryption among them); none: the defaults.
inline std::unique_ptr<TRoomUser> LoginRoomUser(int port, const QString &userId, TConnectionSettingsSource settings = {})
{
    auto u = std::make_unique<TRoomUser>();
    u->Client = std::make_unique<TQmvAppClient>(std::move(settings));
    // A session of the same account that a previous test closed may still
    // be going away on the service (error 1): try again for a while.
    QElapsedTimer t;
    t.start();
    int error = -1;
    for (;;) {
        error = kirune::test::LoginClient(*u->Client, port, userId);
        if (error == -1) return nullptr;
        if (error != 1 || t.elapsed() > 25000) break;
        u->Client->DisConnect();
        QTest::qWait(300);
    }
    if (error != 0) return nullptr;
    u->List = new TfrmChatMain(u->Client.get());
    u->List->resize(1400, 850);
    u->List->show();
    TRoomUser *raw = u.get();
    // The main window's routing of room notices and room creations. The
    // popups it raises are noted per user; a refused creation reopens the
    // dialog with this user's client.
    u->Client->OnRecNotice = [raw](TQmvAppClient *, int roomId, int type, const QString &content) {
        if (!raw->List) return;
        SetShellHintObserver([raw](const QString &title, const QString &html) { raw->Hints << qMakePair(title, html); });
        RouteRoomNotice(raw->List, raw->Me()->UserType, false, roomId, type, CleanNoticeHtml(content));
        SetShellHintObserver({});
    };
    u->Client->OnCreateRoom = [raw](TQmvAppClient *, std::unique_ptr<TRoomItem> room, const QString &error) {
        const auto shellClient = Shell().Client;
        Shell().Client = [raw] { return raw->Client.get(); };
        RouteCreatedRoom(raw->List, raw->Me()->UserId, std::move(room), error, raw->List);
        Shell().Client = shellClient;
    };
    if (!WaitFor([raw] { return raw->List->RoomListView()->topLevelItemCount() >= 2; })) return nullptr;
    return u;
}

// Enters from the list (the prompt, if any, must be driven by the caller)
// and waits for the window to be enabled.
inline bool EnterAndWait(TRoomUser &u, int roomId)
{
    u.List->EnterRoom(roomId);
    return WaitFor([&] { return u.Room(roomId) && u.Room(roomId)->IsEnabled(); });
}

} // namespace kirune::test
