/*
 * Turns text into hexadecimal digit pairs and back, and applies or undoes a key by exclusive-or on
 * the bytes those pairs stand for. Password and key both pass through HexEncode and Pairs; Join
 * writes the bytes out as digits again, and HexDecode ends the way back.
 */
#include "shell/ui/PasswordScramble.h"

#include <QList>

namespace kirune {

QString HexEncode(const QString &text)
{
    QString out;
    out.reserve(text.size() * 2);
    for (QChar c : text) out += QString::number(c.unicode(), 16).toUpper().rightJustified(2, u'0');
    return out;
}

QString HexDecode(const QString &hex)
{
    QString h = hex;
    // The added zero is the low digit of the last pair: "414" is read as 41 and 40.
    if (h.size() % 2) h += u'0';
    QString out;
    out.reserve(h.size() / 2);
    for (int i = 0; i + 1 < h.size(); i += 2) {
        bool ok = false;
        const uint v = QStringView(h).mid(i, 2).toUInt(&ok, 16);
        out += QChar(ok ? v : 0u);
    }
    return out;
}

namespace {

QList<uint> Pairs(const QString &hex)
{
    QList<uint> bytes;
    for (int i = 0; i + 1 < hex.size(); i += 2) {
        bool ok = false;
        const uint v = QStringView(hex).mid(i, 2).toUInt(&ok, 16);
        // An unreadable pair still takes its place as 0, so the bytes after it keep their
        // positions.
        bytes.append(ok ? v : 0u);
    }
    return bytes;
}

QString Join(const QList<uint> &bytes)
{
    QString out;
    for (uint b : bytes) out += QString::number(b & 0xFF, 16).toUpper().rightJustified(2, u'0');
    return out;
}

} // namespace

QString ScramblePassword(const QString &password, const QString &key)
{
    QList<uint> bytes = Pairs(HexEncode(password));
    const QList<uint> keyBytes = Pairs(HexEncode(key));
    // Password "A" (41) with key "12" (31, 32) becomes 41 ^ 31 = 70, then 70 ^ 32 = 42, giving the
    // text "42".
    for (uint k : keyBytes)
        for (uint &b : bytes) b ^= k;
    return Join(bytes);
}

bool UnscramblePassword(const QString &scrambled, const QString &key, QString &password)
{
    password.clear();
    if (scrambled.size() % 2) return false;
    QList<uint> bytes = Pairs(scrambled);
    const QList<uint> keyBytes = Pairs(HexEncode(key));
    // Exclusive-or with the same byte twice cancels out, so the same key restores the bytes.
    for (int i = keyBytes.size() - 1; i >= 0; --i)
        for (uint &b : bytes) b ^= keyBytes[i];
    password = HexDecode(Join(bytes));
    return true;
}

} // namespace kirune
