#pragma once
// The envelope every frame carries: {"protocol":N,"data":"<body JSON as text>","version":50}.
#include "core/Enums.h"

#include <QString>

namespace kirune {

QString BuildEnvelope(int number, QStringView body);

struct TEnvelope {
    int number = 0;
    QString body;
    int version = 0;
};

// False when the frame is not a JSON object. "data" given as a nested object
// or array instead of a string yields that value's JSON text.
bool ParseEnvelope(QStringView frame, TEnvelope &out);
bool ParseEnvelope(const QString &frame, TEnvelope &out); // shares the text instead of copying it
bool ParseEnvelope(QStringView frame, int &number, QString &body, int &version);

} // namespace kirune
