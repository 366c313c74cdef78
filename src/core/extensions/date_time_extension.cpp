/*
 * Compares the calendar fields with a single reading of the clock.
 */
#include "core/extensions/date_time_extension.h"

bool DateTimeExtension::isToday(const DateTime& date)
{
    const DateTime now = DateTime::now();
    return date.year() == now.year() && date.month() == now.month() && date.day() == now.day();
}
