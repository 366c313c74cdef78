#pragma once
// One point of an ingredient chart or list printout: a label, a value and
// the value's measure when it has one.

#include "core/utils/date_time.h"

#include <QString>

#include <optional>

struct ChartData {
    QString label;
    double value = 0;
    std::optional<QString> measure;
};

// One dated point of a daily chart.
struct SalesData {
    DateTime date;
    double value = 0;
};
