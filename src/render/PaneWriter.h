#pragma once
// Writing fragments and pages into browser panes.
#include <QString>

namespace kirune {

class THtmlPane;

// Room panes, the history viewer and hint popups. A blank fragment changes
// nothing (returns false). Otherwise the fragment is appended; then the body
// is styled (no scroll bars unless allowed; border none, margin 0px; the
// instruction pane, hint "webzhilin", also bottom margin 8px and a white
// background) and, when asked, the pane scrolls to the end.
bool WriteHtml(THtmlPane *pane, const QString &fragment, bool scrollToEnd, bool allowScrollBar);
// The talk window, information pages and back-office previews: the same
// without the instruction-pane step.
bool WritePageHtml(THtmlPane *pane, const QString &fragment, bool scrollToEnd, bool allowScrollBar);

// Notice file of a kind for a user: 0 system, 1 department, 2 room.
// Empty text for another kind.
QString NoticeFileOf(int kind, const QString &userId);
// Replaces the pane's page: saves `html` to the user's notice file of that
// kind in the system code page and navigates the pane to the file. Returns
// false (and leaves the pane) when the kind is unknown or the file cannot
// be written.
bool ShowNoticeHtml(THtmlPane *pane, int kind, const QString &html, const QString &userId);
// The same with the file given.
bool ShowNoticeHtmlInFile(THtmlPane *pane, const QString &html, const QString &file);

// Makes panes resolve local pictures against the images folder.
void ApplyRenderPaths();

} // namespace kirune
