#pragma once
// Pictures in messages being typed, as the room window and the talk window
// share them:
//
//  - TImageList, the window's FImageList: the pictures inserted into the
//    message being typed. InsertImage adds one and puts its token at the
//    caret of the input; BuildImgData turns the pictures whose token is still
//    in the text (and whose file still exists) into the message's picture
//    list and starts their uploads.
//  - PictureMd5 / MakeImageItem: the MD5 name of a picture file.
//  - LoadCustomImage: once the server says a picture is stored, every element
//    of a pane that carries the picture's id shows the uploaded file.
//  - InsertAtCaret: puts text at the caret of a QTextEdit, QPlainTextEdit or
//    QLineEdit (the message inputs).
//
// Main thread only, except PictureMd5, which any thread may call.
#include "core/Records.h"

#include <QList>
#include <QMutex>
#include <QString>

#include <functional>
#include <memory>

class QWidget;

namespace kirune {

class THtmlPane;

// Starts one picture upload. The upload type is the transfer library's
// TUploadType value (UT_RoomImg 0 for a room picture, UT_ImImg 1 for a
// one-to-one picture); the arguments are those of the main window's
// CreateSendImgThread (upload type, room number, user ID, stored name,
// local file), which hands the job to ShellRegistry().StartImageUpload.
// A room window passes a function that calls Shell().UploadPicture.
using TStartPictureUpload = std::function<void(int uploadType, int roomId, const QString &userId,
                                               const QString &saveName, const QString &fileName)>;

// MD5 of the file's bytes as 32 lower-case hexadecimal digits, read in
// pieces (a picture of any size never sits whole in memory). Empty when the
// file cannot be opened or read: such a file is refused, never named after
// the digest of nothing. Safe on any thread.
QString PictureMd5(const QString &path);

// A picture item for the file: Md5 = PictureMd5(path), ImgFile = path.
// Md5 is empty when the file cannot be read.
TImageItem MakeImageItem(const QString &path);

// Stored name of a picture: md5 followed by the file's own extension, letter
// case kept ("<md5>.JPG"); just the md5 for a file without extension.
QString PictureSaveName(const TImageItem &item);

// Puts `text` at the caret of a message input (QTextEdit, QPlainTextEdit or
// QLineEdit), replacing a selection, and keeps the caret after it. False
// when `input` is none of those.
bool InsertAtCaret(QWidget *input, const QString &text);

// The pictures of the message being typed. Locked: every member may be
// called from any thread, though windows use it on the main thread only.
class TImageList {
public:
    TImageList() = default;
    TImageList(const TImageList &) = delete;
    TImageList &operator=(const TImageList &) = delete;

    // Adds the item (the list keeps it) and inserts MakeImgTag(item.Md5) at
    // the caret of `input`. An item without an md5 is refused (false).
    bool InsertImage(const TImageItem &item, QWidget *input);
    // Only adds the item (no token), for windows that put the token
    // themselves.
    void Add(const TImageItem &item);

    // The picture list of a message whose text is `inputText`: for every
    // item whose file still exists and whose token occurs in the text
    // (letter case ignored), one {"filename": stored name} entry and one
    // upload through `start`. Returns {"imagelist":[...]} (an empty array
    // when no picture qualifies). The list itself is left as it is: empty it
    // with Clear() once the message is sent.
    QString BuildImgData(const QString &inputText, int uploadType, int roomId, const QString &userId,
                         const TStartPictureUpload &start) const;

    void Clear();
    int Count() const;
    QList<TImageItem> Items() const;

private:
    mutable QMutex m_lock;
    QList<TImageItem> m_items;
};

// True for a stored picture name as the uploader makes it: 32 hexadecimal
// digits, optionally a dot and 1 to 10 ASCII letters or digits.
bool IsStoredPictureName(const QString &name);

// The picture named `md5FileName` (stored name, with extension) is on the
// picture server: every element of the pane whose id is the name without its
// extension gets "src" = imageWebRoot + name, and when there was one the pane
// scrolls to the end. A name that is not a stored picture name changes
// nothing. Runs after the pane's pending writes; `done` (optional) receives
// the number of elements changed (-1 when the name was refused).
void LoadCustomImage(THtmlPane *pane, const QString &md5FileName, const QString &imageWebRoot,
                     const std::function<void(int changed)> &done = {});

} // namespace kirune
