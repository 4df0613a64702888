#pragma once
// The shared-file list without windows: reading the service's answers, the
// icon of a file by its extension, the search, and the download address.
#include "core/Records.h"

#include <QList>
#include <QString>

namespace kirune {

// Icon index of a file by its extension, compared ignoring case:
// 0 archives, 1 documents, 2 sheets, 3 web pages, 4 batch files, 5 settings,
// 6 programs, 7 text, 8 libraries, 9 pictures, 10 anything else.
int FileTypeImageIndex(const QString &fileName);

// The file name without any folder (either separator).
QString FileNameOnly(const QString &path);

// The rows of a list answer ("filelist": a JSON array), in order. Text that
// is not a JSON array gives no rows. A file has a password when its "pwd" is
// not empty or when the service marks it with "haspwd" (the service sends
// the password itself only to the owner and to staff).
QList<TFileItem> ParseFileList(const QString &fileList);

// True when the file asks for a password before it is downloaded.
bool FileHasPassword(const TFileItem &file);

// The rows whose name contains the keyword, ignoring case, in order.
QList<TFileItem> SearchFiles(const QList<TFileItem> &rows, const QString &keyword);

// The edit answer's "fileinfo" object.
struct TFileEditInfo {
    bool Valid = false; // the text was a JSON object
    int ID = 0;
    QString FileName;
    QString Pwd;
    QString Mark;
};
TFileEditInfo ParseEditInfo(const QString &fileInfo);

// Download address: fileWebRoot + owner + "/" + stored name, with the typed
// password as the "pwd" query value when there is one. Owner and stored
// name are percent-encoded as path elements.
QString ShareFileUrl(const QString &fileWebRoot, const QString &ownerId, const QString &saveName,
                     const QString &password);

// "是" / "否" of the "加密" column.
QString PasswordColumnText(const TFileItem &file);

} // namespace kirune
