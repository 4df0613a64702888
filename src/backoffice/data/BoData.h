#pragma once
// The back office's stores over one data module, one per table or window.
#include "backoffice/data/AccountStore.h"
#include "backoffice/data/CustomerStore.h"
#include "backoffice/data/ExpertStore.h"
#include "backoffice/data/GoodsStore.h"
#include "backoffice/data/LogStore.h"

namespace kirune {

struct TBoStores {
    explicit TBoStores(TdmMain &dm) : Customers(dm), Accounts(dm), Experts(dm), Logs(dm), Goods(dm) {}
    TCustomerStore Customers;
    TAccountStore Accounts;
    TExpertStore Experts;
    TLogStore Logs;
    TGoodsStore Goods;
};

} // namespace kirune
