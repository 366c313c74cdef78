#include "controllers/kept_close.h"

#include "controllers/close_texts.h"
#include "controllers/order_controller.h"
#include "controllers/payment_controller.h"
#include "core/config/app_text.h"
#include "core/database/draft_sale_database.h"
#include "core/database/order_database.h"
#include "core/network/api.h"
#include "core/services/order_version_conflict.h"
#include "core/services/receipt_question.h"
#include "core/services/remote_write_error.h"
#include "core/utils/async.h"
#include "providers/order_providers.h"
#include "providers/order_set_provider.h"

#include <QDebug>
#include <QHash>
#include <QSet>

namespace {

void keptCloseLog(const QString& line)
{
    qInfo().noquote() << line;
}

QHash<QString, double> keptAmountsByProduct(const QList<OrderItem>& lines)
{
    QHash<QString, double> sums;
    for (const OrderItem& l : lines)
        sums[l.product.id] += l.amount;
    return sums;
}

// The place's draft still shows the bill a kept close was made for: the
// same lines (per product) and, for a counter sale, the same sale.
bool sameBill(const PendingClose& kept, const QList<OrderItem>& lines, const std::optional<QString>& saleId)
{
    if (kept.draftSale && saleId.value_or(QString()) != kept.order.id)
        return false;
    return keptAmountsByProduct(lines) == keptAmountsByProduct(kept.order.products);
}

// The places whose cleared bill's kept close is being settled: two lines
// swiped away at once settle it once.
QSet<QString>& clearedBillsSettling()
{
    static QSet<QString> places;
    return places;
}

} // namespace

KeptClose::KeptClose(ControllerContextPtr context, Place place, Employee employee)
    : _context(std::move(context)), _place(std::move(place)), _employee(std::move(employee))
{
}

bool KeptClose::mounted() const
{
    return _context && _context->mounted();
}

void KeptClose::closeLoading()
{
    if (mounted())
        _context->closeRoute();
}

void KeptClose::toastError(const QString& text)
{
    if (mounted())
        _context->showError(text);
}

void KeptClose::toastSuccess(const QString& text)
{
    if (mounted())
        _context->showSuccess(text);
}

QCoro::Task<std::optional<PendingClose>> KeptClose::kept()
{
    std::optional<PendingClose> pending;
    try {
        pending = co_await PendingCloseDatabase().get(_place.id);
    } catch (...) {
        keptCloseLog(QStringLiteral("closeOrder: pending close unreadable: ") + Async::describeCurrentException());
    }
    co_return pending;
}

QCoro::Task<> KeptClose::keep(PendingClose close)
{
    co_await PendingCloseDatabase().keep(_place.id, std::move(close));
}

QCoro::Task<> KeptClose::drop()
{
    try {
        co_await PendingCloseDatabase().drop(_place.id);
    } catch (...) {
        keptCloseLog(QStringLiteral("closeOrder: pending close not dropped: ") + Async::describeCurrentException());
    }
}

QCoro::Task<bool> KeptClose::settleBeforeClose()
{
    const std::optional<PendingClose> pending = co_await kept();
    if (!pending)
        co_return false;
    // A kept close is sent again only for the bill it was made for.
    auto draft = _context->providers().notifier(orderSetProvider);
    if (!sameBill(*pending, draft->getItemsByPlace(_place.id), draft->saleId(_place.id))) {
        const bool ended = co_await settle(*pending, CloseTexts::KeptAfter::close);
        co_return ended;
    }
    const bool ended = co_await resend(*pending);
    co_return ended;
}

QCoro::Task<bool> KeptClose::settleBeforeSave()
{
    const std::optional<PendingClose> pending = co_await kept();
    if (!pending)
        co_return false;
    const bool ended = co_await settle(*pending, CloseTexts::KeptAfter::save);
    co_return ended;
}

QCoro::Task<> KeptClose::settleClearedBill()
{
    const QString placeId = _place.id;
    if (clearedBillsSettling().contains(placeId))
        co_return;
    clearedBillsSettling().insert(placeId);
    const std::optional<PendingClose> pending = co_await kept();
    if (!pending) {
        clearedBillsSettling().remove(placeId);
        co_return;
    }
    if (mounted())
        _context->showLoading();
    const bool ended = co_await settle(*pending, CloseTexts::KeptAfter::clear);
    clearedBillsSettling().remove(placeId);
    if (!ended)
        closeLoading();
}

QCoro::Task<bool> KeptClose::resend(PendingClose pending)
{
    const QString placeId = _place.id;
    // The same request as before, for the same bill: the main till answers
    // it with its first answer when it sold it, or sells it now.
    SaveOrderOptions save;
    save.requestId = pending.requestId;
    save.skipFiscal = pending.skipFiscal;
    save.skipPrint = pending.skipPrint;
    save.useClosePrinter = true;
    save.incomeNote = appText(QStringLiteral("byOrder"));
    Order sent = pending.order;
    bool sold = false;
    // The main till asked about the receipt and the cashier sent no new one.
    bool noNewReceipt = false;
    bool conflict = false;
    std::shared_ptr<const Order> soldElsewhere;
    std::optional<QString> error;
    try {
        OrderDatabase store;
        sold = co_await send(store, sent, save);
        noNewReceipt = !sold;
    } catch (const OrderVersionConflict& e) {
        conflict = true;
        soldElsewhere = e.soldOrder();
    } catch (const RemoteWriteError& e) {
        if (e.noAnswer()) {
            closeLoading();
            toastError(appText(QStringLiteral("mainTillCloseNoAnswer")));
            co_return true;
        }
        error = CloseTexts::closeRefusal(e);
    } catch (...) {
        error = Async::describeCurrentException();
        keptCloseLog(QStringLiteral("closeOrder: pending close failed: ") + *error);
        error = CloseTexts::notSaved();
    }
    // An answer came: that close is settled, sold or not. A receipt the
    // module may hold for it stays on the main till's record under the
    // sale's id (its own bill's close asks about it, or the main till's
    // fiscal page lists it): no bill of the place is held by it.
    if (noNewReceipt)
        keptCloseLog(QStringLiteral("closeOrder: no new receipt for ") + pending.order.id);
    co_await drop();
    if (!sold && soldElsewhere) {
        // Another close sold the order first: the cashier sees that sale.
        co_await keepUnsold(*soldElsewhere, pending.draftSale);
        closeLoading();
        toastError(CloseTexts::sold(*soldElsewhere));
        co_return true;
    }
    if (!sold) {
        closeLoading();
        if (conflict) {
            toastError(CloseTexts::conflict());
            OrderController::readPlaceAgain(_context->providers(), placeId);
        } else if (error) {
            toastError(*error);
        }
        co_return true;
    }
    const QList<OrderItem> rest = co_await keepUnsold(pending.order, pending.draftSale);
    co_await OrderController::reportClose(_employee, _place, sent, std::nullopt);
    closeLoading();
    if (rest.isEmpty())
        toastSuccess(appText(QStringLiteral("orderClosedSuccessfully")));
    else
        toastSuccess(CloseTexts::sold(sent));
    co_return true;
}

QCoro::Task<bool> KeptClose::settle(PendingClose kept, CloseTexts::KeptAfter after)
{
    const QString placeId = _place.id;
    // A counter sale whose bill is no longer on the place (cleared, or the
    // next guest's sale there): a receipt the module may hold for it is
    // never sold here nor asked about on another bill. A bill saved keeps
    // the sale's id, and its close asks.
    auto draft = _context->providers().notifier(orderSetProvider);
    const bool billGone = kept.draftSale
                          && (after == CloseTexts::KeptAfter::clear
                              || draft->saleId(placeId).value_or(QString()) != kept.order.id);
    std::optional<OrderDatabase::KeptCloseOutcome> outcome;
    std::optional<QString> error;
    bool receiptOnRecord = false;
    try {
        OrderDatabase store;
        outcome = co_await store.settleKeptClose(placeId, kept.requestId, kept.order.id, billGone);
    } catch (const ReceiptQuestion&) {
        receiptOnRecord = true;
    } catch (const RemoteWriteError& e) {
        error = e.noAnswer() ? CloseTexts::keptCloseNoAnswer(after) : CloseTexts::remoteFailure(e);
    } catch (const OrderVersionConflict&) {
        error = CloseTexts::conflict();
    } catch (...) {
        keptCloseLog(QStringLiteral("closeOrder: kept close not settled: ") + Async::describeCurrentException());
        error = CloseTexts::notSaved();
    }
    if (error) {
        // Still unknown: it is asked again at the next close, never sent.
        closeLoading();
        toastError(*error);
        co_return true;
    }
    co_await drop();
    if (receiptOnRecord) {
        // Nothing was sold, but the module may hold the sale's receipt. It
        // stays on the main till's record under the sale's id: the close of
        // the same bill (a stored order, or the same counter sale as it
        // stands now) books it or asks the cashier about it there; a bill
        // that is gone leaves it listed on the main till's fiscal page.
        keptCloseLog(QStringLiteral("closeOrder: the kept close ") + kept.requestId
                     + QStringLiteral(" left a receipt on record for ") + kept.order.id
                     + (billGone ? QStringLiteral(" (its bill is gone: listed on the main till)") : QString()));
        if (billGone && mounted())
            _context->showInfo(appText(QStringLiteral("keptCloseReceiptListed")));
        co_return false;
    }
    if (outcome->sold) {
        // That close sold its bill: the cashier sees the sale, and the draft
        // keeps only what it did not sell.
        const Order sale = outcome->sale ? *outcome->sale : kept.order;
        keptCloseLog(QStringLiteral("closeOrder: the kept close sold ") + sale.id);
        co_await keepUnsold(sale, kept.draftSale);
        closeLoading();
        toastSuccess(CloseTexts::sold(sale));
        co_return true;
    }
    // Nothing was sold under it, and nothing ever will be: the bill as it
    // stands now is closed (or saved) by this tap.
    keptCloseLog(QStringLiteral("closeOrder: the kept close ") + kept.requestId + QStringLiteral(" was not made"));
    if (mounted())
        _context->showInfo(CloseTexts::keptCloseNotMade(after));
    co_return false;
}

QCoro::Task<bool> KeptClose::send(OrderDatabase& store, Order& order, SaveOrderOptions save)
{
    // Written out as two sends, never as a loop back over an awaited call:
    // g++ 12 at -O2 and above keeps what a loop reads of this frame (the
    // place id, the options) in registers across the suspension, and the
    // second turn sends bytes freed meanwhile.
    const QString placeId = _place.id;
    std::optional<QString> question;
    try {
        co_await store.closePlaceOrder(order, placeId, save);
        co_return true;
    } catch (const ReceiptQuestion& q) {
        question = q.question();
    }
    keptCloseLog(QStringLiteral("closeOrder: ") + *question);
    // Asked once per tap: a second question after the answer is the main
    // till's last word.
    ReceiptAnswer answer = ReceiptAnswer::notNow;
    if (!save.sendNewReceipt && !save.receiptRegistered && mounted()) {
        const QString text = *question;
        answer = co_await _context->askReceipt(text);
    }
    if (answer == ReceiptAnswer::notNow) {
        toastError(PaymentController::mayHaveRegisteredText());
        co_return false;
    }
    save.sendNewReceipt = answer == ReceiptAnswer::sendNew;
    save.receiptRegistered = answer == ReceiptAnswer::registered;
    std::optional<QString> again;
    try {
        co_await store.closePlaceOrder(order, placeId, save);
        co_return true;
    } catch (const ReceiptQuestion& q) {
        again = q.question();
    }
    keptCloseLog(QStringLiteral("closeOrder: ") + *again);
    toastError(PaymentController::mayHaveRegisteredText());
    co_return false;
}

QCoro::Task<QList<OrderItem>> KeptClose::keepUnsold(Order sale, bool draftSale)
{
    const QString placeId = _place.id;
    ProviderContainer* container = &_context->providers();
    auto draft = container->notifier(orderSetProvider);
    if (draftSale) {
        try {
            co_await DraftSaleDatabase().drop(placeId);
        } catch (...) {
            keptCloseLog(QStringLiteral("closeOrder: kept draft sale not dropped: ") + Async::describeCurrentException());
        }
    }
    container->invalidate(ordersProvider(placeId));
    container->invalidate(ordersProvider);
    container->invalidate(employeeOrdersProvider);
    container->invalidate(orderLengthProvider);
    // An order opened on the place since is another order: the draft
    // follows it, lines added on top included.
    if (!draftSale) {
        std::optional<Order> now;
        try {
            now = co_await OrderDatabase().getPlaceOrder(placeId);
        } catch (...) {
        }
        if (now && now->id != sale.id) {
            OrderController::readPlaceAgain(*container, placeId);
            co_return draft->getItemsByPlace(placeId);
        }
    }
    QList<OrderItem> rest = OrderSetNotifier::withUnsavedOnTop(
        {}, draft->getItemsByPlace(placeId), OrderSetNotifier::Baseline::of(sale.products));
    for (OrderItem& l : rest)
        l.placeId = placeId;
    draft->clearPlaceItemsCloser(placeId);
    if (!rest.isEmpty())
        draft->addMultiple(rest, nullptr);
    co_return rest;
}
