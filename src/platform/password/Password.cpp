/*
 * Turns passwords into salted PBKDF2 text and checks entered passwords against stored text.
 * HashPassword writes the form that VerifyPassword splits and recomputes, so field order,
 * separator and encodings must change in both together. VerifyPassword answers damaged text just
 * as it answers a wrong password, with ok left false. PasswordDigest stands apart: neither of the
 * others uses its MD5 text.
 */
#include "platform/password/Password.h"

#include "platform/base/CodePage.h"

#include <QCryptographicHash>
#include <QPasswordDigestor>
#include <QRandomGenerator>
#include <QStringList>

namespace kirune {

namespace {

const QString kPrefix = QStringLiteral("pbkdf2-sha256");

bool constantTimeEqual(const QByteArray &a, const QByteArray &b)
{
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    // Differences are gathered over the whole length, so the time taken does not depend on where
    // the first one lies.
    for (qsizetype i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

} // namespace

QString HashPassword(const QString &password, int iterations)
{
    // Low counts are raised, so 500 becomes 1000. Callers must stay at or below 10000000, the most
    // VerifyPassword accepts.
    if (iterations < 1000) iterations = 1000;
    QByteArray salt(16, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(salt.data()), 4);
    const QByteArray hash = QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256,
                                                               password.toUtf8(), salt, iterations, 32);
    // Base64 contains no '$', so splitting this text gives exactly four parts.
    return QStringLiteral("%1$%2$%3$%4").arg(kPrefix).arg(iterations)
        .arg(QString::fromLatin1(salt.toBase64()), QString::fromLatin1(hash.toBase64()));
}

TPasswordCheck VerifyPassword(const QString &password, const QString &stored)
{
    TPasswordCheck r;
    // Once the prefix matches, malformed text fails here and is never compared as a clear
    // password.
    if (stored.startsWith(kPrefix + QLatin1Char('$'))) {
        const QStringList parts = stored.split(QLatin1Char('$'));
        if (parts.size() != 4) return r;
        bool okIt = false;
        const int iterations = parts[1].toInt(&okIt);
        if (!okIt || iterations < 1 || iterations > 10000000) return r;
        const QByteArray salt = QByteArray::fromBase64(parts[2].toLatin1());
        const QByteArray want = QByteArray::fromBase64(parts[3].toLatin1());
        if (salt.isEmpty() || want.isEmpty()) return r;
        // The length derived follows the stored hash, so both sides of the comparison have the
        // same size.
        const QByteArray got = QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256,
                                                                  password.toUtf8(), salt, iterations,
                                                                  quint64(want.size()));
        r.ok = constantTimeEqual(got, want);
        return r;
    }
    // Legacy clear value. An empty stored password never matches.
    if (stored.isEmpty()) return r;
    r.ok = constantTimeEqual(password.toUtf8(), stored.toUtf8());
    r.needsRehash = r.ok;
    return r;
}

QString PasswordDigest(const QString &password)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(TCodePage::fromUnicode(password), QCryptographicHash::Md5).toHex());
}

} // namespace kirune
