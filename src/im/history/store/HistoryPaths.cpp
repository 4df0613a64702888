/*
 * Takes the history database's paths, per user and shared, straight from TPathInfo without
 * changing them.
 */
#include "im/history/store/HistorySchema.h"

#include "settings/PathInfo.h"

namespace kirune {

QString DefaultUserRecordDataFile(const QString &userId)
{
    return TPathInfo::UserRecordDataFile(userId);
}

QString DefaultRecordDataFile()
{
    return TPathInfo::RecordDataFile();
}

} // namespace kirune
