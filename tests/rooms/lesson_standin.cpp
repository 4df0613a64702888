// Stands in for the live-lesson program in the room tests. It records what
// it was given, then talks to the room window over the lesson channel:
//   line 1: its process id
//   line 2: its one parameter text
//   line 3: the room window's answer to message 3026 (or "no answer")
// into the file named by KIRUNE_LESSON_RECORD, and stays until it is ended.
#include <QCoreApplication>
#include <QFile>
#include <QLocalSocket>
#include <QStringList>
#include <QThread>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QFile record(qEnvironmentVariable("KIRUNE_LESSON_RECORD"));
    if (!record.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 2;
    const QString param = app.arguments().value(1);
    record.write(QByteArray::number(QCoreApplication::applicationPid()) + '\n' + param.toUtf8() + '\n');
    record.flush();
    const QStringList parts = param.split(QLatin1Char('|'));
    QLocalSocket channel;
    channel.connectToServer(QStringLiteral("kirune-lesson-") + parts.value(6));
    QByteArray answer = "no answer";
    if (channel.waitForConnected(5000)) {
        channel.write("3026 0 " + parts.value(5).toUtf8() + '\n');
        channel.flush();
        while (!channel.canReadLine() && channel.waitForReadyRead(5000)) {
        }
        if (channel.canReadLine()) answer = channel.readLine().trimmed();
    }
    record.write(answer + '\n');
    record.close();
    for (int i = 0; i < 600; ++i) QThread::msleep(100);
    return 0;
}
