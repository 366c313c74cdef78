#pragma once
// One point of an ingredient chart or list printout: a label, a value and
// the value's measure when it has one.

#include <QString>

#include <optional>

struct ChartData {
    QString label;
    double value = 0;
    std::optional<QString> measure;
};
