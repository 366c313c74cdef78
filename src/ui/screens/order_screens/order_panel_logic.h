#pragma once
// What the order panel and its sheets compute without drawing: the totals
// block, who may close, the partial-sum field, the deferred close tap and the
// payment lines being entered.

#include "core/model/app_model.h"
#include "core/model/employee_models/employee_model.h"
#include "core/model/order_models/order_model.h"
#include "core/model/order_models/percent_model.h"
#include "core/model/place_models/place_model.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <optional>

// The totals of a place's draft lines priced with its open order, or,
// without one, as the order that saving them opens on `place`. The total and
// the discount come from OrderDatabase::orderTotal, the one total a close
// charges; the rows only split it for the eye, and show each part that counts.
struct OrderPanelTotals {
    struct Row {
        QString label;
        QString amount;
        bool red = false;
        bool bold = false;
    };
    double items = 0;
    double subtotal = 0; // before the discount
    double discount = 0;
    double total = 0;
    QList<Row> rows;
};

OrderPanelTotals orderPanelTotals(const Place& place, const QList<OrderItem>& lines,
                                  const std::optional<Order>& openOrder, const QList<Percent>& servicePercents,
                                  double maxDiscountPercent);

// The panel's own close rule: a cashier always; on a terminal nobody else;
// otherwise everybody while `allowCloseWaiter` holds, else the administrator.
bool panelMayClose(const Employee& employee, const AppModel& settings);

// The partial-sum field: a whole number above 0, else none.
std::optional<qint64> parsePartialSum(const QString& text);

// A tap that waits until a double tap is no longer possible: a double tap
// within the interval cancels the tap and runs the double-tap action alone.
// The interval counts from the tap's press, as the platform counts it
// between the presses of a double click: the time the finger rested is not
// waited again.
class DeferredTap : public QObject {
    Q_OBJECT
public:
    DeferredTap(std::function<void()> onTap, std::function<void()> onDoubleTap, QObject* parent = nullptr);
    // A tap released `heldMs` after its press.
    void tap(qint64 heldMs = 0);
    void doubleTap();
    bool pending() const { return _timer.isActive(); }
    // The double-click interval of the platform unless set.
    void setInterval(int ms) { _interval = ms; }

private:
    int _interval;
    std::function<void()> _onTap;
    std::function<void()> _onDoubleTap;
    QTimer _timer;
};

// The payment lines of one order while they are entered: each a type key and
// an amount; together they must cover the total.
class PaymentEntryModel {
public:
    // An add may overpay by this much; the add panel hides once less than
    // this is left to pay.
    static constexpr double tolerance = 0.001;

    PaymentEntryModel(double total, QList<Percent> lines);

    double total() const { return _total; }
    const QList<Percent>& lines() const { return _lines; }
    double paid() const;
    double remainder() const { return _total - paid(); }
    // The add panel shows while more than the tolerance is left to pay.
    bool canAddMore() const { return remainder() > tolerance; }

    QString selectedType;
    QString sumText;

    enum class AddResult { ignored, exceeds, added };
    // No type or a sum that is not a finite number: ignored. A sum that
    // would overpay by more than the tolerance: exceeds.
    AddResult add();
    void remove(int index);
    // The lines cover the total exactly (but for rounding noise of the
    // doubles): save is refused otherwise.
    bool balanced() const;

private:
    void resetSumText();
    double _total;
    QList<Percent> _lines;
};

// What the discount and fee editors decide.
namespace DiscountEditor {
// The value field's first text: empty for none, 15 for 15.0, 12.5 for 12.5.
QString initialText(std::optional<double> value);
// The percent label's maximum: 50 for 50.0, 12.5 for 12.5.
QString maxText(double maxPercent);
// The discount the preview shows: a comma reads as a point; 0 for a text
// that is not a number above 0; a percent limited to 0..max; a fixed sum
// limited to the total.
double previewAmount(const QString& text, const QString& type, double total, double maxPercent);
// The keypad: a second "." is ignored; backspace on an empty text does
// nothing.
QString append(const QString& text, const QString& key);
QString backspace(const QString& text);

enum class SaveResult { save, remove, exceedsMax, exceedsTotal };
// Save: a number above 0 is saved unless above the limit of its type; an
// empty, unreadable, 0 or negative value removes the discount.
SaveResult save(const QString& text, const QString& type, double total, double maxPercent, double* value);
} // namespace DiscountEditor

// The fee editor's field: a decimal number (a comma makes it none); none
// removes the fee.
std::optional<double> parseFeePercent(const QString& text);
