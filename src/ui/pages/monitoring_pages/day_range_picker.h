#pragma once
// A range of whole days picked as two dates, the first then the last (the
// toolkit has no range calendar). None when either picker was cancelled; a
// last day before the first swaps them.

#include <QDate>

#include <qcoro/qcorotask.h>

#include <optional>
#include <utility>

class QWidget;

QCoro::Task<std::optional<std::pair<QDate, QDate>>> pickDayRange(QWidget* context, QDate firstAllowed,
                                                                 std::optional<QDate> initialStart,
                                                                 std::optional<QDate> initialEnd);
