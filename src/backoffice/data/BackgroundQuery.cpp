/*
 * Runs database work in a worker thread and hands the result back through signals on the thread
 * that owns the query object. Each run copies the connection settings and staff login, opens a
 * module of its own and fills a shared outcome, which is read once the thread has finished. A
 * ticket number decides which run may report, and a locked set of running threads lets the end of
 * the process wait for them.
 */
#include "backoffice/data/BackgroundQuery.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMutex>
#include <QSet>
#include <QThread>

#include <memory>

namespace kirune {

namespace {

struct TOutcome {
    TRowSet Rows;
    QString Error;
    bool Ok = false;
    bool Rule = false;
};

QMutex g_lock;
QSet<QThread *> g_running;

void forget(QThread *t)
{
    QMutexLocker l(&g_lock);
    g_running.remove(t);
}

} // namespace

TBackgroundQuery::TBackgroundQuery(QObject *parent) : QObject(parent)
{
    // A statement still running when the application ends is waited for
    // while Qt SQL is still there.
    static const bool once = [] {
        qAddPostRoutine([] { TBackgroundQuery::WaitForAll(30000); });
        return true;
    }();
    Q_UNUSED(once);
}

bool TBackgroundQuery::WaitForAll(int msecs)
{
    QDeadlineTimer deadline(msecs);
    for (;;) {
        QThread *t = nullptr;
        {
            QMutexLocker l(&g_lock);
            if (g_running.isEmpty()) return true;
            t = *g_running.begin();
            g_running.remove(t);
        }
        if (!t->wait(deadline)) return false;
    }
}

void TBackgroundQuery::Drop()
{
    ++FTicket;
    FBusy = false;
}

void TBackgroundQuery::Run(TdmMain &dm, const TBoStatement &st)
{
    RunWith(dm, [st](TdmMain &own) { return own.Select(st); });
}

void TBackgroundQuery::RunWith(TdmMain &dm, std::function<TRowSet(TdmMain &)> work)
{
    // A new ticket makes earlier runs stale: with runs 1 and 2 started in a row, FTicket is 2 when
    // run 1 finishes, so its answer is dropped and Busy stays true until run 2 reports.
    const int ticket = ++FTicket;
    FBusy = true;
    // Settings and login are read here, on the caller's thread, and captured by value, so the
    // worker has no need to touch dm.
    const TBoConnectionSettings settings = dm.Settings();
    const bool staff = dm.HasStaffCredentials();
    const TStaffCredentials who = staff ? dm.StaffCredentialsNow() : TStaffCredentials();
    auto outcome = std::make_shared<TOutcome>();
    QThread *t = QThread::create([settings, staff, who, work = std::move(work), outcome] {
        TdmMain own;
        own.SetSettings(settings);
        if (staff) own.SetStaffCredentials([who] { return who; });
        QString error;
        if (!own.Open(&error)) {
            outcome->Error = error;
            return;
        }
        try {
            outcome->Rows = work(own);
            outcome->Ok = true;
        } catch (const TBoRuleError &e) {
            outcome->Error = e.Message;
            outcome->Rule = true;
        } catch (const TBoDbError &e) {
            outcome->Error = e.Message;
        }
    });
    {
        QMutexLocker l(&g_lock);
        g_running.insert(t);
    }
    connect(t, &QThread::finished, t, [t] {
        forget(t);
        t->deleteLater();
    });
    connect(t, &QThread::finished, this, [this, ticket, outcome] {
        if (ticket != FTicket) return; // a newer run superseded this one
        FBusy = false;
        if (outcome->Ok) emit Finished(outcome->Rows);
        else emit Failed(outcome->Error, outcome->Rule);
    });
    t->start();
}

} // namespace kirune
