#pragma once
// Decoding of received frames from the code page. Gives exactly what
// TCodePage::toUnicode gives, faster: a table of the code page's one- and
// two-byte characters is built once per thread (and again when the code page
// changes); a frame holding anything else (four-byte sequences, bytes that are
// not valid) goes through TCodePage as a whole.
#include <QString>

namespace kirune {

QString DecodeWire(const char *data, qsizetype size);
inline QString DecodeWire(const QByteArray &bytes) { return DecodeWire(bytes.constData(), bytes.size()); }

} // namespace kirune
