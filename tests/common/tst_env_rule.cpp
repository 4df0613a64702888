// "Must this be here" is decided by one rule in three languages: the C++
// tests (TestEnv.h), the shell scripts (scripts/lib/ci.sh) and the Python
// tests (tests/common/testenv.py). Each is asked about the same values of CI
// and must give the same answer, so that no part of a CI run skips what
// another part would fail.
#include "common/TestEnv.h"

#include <QProcess>
#include <QtTest>

namespace {

const QString kSource = QStringLiteral(KIRUNE_SOURCE_DIR);

// The answer of a program run with CI set to `value` (unset when null):
// 1 under CI, 0 not, -1 when it did not run.
int ask(const QString &program, const QStringList &args, const QString &value)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("CI"));
    if (!value.isNull())
        env.insert(QStringLiteral("CI"), value);
    p.setProcessEnvironment(env);
    p.start(program, args);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit) {
        qWarning().noquote() << program << "did not finish:" << p.readAllStandardError();
        return -1;
    }
    const int code = p.exitCode();
    if (code != 0 && code != 1)
        qWarning().noquote() << program << "answered" << code << p.readAllStandardError();
    return code == 0 ? 1 : code == 1 ? 0 : -1;
}

} // namespace

class TstEnvRule : public QObject {
    Q_OBJECT
private slots:
    void sameAnswerEverywhere_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("inCi");
        QTest::newRow("unset") << QString() << false;
        QTest::newRow("empty") << QStringLiteral("") << false;
        QTest::newRow("true") << QStringLiteral("true") << true;
        QTest::newRow("TRUE") << QStringLiteral("TRUE") << true;
        QTest::newRow("True") << QStringLiteral("True") << true;
        QTest::newRow("1") << QStringLiteral("1") << true;
        QTest::newRow("true with a newline") << QStringLiteral("true\n") << true;
        QTest::newRow("false") << QStringLiteral("false") << false;
        QTest::newRow("0") << QStringLiteral("0") << false;
        QTest::newRow("yes") << QStringLiteral("yes") << false;
        QTest::newRow("truely") << QStringLiteral("truely") << false;
        QTest::newRow("10") << QStringLiteral("10") << false;
    }

    void sameAnswerEverywhere()
    {
        QFETCH(QString, value);
        QFETCH(bool, inCi);
        const int expected = inCi ? 1 : 0;

        if (value.isNull())
            qunsetenv("CI");
        else
            qputenv("CI", value.toUtf8());
        const bool cpp = kirune::test::RunningInCI();
        qunsetenv("CI");
        QCOMPARE(cpp, inCi);

        const int shell = ask(QStringLiteral("bash"),
                              {QStringLiteral("-c"), QStringLiteral("source \"$0\" && kirune_in_ci"),
                               kSource + QStringLiteral("/scripts/lib/ci.sh")},
                              value);
        QCOMPARE(shell, expected);

        const int python = ask(QStringLiteral("python3"),
                               {QStringLiteral("-c"),
                                QStringLiteral("import sys; sys.path.insert(0, sys.argv[1]); import testenv; "
                                               "sys.exit(0 if testenv.running_in_ci() else 1)"),
                                kSource + QStringLiteral("/tests/common")},
                               value);
        QCOMPARE(python, expected);
    }

    // A need that is not met ends a shell or Python test script the same
    // way: skipped (77) outside CI, failed under CI.
    void scriptsSkipOrFail_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("outside CI") << QString() << 77;
        QTest::newRow("under CI") << QStringLiteral("true") << 1;
    }

    void scriptsSkipOrFail()
    {
        QFETCH(QString, value);
        QFETCH(int, exitCode);
        const auto run = [&](const QString &program, const QStringList &args) {
            QProcess p;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.remove(QStringLiteral("CI"));
            if (!value.isNull())
                env.insert(QStringLiteral("CI"), value);
            p.setProcessEnvironment(env);
            p.start(program, args);
            if (!p.waitForFinished(60000))
                return -1;
            const QByteArray err = p.readAllStandardError();
            return err.contains("missing here: the thing") ? p.exitCode() : -2;
        };
        QCOMPARE(run(QStringLiteral("bash"), {QStringLiteral("-c"),
                                              QStringLiteral("source \"$0\" && kirune_skip_test 'the thing'; exit 0"),
                                              kSource + QStringLiteral("/scripts/lib/ci.sh")}),
                 exitCode);
        QCOMPARE(run(QStringLiteral("python3"),
                     {QStringLiteral("-c"),
                      QStringLiteral("import sys; sys.path.insert(0, sys.argv[1]); import testenv; "
                                     "testenv.require(True, 'met'); testenv.require(False, 'the thing'); sys.exit(0)"),
                      kSource + QStringLiteral("/tests/common")}),
                 exitCode);
    }
};

QTEST_GUILESS_MAIN(TstEnvRule)
#include "tst_env_rule.moc"
