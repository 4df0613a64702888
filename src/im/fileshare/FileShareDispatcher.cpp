/*
 * Links requests of shared-file windows to the answers of the client. A request method first
 * stores an asker and then calls the client, so the entry is in place however soon the answer
 * comes. List and registration requests wait in queues; edits, deletes and completions wait in
 * hashes under the file ID. A client event finds its asker, removes the entry and then calls the
 * window if it still exists. A successful registration moves its asker from FAdds to FUploads.
 */
#include "im/fileshare/FileShareDispatcher.h"

#include "core/QmvAppClient.h"
#include "im/fileshare/FileShareRules.h"

#include <QDateTime>

#include <functional>

namespace kirune {

// Gives null for a null client, so callers have to check the result. Searching direct children
// finds the dispatcher made by an earlier call, which keeps it to one per client.
TFileShareDispatcher *TFileShareDispatcher::For(TQmvAppClient *client)
{
    if (!client) return nullptr;
    auto *d = client->findChild<TFileShareDispatcher *>(QString(), Qt::FindDirectChildrenOnly);
    if (!d) d = new TFileShareDispatcher(client);
    return d;
}

TFileShareDispatcher::TFileShareDispatcher(TQmvAppClient *client) : QObject(client), FClient(client)
{
    Subscribe();
}

void TFileShareDispatcher::Subscribe()
{
    using C = TQmvAppClient;
    // The handlers capture `this`, which holds because the dispatcher is a child of the client.
    // Assigning one of these five events elsewhere would cut the windows off from that answer.
    FClient->OnGetFileList = [this](C *, bool ok, const QString &list) { OnGetFileList(ok, list); };
    FClient->OnAddFileShare = [this](C *, bool ok, int id) { OnAddFileShare(ok, id); };
    FClient->OnFileUpEnd = [this](C *, int id) {
        OnByNumber(FUploads, id, [id](IFileShareAnswers *a) { a->DoFileUpEnd(id); });
    };
    FClient->OnEditFileShare = [this](C *, bool ok, const QString &info) {
        // The edit answer has no separate number; the ID is parsed out of its text.
        OnByNumber(FEdits, ParseEditInfo(info).ID, [ok, info](IFileShareAnswers *a) { a->DoEditFileShare(ok, info); });
    };
    FClient->OnDelFileShare = [this](C *, bool ok, int id) {
        OnByNumber(FDeletes, id, [ok, id](IFileShareAnswers *a) { a->DoDelFileShare(ok, id); });
    };
}

TFileShareDispatcher::TAsker TFileShareDispatcher::Asker(QObject *window, IFileShareAnswers *answers,
                                                        const QString &owner) const
{
    TAsker a;
    a.Window = window;
    a.Answers = answers;
    a.Owner = owner;
    a.AskedAt = QDateTime::currentMSecsSinceEpoch();
    return a;
}

void TFileShareDispatcher::GetShareFileList(QObject *window, IFileShareAnswers *answers, const QString &ownerId)
{
    FLists << Asker(window, answers, ownerId);
    FClient->GetShareFileList(ownerId);
}

void TFileShareDispatcher::AddFileShare(QObject *window, IFileShareAnswers *answers, const TFileItem &item)
{
    FAdds << Asker(window, answers);
    FClient->AddFileShare(item);
}

void TFileShareDispatcher::EditFileShare(QObject *window, IFileShareAnswers *answers, int id, const QString &fileName,
                                         const QString &pwd, const QString &mark)
{
    // A hash holds one asker per file ID, so a second edit of the same file replaces the first one
    // still waiting.
    FEdits.insert(id, Asker(window, answers));
    FClient->EditFileShare(id, fileName, pwd, mark);
}

void TFileShareDispatcher::DelFileShare(QObject *window, IFileShareAnswers *answers, int id, const QString &saveName)
{
    FDeletes.insert(id, Asker(window, answers));
    FClient->DelFileShare(id, saveName);
}

void TFileShareDispatcher::FileUpEnd(QObject *window, IFileShareAnswers *answers, int id)
{
    // Replaces the entry that OnAddFileShare made for this ID, with a fresh time.
    FUploads.insert(id, Asker(window, answers));
    FClient->FileUpEnd(id);
}

void TFileShareDispatcher::DropStale(QList<TAsker> &queue)
{
    // New entries go to the end, so the oldest is in front and the loop can stop at the first
    // fresh one. An entry 120000 ms old stays; at 120001 it goes.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    while (!queue.isEmpty() && now - queue.first().AskedAt > kStaleMs) queue.removeFirst();
}

void TFileShareDispatcher::OnGetFileList(bool isOk, const QString &fileList)
{
    DropStale(FLists);
    // A list with rows names its owner: its asker is the first one waiting
    // for that owner, and those asked before it were never answered.
    const QList<TFileItem> rows = ParseFileList(fileList);
    const QString owner = rows.isEmpty() ? QString() : rows.first().UserId;
    // An empty or failed list names no owner, so it goes to the request that has waited longest.
    int at = 0;
    if (!owner.isEmpty()) {
        at = -1;
        for (int i = 0; i < FLists.size(); ++i)
            if (FLists[i].Owner.compare(owner, Qt::CaseInsensitive) == 0) {
                at = i;
                break;
            }
        if (at < 0) return; // nobody asked for these files
    }
    if (FLists.isEmpty()) return;
    const TAsker a = FLists.at(at);
    // With requests for A, B and C waiting and rows of B arriving, `at` is 1: A and B are removed
    // and C stays. The asker was copied first because the handler may queue a new request.
    FLists.erase(FLists.begin(), FLists.begin() + at + 1);
    if (a.alive()) a.Answers->DoGetFileList(isOk, fileList);
}

void TFileShareDispatcher::OnAddFileShare(bool isOk, int id)
{
    DropStale(FAdds);
    if (FAdds.isEmpty()) return;
    const TAsker a = FAdds.takeFirst();
    // The entry of a closed window is used up all the same, so the next answer still meets the
    // right asker.
    if (!a.alive()) return;
    // Stored before the window is told, so a completion answer for this ID already has a receiver.
    if (isOk) FUploads.insert(id, a);
    a.Answers->DoAddFileShare(isOk, id);
}

void TFileShareDispatcher::OnByNumber(QHash<int, TAsker> &map, int id,
                                      const std::function<void(IFileShareAnswers *)> &call)
{
    const auto it = map.find(id);
    if (it == map.end()) return;
    // Copied and erased before the call, because the handler may insert into the same hash and
    // make the iterator invalid. An unknown ID is ignored above.
    const TAsker a = it.value();
    map.erase(it);
    if (a.alive()) call(a.Answers);
}

} // namespace kirune
