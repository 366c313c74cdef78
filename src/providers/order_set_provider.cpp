/*
 * Keeps the unsaved and saved order lines of all places in one list, the notifier's state, told
 * apart by each line's `placeId`. Beside it stand per-place maps: the baseline (amounts and
 * comments as last saved), the draft sale's id and its payment lines. Edits by hand pass checks of
 * stock or of the right to go below the baseline before a changed copy replaces the list. Stored
 * orders that arrive later are merged by withUnsavedOnTop, which compares draft and baseline, so
 * the baseline may be replaced only after the merge. The last part connects a container's order
 * cells and draft to the process-wide order refresh.
 */
#include "providers/order_set_provider.h"

#include "core/config/app_text.h"
#include "core/database/draft_sale_database.h"
#include "core/database/order_database.h"
#include "core/database/product_database.h"
#include "core/extensions/double_formatter.h"
#include "core/network/terminal_session.h"
#include "core/services/order_views.h"
#include "core/utils/async.h"
#include "core/utils/date_time.h"
#include "core/utils/employee_roles.h"
#include "providers/catalogue_providers.h"
#include "providers/order_providers.h"
#include "providers/warehouse_providers.h"

#include <QDebug>
#include <QPointer>

#include <algorithm>

namespace {

void orderSetLog(const QString& line)
{
    qInfo().noquote() << line;
}

// An empty code counts as no code.
bool hasMarking(const OrderItem& line)
{
    return line.markingCode && !line.markingCode->isEmpty();
}

// The key of a line's comment in a baseline.
QString commentKey(const OrderItem& line)
{
    // The separator keeps id "1" with code "23" apart from id "12" with code "3".
    return line.product.id + QChar(0x1f) + line.markingCode.value_or(QString());
}

// Amount × price only, without service percents: 2 × 1500 and 1 × 500 give 3500. deleteItem stores
// it as the order's new price.
double orderSetLineSum(const QList<OrderItem>& lines)
{
    double sum = 0;
    for (const OrderItem& l : lines)
        sum += l.amount * l.product.price;
    return sum;
}

} // namespace

const NotifierProvider<OrderSetNotifier> orderSetProvider{QStringLiteral("orderSetProvider")};

// A line without a code matches a marked line of the same product and place, while two different
// codes do not match. One plain line can therefore match several marked ones, and the callers take
// the first match.
bool OrderSetNotifier::sameLine(const OrderItem& a, const OrderItem& b)
{
    if (a.product.id != b.product.id || a.placeId != b.placeId)
        return false;
    // Marked units scanned with their own codes stay apart.
    return !(hasMarking(a) && hasMarking(b) && *a.markingCode != *b.markingCode);
}

// Marked and plain lines of a product are added together, because the baseline is kept per product
// too. A product without lines is absent, which value() reads as 0.
QHash<QString, double> OrderSetNotifier::sumsOf(const QList<OrderItem>& lines, const QString& placeId)
{
    QHash<QString, double> sums;
    for (const OrderItem& l : lines) {
        if (l.placeId == placeId)
            sums[l.product.id] += l.amount;
    }
    return sums;
}

// Loads and refreshes pass no context, so they show no message.
void OrderSetNotifier::toast(const ControllerContextPtr& context, const QString& text) const
{
    if (context)
        context->showError(text);
}

// Runs after the draft has changed; an exception from the cells is swallowed so that the change
// already made stands.
void OrderSetNotifier::refreshProducts()
{
    // The draft itself changes no product: the list is read again only when
    // the stored products (stock, prices) changed since it was read. A list
    // from the main till cannot be compared and is always read again.
    try {
        // The list is kept only when its revision is known, equals the local one and the cell
        // holds a value. A cell without a value is invalidated even at an equal revision.
        const std::optional<quint64> read = ref().read(productsReadRevisionProvider);
        if (read && read == ProductDatabase::localRevision() && ref().read(productsProvider).hasValue())
            return;
        ref().invalidate(productsProvider);
    } catch (...) {
    }
}

// Tells whether the current employee may take a product below its saved amount. Admins may without
// a look at the permissions; cashiers follow their own flag and all other roles the waiter flag.
bool OrderSetNotifier::canDecreaseItem() const
{
    const Employee employee = ref().read(currentEmployeeProvider);
    if (EmployeeRoles::isAdmin(employee))
        return true;
    // Nobody logged in (or still loading): no rights.
    if (employee.id.isEmpty())
        return false;
    // The copy kept by loadOrderForPlace answers while the cell has no value yet or its read
    // throws.
    OrderPermission permission = _permission;
    try {
        const AsyncValue<OrderPermission> value = ref().read(canCloseWaiterProvider);
        if (value.hasValue())
            permission = *value.value();
    } catch (...) {
    }
    if (EmployeeRoles::isCashierSync(employee))
        return permission.canCahierDecrease;
    return permission.canWaiterDecrease;
}

// Follows the same roles as canDecreaseItem but relies on the kept permission alone. After
// clearForLogout a non-admin is therefore refused until loadOrderForPlace has fetched a
// permission.
bool OrderSetNotifier::mayClear() const
{
    const Employee employee = ref().read(currentEmployeeProvider);
    if (EmployeeRoles::isAdmin(employee))
        return true;
    if (employee.id.isEmpty())
        return false;
    return EmployeeRoles::isCashierSync(employee) ? _permission.canCahierDecrease : _permission.canWaiterDecrease;
}

// Amounts, comments and the saved mark of a place change together here and in clearBaseline; the
// decrease checks and the merge rely on them describing the same saved lines.
void OrderSetNotifier::setBaseline(const QString& placeId, const QList<OrderItem>& lines)
{
    Baseline baseline = Baseline::of(lines);
    _baselines.insert(placeId, std::move(baseline.amounts));
    _baselineComments.insert(placeId, std::move(baseline.comments));
    _savedPlaces.insert(placeId);
}

void OrderSetNotifier::clearBaseline(const QString& placeId)
{
    _baselines.remove(placeId);
    _baselineComments.remove(placeId);
    _savedPlaces.remove(placeId);
}

// Amounts are summed per product, but of several lines with one comment key the first gives the
// comment. withUnsavedOnTop likewise writes a comment to the first stored line of a key. A missing
// comment is kept as an empty string.
OrderSetNotifier::Baseline OrderSetNotifier::Baseline::of(const QList<OrderItem>& lines)
{
    Baseline baseline;
    for (const OrderItem& l : lines) {
        baseline.amounts[l.product.id] += l.amount;
        const QString key = commentKey(l);
        if (!baseline.comments.contains(key))
            baseline.comments.insert(key, l.comment.value_or(QString()));
    }
    return baseline;
}

// A place without a baseline gives two empty maps, so a merge counts its whole draft as unsaved.
OrderSetNotifier::Baseline OrderSetNotifier::savedBaseline(const QString& placeId) const
{
    return {_baselines.value(placeId), _baselineComments.value(placeId)};
}

// Adds the amount to a matching line or appends a new one. A refusal for lack of stock leaves the
// state as it was.
void OrderSetNotifier::addItem(const OrderItem& line, const ControllerContextPtr& context)
{
    const Product& product = line.product;
    orderSetLog(QStringLiteral("addItem: %1, amount=%2, stock=%3, unlimited=%4")
                .arg(product.name, QString::number(line.amount), QString::number(product.amount),
                     product.unlimited ? QStringLiteral("true") : QStringLiteral("false")));
    const QList<OrderItem>& current = state();
    qsizetype at = -1;
    for (qsizetype i = 0; i < current.size(); ++i) {
        if (sameLine(current[i], line)) {
            at = i;
            break;
        }
    }
    if (at < 0) {
        // A limited product with no stock is refused whatever amount is asked.
        if (!product.unlimited && product.amount == 0) {
            toast(context, appText(QStringLiteral("productStockError")));
            return;
        }
        if (!product.stockCovers(line.amount)) {
            orderSetLog(QStringLiteral("addItem: stock yetmaydi yangi item: %1 < %2")
                        .arg(QString::number(product.amount), QString::number(line.amount)));
            toast(context, appText(QStringLiteral("productStockError")));
            return;
        }
        QList<OrderItem> next = current;
        next.append(line);
        setState(std::move(next));
    } else {
        const OrderItem& existing = current[at];
        const double total = existing.amount + line.amount;
        // The stock counted is the one carried by the line already held, not by the line passed
        // in. With 3 held, 2 added and a stock of 4, the total 5 is refused and the draft stays at
        // 3.
        if (!product.unlimited && existing.product.amount < total) {
            orderSetLog(QStringLiteral("addItem: stock yetmaydi: %1 < %2")
                        .arg(QString::number(existing.product.amount), QString::number(total)));
            return;
        }
        QList<OrderItem> next = current;
        next[at] = existing.copyWith({.amount = total});
        setState(std::move(next));
    }
    refreshProducts();
}

// Works in two ways. Normally it appends the lines the draft lacks and leaves the amounts of those
// it had. With `fromRefresh` the lines are one place's stored order, which replaces the saved part
// of the draft and the baseline.
void OrderSetNotifier::addMultiple(const QList<OrderItem>& lines, const ControllerContextPtr& context,
                                   bool fromRefresh)
{
    // Only calls with a context, those that can show a message, are checked; loading a stored
    // order passes none.
    if (!fromRefresh && context && !canDecreaseItem()) {
        // Each product of a place counts with all its lines.
        bool refused = false;
        QSet<QString> checked;
        for (const OrderItem& l : lines) {
            const QString key = l.product.id + QLatin1Char('-') + l.placeId;
            if (checked.contains(key))
                continue;
            checked.insert(key);
            // The sum over the given lines is compared, not each line: with 3 saved, lines of 1
            // and 1 make 2 and are refused. One refused product rejects the whole call, after a
            // message for each such product.
            const double held = sumsOf(lines, l.placeId).value(l.product.id);
            if (held < getBaselineAmount(l.placeId, l.product.id)) {
                toast(context, appText(QStringLiteral("doNotDecreaseText")) + QStringLiteral(": ") + l.product.name);
                refused = true;
            }
        }
        if (refused)
            return;
    }
    if (fromRefresh) {
        // Without lines there is no place to read from them, so an empty refresh changes nothing.
        if (lines.isEmpty())
            return;
        const QString placeId = lines.first().placeId;
        // The new stored lines take the place of the saved part; what the
        // cashier added or took away since stays on top.
        const QList<OrderItem> merged = withUnsavedOnTop(lines, getItemsByPlace(placeId), savedBaseline(placeId));
        // Must follow the merge, which needs the old baseline. With 2 saved, 3 in the draft and 5
        // now stored, the merge gives 5 + 1 = 6; with the baseline already at 5 it would give 5 −
        // 2 = 3.
        setBaseline(placeId, lines);
        QList<OrderItem> next;
        for (const OrderItem& l : state()) {
            if (l.placeId != placeId)
                next.append(l);
        }
        next.append(merged);
        setState(std::move(next));
    } else {
        QList<OrderItem> next = state();
        // Marks where this call's own lines begin. A match before it was in the draft already and
        // keeps its amount; a match from it on was appended by this call and is summed, so stored
        // lines of 2 and 3 become one of 5.
        const qsizetype before = next.size();
        bool changed = false;
        for (const OrderItem& l : lines) {
            const auto held = std::find_if(next.begin(), next.end(), [&](const OrderItem& c) { return sameLine(c, l); });
            if (held == next.end()) {
                next.append(l);
                changed = true;
            } else if (held - next.begin() >= before) {
                // Two lines of one product in the lines given (a stored order
                // may hold them): one line of their summed amount, so the
                // draft holds what the order holds.
                held->amount += l.amount;
            }
        }
        if (changed)
            setState(std::move(next));
    }
    refreshProducts();
}

// Replaces the matching line as a whole, so the amount given is the new amount and not an
// addition. A line without a match is appended.
void OrderSetNotifier::updateItem(const OrderItem& line, const ControllerContextPtr& context)
{
    const QList<OrderItem>& current = state();
    qsizetype at = -1;
    for (qsizetype i = 0; i < current.size(); ++i) {
        if (sameLine(current[i], line)) {
            at = i;
            break;
        }
    }
    // The change is made on a copy, so a refusal below can return without undoing anything.
    QList<OrderItem> next = current;
    if (at >= 0)
        next[at] = line;
    else
        next.append(line);

    // The product's total over its lines counts: with 3 saved as lines of 2 and 1, lowering the 2
    // to 1 leaves 2 and is refused.
    if (!canDecreaseItem()
        && sumsOf(next, line.placeId).value(line.product.id) < getBaselineAmount(line.placeId, line.product.id)) {
        toast(context, appText(QStringLiteral("doNotDecreaseText")) + QStringLiteral(": ") + line.product.name);
        return;
    }
    if (!line.product.unlimited) {
        // For a line already held, the stock noted on it counts; the passed line's stock is used
        // only for a new one.
        const double stock = at >= 0 ? current[at].product.amount : line.product.amount;
        if (line.amount > stock) {
            toast(context, appText(QStringLiteral("productStockError")));
            return;
        }
    }
    setState(std::move(next));
    refreshProducts();
}

// Takes the line out of the draft, then out of the stored order, and at last clears the place if
// nothing is left. The arguments are taken by value because they are still needed after the
// awaits.
QCoro::Task<> OrderSetNotifier::deleteItem(OrderItem line, ControllerContextPtr context, std::optional<Order> order,
                                           std::optional<QString> cancelReason)
{
    QList<OrderItem> next;
    bool held = false;
    for (const OrderItem& l : state()) {
        // Only the first match goes; further lines that match stay in the draft.
        if (!held && sameLine(l, line)) {
            held = true;
            continue;
        }
        next.append(l);
    }
    // Without the right, what stays of the product must not go below what
    // was saved.
    if (!canDecreaseItem()
        && sumsOf(next, line.placeId).value(line.product.id) < getBaselineAmount(line.placeId, line.product.id)) {
        toast(context, appText(QStringLiteral("doNotDecreaseText")));
        co_return;
    }
    const QString placeId = line.placeId;
    if (held) {
        setState(std::move(next));
        // The last line swiped away clears the bill: a draft sale ends with
        // it, and the next guest's lines are a sale of their own.
        if (getItemsByPlace(placeId).isEmpty())
            forgetDraftSale(placeId);
        OrderDatabase store;
        std::optional<Order> stored;
        // The order named by the caller is preferred; the place's open order is read only when
        // that id is missing or not found.
        if (order && !order->id.isEmpty())
            stored = store.getOrderById(order->id);
        if (!stored)
            stored = co_await store.getPlaceOrder(placeId);
        if (stored) {
            QList<OrderItem> remaining;
            bool found = false;
            for (const OrderItem& l : stored->products) {
                // As in the draft, one matching line is removed. If the stored order lacks the
                // line, it is not written at all.
                if (!found && sameLine(l, line)) {
                    found = true;
                    continue;
                }
                remaining.append(l);
            }
            if (found) {
                Order updated = stored->copyWith(
                    {.price = orderSetLineSum(remaining), .products = remaining, .updatedDate = DateTime::now().toIso8601()});
                // Taken out of the order as just read: a change made since is
                // a conflict, never dropped with the line.
                updated.expectedUpdatedDate = stored->updatedDate;
                co_await store.updatePlaceOrder(updated, cancelReason, placeId);
            }
        }
    }
    co_await onDeleteCache(placeId);
}

// Does nothing while the draft still holds a line of the place. Otherwise it drops the baseline,
// the cells built on the order and the place's stored order.
QCoro::Task<> OrderSetNotifier::onDeleteCache(QString placeId)
{
    for (const OrderItem& l : state()) {
        if (l.placeId == placeId)
            co_return;
    }
    clearPlaceItems(placeId);
    // Needed besides the call above, which returns without doing anything when the employee may
    // not clear.
    clearBaseline(placeId);
    ProviderContainer& container = ref().container();
    container.invalidate(ordersProvider(placeId));
    container.invalidate(ordersProvider);
    container.invalidate(employeeOrdersProvider);
    co_await OrderDatabase().deletePlaceOrder(placeId);
    refreshProducts();
}

// Fills the draft on opening a place. A place that already has draft lines is left as it is, and
// the permission is not fetched again either.
QCoro::Task<> OrderSetNotifier::loadOrderForPlace(QString placeId)
{
    for (const OrderItem& l : state()) {
        if (l.placeId == placeId)
            co_return;
    }
    const std::optional<Order> order = co_await OrderDatabase().getPlaceOrder(placeId);
    // An order without lines leaves the place empty; only when there is no order at all is a kept
    // draft sale brought back.
    if (!order || order->products.isEmpty()) {
        clearBaseline(placeId);
        if (!order)
            co_await restoreDraftSale(placeId);
    } else {
        setBaseline(placeId, order->products);
        // If lines were added during the read, those that match keep their amounts, because this
        // mode appends only what is lacking.
        addMultiple(order->products, nullptr);
    }
    try {
        // Kept for mayClear and as the fallback of canDecreaseItem. If the cell has no value, the
        // earlier copy stays.
        const AsyncValue<OrderPermission> value = ref().read(canCloseWaiterProvider);
        if (value.hasValue())
            _permission = *value.value();
    } catch (...) {
    }
}

QHash<QString, double> OrderSetNotifier::baselineOf(const QString& placeId) const
{
    return _baselines.value(placeId);
}

// A three-way merge: for each product, draft minus baseline is the unsaved change, and it is
// applied to the stored lines. With 2 saved, 3 in the draft and 5 stored the result is 6; with 1
// in the draft it is 4.
QList<OrderItem> OrderSetNotifier::withUnsavedOnTop(QList<OrderItem> stored, const QList<OrderItem>& draftLines,
                                                    const Baseline& saved)
{
    const QHash<QString, double>& baseline = saved.amounts;
    QHash<QString, double> held;
    QStringList products; // in draft order, then the baseline's others
    for (const OrderItem& l : draftLines) {
        if (!held.contains(l.product.id))
            products << l.product.id;
        held[l.product.id] += l.amount;
    }
    // Products saved but gone from the draft must be visited too, or their removal would be lost:
    // 2 saved, none in the draft and 5 stored leave 3.
    for (auto it = baseline.cbegin(); it != baseline.cend(); ++it) {
        if (!held.contains(it.key()))
            products << it.key();
    }
    for (const QString& productId : products) {
        double delta = held.value(productId) - baseline.value(productId);
        if (delta > 0) {
            // Marked units of the draft that the stored order lacks go on
            // as their own lines first.
            for (const OrderItem& l : draftLines) {
                if (delta <= 0 || l.product.id != productId || !hasMarking(l))
                    continue;
                const bool storedAlready = std::any_of(stored.cbegin(), stored.cend(),
                                                       [&](const OrderItem& s) { return sameLine(s, l) && hasMarking(s); });
                // A marked line is taken whole or not at all, since its code belongs to that line;
                // what it adds is taken off the change still to be placed.
                if (!storedAlready && l.amount <= delta) {
                    stored.append(l);
                    delta -= l.amount;
                }
            }
            if (delta <= 0)
                continue;
            // The rest goes to a stored line without a code, so the amount of a marked line is not
            // raised.
            auto first = std::find_if(stored.begin(), stored.end(),
                                      [&](const OrderItem& s) { return s.product.id == productId && !hasMarking(s); });
            if (first != stored.end()) {
                first->amount += delta;
            } else {
                // With no plain stored line, the product's first draft line is copied, carrying
                // only the amount still to be placed.
                for (const OrderItem& l : draftLines) {
                    if (l.product.id == productId) {
                        OrderItem added = l;
                        added.amount = delta;
                        stored.append(added);
                        break;
                    }
                }
            }
        } else if (delta < 0) {
            double takeOff = -delta;
            // Goes from the last line back, so removing one does not shift those still to be
            // visited. Taking 4 from lines of 2 and 3 removes the last and leaves 1 on the first.
            // It stops when the product's lines run out, so no amount falls below 0.
            for (qsizetype i = stored.size() - 1; i >= 0 && takeOff > 0; --i) {
                if (stored[i].product.id != productId)
                    continue;
                const double taken = std::min(takeOff, stored[i].amount);
                stored[i].amount -= taken;
                takeOff -= taken;
                if (stored[i].amount <= 0)
                    stored.removeAt(i);
            }
        }
    }
    // A comment typed on a line since it was saved goes onto the stored
    // line: the kitchen reads it with the line's next change, and the
    // next read of the order shows it instead of taking it back.
    for (const OrderItem& l : draftLines) {
        const QString key = commentKey(l);
        const QString comment = l.comment.value_or(QString());
        // A comment unchanged since the save is skipped, so one changed meanwhile in the stored
        // order is kept.
        if (comment == saved.comments.value(key))
            continue;
        for (OrderItem& s : stored) {
            if (commentKey(s) != key)
                continue;
            // A comment emptied in the draft removes the stored one.
            s.comment = comment.isEmpty() ? std::nullopt : std::optional<QString>(comment);
            break;
        }
    }
    return stored;
}

// Brings new catalogue prices to a place's unsaved lines and returns whether a price changed.
// Unsettled places and those with a draft sale id keep their prices.
bool OrderSetNotifier::followCatalogue(const QString& placeId, const QList<Product>& products)
{
    if (isUnsettled(placeId) || _saleIds.contains(placeId))
        return false;
    const QHash<QString, double> saved = _baselines.value(placeId);
    QList<OrderItem> next = state();
    bool changed = false;
    for (OrderItem& l : next) {
        // A product in the baseline keeps its price for all its lines, including units added since
        // the save.
        if (l.placeId != placeId || saved.contains(l.product.id))
            continue;
        for (const Product& p : products) {
            if (p.id == l.product.id) {
                if (p.price != l.product.price) {
                    orderSetLog(QStringLiteral("followCatalogue: %1 %2 -> %3")
                                    .arg(l.product.name, QString::number(l.product.price), QString::number(p.price)));
                    l.product.price = p.price;
                    changed = true;
                }
                break;
            }
        }
    }
    if (changed)
        setState(std::move(next));
    return changed;
}

// Makes the given lines both the draft and the baseline of the place, so nothing there counts as
// unsaved afterwards. Lines of other places are kept and come first.
void OrderSetNotifier::replacePlace(const QString& placeId, const QList<OrderItem>& lines)
{
    QList<OrderItem> next;
    for (const OrderItem& l : state()) {
        if (l.placeId != placeId)
            next.append(l);
    }
    for (OrderItem l : lines) {
        l.placeId = placeId;
        next.append(l);
    }
    if (lines.isEmpty())
        clearBaseline(placeId);
    else
        setBaseline(placeId, lines);
    setState(std::move(next));
}

// Takes over the result of a save without losing edits made during it. `builtFrom` serves as the
// baseline of the merge: built from 2, now 3 in the draft and 2 saved gives a draft of 3.
void OrderSetNotifier::applySavedWrite(const QString& placeId, const QList<OrderItem>& saved,
                                       const QList<OrderItem>& builtFrom)
{
    replacePlace(placeId, withUnsavedOnTop(saved, getItemsByPlace(placeId), Baseline::of(builtFrom)));
    // replacePlace has just made the merged lines the baseline, edits included. Setting it back to
    // the saved lines keeps those edits counted as unsaved: draft 3, baseline 2.
    if (saved.isEmpty())
        clearBaseline(placeId);
    else
        setBaseline(placeId, saved);
}

// Saves are counted per place, so the entry stays until the last overlapping one ends. A call
// without an entry counts from 0 to −1 and leaves none behind.
void OrderSetNotifier::endSave(const QString& placeId)
{
    if (--_saving[placeId] <= 0)
        _saving.remove(placeId);
}

// Changes the baseline only; the draft lines stay, and their difference from `lines` becomes the
// unsaved part.
void OrderSetNotifier::syncBaselineFromOrder(const QString& placeId, const QList<OrderItem>& lines)
{
    if (lines.isEmpty())
        clearBaseline(placeId);
    else
        setBaseline(placeId, lines);
}

// An unsaved place or product gives 0, so a decrease of it is not held back.
double OrderSetNotifier::getBaselineAmount(const QString& placeId, const QString& productId) const
{
    const auto place = _baselines.constFind(placeId);
    if (place == _baselines.constEnd())
        return 0;
    return place->value(productId, 0);
}

bool OrderSetNotifier::isPlaceSaved(const QString& placeId) const
{
    return _savedPlaces.contains(placeId);
}

std::optional<QString> OrderSetNotifier::saleId(const QString& placeId) const
{
    const auto found = _saleIds.constFind(placeId);
    if (found == _saleIds.cend())
        return std::nullopt;
    return *found;
}

// An empty list removes the entry instead of storing an empty one.
void OrderSetNotifier::setDraftPayments(const QString& placeId, const QList<Percent>& lines)
{
    if (lines.isEmpty())
        _draftPayments.remove(placeId);
    else
        _draftPayments.insert(placeId, lines);
}

// The database is touched only if the place had a sale id. The drop is not awaited, so the caller
// goes on before it is done.
void OrderSetNotifier::forgetDraftSale(const QString& placeId)
{
    _draftPayments.remove(placeId);
    if (_saleIds.remove(placeId) > 0)
        Async::unawaited(DraftSaleDatabase().drop(placeId), QStringLiteral("OrderSetNotifier"));
}

// Brings back a place's kept sale with its id and payments. No baseline is set, so all its lines
// count as unsaved. An unreadable record is logged and treated as none.
QCoro::Task<> OrderSetNotifier::restoreDraftSale(QString placeId)
{
    std::optional<Order> kept;
    try {
        kept = co_await DraftSaleDatabase().get(placeId);
    } catch (...) {
        qDebug().noquote() << "draft sale unreadable: " + Async::describeCurrentException();
    }
    if (!kept)
        co_return;
    for (const OrderItem& l : state()) {
        if (l.placeId == placeId)
            co_return; // the cashier has begun another sale meanwhile
    }
    // Sold by now (a restart between storing the sale and forgetting it).
    bool sold = false;
    try {
        // An order stored under the sale's id means it was sold, and the kept draft is dropped. If
        // this read throws, the draft is restored.
        sold = OrderDatabase().getOrderById(kept->id).has_value();
    } catch (...) {
    }
    if (sold) {
        co_await DraftSaleDatabase().drop(placeId);
        co_return;
    }
    QList<OrderItem> lines;
    for (OrderItem line : kept->products) {
        line.placeId = placeId;
        lines.append(line);
    }
    if (lines.isEmpty())
        co_return;
    // The id and payments are set before addMultiple puts the lines into the state, so whoever
    // reads the new state finds them there.
    _saleIds.insert(placeId, kept->id);
    setDraftPayments(placeId, kept->paymentTypes);
    addMultiple(lines, nullptr);
}

void OrderSetNotifier::clear()
{
    if (!mayClear())
        return;
    OrderDatabase::forgetStoredOrders();
    _baselines.clear();
    _savedPlaces.clear();
    // keys() returns a list of its own, so forgetDraftSale can remove entries from the map during
    // the loop.
    for (const QString& placeId : _saleIds.keys())
        forgetDraftSale(placeId);
    // Payment lines can also belong to places without a sale id, which the loop does not reach.
    _draftPayments.clear();
    setState({});
}

// Unlike clear(), it asks for no right, and it also drops the pending entries and the permission,
// so the next employee does not start with those of the last.
void OrderSetNotifier::clearForLogout()
{
    OrderDatabase::forgetStoredOrders();
    _baselines.clear();
    _savedPlaces.clear();
    _pending.clear();
    for (const QString& placeId : _saleIds.keys())
        forgetDraftSale(placeId);
    _draftPayments.clear();
    _permission = OrderPermission::none();
    setState({});
}

// Without the right to clear, it returns silently and the draft stays.
void OrderSetNotifier::clearPlaceItems(const QString& placeId)
{
    if (!mayClear())
        return;
    clearPlaceItemsCloser(placeId);
}

// Clears the place without asking for a right; the refresh uses it, as the change then does not
// come from the employee at this screen.
void OrderSetNotifier::clearPlaceItemsCloser(const QString& placeId)
{
    // The lines read from the place's stored order go with it.
    OrderDatabase::forgetStoredOrder(placeId);
    _pending.remove(placeId);
    forgetDraftSale(placeId);
    clearBaseline(placeId);
    QList<OrderItem> next;
    for (const OrderItem& l : state()) {
        if (l.placeId != placeId)
            next.append(l);
    }
    // Lines are only left out here, so equal sizes mean the place had none, and the state is not
    // set needlessly.
    if (next.size() != state().size())
        setState(std::move(next));
}

// No place or no line gives nullopt, which differs from a line whose amount is 0. Several lines of
// the product are summed before formatting.
std::optional<QString> OrderSetNotifier::getThisProduct(const std::optional<QString>& placeId,
                                                        const QString& productId) const
{
    if (!placeId)
        return std::nullopt;
    bool found = false;
    double amount = 0;
    for (const OrderItem& l : state()) {
        if (l.placeId == *placeId && l.product.id == productId) {
            found = true;
            amount += l.amount;
        }
    }
    if (!found)
        return std::nullopt;
    return DoubleFormatter::toMeasure(amount);
}

// Returns a copy, so the caller may keep it while the state is replaced.
QList<OrderItem> OrderSetNotifier::getItemsByPlace(const QString& placeId) const
{
    QList<OrderItem> out;
    for (const OrderItem& l : state()) {
        if (l.placeId == placeId)
            out.append(l);
    }
    return out;
}

bool OrderSetNotifier::haveProduct(const QString& placeId, const QString& productId) const
{
    for (const OrderItem& l : state()) {
        if (l.placeId == placeId && l.product.id == productId)
            return true;
    }
    return false;
}

// Each place once, in the order of its first line.
QStringList OrderSetNotifier::placesWithItems() const
{
    QStringList out;
    for (const OrderItem& l : state()) {
        if (!out.contains(l.placeId))
            out.append(l.placeId);
    }
    return out;
}

// --- refresh after a change elsewhere ---------------------------------------

namespace {

// The order views of one container: its order cells and its draft.
class ContainerOrderViews : public OrderViews {
public:
    explicit ContainerOrderViews(ProviderContainer& container) : _container(&container) {}

    // The pointer turns null once the container is destroyed; the methods below check it
    // themselves, because the process may keep these views longer than the container.
    bool alive() const { return !_container.isNull(); }

    void invalidateViews(bool tillSide) override
    {
        if (!_container)
            return;
        _container->invalidate(ordersProvider);
        _container->invalidate(employeeOrdersProvider);
        _container->invalidate(todayOrdersProvider);
        _container->invalidate(dayOrdersProvider);
        _container->invalidate(orderLengthProvider);
        _container->invalidate(productsProvider);
        // Summaries, payment sums and ingredient stocks are read again only on the till side.
        if (tillSide) {
            _container->invalidate(todayOrderStatsProvider);
            _container->invalidate(todayDashboardCountsProvider);
            _container->invalidate(dayPaymentsProvider);
            _container->invalidate(ingredientsProvider);
            _container->invalidate(semiFinishedProvider);
        }
    }
    // The open order of a place is read fresh by the refresh itself.
    void invalidatePlace(const QString&) override {}
    QStringList orderSetPlaces() const override
    {
        return _container ? _container->notifier(orderSetProvider)->placesWithItems() : QStringList();
    }
    bool isPlaceSaved(const QString& placeId) const override
    {
        return _container && _container->notifier(orderSetProvider)->isPlaceSaved(placeId);
    }
    void clearPlace(const QString& placeId) override
    {
        if (!_container)
            return;
        auto draft = _container->notifier(orderSetProvider);
        // An unsettled place is skipped, so a refresh does not wipe lines still being worked on.
        if (!draft->isUnsettled(placeId))
            draft->clearPlaceItemsCloser(placeId);
    }
    void applyOrder(const QString& placeId, const Order& order) override
    {
        // The order is not merged into an unsettled place; its draft and baseline stay as they
        // are.
        if (!_container || _container->notifier(orderSetProvider)->isUnsettled(placeId))
            return;
        // The stored lines belong to this place whatever they carry.
        QList<OrderItem> lines = order.products;
        // Must come before addMultiple, which takes the place from the first line and compares
        // lines by their place.
        for (OrderItem& l : lines)
            l.placeId = placeId;
        _container->notifier(orderSetProvider)->addMultiple(lines, nullptr, true);
    }

private:
    QPointer<ProviderContainer> _container;
};

} // namespace

// Refreshes the given places in this container, on the terminal or till side depending on the
// session's address.
QCoro::Task<> refreshOrderState(ProviderContainer& container, QStringList placeIds)
{
    const TerminalSession::Address address = co_await TerminalSession::address();
    const auto side = TerminalSession::isTerminal(address.apiUrl) ? OrderViewRefresh::Side::terminal
                                                                  : OrderViewRefresh::Side::till;
    auto views = std::make_shared<ContainerOrderViews>(container);
    if (!views->alive())
        co_return;
    // The views are passed as a shared pointer, so they live as long as the refresh holds them.
    co_await OrderViewRefresh::refreshPlaces(std::move(placeIds), side, std::move(views), OrderViewRefresh::defaultReader());
}

void installOrderRefresh(ProviderContainer& container)
{
    // One container's views serve the whole process: the till's own order
    // notifications and a terminal's events from its main till both refresh
    // them (the hook itself is installed with the session sources).
    OrderViews::setProcess(std::make_shared<ContainerOrderViews>(container));
}
