#pragma once
// Logs an application client in without windows: the service's address, the
// account and its password, then Login(). Waits for the login answer and,
// with waitForFriendList, for the contact list that follows a success.
// Returns the answer's error number (0: logged in), or -1 when no answer came
// in time (or, waiting for the list, when it did not come). Handlers the test
// assigned before stay in place and still run.
#include "core/QmvAppClient.h"

#include <QElapsedTimer>
#include <QTest>

namespace kirune::test {

inline int LoginClient(TQmvAppClient &client, int port, const QString &account, bool waitForFriendList = false,
                       int timeoutMs = 20000, const QString &password = QStringLiteral("demo"))
{
    client.SetServer(QStringLiteral("127.0.0.1"), port);
    client.MeInfo()->UserId = account;
    client.MeInfo()->UserPwd = password;
    int error = -1;
    bool friendList = false;
    const TQmvAppClient::TOnLogin previousLogin = client.OnLogin;
    const TQmvAppClient::TOnImFriendList previousList = client.OnImFriendList;
    client.OnLogin = [&error, previousLogin](TQmvAppClient *c, int e) {
        error = e;
        if (previousLogin) previousLogin(c, e);
    };
    client.OnImFriendList = [&friendList, previousList](TQmvAppClient *c, const QString &list) {
        friendList = true;
        if (previousList) previousList(c, list);
    };
    client.Login();
    QElapsedTimer t;
    t.start();
    const auto done = [&] { return error > 0 || (error == 0 && (!waitForFriendList || friendList)); };
    while (!done() && t.elapsed() < timeoutMs) QTest::qWait(20);
    client.OnLogin = previousLogin;
    client.OnImFriendList = previousList;
    if (waitForFriendList && error == 0 && !friendList) return -1;
    return error;
}

} // namespace kirune::test
