#pragma once
// One kirune-service process of a cluster, for the cluster suites: the redis
// engine on a shared PostgreSQL and Redis, listening on loopback, its chat
// port picked by itself and its web server on a free port (started through
// tests/common/ServiceProcess.h, which starts it again on another port when a
// parallel suite took that one meanwhile), no page server.
#include "common/ServiceProcess.h"

#include <QFile>
#include <QString>
#include <QtDebug>

#include <memory>

namespace kirune::test {

struct TInstance {
    QString name;
    TServiceProcess svc;
    quint16 chat = 0;
    quint16 web = 0;
    // The instance's log file so far.
    QString log() const
    {
        QFile f(svc.HomeFile(QStringLiteral("kirune-service.log")));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
};

// Starts the instance `name` of `program` on `db` and `redis`, with `ini` as
// its settings file; demo data seeded when `seed`. Null when it did not
// start (a warning says why).
inline std::unique_ptr<TInstance> StartInstance(const QString &program, const QString &name, const QString &db,
                                                const QString &redis, bool seed, const QByteArray &ini)
{
    auto inst = std::make_unique<TInstance>();
    inst->name = name;
    {
        QFile file(inst->svc.HomeFile(QStringLiteral("kirune-service.ini")));
        if (!file.open(QIODevice::WriteOnly)) return nullptr;
        file.write(ini);
    }
    TServiceProcess::TOptions o;
    o.DemoData = seed;
    o.PageServer = false;
    o.Db = db;
    o.Args = QStringList{QStringLiteral("--engine"), QStringLiteral("redis"), QStringLiteral("--redis-url"), redis,
                         QStringLiteral("--instance"), name, QStringLiteral("--listen"), QStringLiteral("127.0.0.1")};
    if (!inst->svc.Start(program, o)) {
        qWarning().noquote() << "instance" << name << "did not start:" << inst->svc.Output();
        return nullptr;
    }
    inst->chat = quint16(inst->svc.ChatPort());
    inst->web = quint16(inst->svc.WebPort());
    return inst;
}

} // namespace kirune::test
