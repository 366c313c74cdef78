#pragma once
// Wipes chosen collections of local data (the cache section of the
// settings), each followed by a refresh of the cells that show it.
//
// Keys, in the order they are cleared: "categories", "places",
// "employees", "products", "ingredients", "recipe", "orders",
// "ingredientTransactions", "transactions", "shopping"; each clear is
// waited for and its cells refresh when it has completed. Any other key,
// "all" included, is ignored. The loading dialog opens first; at the end
// the dialog and the cache section close and the success toast
// "clearCacheSuccess" shows. A clear that fails closes the dialog and shows
// the failure as an error toast instead; the stores cleared before it stay
// empty.

#include "providers/controller_context.h"

#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>

class CacheController {
public:
    explicit CacheController(ControllerContextPtr context);

    QCoro::Task<> onClearCollections(QStringList keys);
    void showLoading();
    // Two closes (the dialog, then the cache section) and the success toast.
    void closeLoading();

    // What refreshes the order cells and empties the order draft after the
    // orders were cleared; installed by the order logic (none: nothing).
    using OrderRefresh = std::function<void(ProviderContainer&)>;
    static void setOrderRefresh(OrderRefresh refresh);

private:
    ControllerContextPtr _context;
};
