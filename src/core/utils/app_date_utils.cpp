/*
 * Builds lists of days for statistics and compares calendar dates, working on DateTime values
 * without any shared state.
 */
#include "core/utils/app_date_utils.h"

QList<DateTime> AppDateUtils::last7Days()
{
    const DateTime now = DateTime::now();
    QList<DateTime> days;
    for (int i = 6; i >= 0; --i)
        days.append(now.addDays(-i));
    return days;
}

bool AppDateUtils::isTodayOrder(const DateTime& date, const QString& text)
{
    const DateTime parsed = DateTime::parse(text);
    return parsed.year() == date.year() && parsed.month() == date.month() && parsed.day() == date.day();
}

QList<DateTime> AppDateUtils::getAllDaysInMonth(int year, int month)
{
    QList<DateTime> days;
    const DateTime first = DateTime::local(year, month, 1);
    // The loop ends when the month changes, so no table of month lengths is needed: February 2024
    // gives 29 entries.
    for (DateTime d = first; d.month() == first.month(); d = d.addDays(1))
        days.append(d);
    return days;
}

QList<DateTime> AppDateUtils::getDaysBetween(const DateTime& start, const DateTime& end)
{
    // Times of day are dropped first, so 23:00 on 1 May to 01:00 on 2 May yields two entries, not
    // one.
    const DateTime from = DateTime::local(start.year(), start.month(), start.day());
    const DateTime to = DateTime::local(end.year(), end.month(), end.day());
    QList<DateTime> days;
    for (DateTime d = from; !d.isAfter(to); d = d.addSeconds(24 * 60 * 60))
        days.append(d);
    return days;
}
