#pragma once

#include "core/utils/date_time.h"

namespace DateTimeExtension {
// The date has the same year, month and day as today's local date.
bool isToday(const DateTime& date);
} // namespace DateTimeExtension
