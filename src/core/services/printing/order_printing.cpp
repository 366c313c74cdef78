/*
 * Holds the current printing service in a replaceable pointer, starting with a built-in one whose
 * coroutines finish at once.
 */
#include "core/services/printing/order_printing.h"

namespace {

class SilentPrinting final : public OrderPrinting {
public:
    QCoro::Task<> printForBack(Order, QList<OrderItem>, std::optional<Employee>,
                               std::optional<QString>) override
    {
        co_return;
    }
    QCoro::Task<> printOrderCheck(AppModel, Order, ReceiptPrintOptions) override { co_return; }
};

SilentPrinting g_silent;
OrderPrinting* g_current = &g_silent;

} // namespace

OrderPrinting& OrderPrinting::instance()
{
    return *g_current;
}

void OrderPrinting::setInstance(OrderPrinting* printing)
{
    // Just the raw pointer is kept, so pass null before destroying an installed object.
    g_current = printing ? printing : &g_silent;
}
