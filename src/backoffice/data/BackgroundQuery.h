#pragma once
// One statement run away from the window: on a connection of its own, made
// like the data module's (same database, same staff login), in a thread of
// its own, so the window stays responsive while a large scope is counted.
// Only the latest run reports: a run superseded by a newer one is left to
// finish and its answer dropped.
#include "backoffice/data/DataModule.h"

#include <QObject>

#include <functional>

namespace kirune {

class TBackgroundQuery : public QObject {
    Q_OBJECT
public:
    explicit TBackgroundQuery(QObject *parent = nullptr);

    void Run(TdmMain &dm, const TBoStatement &st);
    // Runs `work` on the connection of its own (in the thread; it must touch
    // nothing of the window's); its rows are reported as those of a statement.
    // Functions throw TBoDbError / TBoRuleError as the data module's do.
    void RunWith(TdmMain &dm, std::function<TRowSet(TdmMain &)> work);
    // A run was started and has not reported yet.
    bool Busy() const { return FBusy; }
    // Forgets the run under way: its answer is dropped.
    void Drop();
    // Waits until no background statement runs any more (the end of the process, tests).
    static bool WaitForAll(int msecs);

signals:
    void Finished(const kirune::TRowSet &rows);
    void Failed(const QString &message, bool rule);

private:
    int FTicket = 0;
    bool FBusy = false;
};

} // namespace kirune
