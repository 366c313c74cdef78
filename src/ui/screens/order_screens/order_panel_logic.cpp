/*
 * Works out the figures and decisions behind the order panel from plain values. The totals
 * function prices the draft lines through OrderDatabase and then explains that result as rows, so
 * the rows follow the total and never feed it. PaymentEntryModel keeps the lines and the typed sum
 * in step: an add that succeeds and a removal of an existing line both refill the sum with what is
 * left to pay. The typed-number readers return none for text they cannot read, and the caller
 * decides what none means. DeferredTap holds a single tap back on a timer that a double tap stops.
 */
#include "ui/screens/order_screens/order_panel_logic.h"

#include "core/config/app_text.h"
#include "core/database/order_database.h"
#include "core/extensions/double_formatter.h"
#include "core/network/terminal_session.h"
#include "core/utils/employee_roles.h"

#include <QGuiApplication>
#include <QStyleHints>

#include <algorithm>
#include <cmath>

namespace {
QString measure(double v) { return DoubleFormatter::toMeasure(v); }
} // namespace

OrderPanelTotals orderPanelTotals(const Place& place, const QList<OrderItem>& lines,
                                  const std::optional<Order>& openOrder, const QList<Percent>& servicePercents,
                                  double maxDiscountPercent)
{
    OrderPanelTotals t;
    for (const OrderItem& line : lines)
        t.items += line.amount * line.product.price;

    // Without an open order the lines are priced as the order that saving
    // them opens on this place, so the total does not change on save.
    Order priced;
    // The stored order brings its own place, discount and fee; `place` counts only when there is
    // none.
    if (openOrder)
        priced = *openOrder;
    else
        priced.place = place;
    // The draft lines replace the stored products, so lines not saved yet are already in the
    // total.
    priced.products = lines;
    double percentSum = 0;
    for (const Percent& p : servicePercents)
        percentSum += p.percent;
    const OrderDatabase::Total total = OrderDatabase::orderTotal(priced, percentSum, maxDiscountPercent);
    t.total = total.price;
    t.discount = total.discountAmount.value_or(0);
    // Worked back from the total, so subtotal minus discount gives the total shown.
    t.subtotal = t.total + t.discount;

    const Place& pricedPlace = priced.place;
    const double placePrice = pricedPlace.price.value_or(0);
    const double placePercent = pricedPlace.percent.value_or(0);
    // The place's percent is taken on the items alone: 10 % with items of 80 000 shows 8 000.
    // percentNull hides this row and the service percent rows below.
    if (placePercent > 0 && !pricedPlace.percentNull)
        t.rows.append({appText(QStringLiteral("placePercent")) + QStringLiteral(": ") + measure(placePercent) +
                           QStringLiteral(" %"),
                       DoubleFormatter::priceUZS(t.items * placePercent / 100)});
    // Tested for presence, not for amount: a place price of 0 still gets its row.
    if (pricedPlace.price)
        t.rows.append({appText(QStringLiteral("placePrice")), DoubleFormatter::priceUZS(placePrice)});
    // Service percents are taken on the place price and the items together: 20 000 + 80 000 at 10
    // % shows 10 000.
    if (!pricedPlace.percentNull)
        for (const Percent& p : servicePercents)
            t.rows.append({p.name + QStringLiteral(": ") + measure(p.percent) + QStringLiteral(" %"),
                           DoubleFormatter::price((placePrice + t.items) * p.percent / 100) + QStringLiteral(" UZS")});
    if (openOrder && openOrder->feePercent && *openOrder->feePercent > 0) {
        const double fee = *openOrder->feePercent;
        // The total already contains the fee, so the fee is taken back out of it: 110 000 at 10 %
        // is 110 000 - 110 000 / 1.1 = 10 000.
        t.rows.append({appText(QStringLiteral("serviceFeePercent")) + QStringLiteral(": ") +
                           DoubleFormatter::shortestText(fee) + QStringLiteral(" %"),
                       DoubleFormatter::priceUZS(t.total - t.total / (1 + fee / 100))});
    }
    if (t.discount > 0) {
        QString label = appText(QStringLiteral("discount"));
        // A percent discount names its rate in the label; for other types the amount says it all.
        if (openOrder->discountType == QStringLiteral("percent"))
            label += QStringLiteral(": ") + DoubleFormatter::shortestText(openOrder->discountValue.value_or(0)) +
                     QStringLiteral(" %");
        t.rows.append({label, QStringLiteral("- ") + DoubleFormatter::priceUZS(t.discount), true});
    }
    t.rows.append({appText(QStringLiteral("total")) + QStringLiteral(":"), DoubleFormatter::priceUZS(t.total), false,
                   true});
    return t;
}

bool panelMayClose(const Employee& employee, const AppModel& settings)
{
    if (EmployeeRoles::isCashierSync(employee))
        return true;
    // Must stand before the two checks below: on a terminal neither the waiter setting nor the
    // administrator role opens the close.
    if (TerminalSession::isTerminal(settings.apiUrl.value_or(QString())))
        return false;
    if (settings.allowCloseWaiter)
        return true;
    return EmployeeRoles::isAdmin(employee);
}

std::optional<qint64> parsePartialSum(const QString& text)
{
    bool ok = false;
    // The whole text must be one integer: " 500 " gives 500, while "12.5", "1 000" and a number
    // too big for 64 bits give none.
    const qint64 n = text.trimmed().toLongLong(&ok);
    if (!ok || n <= 0)
        return std::nullopt;
    return n;
}

DeferredTap::DeferredTap(std::function<void()> onTap, std::function<void()> onDoubleTap, QObject* parent)
    : QObject(parent), _onTap(std::move(onTap)), _onDoubleTap(std::move(onDoubleTap))
{
    // One tap runs the action once; a repeating timer would run it again at each interval.
    _timer.setSingleShot(true);
    _interval = QGuiApplication::styleHints()->mouseDoubleClickInterval();
    connect(&_timer, &QTimer::timeout, this, [this] {
        if (_onTap)
            _onTap();
    });
}

void DeferredTap::tap(qint64 heldMs)
{
    // A tap during the wait does not restart it. With an interval of 400 ms, a press held 150 ms
    // waits 250 more; one held 600 ms waits 0 and runs from the event loop, not inside this call.
    if (!_timer.isActive())
        _timer.start(int(std::clamp<qint64>(_interval - heldMs, 0, _interval)));
}

void DeferredTap::doubleTap()
{
    // Stopped before the action runs, so the waiting tap cannot fire while or after it does.
    _timer.stop();
    if (_onDoubleTap)
        _onDoubleTap();
}

PaymentEntryModel::PaymentEntryModel(double total, QList<Percent> lines) : _total(total), _lines(std::move(lines))
{
    resetSumText();
}

double PaymentEntryModel::paid() const
{
    double sum = 0;
    // In a payment line `percent` holds an amount of money, not a rate.
    for (const Percent& line : _lines)
        sum += line.percent;
    return sum;
}

PaymentEntryModel::AddResult PaymentEntryModel::add()
{
    if (selectedType.isEmpty())
        return AddResult::ignored;
    bool ok = false;
    const double value = sumText.trimmed().toDouble(&ok);
    // Any finite number is a line, 0 and below included; "nan" and "inf"
    // are no numbers.
    if (!ok || !std::isfinite(value))
        return AddResult::ignored;
    // With 100 to pay and 60 entered, 40.0005 is accepted and 40.01 exceeds. A refusal leaves the
    // type and the text as they were, so the sum can be corrected.
    if (paid() + value - _total > tolerance)
        return AddResult::exceeds;
    _lines.append(Percent(selectedType, value));
    // The next line needs its type chosen anew; until then add() ignores the call.
    selectedType.clear();
    resetSumText();
    return AddResult::added;
}

void PaymentEntryModel::remove(int index)
{
    if (index < 0 || index >= _lines.size())
        return;
    _lines.removeAt(index);
    resetSumText();
}

bool PaymentEntryModel::balanced() const
{
    // Equal but for the last bits of the doubles (100 000 × 1.1 against a
    // typed 110 000); a typed fraction such as 40.0005 against 40 is not.
    const double scale = std::max({1.0, std::abs(_total), std::abs(paid())});
    // The slack grows with the amounts: about 0.0000001 at 110 000. This is far tighter than the
    // tolerance of add(), so a line that add() accepts can still leave the order unbalanced.
    return std::abs(paid() - _total) <= scale * 1e-12;
}

void PaymentEntryModel::resetSumText()
{
    sumText = DoubleFormatter::toMeasure(remainder());
}

namespace DiscountEditor {

namespace {
// "12,5" reads as 12.5, but "1,000.5" becomes "1.000.5" and gives none. Zero and negative numbers
// are returned; the callers sort them out.
std::optional<double> readNumber(const QString& text)
{
    QString t = text.trimmed();
    t.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double v = t.toDouble(&ok);
    if (!ok || !std::isfinite(v))
        return std::nullopt;
    return v;
}
} // namespace

QString initialText(std::optional<double> value)
{
    if (!value)
        return {};
    // The bound keeps the cast to qint64 in range; larger whole values go through the double
    // formatter.
    if (*value == std::trunc(*value) && std::abs(*value) < 1e15)
        return QString::number(qint64(*value));
    return DoubleFormatter::shortestText(*value);
}

QString maxText(double maxPercent)
{
    if (maxPercent == std::trunc(maxPercent))
        return QString::number(maxPercent, 'f', 0);
    return QString::number(maxPercent, 'f', 1);
}

double previewAmount(const QString& text, const QString& type, double total, double maxPercent)
{
    const std::optional<double> n = readNumber(text);
    if (!n || !(*n > 0))
        return 0;
    // Limits where save() refuses: 80 % with a maximum of 50 on 200 000 previews 100 000, yet
    // saving it returns exceedsMax.
    if (type == QLatin1String("percent"))
        return total * std::clamp(*n, 0.0, maxPercent) / 100;
    return std::min(*n, total);
}

QString append(const QString& text, const QString& key)
{
    if (key == QLatin1String(".") && text.contains(QLatin1Char('.')))
        return text;
    return text + key;
}

QString backspace(const QString& text)
{
    return text.isEmpty() ? text : text.chopped(1);
}

// `value` is written only when the result is `save` and may be null; on the other results it keeps
// what it held.
SaveResult save(const QString& text, const QString& type, double total, double maxPercent, double* value)
{
    const std::optional<double> n = readNumber(text);
    if (!n || !(*n > 0))
        return SaveResult::remove;
    if (type == QLatin1String("percent") && *n > maxPercent)
        return SaveResult::exceedsMax;
    // A sum equal to the total passes, as does a percent equal to its maximum.
    if (type == QLatin1String("fixed") && *n > total)
        return SaveResult::exceedsTotal;
    if (value)
        *value = *n;
    return SaveResult::save;
}

} // namespace DiscountEditor

std::optional<double> parseFeePercent(const QString& text)
{
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    // Only the form is checked: 0 and negative numbers come back as they are.
    if (!ok || !std::isfinite(v))
        return std::nullopt;
    return v;
}
