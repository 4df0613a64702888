#pragma once
// Files and folders: folder walks, GUIDs for new file names, file sizes.
#include <QString>

namespace kirune {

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

} // namespace kirune
