/*
 * Runs two date pickers in turn inside one coroutine, feeding the first answer into the second and
 * putting the pair in order at the end.
 */
#include "ui/pages/monitoring_pages/day_range_picker.h"

#include "core/config/app_text.h"
#include "ui/widgets/date_pickers.h"

#include <QPointer>
#include <QWidget>

QCoro::Task<std::optional<std::pair<QDate, QDate>>> pickDayRange(QWidget* context, QDate firstAllowed,
                                                                 std::optional<QDate> initialStart,
                                                                 std::optional<QDate> initialEnd)
{
    // The widget can be destroyed while the first picker is open; the guard then reads null and no
    // second picker is opened.
    QPointer<QWidget> self(context);
    const QDate today = QDate::currentDate();
    const std::optional<QDate> first = co_await showAppDatePicker(context, firstAllowed, today, initialStart,
                                                                  appText(QStringLiteral("startDate")));
    if (!first || !self)
        co_return std::nullopt;
    // Without an initial end, this picker starts at the day just picked.
    const std::optional<QDate> last = co_await showAppDatePicker(self, firstAllowed, today, initialEnd.value_or(*first),
                                                                 appText(QStringLiteral("endDate")));
    if (!last)
        co_return std::nullopt;
    // Picking 15 March and then 1 March gives 1 to 15 March.
    co_return *last < *first ? std::pair{*last, *first} : std::pair{*first, *last};
}
