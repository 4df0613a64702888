/*
 * Plays the server's side of a login from public fields that a test may change at any moment. Each
 * incoming frame is parsed and, by its command number, answered with JSON built from the fields as
 * they are then, so a change between two logins shows in the second one. With an answer flag off
 * the client is left waiting, which is how the tests bring about time-outs, and the send methods
 * can still be called directly to deliver a reply late.
 */
#pragma once
// A scripted chat server on a loopback port for the shell's tests: answers
// the login and the contact list as the test says, records every frame and
// can send any server message.
#include "common/ScriptedPeer.h"
#include "core/Commands.h"
#include "core/Json.h"

class TShellPeer : public TScriptedPeer {
public:
    // ---- script ----
    bool answerLogin = true;       // reply to 10018
    // 0 accepts the login and sends the user's data; another value is sent back alone as the error
    // id.
    int loginErrorId = 0;
    bool answerFriendList = true;  // reply to 10021
    int userType = 3;
    QString modules = QStringLiteral("0,1,8,9,20,21,23,26,27,91,92");
    QString nickName = QStringLiteral("小王");
    QString operName = QStringLiteral("王小明");
    QString sysTime = QStringLiteral("2026-12-15 09:30:00");
    QString deptNotice = QStringLiteral("<b>部门公告</b>");
    bool ibTeach = false;
    int maxMessageChars = 0;       // the service's bound on a message; not sent when 0
    QString friendList;
    // Counts the login requests that arrived, answered or not.
    int logins = 0;

    QString loginAnswer(int errorId) const
    {
        kirune::TJsonWriter w;
        w.integer(QLatin1StringView("errorid"), errorId);
        if (errorId == 0) {
            w.text(QLatin1StringView("deptid"), QStringLiteral("0101"))
                .integer(QLatin1StringView("usertype"), userType)
                .boolean(QLatin1StringView("fromuseribteach"), ibTeach)
                .text(QLatin1StringView("logindate"), QStringLiteral("2026-12-14 20:00:00"))
                .real(QLatin1StringView("OnlineTime"), 12.25)
                .text(QLatin1StringView("nickname"), nickName)
                .text(QLatin1StringView("opername"), operName)
                .text(QLatin1StringView("deptname"), QStringLiteral("一部"))
                .text(QLatin1StringView("enummodule"), modules)
                .integer(QLatin1StringView("jifen"), 120)
                .integer(QLatin1StringView("money"), 30)
                .text(QLatin1StringView("role"), QStringLiteral("黄金"))
                .text(QLatin1StringView("deptnotice"), deptNotice)
                .text(QLatin1StringView("systime"), sysTime);
            if (maxMessageChars != 0) w.integer(QLatin1StringView("maxmessagechars"), maxMessageChars);
        }
        return w.toString();
    }

    void sendLoginAnswer(int errorId) { send(kirune::CMD_Login, loginAnswer(errorId)); }
    void sendFriendList()
    {
        // The list is JSON text itself and travels as one text field inside the outer object.
        send(kirune::CMD_FriendList, kirune::TJsonWriter().text(QLatin1StringView("friendlist"), friendList).toString());
    }

protected:
    void frameReceived(const QString &frame) override
    {
        kirune::TEnvelope e;
        // A frame that cannot be parsed gets no reply and is not counted as a login.
        if (!kirune::ParseEnvelope(frame, e)) return;
        if (e.number == kirune::CMD_Login) {
            ++logins;
            if (answerLogin) sendLoginAnswer(loginErrorId);
        } else if (e.number == kirune::CMD_FriendList && answerFriendList) {
            sendFriendList();
        }
    }
};
