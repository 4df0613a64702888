#pragma once
// The product's own pictures: one icon set drawn as SVG (tools/make_icons.py)
// and shipped in the resources, rendered at the size and pixel density asked
// for, so every picture is sharp at 1x and 2x.
//
//   tbZentavo->addAction(ProductIcon(u"tool-news"), caption);
//   row->setIcon(0, RoomKindIcon(RoomIconIndex(name, haveCourse)));
//   item->setIcon(0, FileTypeIcon(fileName, FileTypeImageIndex(fileName)));
//
// Keys: "app-kirune"; tool bar "tool-news", "tool-rooms", "tool-experts",
// "tool-column", "tool-vault", "tool-shop", "tool-points", "tool-stocks",
// "tool-futures", "tool-service"; rooms "room-muted", "room-lesson",
// "room-futures", "room-stocks", "room-general", "room-password"; status
// panels "status-link", "status-account", "status-nickname",
// "status-identity", "status-level", "status-state"; users "user-male",
// "user-female", "user-male-offline", "user-female-offline", "user-group";
// files "file-archive", "file-document", "file-sheet", "file-web",
// "file-script", "file-settings", "file-program", "file-text",
// "file-library", "file-picture", "file-other".
#include <QIcon>
#include <QString>
#include <QStringList>

class QLabel;

namespace kirune {

// The icon of a key, or a null icon for a key the set does not have.
QIcon ProductIcon(QStringView key);
bool HasProductIcon(QStringView key);
// Every key of the set, sorted.
QStringList ProductIconKeys();

// Room list rows by their icon index: 0 rooms named with an "X" (muted),
// 1 live lesson, 2 futures, 3 stocks, 4 any other room. Out of range: 4.
// A room that asks for a password carries the lock ("room-password") in
// the picture's lower right corner.
QIcon RoomKindIcon(int index, bool needsPassword = false);
// The key of a room icon index.
QString RoomKindIconKey(int index);

// The user tree's head pictures by index: 0 male online, 1 female online,
// 2 male offline, 3 female offline, 4 group. Out of range: the group.
QIcon UserTreeIcon(int index);
QString UserTreeIconKey(int index);

// The main window's status panels 0..5: connection, account, nickname,
// identity, level and points, user state. Empty for any other panel.
QString StatusPanelIconKey(int panel);
// Puts the icon at the left edge of a status panel and moves its text
// beside it; the panel keeps its text (setText works as before), and a
// panel of fixed width grows by the picture so its text keeps its room.
void SetStatusPanelIcon(QLabel *panel, const QIcon &icon);

// The shipped picture of a file kind, by the shared-file list's kind index
// (0 archives, 1 documents, 2 sheets, 3 web pages, 4 batch files,
// 5 settings, 6 programs, 7 text, 8 libraries, 9 pictures, 10 anything
// else; out of range: 10).
QIcon FileKindIcon(int kind);
QString FileKindIconKey(int kind);

// The icon of a file as desktop programs show it: the icon theme's picture
// of the file's MIME type (by its name's extension), then of the type's
// generic kind, and the shipped picture of `fallbackKind` when the theme
// has neither (or no theme is installed); when `fallbackKind` is "anything
// else" (10), the shipped picture of the type's generic kind where one fits
// (a PDF file shows the document picture).
QIcon FileTypeIcon(const QString &fileName, int fallbackKind);
// The theme icon name that FileTypeIcon found for the file, or empty when
// it used the shipped picture. For tests and diagnostics.
QString FileTypeThemeIconName(const QString &fileName);

} // namespace kirune
