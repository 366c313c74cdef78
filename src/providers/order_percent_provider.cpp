/*
 * Defines the service percent cell; its compute function ignores the Ref, so it watches no other
 * cell.
 */
#include "providers/order_percent_provider.h"

#include "core/database/order_percent_database.h"

namespace {
QCoro::Task<QList<Percent>> computeOrderPercents(Ref)
{
    co_return co_await OrderPercentDatabase().get();
}
} // namespace

const FutureProvider<QList<Percent>> orderPercentProvider{QStringLiteral("orderPercentProvider"),
                                                          computeOrderPercents};
