#pragma once
// The service percents as a state cell: the order store's list (on a
// terminal the main till's), read on first watch and again after each
// invalidation. The percent controller invalidates it after every change;
// the order, monitoring and settings screens read it.

#include "core/model/order_models/percent_model.h"
#include "providers/provider.h"

#include <QList>

extern const FutureProvider<QList<Percent>> orderPercentProvider;
