#pragma once
// What a test needs from the machine that scripts/test provides (a database
// server, an FTP server, a font, root ...), and the one rule for a need that
// is not met: outside CI the test skips itself with the reason, under CI it
// fails, since there the test script must have provided it.
//
// "Under CI" means the variable CI is "true" or "1" (any case). The shell
// scripts (scripts/lib/ci.sh) and the Python tests (tests/common/testenv.py)
// apply the same rule to the same values; tst_env_rule holds the three to it.
//
// Every such skip carries the tag "missing here: ". CTest reports a suite
// that skipped a case with this tag, and failed none, as skipped rather than
// passed (see kirune_test in cmake/Kirune.cmake), so a green run says that
// every check ran.
#include <QByteArray>
#include <QString>
#include <QtTest>

namespace kirune::test {

inline bool RunningInCI()
{
    const QString ci = qEnvironmentVariable("CI").trimmed().toLower();
    return ci == QLatin1String("true") || ci == QLatin1String("1");
}

// The message of a skip (or, under CI, a failure) for a need not met.
inline QByteArray MissingMessage(const QString &why) { return QByteArrayLiteral("missing here: ") + why.toUtf8(); }

} // namespace kirune::test

// Use inside a test function: when `cond` does not hold, skip the case (fail
// it under CI) with the reason.
#define KIRUNE_REQUIRE(cond, why)                                                        \
    do {                                                                                 \
        if (!(cond)) {                                                                   \
            const QByteArray kiruneMissing = kirune::test::MissingMessage(why);          \
            if (kirune::test::RunningInCI())                                             \
                QFAIL(kiruneMissing.constData());                                        \
            QSKIP(kiruneMissing.constData());                                            \
        }                                                                                \
    } while (false)

// Use inside a test function (usually initTestCase): the variable's value, or
// skip (fail under CI) with the reason.
#define KIRUNE_REQUIRE_ENV(var, value, why)                                              \
    const QString value = qEnvironmentVariable(var);                                     \
    KIRUNE_REQUIRE(!value.isEmpty(), QStringLiteral(var " is not set: ") + QStringLiteral(why))
