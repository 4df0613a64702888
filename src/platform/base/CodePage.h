#pragma once
// The 8-bit code page used on the wire and in the settings files.
// Conversion goes through glibc's iconv; the default code page is GBK.
#include <QByteArray>
#include <QString>

namespace kirune {

class TCodePage {
public:
    // Sets the process-wide code page by its iconv name ("GBK", "GB18030",
    // "CP1252", "UTF-8" ...). Returns false, and keeps the previous one, when
    // iconv does not know the name.
    static bool setName(const QByteArray &name);
    static QByteArray name();

    // Text to code-page bytes. A character the code page cannot represent
    // becomes '?', as the platform's default replacement character.
    static QByteArray fromUnicode(const QString &text);
    static QByteArray fromUnicode(QStringView text);
    // Code-page bytes to text. A byte sequence that is not valid in the code
    // page becomes U+FFFD for each offending byte.
    static QString toUnicode(const QByteArray &bytes);
    static QString toUnicode(const char *data, qsizetype size);
};

} // namespace kirune
