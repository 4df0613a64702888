#pragma once
// What a test needs from the machine that scripts/test provides (a database
// server, an FTP server ...), handed over in environment variables. Without
// it a test skips itself with the reason; under CI (CI=true) a missing server
// is a failure, since there the test script must have started it.
#include <QString>
#include <QtTest>

namespace kirune::test {

inline bool RunningInCI()
{
    const QString ci = qEnvironmentVariable("CI").toLower();
    return ci == QLatin1String("true") || ci == QLatin1String("1");
}

} // namespace kirune::test

// Use inside a test function (usually initTestCase): the variable's value, or
// skip (fail under CI) with the reason.
#define KIRUNE_REQUIRE_ENV(var, value, why)                                              \
    const QString value = qEnvironmentVariable(var);                                     \
    do {                                                                                 \
        if (value.isEmpty()) {                                                           \
            const QByteArray msg = QByteArray(var " is not set: ") + QByteArray(why);    \
            if (kirune::test::RunningInCI())                                             \
                QFAIL(msg.constData());                                                  \
            QSKIP(msg.constData());                                                      \
        }                                                                                \
    } while (false)
