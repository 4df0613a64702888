#pragma once
// What the rooms need from the main window, in one place: the room-sound
// switch, drawing attention to the room page, opening a talk window or a
// child page, the room-creation request, picture uploads and hint popups.
// RegisterRooms() points these at the main window; tests point them at
// stand-ins. Every hook may be empty: the rooms then do without.
#include <QString>

#include <functional>

class QWidget;

namespace kirune {

struct TRoomShellLink {
    // "开启专家课堂声音提示" is ticked.
    std::function<bool()> RoomSoundOn;
    // A room line arrived: colour the main window's room-list tab unless it
    // is the active page, and flash the main window unless it is active.
    std::function<void()> DrawAttention;
    // The talk window with a user (staff clicking a member).
    std::function<void(const QString &userId)> ShowTalk;
    // A child page of the main window by form class and caption.
    std::function<void(const QString &formClass, const QString &caption)> OpenPage;
    // "新建专家课堂": the creation dialog for the user's type.
    std::function<void()> CreateNewRoom;
    // Upload of a room picture (md5 name with extension, local file).
    std::function<void(int roomId, const QString &saveName, const QString &fileName)> UploadRoomImage;
    // A hint popup.
    std::function<void(const QString &title, const QString &pageHtml)> ShowHint;
    // The window that owns the room dialogs (the main window).
    std::function<QWidget *()> DialogOwner;
};

TRoomShellLink &RoomShell();

} // namespace kirune
