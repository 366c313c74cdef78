#pragma once
// The order draft: the lines that the order screens edit before and between
// saves, for every place at once (each line names its place).
//
// What callers rely on:
//  - the state is one list; every change assigns a new list (listeners
//    hear each change once), nothing is changed in place;
//  - two draft lines are the same line when their product and place are the
//    same, unless both carry a marking code and the codes differ: each
//    marked unit scanned with its own code stays a line of its own;
//  - the baseline of a place is what its stored open order holds, per
//    product id, the amounts of all lines of a product added up (and the
//    comment of each line); it is set
//    when the place's order is loaded, refreshed or saved, and cleared when
//    the place has no stored order any more. A place with a baseline is a
//    "saved" place;
//  - going below the baseline needs the decrease right (administrator
//    always, a cashier with `canCahierDecrease`, any other logged-in
//    employee with `canWaiterDecrease`; nobody without a login), comparing what the place holds of a product, all
//    its lines together, with its baseline;
//  - refusals show one error toast on the given screen context (none: no
//    toast) and change nothing;
//  - an order change from another device replaces only the saved part of
//    that place's lines: what the draft holds above (or below) the baseline,
//    and comments changed since it, stay on top of the new stored lines, and
//    other places are untouched.
//    A place whose save is running, or whose last write got no answer, is
//    left alone by such a refresh until that write is settled;
//  - only deleteItem writes to the order store: removing a line also
//    removes it from the stored open order, and removing a place's last line
//    deletes that order.
//  - a place's draft that is sold without a stored order (a counter sale)
//    is one sale from its first close on: it keeps the order id that close
//    gave it, and the payment lines the cashier chose for it, until the
//    sale is stored or the place's lines are cleared (closing, the clear
//    calls, the logout, removing its last line). The close keeps both on
//    disk (DraftSaleDatabase), and loadOrderForPlace brings such a sale back
//    after a restart, so that its receipt is never asked twice under two
//    ids.
//
//   auto draft = container.notifier(orderSetProvider);
//   draft->addItem(line, context);
//   co_await draft->loadOrderForPlace(placeId);

#include "core/model/order_models/order.h"
#include "core/model/order_models/order_model.h"
#include "core/model/order_models/order_permission.h"
#include "core/model/order_models/percent_model.h"
#include "providers/controller_context.h"
#include "providers/provider.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

class OrderSetNotifier : public Notifier<QList<OrderItem>> {
public:
    OrderSetNotifier() = default;

    // True when `a` and `b` are the same draft line (see above).
    static bool sameLine(const OrderItem& a, const OrderItem& b);

    // Adds the line, or adds its amount to the same line (which keeps its
    // own product, marking code and comment), when the stock allows it.
    void addItem(const OrderItem& line, const ControllerContextPtr& context);
    // fromRefresh false: appends the lines that the draft does not hold yet
    // (held lines keep their amounts); with a context, a line below its
    // baseline without the decrease right refuses the whole call.
    // fromRefresh true: the place of the first line gets exactly these lines
    // (after every other place's lines) and its baseline is set from them;
    // an empty list changes nothing.
    void addMultiple(const QList<OrderItem>& lines, const ControllerContextPtr& context, bool fromRefresh = false);
    // Replaces the same line (or appends it) under the decrease right and the
    // stock check.
    void updateItem(const OrderItem& line, const ControllerContextPtr& context);
    // Removes the line from the draft at once, then from the stored open
    // order of its place (read by `order`'s id, else the place's open order)
    // with `cancelReason` as the reason of the cancelled quantity. When the
    // place has no line left, its stored open order is deleted. Store
    // failures reach the caller; the draft line is gone by then.
    QCoro::Task<> deleteItem(OrderItem line, ControllerContextPtr context, std::optional<Order> order,
                             std::optional<QString> cancelReason = std::nullopt);
    // Loads the place's stored open order into the draft when the draft holds
    // no line of the place, and sets (or clears) its baseline. A place
    // without a stored open order gets back the draft sale a close kept of
    // it (a restart while its receipt was asked), unless that sale is
    // stored by now.
    QCoro::Task<> loadOrderForPlace(QString placeId);

    // The baseline of the place from `lines`; an empty list clears it.
    void syncBaselineFromOrder(const QString& placeId, const QList<OrderItem>& lines);
    double getBaselineAmount(const QString& placeId, const QString& productId) const;
    bool isPlaceSaved(const QString& placeId) const;

    // The order id the place's draft sale took at its first close, if any.
    std::optional<QString> saleId(const QString& placeId) const;
    void setSaleId(const QString& placeId, const QString& orderId) { _saleIds.insert(placeId, orderId); }
    // The payment lines chosen for the place's draft (no stored order yet);
    // empty when none were chosen.
    QList<Percent> draftPayments(const QString& placeId) const { return _draftPayments.value(placeId); }
    void setDraftPayments(const QString& placeId, const QList<Percent>& lines);
    // Forgets the place's draft sale: its id, its payment lines and what
    // the close kept of it on disk.
    void forgetDraftSale(const QString& placeId);

    // Empties the whole draft and every baseline, when the user may decrease.
    void clear();
    // Empties the whole draft without a permission test: the logout.
    void clearForLogout();
    // Drops the place's lines and baseline, when the user may decrease.
    void clearPlaceItems(const QString& placeId);
    // The same without a permission test (after a close, on a refresh).
    void clearPlaceItemsCloser(const QString& placeId);

    // The baseline of the place per product id (empty when not saved).
    QHash<QString, double> baselineOf(const QString& placeId) const;
    // What a list of saved lines held: the amounts per product id, and the
    // comment of each line (keyed by product id and marking code; the
    // first line of a key counts; no comment is an empty text).
    struct Baseline {
        QHash<QString, double> amounts;
        QHash<QString, QString> comments;
        static Baseline of(const QList<OrderItem>& lines);
    };
    // The place's baseline with its lines' comments (empty when not saved).
    Baseline savedBaseline(const QString& placeId) const;
    // `stored` with what `draftLines` hold beyond `baseline` on top, per
    // product id: an amount above the baseline is added (to the product's
    // first stored line, or as the draft's line), one below it is taken off
    // the product's stored lines (never below zero). A draft line whose
    // comment differs from the baseline's gives its comment (or its lack of
    // one) to the stored line of the same product and marking code. With
    // the baseline equal to `stored`, the result holds the draft's amounts
    // and comments.
    static QList<OrderItem> withUnsavedOnTop(QList<OrderItem> stored, const QList<OrderItem>& draftLines,
                                             const Baseline& baseline);
    // The place's lines of products it has not saved take the price the
    // catalogue `products` gives them now (a line saved keeps the price it
    // was stored at, a sale under way keeps its own). True when a line
    // changed.
    bool followCatalogue(const QString& placeId, const QList<Product>& products);
    // The place holds exactly `lines`, saved (its baseline is set from them).
    void replacePlace(const QString& placeId, const QList<OrderItem>& lines);
    // A write made from the place's lines `builtFrom` stored `saved`: that
    // is the place's saved part now, and what the draft holds beyond
    // `builtFrom` (added while the write was on its way) stays on top.
    void applySavedWrite(const QString& placeId, const QList<OrderItem>& saved, const QList<OrderItem>& builtFrom);

    // A write of a place's order that got no answer: it may or may not have
    // been stored. The next save of the place sends it again with the same
    // request id first, which the main till answers without writing twice.
    struct PendingWrite {
        QString method; // "POST" (open) or "PUT" (update)
        QString requestId;
        Order order;    // as sent
        std::optional<QString> message;
        QList<OrderItem> builtFrom; // the draft lines the order was made from
    };
    std::optional<PendingWrite> pendingWrite(const QString& placeId) const
    {
        const auto found = _pending.constFind(placeId);
        if (found == _pending.cend())
            return std::nullopt;
        return *found;
    }
    void setPendingWrite(const QString& placeId, PendingWrite write) { _pending.insert(placeId, std::move(write)); }
    void clearPendingWrite(const QString& placeId) { _pending.remove(placeId); }
    // A save of the place runs (refreshes leave the place alone meanwhile).
    void beginSave(const QString& placeId) { _saving[placeId] += 1; }
    void endSave(const QString& placeId);
    // A refresh must not touch the place now.
    bool isUnsettled(const QString& placeId) const
    {
        return _saving.value(placeId) > 0 || _pending.contains(placeId);
    }

    // What the place holds of the product, as a measure text; none without a
    // place or without such a line.
    std::optional<QString> getThisProduct(const std::optional<QString>& placeId, const QString& productId) const;
    QList<OrderItem> getItemsByPlace(const QString& placeId) const;
    bool haveProduct(const QString& placeId, const QString& productId) const;
    // The place ids that have lines, in draft order.
    QStringList placesWithItems() const;

    // The permission last taken from canCloseWaiterProvider (all false until
    // then); used while that cell has no value.
    const OrderPermission& permission() const { return _permission; }

protected:
    QList<OrderItem> build() override { return {}; }

private:
    // The current employee may go below a baseline.
    bool canDecreaseItem() const;
    // The shorter test of clear and clearPlaceItems: the draft's own
    // permission only.
    bool mayClear() const;
    // What the place would hold of each product with `lines` as its lines.
    static QHash<QString, double> sumsOf(const QList<OrderItem>& lines, const QString& placeId);
    void setBaseline(const QString& placeId, const QList<OrderItem>& lines);
    void clearBaseline(const QString& placeId);
    QCoro::Task<> onDeleteCache(QString placeId);
    QCoro::Task<> restoreDraftSale(QString placeId);
    void refreshProducts();
    void toast(const ControllerContextPtr& context, const QString& text) const;

    QHash<QString, QHash<QString, double>> _baselines;
    QHash<QString, QHash<QString, QString>> _baselineComments;
    QSet<QString> _savedPlaces;
    QHash<QString, PendingWrite> _pending;
    QHash<QString, int> _saving;
    QHash<QString, QString> _saleIds;
    QHash<QString, QList<Percent>> _draftPayments;
    OrderPermission _permission;
};

// The one draft of the container.
extern const NotifierProvider<OrderSetNotifier> orderSetProvider;

// The refresh after an order changed elsewhere (the order change
// notification on a main till, an "order_event" on a terminal): invalidates
// the order cells, then re-reads the open order of each named place and of
// every place that has draft lines: an order found replaces the place's
// lines and baseline; no order clears a saved place and keeps a new draft.
QCoro::Task<> refreshOrderState(ProviderContainer& container, QStringList placeIds);

// Makes `container` the order views that refreshes after order changes
// (here and, on a terminal, on the main till) bring up to date.
void installOrderRefresh(ProviderContainer& container);
