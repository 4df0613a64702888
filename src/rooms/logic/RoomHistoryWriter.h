#pragma once
// Keeps the room messages and instructions a user receives in the local
// history. Saves are queued and written once per event-loop turn in one
// transaction, so a burst of messages costs one commit, not one per line.
#include "core/Records.h"

#include <QObject>
#include <QVector>

namespace kirune {

class TDataManage;

class TRoomHistoryWriter : public QObject {
    Q_OBJECT
public:
    // store: the history store (null: the process-wide one at flush time).
    explicit TRoomHistoryWriter(TDataManage *store = nullptr, QObject *parent = nullptr);
    ~TRoomHistoryWriter() override;

    // History replays (IsHistory) are stored already and are skipped.
    void SaveRoomMessage(const TMessageItem &item);
    void SaveRoomOrder(const TOrderItem &item);
    // Writes what is queued now.
    void Flush();
    int Pending() const { return FQueue.size(); }
    // Transactions committed so far.
    qint64 Commits() const { return FCommits; }

private:
    struct TEntry {
        bool Order = false;
        TOrderItem Item; // a message is kept in the same fields; HideString empty
    };
    void Schedule();

    TDataManage *FStore = nullptr;
    QVector<TEntry> FQueue;
    bool FScheduled = false;
    qint64 FCommits = 0;
};

} // namespace kirune
