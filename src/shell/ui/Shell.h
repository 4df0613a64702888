#pragma once
// What the subsystems (rooms, one-to-one talk, phone messages, information
// pages ...) may ask of the main window, in one place: the application
// client, the owner of their dialogs, the sound and hint switches, opening a
// talk window or a child page, the room-creation request, picture uploads,
// hint popups and the one-to-one message font. The subsystems include this
// header, never the main window's; windows of another subsystem they open
// through ShellRegistry().Run (keyed actions).
//
// Shell() starts out pointing every hook at the main window (null-safe: with
// no main window a hook does nothing and the client is null). Tests replace
// single hooks with stand-ins; ResetShell() points them all back.
#include "settings/Settings.h"

#include <QString>

#include <functional>

class QWidget;

namespace kirune {

class ITalkForm;
class TQmvAppClient;

struct TShellLink {
    // The application client of the main window.
    std::function<TQmvAppClient *()> Client;
    // The window that owns the subsystems' dialogs (the main window).
    std::function<QWidget *()> DialogOwner;
    // "开启专家课堂声音提示" is ticked.
    std::function<bool()> RoomSoundOn;
    // A room line arrived: colour the main window's room-list tab unless it
    // is the active page, and flash the main window unless it is active.
    std::function<void()> DrawAttention;
    // The talk window with a user (staff clicking a member).
    std::function<void(const QString &userId)> ShowTalk;
    // A talk window closes: the main window forgets it.
    std::function<void(ITalkForm *form)> TalkClosed;
    // A child page of the main window by form class and caption.
    std::function<void(const QString &formClass, const QString &caption)> OpenPage;
    // "新建专家课堂": the creation dialog for the user's type. Set only while
    // a main window exists; without it the room list opens the
    // administrator's dialog itself.
    std::function<void()> CreateNewRoom;
    // Upload of a picture (upload type: 0 room, 1 one-to-one; md5 name with
    // extension, local file); the main window announces it once stored.
    std::function<void(int uploadType, int roomId, const QString &userId, const QString &saveName,
                       const QString &fileName)>
        UploadPicture;
    // A hint popup.
    std::function<void(const QString &title, const QString &pageHtml)> ShowHint;
    // The user's one-to-one message font, shared by every talk window.
    std::function<TFontSetting()> IMMessageFont;
    std::function<void(const TFontSetting &font)> SetIMMessageFont;
};

TShellLink &Shell();
// Points every hook back at the main window.
void ResetShell();

} // namespace kirune
