#pragma once
// Day bounds of the date queries. A day is [00:00 of the day, 00:00 of the
// next day) (where the clock jumps over midnight, a day starts at its first
// local time that exists); a range of days runs from 00:00 of its first day to 00:00 of
// the day after its last. Stored dates are local ISO-8601 texts of one form,
// so the bounds compare as text.

#include "core/utils/date_time.h"

#include <QString>

struct DayRange {
    QString lower; // included
    QString upper; // excluded
};

// The days of `firstDay` to `lastDay` (their times are ignored), in local
// time.
inline DayRange dayRange(const DateTime& firstDay, const DateTime& lastDay)
{
    return {firstDay.toLocal().startOfDay().toIso8601(), lastDay.toLocal().startOfNextDay().toIso8601()};
}
