// Room history written behind the fan-out, in batches, on the history
// writer's database thread.
#include "ChatServer.h"

#include "admin/Metrics.h"
#include "RoomHub.h"

#include "Password.h"

#include "core/Commands.h"
#include "core/Envelope.h"
#include "core/Enums.h"
#include "core/Protocol.h"
#include "core/RecordCodec.h"
#include "platform/base/CodePage.h"

#include <QLoggingCategory>
#include <QCryptographicHash>
#include <QRandomGenerator>

Q_DECLARE_LOGGING_CATEGORY(lcChat)

namespace kirune {

// ---- room history, written behind the fan-out ----

void TChatServer::queueHistory(int roomId, const TRoomHistoryRow &row)
{
    m_historyWaiting.append(THistoryItem{roomId, row, TServiceDb::nowText()});
    if (m_historyWaiting.size() > kHistoryMaxWaiting) {
        // The database has not taken the rows for long: the oldest batch goes.
        const int n = qMin<int>(kHistoryBatchRows, int(m_historyWaiting.size()));
        qCWarning(lcChat) << "room history: a batch of" << n << "rows was lost: the database is not taking them";
        m_historyWaiting.remove(0, n);
    }
    if (m_historyWaiting.size() >= kHistoryBatchRows) flushHistory();
    else if (!m_historyTimer.isActive() && m_historyWriting.isEmpty()) m_historyTimer.start(kHistoryBatchMs);
}

void TChatServer::flushHistory()
{
    // One batch on its way at a time: the rows stay in order, and a retried
    // batch goes before the newer rows.
    if (!m_historyWriting.isEmpty() || m_historyWaiting.isEmpty()) return;
    m_historyTimer.stop();
    m_historyWriting.swap(m_historyWaiting);
    // A room's stored history is cut to its size after every hundred rows.
    QList<int> cut;
    for (const THistoryItem &it : std::as_const(m_historyWriting)) {
        int &since = m_historySinceTrim[it.roomId];
        if (++since >= 100) {
            since = 0;
            if (!cut.contains(it.roomId)) cut << it.roomId;
        }
    }
    m_workers->run(
        historyDbKey(), this,
        [items = m_historyWriting, cut, keep = m_settings.historySize](TServiceDb &db) {
            THistoryTable table(db);
            if (!table.appendBatch(items)) return false;
            for (int room : cut) table.trim(room, keep);
            return true;
        },
        [this](bool ok) { historyWritten(ok); });
}

void TChatServer::historyWritten(bool ok)
{
    if (ok) {
        m_historyWriting.clear();
        m_historyTries = 0;
    } else if (++m_historyTries >= kHistoryTries) {
        qCWarning(lcChat) << "room history: a batch of" << m_historyWriting.size() << "rows was lost after"
                          << m_historyTries << "attempts to write it";
        m_historyWriting.clear();
        m_historyTries = 0;
    } else {
        // Tried again shortly, ahead of the rows that came meanwhile.
        if (m_historyTries == 1)
            qCWarning(lcChat) << "room history: a batch of" << m_historyWriting.size() << "rows was not written; trying again";
        m_historyWriting.append(m_historyWaiting);
        m_historyWaiting.swap(m_historyWriting);
        m_historyWriting.clear();
        m_historyTimer.start(kHistoryRetryMs);
        return;
    }
    if (m_historyWaiting.size() >= kHistoryBatchRows) flushHistory();
    else if (!m_historyWaiting.isEmpty()) m_historyTimer.start(kHistoryBatchMs);
}

QList<TRoomHistoryRow> TChatServer::unwrittenHistory(int roomId) const
{
    QList<TRoomHistoryRow> out;
    for (const QList<THistoryItem> *list : {&m_historyWriting, &m_historyWaiting})
        for (const THistoryItem &it : *list)
            if (it.roomId == roomId) out << it.row;
    return out;
}

} // namespace kirune
