#pragma once
// What the one-to-one GUI tests share: the main window logged in to the local
// service as a demo account, and a partner on a second connection (a bare
// application client with its own talk window and history store, handling
// one-to-one messages as the main window does).
#include "common/LocalService.h"

#include "core/QmvAppClient.h"
#include "core/Records.h"
#include "im/history/store/DataManage.h"
#include "common/ClientLogin.h"
#include "common/WindowLogin.h"
#include "im/talk/RegisterIm.h"
#include "im/talk/TalkForm.h"
#include "platform/web/HtmlPane.h"
#include "render/Render.h"
#include "settings/LoginContext.h"
#include "settings/PathInfo.h"
#include "shell/ui/LoginForm.h"
#include "shell/ui/MainForm.h"
#include "shell/ui/MessageBox.h"
#include "shell/ui/SecretStore.h"
#include "shell/ui/ShellHint.h"
#include "shell/ui/ShellRegistry.h"

#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSqlQuery>
#include <QtTest>

#include <memory>

namespace imtest {

using namespace kirune;

// The process-wide subsystems the client's main() registers, for the tests.
inline void RegisterClientSubsystems()
{
    static TDataManage store;
    TDataManage::SetInstance(&store);
    TShellRegistry &r = ShellRegistry();
    r.PrepareHistoryStore = [](const QString &userId) { TDataManage::Instance()->PrepareHistoryStore(userId); };
    r.SaveIMMessage = [](const TMessageItem &item) { TDataManage::Instance()->SaveIMMessage(item); };
    RegisterIm();
    SetSecretStore(std::make_unique<TMemorySecretStore>(true));
    SetShellHintObserver([](const QString &, const QString &) {});
}

// Logs the main window in as `account` (password "demo"); null on failure.
inline std::unique_ptr<TfrmMain> LoginMain(int port, const QString &account)
{
    LoginContext().Clear();
    auto main = std::make_unique<TfrmMain>();
    main->Client()->SetFileListDelay(0);
    if (!kirune::test::LoginThroughWindow(*main, port, account)) return nullptr;
    return main;
}

// Rows of a user's local history whose content contains `text`.
inline int HistoryCount(TDataManage &store, const QString &text)
{
    QSqlQuery q(store.GetAdoCon());
    q.prepare(QStringLiteral("SELECT COUNT(*) FROM T_ImMessages WHERE Content LIKE ?"));
    q.addBindValue(QStringLiteral("%") + text + QStringLiteral("%"));
    if (!q.exec() || !q.next()) return -1;
    return q.value(0).toInt();
}

inline int PaneCount(TfrmTalk *talk, const QString &text)
{
    return talk ? int(talk->MessagePane()->text().count(text)) : 0;
}

// The other side of a talk: its own connection, talk window and history.
struct TPartner {
    TQmvAppClient Client;
    TDataManage Store;
    QPointer<TfrmTalk> Talk;
    QList<TMessageItem> Received;
    int LoginError = -1;
    bool FriendList = false;

    ~TPartner()
    {
        delete Talk.data();
        Client.DisConnect();
    }

    bool Login(int port, const QString &account)
    {
        Client.SetFileListDelay(0);
        Client.OnLogin = [this](TQmvAppClient *, int e) { LoginError = e; };
        Client.OnImFriendList = [this](TQmvAppClient *, const QString &) { FriendList = true; };
        Client.OnRecImSendMes = [this](TQmvAppClient *, const TMessageItem &m) { Receive(m); };
        Client.OnIMImageUploadEnd = [this](TQmvAppClient *, const QString &, const QString &, const QString &md5) {
            if (Talk) Talk->LoadPicture(md5);
        };
        Store.PrepareHistoryStore(account);
        return kirune::test::LoginClient(Client, port, account, true) == 0;
    }

    // As the main window does with a one-to-one message.
    void Receive(const TMessageItem &m)
    {
        Received << m;
        const bool fromMe = m.FromUser.compare(Client.MeInfo()->UserId, Qt::CaseInsensitive) == 0;
        const QString other = fromMe ? m.ToUser : m.FromUser;
        if (!Talk) {
            Talk = new TfrmTalk(&Client);
            Talk->SetToUserID(other);
            Talk->show();
        }
        const auto copies = SplitReceived(m, m.ImgData, Client.ImageWebRoot());
        Talk->AddMessage(copies.Display);
        Store.SaveIMMessage(copies.Stored);
    }
};

} // namespace imtest
