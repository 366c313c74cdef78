#pragma once
// Date lists for daily and monthly statistics, in local time.

#include "core/utils/date_time.h"

#include <QList>
#include <QString>

namespace AppDateUtils {
// Seven moments from six days ago to now, one day apart, oldest first, each
// at the current time of day.
QList<DateTime> last7Days();
// `text` read as an ISO-8601 date-time has the year, month and day of
// `date`. Text that does not parse throws DateParseError.
bool isTodayOrder(const DateTime& date, const QString& text);
// The midnights of every day of the month (28 to 31 of them).
QList<DateTime> getAllDaysInMonth(int year, int month);
// From the midnight of start's date, every moment 24 hours after the one
// before, up to and including the midnight of end's date; empty when end's
// date lies before start's.
QList<DateTime> getDaysBetween(const DateTime& start, const DateTime& end);
} // namespace AppDateUtils
