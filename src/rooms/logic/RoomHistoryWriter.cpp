/*
 * Queues received room lines and writes them to the history store in batches. The two save methods
 * fill one queue and post a single Flush, which takes the whole queue and saves it in arrival
 * order. Flush may also be called directly; the posted call then finds an empty queue and returns.
 */
#include "rooms/logic/RoomHistoryWriter.h"

#include "im/history/store/DataManage.h"

#include <QMetaObject>
#include <QSqlDatabase>

namespace kirune {

TRoomHistoryWriter::TRoomHistoryWriter(TDataManage *store, QObject *parent)
    : QObject(parent)
    , FStore(store)
{
}

TRoomHistoryWriter::~TRoomHistoryWriter()
{
    // A Flush still posted is discarded with the object, so the remaining lines are written here.
    Flush();
}

void TRoomHistoryWriter::SaveRoomMessage(const TMessageItem &item)
{
    if (item.IsHistory) return;
    TEntry e;
    // Copies just the base part of the item, and Order stays false, which sends the entry to the
    // message branch in Flush.
    static_cast<TBaseInfoItem &>(e.Item) = item;
    FQueue.append(std::move(e));
    Schedule();
}

void TRoomHistoryWriter::SaveRoomOrder(const TOrderItem &item)
{
    if (item.IsHistory) return;
    TEntry e;
    e.Order = true;
    e.Item = item;
    FQueue.append(std::move(e));
    Schedule();
}

void TRoomHistoryWriter::Schedule()
{
    if (FScheduled) return;
    FScheduled = true;
    QMetaObject::invokeMethod(this, &TRoomHistoryWriter::Flush, Qt::QueuedConnection);
}

void TRoomHistoryWriter::Flush()
{
    FScheduled = false;
    if (FQueue.isEmpty()) return;
    QVector<TEntry> batch;
    // Swapping before the saves lets a line queued meanwhile start a new batch.
    batch.swap(FQueue);
    TDataManage *store = FStore ? FStore : TDataManage::Instance();
    if (!store) return;
    QSqlDatabase db = store->GetAdoCon();
    if (!db.isOpen()) return;
    // When no transaction can be started the rows are still written, but no commit is counted.
    const bool inTransaction = db.transaction();
    for (const TEntry &e : std::as_const(batch)) {
        const TOrderItem &m = e.Item;
        if (e.Order)
            store->SaveRoomOrderValues(m.RoomID, m.FromUser, m.Deptid, m.CreateDate, m.Content, m.HideString,
                                       m.FontString, m.FromNickName);
        else
            store->SaveRoomMessageValues(m.FromUser, m.ToUser, m.CreateDate, m.Content, m.RoomID, m.Deptid,
                                         m.FontString, m.FromNickName);
    }
    if (inTransaction && db.commit()) ++FCommits;
}

} // namespace kirune
