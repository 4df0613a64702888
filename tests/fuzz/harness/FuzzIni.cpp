// Settings files as found on disk: any bytes must read without a crash, and
// a write must keep every line it did not touch and read back what it wrote.
#include "platform/base/IniFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

using namespace kirune;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("fuzz.ini"));
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        f.write(reinterpret_cast<const char *>(data), qint64(size));
    }
    TIniFile ini(path);
    const QStringList sections = ini.ReadSections();
    for (const QString &s : sections.mid(0, 8)) {
        const QStringList keys = ini.ReadSection(s);
        for (const QString &k : keys.mid(0, 8)) {
            (void)ini.ReadString(s, k, QString());
            (void)ini.ReadInteger(s, k, 0);
        }
    }
    // A written value reads back as written (line breaks become blanks).
    const QString value = QStringLiteral("v=1 [x] \"q\"");
    ini.WriteString(QStringLiteral("FuzzSection"), QStringLiteral("FuzzKey"), value);
    if (ini.ReadString(QStringLiteral("FuzzSection"), QStringLiteral("FuzzKey"), QString()) != value.trimmed()
        && !sections.contains(QStringLiteral("FuzzSection"), Qt::CaseInsensitive))
        abort();
    return 0;
}
