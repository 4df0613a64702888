#pragma once
// Small shared helpers of the rooms module: user-ID lists, sounds, yes/no
// text, weekday names, folder walks, GUIDs, file sizes.
#include <QString>

namespace kirune {

// `list` is user IDs separated by "|"; true when `item` is one of them,
// compared without case. Black lists and assistant lists use it.
bool IsInList(const QString &list, const QString &item);
// `list` is framed by bars ("|a|b|" or "|a|b"); true when one entry equals
// `item` exactly, case included.
bool IsInBarList(const QString &item, const QString &list);

// Plays a .wav file asynchronously when it exists; every failure is silent.
void PlaySoundFile(const QString &path);

// "是" / "否".
QString BoolToYesNo(bool value);
bool YesNoToBool(const QString &text);

// Weekday of today plus `offset` days: "星期日" .. "星期六".
QString WeekDayName(int offset);

// Deletes everything inside `folder` (read-only and hidden entries too) and
// keeps the folder. Refuses an empty path and the file system's root.
void DeleteFolderTree(const QString &folder);

// Every file under `folder` (sub-folders too) whose extension (".mp3")
// equals `ext` without regard to case, or every file for ".*"; one path a
// line, each line ended by "\n". An absent folder gives empty text. Pending
// user-interface events are processed at every entry.
QString ListFilesByExt(const QString &folder, const QString &ext);

// A new GUID as "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (upper case).
QString NewGuidText();

// Size of a file in bytes; -1 when it does not exist or is not a file.
qint64 GetFileSizeOf(const QString &fileName);

// A random integer from 11 to 59.
int RandomFrom11To59();

} // namespace kirune
