#pragma once
// Writing fragments and pages into panes, and the line a room window shows
// for a received item.
#include <QString>

#include <optional>

namespace kirune {

enum TInfoType : int;
struct TBaseInfoItem;
class TPane;

// Room panes, the history viewer and hint popups. A blank fragment changes
// nothing (returns false). Otherwise the fragment is appended; then the body
// is styled (no scroll bars unless allowed; border none, margin 0px; the
// instruction pane, hint "webzhilin", also bottom margin 8px and a white
// background) and, when asked, the pane scrolls to the end.
bool WriteHtml(TPane *pane, const QString &fragment, bool scrollToEnd, bool allowScrollBar);
// The talk window, information pages and back-office previews: the same
// without the instruction-pane step.
bool WritePageHtml(TPane *pane, const QString &fragment, bool scrollToEnd, bool allowScrollBar);

// Notice file of a kind for a user: 0 system, 1 department, 2 room.
// Empty text for another kind.
QString NoticeFileOf(int kind, const QString &userId);
// Replaces the pane's page: saves `html` to the user's notice file of that
// kind in the system code page and shows the file in the pane. Returns
// false (and leaves the pane) when the kind is unknown or the file cannot
// be written.
bool ShowNoticeHtml(TPane *pane, int kind, const QString &html, const QString &userId);
// The same with the file given.
bool ShowNoticeHtmlInFile(TPane *pane, const QString &html, const QString &file);

// The panes of a room window that received lines go to.
enum class TRoomPane { Public, Alone, Instruction, Notice };
// The pane of a kind of line: private lines, instructions and the notice
// have their own, everything else goes to the public flow.
TRoomPane RoomPaneOf(TInfoType kind);
// A received room line as the room window shows it, built once: the pane it
// goes to and its HTML. The notice replaces its pane's page (the HTML is the
// notice page); every other line is appended to its pane's flow.
struct TRoomLine {
    TRoomPane Pane = TRoomPane::Public;
    QString Html;
};
// `name` and `content` are the sender's name and the content as the room's
// rules let this user see them (the item's own for a public line). Nothing
// for a line a room window does not show (a member leaving).
std::optional<TRoomLine> RenderRoomLine(TInfoType kind, const TBaseInfoItem &item, const QString &name,
                                        const QString &content);

// Makes panes resolve local pictures against the images folder.
void ApplyRenderPaths();

} // namespace kirune
