#pragma once
// The logged-in employee's own orders: today's by default, or those of one
// chosen day, or of a chosen date-and-time range, with the sum of their
// prices while a day or range is chosen. Choosing a day clears the range
// and choosing a range clears the day. Closed orders open the order detail
// sheet, open ones their place's menu page (the order card does both).
//
//   EmployeeOrdersPage        desktop and tablet: a header row with the day,
//                             range, clear, refresh and monitoring buttons
//                             over a grid of three cards a row.
//   EmployeeOrdersMobilePage  a phone: a title bar with the two pickers, a
//                             banner while filtered (a tap clears it), one
//                             card a row and a refresh button.

#include "core/config/app_colors.h"
#include "core/model/order_models/order_model.h"
#include "providers/order_providers.h"

#include <QWidget>

#include <optional>

#include <qcoro/qcorotask.h>

class OrderCardGrid;
class ProviderWatcher;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace EmployeeOrders {
// The day's local midnight up to (not including) the next midnight.
OrderDateRange dayToRange(QDate day);
// "dd.MM HH:mm — dd.MM HH:mm" in the current locale's language.
QString formatRange(const OrderDateRange& range);
// The picked start and end: the end when it lies after the start, else
// one minute after the start.
OrderDateRange finishRange(const DateTime& start, const DateTime& end);
// Start date, start time, end date and end time, one picker after another;
// none when any of them is cancelled or `context` goes away.
QCoro::Task<std::optional<OrderDateRange>> pickDateTimeRange(QWidget* context,
                                                             std::optional<OrderDateRange> current);
} // namespace EmployeeOrders

// The state and data both forms share.
class EmployeeOrdersView : public QWidget {
    Q_OBJECT
public:
    ~EmployeeOrdersView() override;
    std::optional<QDate> chosenDay() const { return _day; }
    std::optional<OrderDateRange> chosenRange() const { return _range; }
    // The chosen range, else the chosen day's range, else none.
    std::optional<OrderDateRange> effectiveRange() const;
    bool isFiltered() const { return effectiveRange().has_value(); }

    void setDay(QDate day);              // clears the range
    void setRange(OrderDateRange range); // clears the day
    void clearFilter();
    // Fetches today's list and the range's list again.
    void refresh();

    // The list shown now, loading or failed, with its sum of prices.
    struct Shown {
        bool loading = true;
        bool failed = false;
        QList<Order> orders;
        double sum = 0;
    };
    Shown shown() const { return _shown; }

Q_SIGNALS:
    void shownChanged();

protected:
    explicit EmployeeOrdersView(QWidget* parent);
    // Redraws the form from the state.
    virtual void redraw() = 0;
    void pickDay();
    void pickRange();
    // Shows `shown` in the grid and stack; `stack` holds the loading view (0),
    // the error view (1), the empty view (2) and the grid (3).
    void fillArea(QStackedWidget* stack, OrderCardGrid* grid) const;

    AppColors _colors;

private:
    void read();

    ProviderWatcher* _watcher;
    std::optional<QDate> _day;
    std::optional<OrderDateRange> _range;
    Shown _shown;
};

class EmployeeOrdersPage : public EmployeeOrdersView {
    Q_OBJECT
public:
    explicit EmployeeOrdersPage(QWidget* parent = nullptr);

    // Below this width the header takes several lines.
    static constexpr int kNarrowWidth = 720;

protected:
    void redraw() override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void setNarrow(bool narrow);
    void fitButtons();

    bool _narrow = false;
    QVBoxLayout* _column = nullptr;
    QVBoxLayout* _header = nullptr;
    QHBoxLayout* _top = nullptr;
    QLabel* _title = nullptr;
    QWidget* _buttons = nullptr;
    QLabel* _sum;
    QPushButton* _dayButton;
    QPushButton* _rangeButton;
    QPushButton* _clearButton;
    QStackedWidget* _stack;
    OrderCardGrid* _grid;
};

class EmployeeOrdersMobilePage : public EmployeeOrdersView {
    Q_OBJECT
public:
    explicit EmployeeOrdersMobilePage(const AppColors& colors, QWidget* parent = nullptr);
    // The chosen day as "yyyy, dd-MMMM", else the range's text, else empty.
    QString filterLabel() const;

protected:
    void redraw() override;

private:
    QWidget* _banner;
    QLabel* _bannerLabel;
    QLabel* _bannerCount;
    QLabel* _bannerSum;
    QStackedWidget* _stack;
    OrderCardGrid* _grid;
};
