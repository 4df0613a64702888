#pragma once
// The goods dictionary (t_goods), shared by the customer and expert forms.
#include "backoffice/data/BoStore.h"

namespace kirune {

class TGoodsStore : public TBoStore {
public:
    using TBoStore::TBoStore;

    // (typeen, type, belong) by category.
    TRowSet List();
    // The names of comma-separated goods codes, comma-separated.
    QString CodesToNames(const QString &codes);
};

} // namespace kirune
