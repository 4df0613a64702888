#pragma once
// Records as JSON objects of their fields (field names as keys), for tools,
// logs and tests. Secrets (UserPwd, oauth tokens) are left out.
#include "core/Records.h"

#include <QJsonObject>

namespace kirune {

QJsonObject RecordToJson(const TMeInfo &u);
QJsonObject RecordToJson(const TRoomItem &r);
QJsonObject RecordToJson(const TMessageItem &m);
QJsonObject RecordToJson(const TOrderItem &o);
QJsonObject RecordToJson(const TPhoneMesItem &p);
QJsonObject RecordToJson(const TMusicItem &m);
QJsonObject RecordToJson(const TFileItem &f);

} // namespace kirune
