#pragma once
// Throw-away certificates for the TLS tests, made at test time with the
// openssl command in a folder of the test's own: a test CA and, signed by it,
// a certificate for 127.0.0.1/localhost, one that has expired and one for
// another host name; and a self-signed certificate for 127.0.0.1 that no CA
// vouches for. Keys are written readable by their owner only. Nothing here is
// ever used by the product.
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QStandardPaths>
#include <QString>

namespace kirune::test {

struct TTestPki {
    QString dir;
    QString caCert, caKey;
    QString goodCert, goodKey;         // 127.0.0.1 and localhost, signed by the CA
    QString expiredCert, expiredKey;   // as good, but its validity ended in the past
    QString wrongHostCert, wrongHostKey; // signed by the CA for another name only
    QString selfCert, selfKey;         // self-signed for 127.0.0.1, unknown to the CA

    // Hex SHA-256 of a PEM certificate file's DER form.
    static QString sha256Of(const QString &pemFile)
    {
        QFile f(pemFile);
        if (!f.open(QIODevice::ReadOnly)) return QString();
        const QList<QSslCertificate> certs = QSslCertificate::fromData(f.readAll(), QSsl::Pem);
        if (certs.isEmpty()) return QString();
        return QString::fromLatin1(QCryptographicHash::hash(certs.first().toDer(), QCryptographicHash::Sha256).toHex());
    }
};

inline bool RunOpenssl(const QString &dir, const QStringList &args, QString *error)
{
    QProcess p;
    p.setWorkingDirectory(dir);
    p.start(QStringLiteral("openssl"), args);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        *error = QStringLiteral("openssl %1 failed: %2").arg(args.join(QLatin1Char(' ')),
                                                              QString::fromLocal8Bit(p.readAllStandardError()));
        return false;
    }
    return true;
}

inline bool WriteText(const QString &path, const QByteArray &text)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text) == text.size();
}

// Makes the whole set in `dir`. False with the reason when openssl is missing
// or fails.
inline bool MakeTestPki(const QString &dir, TTestPki *pki, QString *error)
{
    if (QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty()) {
        *error = QStringLiteral("the openssl command is not installed");
        return false;
    }
    QDir().mkpath(dir);
    pki->dir = dir;
    auto path = [&](const char *name) { return QDir(dir).filePath(QLatin1String(name)); };
    const QStringList ec = {QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                            QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
    pki->caCert = path("ca.pem");
    pki->caKey = path("ca.key");
    if (!RunOpenssl(dir, QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ec
                             + QStringList{QStringLiteral("-keyout"), pki->caKey, QStringLiteral("-out"), pki->caCert,
                                           QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                                           QStringLiteral("/CN=Kirune test CA"), QStringLiteral("-addext"),
                                           QStringLiteral("basicConstraints=critical,CA:TRUE"), QStringLiteral("-addext"),
                                           QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")},
                    error))
        return false;
    // A minimal CA of the openssl command, so that validity dates can be set.
    if (!WriteText(path("index.txt"), QByteArray()) || !WriteText(path("serial"), "1000\n")
        || !WriteText(path("ca.cnf"), QStringLiteral("[ca]\ndefault_ca = tca\n[tca]\ndatabase = %1\nnew_certs_dir = %2\n"
                                                     "serial = %3\ndefault_md = sha256\npolicy = pol\nunique_subject = no\n"
                                                     "[pol]\ncommonName = supplied\n")
                                          .arg(path("index.txt"), dir, path("serial"))
                                          .toUtf8())) {
        *error = QStringLiteral("cannot write in %1").arg(dir);
        return false;
    }
    auto signedCert = [&](const char *name, const QString &san, const QString &start, const QString &end, QString *cert,
                          QString *key) {
        *key = path((QByteArray(name) + ".key").constData());
        *cert = path((QByteArray(name) + ".pem").constData());
        const QString csr = path((QByteArray(name) + ".csr").constData());
        const QString ext = path((QByteArray(name) + ".ext").constData());
        if (!WriteText(ext, (QStringLiteral("subjectAltName=%1\nbasicConstraints=CA:FALSE\n"
                                            "extendedKeyUsage=serverAuth\n").arg(san)).toUtf8()))
            return false;
        if (!RunOpenssl(dir, QStringList{QStringLiteral("req")} + ec
                                 + QStringList{QStringLiteral("-keyout"), *key, QStringLiteral("-out"), csr,
                                               QStringLiteral("-subj"), QStringLiteral("/CN=%1").arg(QLatin1String(name))},
                        error))
            return false;
        return RunOpenssl(dir, {QStringLiteral("ca"), QStringLiteral("-batch"), QStringLiteral("-notext"),
                                QStringLiteral("-config"), path("ca.cnf"), QStringLiteral("-cert"), pki->caCert,
                                QStringLiteral("-keyfile"), pki->caKey, QStringLiteral("-in"), csr, QStringLiteral("-out"),
                                *cert, QStringLiteral("-startdate"), start, QStringLiteral("-enddate"), end,
                                QStringLiteral("-extfile"), ext},
                          error);
    };
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const auto stamp = [](const QDateTime &t) { return t.toString(QStringLiteral("yyyyMMddHHmmss")) + QLatin1Char('Z'); };
    const QString local = QStringLiteral("IP:127.0.0.1,DNS:localhost");
    if (!signedCert("good", local, stamp(now.addDays(-1)), stamp(now.addDays(1)), &pki->goodCert, &pki->goodKey)) return false;
    if (!signedCert("expired", local, stamp(now.addDays(-3)), stamp(now.addDays(-2)), &pki->expiredCert, &pki->expiredKey))
        return false;
    if (!signedCert("wronghost", QStringLiteral("DNS:chat.example.org"), stamp(now.addDays(-1)), stamp(now.addDays(1)),
                    &pki->wrongHostCert, &pki->wrongHostKey))
        return false;
    pki->selfCert = path("self.pem");
    pki->selfKey = path("self.key");
    if (!RunOpenssl(dir, QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ec
                             + QStringList{QStringLiteral("-keyout"), pki->selfKey, QStringLiteral("-out"), pki->selfCert,
                                           QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                                           QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                                           QStringLiteral("subjectAltName=IP:127.0.0.1,DNS:localhost")},
                    error))
        return false;
    for (const QString &key : {pki->caKey, pki->goodKey, pki->expiredKey, pki->wrongHostKey, pki->selfKey})
        QFile::setPermissions(key, QFile::ReadOwner | QFile::WriteOwner);
    return true;
}

} // namespace kirune::test
