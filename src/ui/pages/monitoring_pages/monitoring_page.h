#pragma once
// The administrator's report dashboard (page 7 of the main page): the order
// totals of today, of a chosen day or of a chosen range, the purchases sum,
// the weekly sales chart and the twelve report cards. Two header buttons
// print the sales summary of a day or a range on the receipt printer.
//
// Modes: today at creation (the totals follow today's orders), a chosen day
// (the chip "date" with the time 00:00) or a chosen range (the chip
// "dateRange", or the chip "date" with another time: from that moment to the
// end of the day). Periods are half-open: a day runs from its 00:00 to the
// next day's 00:00, a range picked up to an end minute includes that whole
// minute. The figures of a day or range are summed by a background worker;
// when two loads overlap the newest wins, and every load clears its busy
// state however it ends (a failure keeps the previous figures, shows an
// error toast and reaches the crash log).

#include "core/config/app_colors.h"
#include "core/isolate/time_range_filter.h"
#include "core/utils/date_time.h"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

// The cost basis of the products report: the markup taken off the price, or
// the product's recipe.
enum class MonitoringFilterType { byPrice, byRecipe };

class MonitoringCard;
class MonitoringChartScreen;
class MonitoringPageItems;
class ProviderSubscription;
class ProviderWatcher;
class QGridLayout;
class WrappingHeadRow;
class QLabel;
class QVBoxLayout;

class MonitoringPage : public QWidget {
    Q_OBJECT
public:
    explicit MonitoringPage(QWidget* parent = nullptr);
    ~MonitoringPage() override;

    // The figures of a chosen day or range, as the tiles show them once a
    // day or range is chosen.
    struct Figures {
        qint64 ordersCount = 0;
        double ordersSumm = 0;
        double productMargin = 0;
        double servicePart = 0;
        double placePriceSumm = 0;
    };
    // The figures the tiles show now (today's while nothing is chosen).
    Figures shownFigures() const;
    bool isRange() const { return _isRange; }
    std::optional<DateTime> rangeStart() const { return _rangeStart; }
    // The end of the range, not included.
    std::optional<DateTime> rangeEnd() const { return _rangeEnd; }
    std::optional<DateTime> chosenDay() const { return _chosenDay; }
    double shoppingSumm() const { return _shoppingSumm; }
    double refundedCount() const { return _refundedCount; }
    double refundedSumm() const { return _refundedSumm; }
    QString periodLabel() const;
    MonitoringPageItems* items() const { return _items; }
    MonitoringCard* card(int number) const;
    // A day or range load is running.
    bool isLoading() const { return _loading > 0; }

    // The chip "date" after its pickers: a time of 00:00 shows that day, any
    // other time the range from it to the end of that day.
    void onPickedDay(DateTime picked);
    // Shows the range [start, end).
    void onChooseRange(DateTime start, DateTime end);
    // Reloads the purchases sum of the range (today while none is chosen).
    void onGetShopping();

Q_SIGNALS:
    // The tiles were redrawn after a load ended.
    void figuresShown();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // Lays the cards and tiles out for the page's width.
    void fitWidth();
    void refresh();
    void redrawTotals();
    void refreshCards();
    void pickDay();
    void pickRange();
    void printDay();
    void printRange();
    void openReport(int number);
    QCoro::Task<> loadPeriod(DateTime from, DateTime to, bool isRange);

    AppColors _colors;
    ProviderWatcher* _watcher;
    MonitoringPageItems* _items = nullptr;
    MonitoringChartScreen* _chart = nullptr;
    QLabel* _period = nullptr;
    QList<MonitoringCard*> _cards;
    WrappingHeadRow* _head = nullptr;
    QVBoxLayout* _bodyColumn = nullptr;
    QVBoxLayout* _totalsColumn = nullptr;
    QGridLayout* _cardGrid = nullptr;
    int _cardColumns = 3;

    std::optional<DateTime> _rangeStart;
    std::optional<DateTime> _rangeEnd;
    std::optional<DateTime> _chosenDay;
    bool _isRange = false;
    Figures _figures;
    double _shoppingSumm = 0;
    double _refundedCount = 0;
    double _refundedSumm = 0;
    int _loading = 0;
    quint64 _loadGeneration = 0;
    quint64 _shoppingGeneration = 0;
    bool _purchasesCounted = false; // the purchase count has been read once
    std::unique_ptr<ProviderSubscription> _purchaseCountChanges;
};

namespace MonitoringPickers {
// The date picker (1 January 2025 to today), then the time picker at 00:00;
// a cancelled time picker gives the picked day at 00:00. None when the date
// picker is cancelled.
QCoro::Task<std::optional<DateTime>> pickDateTime(QWidget* context);
// The first and last day, then the start time ("Boshlanish soati", 00:00) and
// the end time ("Tugash soati", 23:59): [first day at the start time, last
// day at the end time plus one minute). A cancelled time picker keeps its
// default. None when a date picker is cancelled.
QCoro::Task<std::optional<std::pair<DateTime, DateTime>>> pickDateTimeRange(QWidget* context);
} // namespace MonitoringPickers
