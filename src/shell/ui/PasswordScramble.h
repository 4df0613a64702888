#pragma once
// The remembered-password form of earlier installations: the password's
// character codes as hexadecimal digit pairs, each byte exclusive-or'ed with
// every byte of a key text in turn. It is no protection (the key ships with
// every client), so the client only reads it once to move the password into
// the system's secret store; it never writes it any more.
#include <QString>

namespace kirune {

// Upper-case hexadecimal digits of each character code, at least two each.
QString HexEncode(const QString &text);
// Every digit pair back to the character of that code (0..255); a "0" is
// appended to text of odd length. Pairs that are not hexadecimal give 0.
QString HexDecode(const QString &hex);

QString ScramblePassword(const QString &password, const QString &key);
// False (and empty text) when the text has an odd length.
bool UnscramblePassword(const QString &scrambled, const QString &key, QString &password);

} // namespace kirune
