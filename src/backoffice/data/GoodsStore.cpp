// The goods dictionary.
#include "backoffice/data/GoodsStore.h"

namespace kirune {

TRowSet TGoodsStore::List()
{
    return FDm.Select(QStringLiteral("SELECT typeen, type, belong FROM t_goods ORDER BY belong"));
}

QString TGoodsStore::CodesToNames(const QString &codes)
{
    const QStringList wanted = SplitCommaList(codes);
    if (wanted.isEmpty()) return {};
    QStringList names;
    // Names follow the order of List, not that of the codes given, and a code without a row in
    // t_goods is left out.
    for (const auto &row : List().Rows)
        if (wanted.contains(row[0].toString())) names << row[1].toString();
    return names.join(QLatin1Char(','));
}

} // namespace kirune
