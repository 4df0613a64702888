#pragma once
// What the rooms need from the main window, in one place: the room-sound
// switch, drawing attention to the room page, opening a talk window or a
// child page, the room-creation request, picture uploads and hint popups.
// RegisterRooms() points these at the main window; tests point them at
// stand-ins. Every hook may be empty: the rooms then do without.
#include <QString>

#include <functional>

class QPlainTextEdit;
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

    // Faces and pictures (the shared widgets): the face chooser above the
    // button inserting into the input; a picture file chosen by the user or
    // a screen capture saved as a file (empty when none); the picture viewer.
    std::function<void(QWidget *button, QPlainTextEdit *input)> ChooseFace;
    std::function<QString(QWidget *owner)> ChoosePicture;
    std::function<QString(bool hideMainWindow, QWidget *owner)> CaptureScreen;
    std::function<void(const QString &address, QWidget *owner)> ShowPicture;
};

// MD5 name of a picture file: 32 lower-case hexadecimal digits of the file's
// bytes (empty when it cannot be read).
QString FileMd5Of(const QString &fileName);

TRoomShellLink &RoomShell();

} // namespace kirune
