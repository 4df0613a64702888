/*
 * Follows the pictures of a message from local file to message pane. The MD5 of a file ties the
 * steps together: it makes the token in the input, the stem of the stored name and the id of the
 * element in a pane. TImageList collects items while the message is typed; BuildImgData picks
 * those still in the text and starts their uploads, and the list stays filled until Clear.
 * LoadCustomImage takes a stored name at the other end and points the pane's elements to the
 * picture server.
 */
#include "widgets/Pictures.h"

#include "core/Json.h"
#include "platform/transfer/Md5.h"
#include "platform/web/HtmlPane.h"
#include "render/Render.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QMutexLocker>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextEdit>

namespace kirune {

QString PictureMd5(const QString &path)
{
    // Read in blocks; empty when the file cannot be read to its end.
    return FileMd5(path);
}

TImageItem MakeImageItem(const QString &path)
{
    TImageItem item;
    item.ImgFile = path;
    item.Md5 = PictureMd5(path);
    return item;
}

QString PictureSaveName(const TImageItem &item)
{
    // Only the part after the last dot counts: chart.v2.PNG gives PNG.
    const QString suffix = QFileInfo(item.ImgFile).suffix();
    return suffix.isEmpty() ? item.Md5 : item.Md5 + QLatin1Char('.') + suffix;
}

bool InsertAtCaret(QWidget *input, const QString &text)
{
    // textCursor() returns a copy, but inserting through it edits the document itself and the
    // widget's caret moves along. A null input fails all three casts and ends in false.
    if (auto *te = qobject_cast<QTextEdit *>(input)) {
        te->textCursor().insertText(text);
        te->ensureCursorVisible();
        return true;
    }
    if (auto *pe = qobject_cast<QPlainTextEdit *>(input)) {
        pe->textCursor().insertText(text);
        pe->ensureCursorVisible();
        return true;
    }
    if (auto *le = qobject_cast<QLineEdit *>(input)) {
        le->insert(text);
        return true;
    }
    return false;
}

// ---------------------------------------------------------------- TImageList

bool TImageList::InsertImage(const TImageItem &item, QWidget *input)
{
    if (!IsPictureMd5(item.Md5))
        return false;
    // Add gives the lock back before the input is touched, so a slot that reacts to the text
    // change can read this list and already finds the item.
    Add(item);
    InsertAtCaret(input, MakeImgTag(item.Md5));
    return true;
}

// Takes the item unchecked, without InsertImage's test of the MD5.
void TImageList::Add(const TImageItem &item)
{
    QMutexLocker lock(&m_lock);
    m_items.append(item);
}

QString TImageList::BuildImgData(const QString &inputText, int uploadType, int roomId, const QString &userId,
                                 const TStartPictureUpload &start) const
{
    TJsonArrayWriter list;
    // Held through the whole loop, calls of start included. The mutex is not recursive, so start
    // must not call back into this list.
    QMutexLocker lock(&m_lock);
    for (const TImageItem &item : m_items) {
        if (!QFileInfo(item.ImgFile).isFile())
            continue;
        if (!inputText.contains(MakeImgTag(item.Md5), Qt::CaseInsensitive))
            continue;
        // One name serves both the message entry and the upload, so receivers ask for the file
        // under the name it was sent with.
        const QString saveName = PictureSaveName(item);
        list.object(TJsonWriter().text(QLatin1StringView("filename"), saveName));
        if (start)
            start(uploadType, roomId, userId, saveName, item.ImgFile);
    }
    return TJsonWriter().raw(QLatin1StringView("imagelist"), list.toString()).toString();
}

void TImageList::Clear()
{
    QMutexLocker lock(&m_lock);
    m_items.clear();
}

int TImageList::Count() const
{
    QMutexLocker lock(&m_lock);
    return m_items.size();
}

QList<TImageItem> TImageList::Items() const
{
    QMutexLocker lock(&m_lock);
    // A snapshot: later changes to the list do not show in it.
    return m_items;
}

// ---------------------------------------------------------- LoadCustomImage

bool IsStoredPictureName(const QString &name)
{
    // The first dot splits the name, so a second dot falls into the extension and fails the letter
    // test below: <md5>.tar.gz is refused.
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    if (!IsPictureMd5(QStringView(name).left(dot < 0 ? name.size() : dot)))
        return false;
    if (dot < 0)
        return true;
    const QStringView ext = QStringView(name).mid(dot + 1);
    if (ext.isEmpty() || ext.size() > 10)
        return false;
    // isLetterOrNumber also accepts letters of other scripts, hence the ASCII bound. Slashes and
    // percent signs fail as well, so the name adds no path part to the address built from it.
    for (QChar c : ext)
        if (!(c.unicode() < 128 && c.isLetterOrNumber()))
            return false;
    return true;
}


void LoadCustomImage(THtmlPane *pane, const QString &md5FileName, const QString &imageWebRoot,
                     const std::function<void(int changed)> &done)
{
    if (!pane || !IsStoredPictureName(md5FileName)) {
        if (done)
            done(-1);
        return;
    }
    const qsizetype dot = md5FileName.indexOf(QLatin1Char('.'));
    const QString id = dot < 0 ? md5FileName : md5FileName.left(dot);
    // Joined without a separator, so imageWebRoot has to end with its own slash.
    const QString src = imageWebRoot + md5FileName;
    if (pane->isLoaded() && !pane->hasQueuedWrites() && pane->pendingBatches() == 0) {
        pane->setPictureSrc(id, src, done);
        return;
    }
    // The messages written before must be on the page first: wait for the
    // page to load or for its pending writes to be applied, then look again.
    auto conn = std::make_shared<QMetaObject::Connection>();
    // The connection is known only after connect returns, so the lambda reaches it through the
    // shared pointer and cuts it first, to run once. The arguments are copied because the caller's
    // references may be gone by then.
    auto again = [pane, md5FileName, imageWebRoot, done, conn] {
        QObject::disconnect(*conn);
        LoadCustomImage(pane, md5FileName, imageWebRoot, done);
    };
    // The retry starts from the top, so a wait for the load can be followed by one for the writes.
    // With the pane as context, destroying it drops the connection and done is not called.
    if (!pane->isLoaded())
        *conn = QObject::connect(pane, &THtmlPane::loadFinished, pane, again);
    else
        *conn = QObject::connect(pane, &THtmlPane::writesDone, pane, again);
}

} // namespace kirune
