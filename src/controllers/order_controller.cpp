#include "controllers/order_controller.h"

#include "core/database/order_request_check.h"

#include "controllers/close_texts.h"
#include "controllers/kept_close.h"
#include "controllers/payment_controller.h"
#include "controllers/warehouse_monitoring_controller.h"
#include "core/config/app_text.h"
#include "core/database/app_state_database.h"
#include "core/database/draft_sale_database.h"
#include "core/database/fiscal_request_database.h"
#include "core/database/isar_converters.h"
#include "core/database/isar_database.h"
#include "core/database/order_database.h"
#include "core/database/order_percent_database.h"
#include "core/database/product_database.h"
#include "core/database/product_stock.h"
#include "core/model/order_models/order_query.h"
#include "core/services/logger_service.h"
#include "core/services/order_sync_service.h"
#include "core/services/order_version_conflict.h"
#include "core/services/printing/order_printing.h"
#include "core/services/receipt_question.h"
#include "core/services/remote_write_error.h"
#include "core/network/api.h"
#include "core/services/telegram/telegram_bot_service.h"
#include "core/utils/async.h"
#include "core/utils/employee_roles.h"
#include "core/utils/json.h"
#include "providers/catalogue_providers.h"
#include "providers/order_providers.h"
#include "providers/order_set_provider.h"

#include <QDebug>
#include <QPointer>
#include <QSet>

#include <cmath>

namespace {

const QString kOrderControllerSource = QStringLiteral("order-controller");

void orderLog(const QString& line)
{
    qInfo().noquote() << line;
}

// The places whose open runs, per draft (one terminal's screens share one).
QSet<std::pair<const ProviderContainer*, QString>>& openOrderInProgress()
{
    static QSet<std::pair<const ProviderContainer*, QString>> places;
    return places;
}

OrderController::FiscalFactory& fiscalFactory()
{
    static OrderController::FiscalFactory factory;
    return factory;
}

OrderController::InvoiceStarter& invoiceStarter()
{
    static OrderController::InvoiceStarter starter;
    return starter;
}

QString nowText()
{
    return DateTime::now().toIso8601();
}

QString epochMillisText()
{
    return QString::number(DateTime::now().millisecondsSinceEpoch());
}

OrderPermission currentPermission(ProviderContainer& container)
{
    try {
        const AsyncValue<OrderPermission> value = container.read(canCloseWaiterProvider);
        if (value.hasValue())
            return *value.value();
    } catch (...) {
    }
    return OrderPermission::none();
}

// The current employee may go below what was saved.
bool mayDecrease(ProviderContainer& container)
{
    const Employee employee = container.read(currentEmployeeProvider);
    if (EmployeeRoles::isAdmin(employee))
        return true;
    // Nobody logged in (or still loading): no rights.
    if (employee.id.isEmpty())
        return false;
    const OrderPermission permission = currentPermission(container);
    return EmployeeRoles::isCashierSync(employee) ? permission.canCahierDecrease : permission.canWaiterDecrease;
}

QHash<QString, double> sumsByProduct(const QList<OrderItem>& lines)
{
    QHash<QString, double> sums;
    for (const OrderItem& l : lines)
        sums[l.product.id] += l.amount;
    return sums;
}

// `lines` hold, per product, at least what `read` held: they were read from it.
bool holdsLinesOf(const QList<OrderItem>& lines, const Order& read)
{
    if (read.products.isEmpty())
        return false;
    const QHash<QString, double> held = sumsByProduct(lines);
    const QHash<QString, double> stored = sumsByProduct(read.products);
    for (auto it = stored.cbegin(); it != stored.cend(); ++it) {
        if (held.value(it.key()) < it.value())
            return false;
    }
    return true;
}

// A save of the place runs while this lives: refreshes from other devices
// leave the place's draft alone meanwhile.
class PlaceSaving {
public:
    PlaceSaving(NotifierHandle<OrderSetNotifier> draft, QString placeId)
        : _draft(std::move(draft)), _placeId(std::move(placeId))
    {
        _draft->beginSave(_placeId);
    }
    ~PlaceSaving() { _draft->endSave(_placeId); }
    PlaceSaving(const PlaceSaving&) = delete;
    PlaceSaving& operator=(const PlaceSaving&) = delete;

private:
    NotifierHandle<OrderSetNotifier> _draft;
    QString _placeId;
};

// The same lines, amounts and comments, in the same order.
bool sameLinesShown(const QList<OrderItem>& a, const QList<OrderItem>& b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (a[i].product.id != b[i].product.id || a[i].amount != b[i].amount
            || a[i].comment.value_or(QString()) != b[i].comment.value_or(QString())
            || a[i].markingCode.value_or(QString()) != b[i].markingCode.value_or(QString()))
            return false;
    }
    return true;
}

// A receipt copied into the order; absent values, a sequence that is not a
// number and an empty receipt id keep the order's earlier values.
void copyReceipt(Order& order, const QposReceiptInfo& receipt)
{
    auto keep = [](std::optional<QString>& field, const QString& value) {
        if (!value.isEmpty())
            field = value;
    };
    keep(order.fiscalSign, receipt.fiscalSign);
    keep(order.fiscalQrUrl, receipt.qrCodeUrl);
    bool ok = false;
    const qint64 seq = receipt.receiptSeq.trimmed().toLongLong(&ok);
    if (ok)
        order.fiscalReceiptSeq = seq;
    keep(order.fiscalTerminalId, receipt.terminalId);
    keep(order.fiscalDateTime, receipt.dateTime);
    keep(order.fiscalAppletVersion, receipt.appletVersion);
    keep(order.fiscalReceiptId, receipt.receiptId);
}

QString amountText(double amount)
{
    if (amount == std::trunc(amount))
        return QString::number(qint64(amount));
    return QString::number(amount, 'f', 2);
}

QString closeNotice(const Order& order, const QString& placeName)
{
    const auto esc = &TelegramBotService::escapeHtml;
    const QString number = order.orderNumber && !order.orderNumber->isEmpty() ? *order.orderNumber
                                                                               : QStringLiteral("-");
    QString text = QStringLiteral("✅ <b>Buyurtma yopildi</b>\n\n#") + esc(number) + QStringLiteral(" | ")
                   + esc(placeName) + QStringLiteral("\n👤 ") + esc(order.employee.fullname)
                   + QStringLiteral("\n💰 ") + QString::number(std::llround(order.price)) + QStringLiteral(" UZS");
    if (!order.products.isEmpty()) {
        QStringList lines;
        for (const OrderItem& l : order.products) {
            QString line = QStringLiteral("  • ") + amountText(l.amount);
            const QString measure = l.product.measure.value_or(QString()).trimmed();
            if (!measure.isEmpty())
                line += QLatin1Char(' ') + esc(measure);
            line += QStringLiteral(" - ") + esc(l.product.name);
            lines << line;
        }
        text += QStringLiteral("\n\n<b>Mahsulotlar:</b>\n") + lines.join(QLatin1Char('\n'));
    }
    return text;
}

std::shared_ptr<FiscalOperations> defaultFiscal(ControllerContextPtr context, AppModel settings)
{
    FiscalScreen screen;
    std::weak_ptr<ControllerContext> weak = context;
    screen.mounted = [weak] {
        const ControllerContextPtr c = weak.lock();
        return c && c->mounted();
    };
    screen.toast = [weak](FiscalScreen::ToastKind kind, const QString& text) {
        const ControllerContextPtr c = weak.lock();
        if (!c || !c->mounted())
            return;
        if (kind == FiscalScreen::ToastKind::error)
            c->showError(text);
        else
            c->showSuccess(text);
    };
    screen.ask = [weak](FiscalScreen::Question question) -> QCoro::Task<bool> {
        const ControllerContextPtr c = weak.lock();
        if (!c)
            co_return false;
        co_return co_await c->confirm(question.text);
    };
    screen.askReceipt = [weak](QString, QString text) -> QCoro::Task<ReceiptAnswer> {
        const ControllerContextPtr c = weak.lock();
        if (!c)
            co_return ReceiptAnswer::notNow;
        co_return co_await c->askReceipt(std::move(text));
    };
    return std::make_shared<PaymentController>(screen, std::make_shared<AppModel>(std::move(settings)));
}

} // namespace

OrderController::OrderController(ControllerContextPtr context, Employee employee, Place place, AppModel settings)
    : _context(std::move(context)), _employee(std::move(employee)), _place(std::move(place)),
      _settings(std::move(settings))
{
}

void OrderController::setFiscalFactory(FiscalFactory factory)
{
    fiscalFactory() = std::move(factory);
}

void OrderController::setInvoiceStarter(InvoiceStarter starter)
{
    invoiceStarter() = std::move(starter);
}

const OrderController::InvoiceStarter& OrderController::installedInvoiceStarter()
{
    return invoiceStarter();
}

double OrderController::lineSum(const QList<OrderItem>& lines)
{
    double sum = 0;
    for (const OrderItem& l : lines)
        sum += l.amount * l.product.price;
    return sum;
}

bool OrderController::mounted() const
{
    return _context && _context->mounted();
}

void OrderController::closeLoading()
{
    if (mounted())
        _context->closeRoute();
}

void OrderController::toastError(const QString& text)
{
    if (mounted())
        _context->showError(text);
}

void OrderController::toastSuccess(const QString& text)
{
    if (mounted())
        _context->showSuccess(text);
}

void OrderController::refreshPlace()
{
    readPlaceAgain(_context->providers(), _place.id);
}

void OrderController::readPlaceAgain(ProviderContainer& providers, const QString& placeId)
{
    ProviderContainer* container = &providers;
    container->invalidate(ordersProvider(placeId));
    container->invalidate(ordersProvider);
    Async::unawaited(
        [](ProviderContainer* container, QString placeId) -> QCoro::Task<> {
            QPointer<ProviderContainer> alive(container);
            std::optional<Order> order;
            try {
                order = co_await container->future(ordersProvider(placeId));
            } catch (...) {
                orderLog(QStringLiteral("openOrder: ordersProvider read failed: ") + Async::describeCurrentException());
                co_return;
            }
            if (!alive)
                co_return;
            auto draft = container->notifier(orderSetProvider);
            // A save of the place that runs or waits to be settled knows
            // better than this read, which may be older than its write.
            if (draft->isUnsettled(placeId))
                co_return;
            if (!order) {
                // The order was deleted elsewhere: its saved lines go with
                // it at once, as the cashier is told; what she added since
                // stays, unsaved.
                if (!draft->isPlaceSaved(placeId))
                    co_return;
                const QList<OrderItem> unsaved = OrderSetNotifier::withUnsavedOnTop(
                    {}, draft->getItemsByPlace(placeId), draft->savedBaseline(placeId));
                draft->clearPlaceItemsCloser(placeId);
                if (!unsaved.isEmpty())
                    draft->addMultiple(unsaved, nullptr);
                co_return;
            }
            // The stored lines replace the saved part of the place's draft
            // (they are what the store now holds, not a decrease by the
            // user); lines the cashier added since stay on top.
            QList<OrderItem> lines = order->products;
            for (OrderItem& l : lines)
                l.placeId = placeId;
            if (lines.isEmpty())
                draft->clearPlaceItemsCloser(placeId);
            else
                draft->addMultiple(lines, nullptr, true);
        }(container, placeId),
        kOrderControllerSource);
}

// --- opening and adding ------------------------------------------------------

QCoro::Task<> OrderController::openOrder(QList<OrderItem> lines, std::optional<Customer> customer,
                                         std::optional<QString> message, std::optional<QString> note,
                                         std::optional<DateTime> scheduledDate)
{
    if (!mounted())
        co_return;
    const QString placeId = _place.id;
    const std::pair<const ProviderContainer*, QString> opening{&_context->providers(), placeId};
    if (openOrderInProgress().contains(opening)) {
        orderLog(QStringLiteral("OrderController.openOrder: place=") + placeId
                + QStringLiteral(" uchun create allaqachon davom etmoqda — duplikat chaqiruv o'tkazib yuborildi"));
        co_return;
    }
    openOrderInProgress().insert(opening);
    _context->showLoading();
    // A close of the place kept without its answer is settled first: this
    // save changes the bill it was made for, which it must never sell after.
    const bool keptEnded = co_await KeptClose(_context, _place, _employee).settleBeforeSave();
    if (keptEnded) {
        openOrderInProgress().remove(opening);
        co_return;
    }
    try {
        auto draft = _context->providers().notifier(orderSetProvider);
        const PlaceSaving saving(draft, placeId);
        OrderDatabase store;
        co_await settlePendingWrite(store, lines);

        Order order;
        order.createdDate = nowText();
        order.updatedDate = nowText();
        if (scheduledDate)
            order.scheduledDate = scheduledDate->toIso8601();
        order.customer = customer;
        order.employee = _employee;
        order.place = _place;
        order.status = QStringLiteral("opened");
        order.price = lineSum(lines);
        order.products = lines;
        order.orderNumber = epochMillisText();
        order.note = note;
        // A draft that a close already tried to sell stays that sale, with
        // its id and the payment lines chosen for it.
        order.paymentTypes = draft->draftPayments(placeId);
        if (const std::optional<QString> saleId = draft->saleId(placeId))
            order.id = *saleId;

        SetPlaceOrderOptions options;
        options.actor = _employee;
        bool refused = false;
        try {
            co_await sendOpen(store, order, message, options, lines);
        } catch (const OrderVersionConflict&) {
            refused = true;
        }
        if (refused) {
            // Another device opened the place first: its order stays, and
            // what this draft holds beyond what it saved goes on top of it.
            const OrderEdits edits{customer, message, note, scheduledDate};
            std::optional<OrderSetNotifier::Baseline> saved = draft->savedBaseline(placeId);
            const OnTopResult onTop = co_await writeOnTop(store, lines, std::move(saved), edits);
            if (onTop.error) {
                openOrderInProgress().remove(opening);
                closeLoading();
                _context->providers().invalidate(ordersProvider);
                toastError(*onTop.error);
                co_return;
            }
            if (onTop.written)
                order = *onTop.written;
            else
                co_await sendOpen(store, order, message, options, lines);
        }
        // What was written is what the place holds now: its baseline at
        // once, not only when the re-read below comes back.
        draft->applySavedWrite(placeId, order.products, lines);
        // The stored order holds the draft's sale now.
        draft->forgetDraftSale(placeId);
        refreshPlace();
        toastSuccess(appText(QStringLiteral("orderCreatedSuccessfully")));
        LoggerService::Entry entry;
        entry.actor = _employee;
        entry.itemId = order.id;
        entry.newValue = json::dumpString(order.toJson());
        Async::unawaited(LoggerService::save(ActionType::create, LogType::order, entry), kOrderControllerSource);
        closeLoading();
    } catch (const OrderVersionConflict&) {
        openOrderInProgress().remove(opening);
        closeLoading();
        _context->providers().invalidate(ordersProvider);
        toastError(CloseTexts::conflict());
        co_return;
    } catch (const RemoteWriteError& e) {
        // The main till did not take the order, or its answer was lost: the
        // draft stays as it is, and the place is read again.
        openOrderInProgress().remove(opening);
        closeLoading();
        if (e.noAnswer())
            refreshPlace();
        toastError(CloseTexts::remoteFailure(e));
        co_return;
    } catch (...) {
        openOrderInProgress().remove(opening);
        closeLoading();
        throw;
    }
    openOrderInProgress().remove(opening);
}

QCoro::Task<> OrderController::addItems(QList<OrderItem> lines, std::optional<Customer> customer,
                                        std::optional<QString> message, std::optional<QString> note,
                                        std::optional<DateTime> scheduledDate)
{
    if (!mounted())
        co_return;
    _context->showLoading();
    // A close of the place kept without its answer is settled first (see
    // openOrder).
    const bool keptEnded = co_await KeptClose(_context, _place, _employee).settleBeforeSave();
    if (keptEnded)
        co_return;
    ProviderContainer* container = &_context->providers();
    const QString placeId = _place.id;
    auto draft = container->notifier(orderSetProvider);
    const PlaceSaving saving(draft, placeId);
    std::optional<QString> error;
    bool readAgain = false;
    std::shared_ptr<const Order> sold;
    try {
        OrderDatabase store;
        co_await settlePendingWrite(store, lines);
        // What the lines were edited from: the draft's baseline, or, for
        // lines the draft never saved, the order as first read here.
        std::optional<OrderSetNotifier::Baseline> baseline;
        if (draft->isPlaceSaved(placeId))
            baseline = draft->savedBaseline(placeId);
        const OrderEdits edits{customer, message, note, scheduledDate};
        const OnTopResult onTop = co_await writeOnTop(store, lines, std::move(baseline), edits);
        if (onTop.written) {
            // The place now holds what was stored, this draft's lines and
            // any another device added.
            draft->applySavedWrite(placeId, onTop.written->products, lines);
        } else if (onTop.sold) {
            // The order was sold elsewhere: the cashier sees that sale, and
            // the draft keeps only what it did not sell.
            sold = onTop.sold;
        } else {
            // Closed or deleted on another device meanwhile, or refused.
            error = onTop.error.value_or(CloseTexts::conflict());
        }
    } catch (const OrderVersionConflict&) {
        error = CloseTexts::conflict();
    } catch (const RemoteWriteError& e) {
        // The main till did not take the lines, or its answer was lost: the
        // screen keeps them, and the place is read again.
        error = CloseTexts::remoteFailure(e);
        readAgain = e.noAnswer() && !e.queued();
    } catch (...) {
        orderLog(QStringLiteral("addItems failed: ") + Async::describeCurrentException());
    }
    if (!mounted())
        co_return;
    if (sold) {
        co_await KeptClose(_context, _place, _employee).keepUnsold(*sold, false);
        closeLoading();
        toastError(CloseTexts::sold(*sold));
        co_return;
    }
    container->invalidate(ordersProvider(placeId));
    container->invalidate(ordersProvider);
    closeLoading();
    if (readAgain)
        refreshPlace();
    if (error)
        toastError(*error);
}

QCoro::Task<OrderController::OnTopResult> OrderController::writeOnTop(OrderDatabase& store, QList<OrderItem> lines,
                                                                       std::optional<OrderSetNotifier::Baseline> baseline,
                                                                       OrderEdits edits)
{
    const QString placeId = _place.id;
    ProviderContainer* container = &_context->providers();
    // A write that lost a race re-reads the order and puts this draft's own
    // changes on top of what another device stored, a few times.
    constexpr int kAttempts = 3;
    for (int attempt = 1;; ++attempt) {
        std::optional<Order> stored = co_await store.getPlaceOrder(placeId);
        // The place shows no order, but the draft's lines were saved in one
        // (sold or deleted elsewhere, unheard of): they go on top of that
        // order by its id and version, and the main till answers with its
        // sale, or refuses a copy of one deleted; never a new order of them.
        const bool readBefore = !stored && attempt == 1 && baseline;
        if (readBefore)
            stored = OrderDatabase::lastStoredOrder(placeId);
        if (!stored)
            co_return OnTopResult{};
        if (!baseline)
            baseline = OrderSetNotifier::Baseline::of(stored->products);
        const QList<OrderItem> merged = OrderSetNotifier::withUnsavedOnTop(stored->products, lines, *baseline);
        if (hasNegative(*container, merged, stored->products))
            co_return OnTopResult{.error = appText(QStringLiteral("doNotDecreaseText"))};
        Order updated = stored->copyWith({.customer = edits.customer,
                                          .note = edits.note,
                                          .price = lineSum(merged),
                                          .products = merged,
                                          .updatedDate = nowText()});
        if (edits.scheduledDate)
            updated.scheduledDate = edits.scheduledDate->toIso8601();
        updated.expectedUpdatedDate = stored->updatedDate;
        bool conflict = false;
        std::shared_ptr<const Order> sold;
        try {
            co_await sendUpdate(store, updated, edits.message, lines);
        } catch (const OrderVersionConflict& e) {
            conflict = true;
            sold = e.soldOrder();
        }
        if (sold)
            co_return OnTopResult{.sold = sold};
        if (!conflict)
            co_return OnTopResult{.written = updated};
        if (readBefore)
            co_return OnTopResult{};
        if (attempt == kAttempts)
            co_return OnTopResult{.error = CloseTexts::conflict()};
    }
}

QCoro::Task<> OrderController::sendOpen(OrderDatabase& store, Order& order, std::optional<QString> message,
                                        SetPlaceOrderOptions options, QList<OrderItem> builtFrom)
{
    co_await sendWrite(store, order, std::move(message), std::move(options), true, std::move(builtFrom));
}

QCoro::Task<> OrderController::sendUpdate(OrderDatabase& store, Order& order, std::optional<QString> message,
                                          QList<OrderItem> builtFrom)
{
    SetPlaceOrderOptions options;
    co_await sendWrite(store, order, std::move(message), std::move(options), false, std::move(builtFrom));
}

QCoro::Task<> OrderController::sendWrite(OrderDatabase& store, Order& order, std::optional<QString> message,
                                         SetPlaceOrderOptions options, bool open, QList<OrderItem> builtFrom)
{
    auto draft = _context->providers().notifier(orderSetProvider);
    const QString placeId = _place.id;
    const QString requestId = ApiBase::newRequestId();
    draft->setPendingWrite(placeId, {.method = open ? QStringLiteral("POST") : QStringLiteral("PUT"),
                                     .requestId = requestId,
                                     .order = order,
                                     .message = message,
                                     .builtFrom = std::move(builtFrom)});
    store.useRequestId(requestId);
    bool keepPending = false;
    try {
        if (open)
            co_await store.setPlaceOrder(order, message, placeId, options);
        else
            co_await store.updatePlaceOrder(order, message, placeId, _employee);
    } catch (const RemoteWriteError& e) {
        // No answer: the write may have been stored. It stays pending and
        // the next save sends it again first, with the same request id.
        keepPending = e.noAnswer() && !e.queued();
        if (!keepPending)
            draft->clearPendingWrite(placeId);
        throw;
    } catch (...) {
        draft->clearPendingWrite(placeId);
        throw;
    }
    draft->clearPendingWrite(placeId);
}

QCoro::Task<> OrderController::settlePendingWrite(OrderDatabase& store, QList<OrderItem>& lines)
{
    auto draft = _context->providers().notifier(orderSetProvider);
    const QString placeId = _place.id;
    std::optional<OrderSetNotifier::PendingWrite> pending = draft->pendingWrite(placeId);
    if (!pending)
        co_return;
    // The same request again: the main till gives the first answer when it
    // stored it, or stores it now; a conflict means it never was stored.
    Order sent = pending->order;
    bool stored = true;
    try {
        store.useRequestId(pending->requestId);
        SetPlaceOrderOptions options;
        options.actor = _employee;
        if (pending->method == QLatin1String("POST"))
            co_await store.setPlaceOrder(sent, pending->message, placeId, options);
        else
            co_await store.updatePlaceOrder(sent, pending->message, placeId, _employee);
    } catch (const OrderVersionConflict&) {
        stored = false;
    } catch (const RemoteWriteError& e) {
        if (e.noAnswer() && !e.queued())
            throw; // still unknown: this save fails too
        stored = false;
    }
    draft->clearPendingWrite(placeId);
    if (!stored)
        co_return;
    // What the write stored is the saved part of the place now, other
    // devices' lines merged into it included; what the cashier added since
    // the write was made stays on top, in the draft and in the lines this
    // save goes on with.
    lines = OrderSetNotifier::withUnsavedOnTop(pending->order.products, lines,
                                               OrderSetNotifier::Baseline::of(pending->builtFrom));
    draft->applySavedWrite(placeId, pending->order.products, pending->builtFrom);
}

// A main till that did not take the payment lines, or answered nothing, and
// a version conflict are shown in the cashier's words and the order is read
// again; other store failures reach the caller.
QCoro::Task<> OrderController::saveOrderPayments(QList<Percent> payments, Order order)
{
    if (!mounted())
        co_return;
    _context->showLoading();
    try {
        const Order before = order;
        Order updated = order.copyWith({.paymentTypes = payments, .updatedDate = nowText()});
        try {
            co_await OrderDatabase().amendOrder(updated, OrderPart::payments);
        } catch (const RemoteWriteError& e) {
            // Shown in the cashier's words; the order is read again.
            closeLoading();
            if (e.noAnswer())
                refreshPlace();
            toastError(CloseTexts::remoteFailure(e));
            co_return;
        } catch (const OrderVersionConflict&) {
            closeLoading();
            refreshPlace();
            toastError(CloseTexts::conflict());
            co_return;
        }
        LoggerService::Entry entry;
        entry.itemId = updated.id;
        entry.oldValue = json::dumpString(before.toJson());
        entry.newValue = json::dumpString(updated.toJson());
        co_await LoggerService::save(ActionType::update, LogType::order, entry);
        if (mounted())
            orderLog(json::dumpString(updated.toJson()));
    } catch (...) {
        closeLoading();
        throw;
    }
    closeLoading();
}

QCoro::Task<> OrderController::printCheck(QString orderId)
{
    co_await OrderDatabase().printOrderRecipe(orderId);
}

// --- closing -----------------------------------------------------------------

QCoro::Task<bool> OrderController::fiscalize(Order& order, const CloseOptions& options, bool& issued)
{
    const bool sale = !(options.partialAmount && (options.receiptType == 1 || options.receiptType == 2));
    // Every order reaches this step with its id (a draft's sale took its
    // own at its first close): the receipt request is recorded against it,
    // and a retry of the same sale settles that request instead of sending
    // a second one.
    // A close retried after its receipt was issued: the sale is registered
    // already. Only the stored order proves that receipt, and only for the
    // sum it was issued for (another sum goes to the fiscal module's rules,
    // which ask the cashier).
    if (sale) {
        std::optional<Order> stored = OrderDatabase().storedReceiptOrder(order.id);
        FiscalRequestDatabase requests;
        if (stored && !OrderWriteGate::keptReceiptServes(*stored, order.price, &requests))
            stored.reset();
        if (stored) {
            orderLog(QStringLiteral("Fiscal receipt already issued (") + stored->fiscalSign.value_or(QString())
                     + QStringLiteral("); reused for the close"));
            order.clearFiscal();
            copyReceipt(order, PaymentController::receiptOf(*stored));
            co_return true;
        }
    }
    order.clearFiscal();
    const FiscalFactory& make = fiscalFactory();
    std::shared_ptr<FiscalOperations> fiscal = make ? make(_context, _settings) : defaultFiscal(_context, _settings);

    const std::optional<QString> refused = co_await fiscalCloseRefusal(order, *fiscal);
    if (refused) {
        closeLoading();
        toastError(*refused);
        co_return false;
    }

    std::optional<QposReceiptInfo> receipt;
    std::optional<QString> failure;
    try {
        const Order sent = order;
        if (options.receiptType == 1 && options.partialAmount)
            receipt = co_await fiscal->fiscalizeAdvancePayment(sent, *options.partialAmount);
        else if (options.receiptType == 2 && options.partialAmount)
            receipt = co_await fiscal->fiscalizeCreditPayment(sent, *options.partialAmount);
        else
            receipt = co_await fiscal->fiscalizeOrder(sent);
    } catch (...) {
        failure = Async::describeCurrentException();
    }
    if (failure) {
        orderLog(QStringLiteral("Fiscal chek xatosi: ") + *failure);
        closeLoading();
        toastError(QStringLiteral("Fiskal chek xatosi: ") + *failure);
        co_return false;
    }
    if (!receipt && sale && fiscal->confirmedByCashier()) {
        // The cashier answered that the module registered this sale's
        // receipt: the sale is booked without a new one, its request kept on
        // record as confirmed by the cashier.
        orderLog(QStringLiteral("Fiscal: the cashier confirmed the module's receipt of ") + order.id);
        co_return true;
    }
    if (!receipt) {
        // The fiscal part has shown its own error.
        closeLoading();
        co_return false;
    }
    if (!PaymentController::isIssuedReceipt(*receipt)) {
        orderLog(QStringLiteral("Fiscal chek xatosi: ") + PaymentController::noReceiptText());
        closeLoading();
        toastError(QStringLiteral("Fiskal chek xatosi: ") + PaymentController::noReceiptText());
        co_return false;
    }
    copyReceipt(order, *receipt);
    issued = true;
    co_return true;
}

QCoro::Task<> OrderController::keepFiscalResult(Order order)
{
    try {
        if (OrderDatabase().keepIssuedReceipt(order))
            co_return;
    } catch (...) {
    }
    // The receipt stays in the fiscal module; the crash log has it.
    Async::reportError(kOrderControllerSource, QStringLiteral("issued receipt %1 not kept on the open order")
                                                   .arg(order.fiscalSign.value_or(QString())));
}

QCoro::Task<std::optional<QString>> OrderController::saveBeforeClose(OrderDatabase& store, std::optional<Order>& read)
{
    if (!read)
        co_return std::nullopt;
    const QString placeId = _place.id;
    auto draft = _context->providers().notifier(orderSetProvider);
    QList<OrderItem> lines = draft->getItemsByPlace(placeId);
    if (lines.isEmpty())
        co_return std::nullopt;
    // What the lines were edited from, as a save takes it.
    std::optional<OrderSetNotifier::Baseline> baseline;
    if (draft->isPlaceSaved(placeId))
        baseline = draft->savedBaseline(placeId);
    const QList<OrderItem> shown = OrderSetNotifier::withUnsavedOnTop(
        read->products, lines, baseline.value_or(OrderSetNotifier::Baseline::of(read->products)));
    if (!draft->pendingWrite(placeId) && sameLinesShown(shown, read->products))
        co_return std::nullopt;
    const PlaceSaving saving(draft, placeId);
    std::optional<QString> refused;
    try {
        // A save whose answer was lost goes first; what it stored is the
        // baseline the lines are put on top of.
        co_await settlePendingWrite(store, lines);
        baseline.reset();
        if (draft->isPlaceSaved(placeId))
            baseline = draft->savedBaseline(placeId);
        OrderEdits noEdits;
        const OnTopResult onTop = co_await writeOnTop(store, lines, std::move(baseline), std::move(noEdits));
        if (onTop.written) {
            draft->applySavedWrite(placeId, onTop.written->products, lines);
            read = onTop.written;
        } else {
            // Closed or deleted on another device meanwhile, or refused.
            refused = onTop.error.value_or(CloseTexts::conflict());
        }
    } catch (const OrderVersionConflict&) {
        refused = CloseTexts::conflict();
    } catch (const RemoteWriteError& e) {
        refused = CloseTexts::remoteFailure(e);
    }
    co_return refused;
}

std::optional<Order> OrderController::orderTheLinesWereReadFrom()
{
    const QString placeId = _place.id;
    std::optional<Order> read = OrderDatabase::lastStoredOrder(placeId);
    if (!read)
        return std::nullopt;
    const QList<OrderItem> lines = _context->providers().notifier(orderSetProvider)->getItemsByPlace(placeId);
    if (!holdsLinesOf(lines, *read))
        return std::nullopt;
    read->products = lines;
    read->price = lineSum(lines);
    read->place = _place;
    return read;
}

QCoro::Task<> OrderController::reportClose(Employee employee, Place place, Order order, std::optional<Order> read)
{
    try {
        LoggerService::Entry entry;
        entry.actor = employee;
        entry.itemId = order.id;
        entry.newJson = order.toJson();
        if (read)
            entry.oldValue = plainText(read->toJson());
        co_await LoggerService::save(ActionType::close, LogType::order, std::move(entry));
        const AppModel settings = co_await AppStateDatabase().getApp();
        if (settings.telegramNotifyOrderClose)
            TelegramBotService::instance().notify(closeNotice(order, place.name));
    } catch (...) {
    }
}

// --- class level ---------------------------------------------------------------

QCoro::Task<std::optional<Order>> OrderController::getCurrentOrder(QString placeId)
{
    co_return co_await OrderDatabase().getPlaceOrder(placeId);
}

bool OrderController::hasNegative(ProviderContainer& container, const QList<OrderItem>& lines,
                                  const QList<OrderItem>& stored)
{
    if (mayDecrease(container))
        return false;
    if (stored.isEmpty())
        return false;
    if (lines.isEmpty())
        return true;
    const QHash<QString, double> now = sumsByProduct(lines);
    const QHash<QString, double> before = sumsByProduct(stored);
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        const auto found = now.constFind(it.key());
        if (found == now.cend() || *found < it.value())
            return true;
    }
    return false;
}

bool OrderController::hasNegativeItem(ProviderContainer& container, const OrderItem& line)
{
    auto draft = container.notifier(orderSetProvider);
    const double baseline = draft->getBaselineAmount(line.placeId, line.product.id);
    // The place's other lines of the product count with this one.
    double held = line.amount;
    for (const OrderItem& l : draft->getItemsByPlace(line.placeId)) {
        if (l.product.id == line.product.id && !OrderSetNotifier::sameLine(l, line))
            held += l.amount;
    }
    if (baseline <= 0 || baseline <= held)
        return false;
    return !mayDecrease(container);
}

QCoro::Task<> OrderController::onUpdateOrder(Order order, OrderParts parts)
{
    orderLog(order.paymentInvoice ? plainText(order.paymentInvoice->toJson()) : QStringLiteral("null"));
    order.updatedDate = nowText();
    co_await OrderDatabase().amendOrder(order, parts);
}

QCoro::Task<> OrderController::onDeleteOrder(QString orderId)
{
    // Refused while the order is being sold or its sale booked.
    const std::optional<OrderIsar> stored = OrderDatabase().removeOrder(orderId);
    if (!stored)
        co_return;
    const Order order = Order::fromIsar(*stored);

    // Stock comes back only where it was taken: at ordering time with
    // `firstDecrease`, or by the close without it; never for products
    // without a stock count.
    bool taken = false;
    try {
        const AppModel settings = co_await AppStateDatabase().getApp();
        const bool closed = stored->closed;
        taken = settings.firstDecrease || closed;
    } catch (...) {
        orderLog(QStringLiteral("onDeleteOrder: settings unreadable: ") + Async::describeCurrentException());
    }
    if (taken) {
        ProductDatabase products;
        for (const OrderItem& line : order.products) {
            if (line.product.unlimited)
                continue;
            const auto giveBack = [amount = line.amount](Product& p) {
                if (!p.unlimited)
                    p.amount += amount;
            };
            co_await ProductStock::modify(products, line.product.id, giveBack);
        }
    }
    // The close deducted the ingredients of a closed order's recipes; they
    // come back with the sale.
    if (stored->closed)
        co_await WarehouseMonitoringController::returnIngredientDetails(order.products);

    LoggerService::Entry entry;
    entry.itemId = order.id;
    entry.oldValue = json::dumpString(order.toJson());
    co_await LoggerService::save(ActionType::delete_, LogType::order, entry);
    Async::unawaited(OrderSyncService::instance().notifyOrderChanged(order.id, OrderSyncService::kOrderDeleted,
                                                                      order.place.id),
                     kOrderControllerSource);
}

namespace {

// plainText of `value` as UTF-8, appended to `out` (one text for the whole
// tree, made a string once).
void appendPlainText(QByteArray& out, const Json& value)
{
    const auto appendUtf8 = [&out](const std::string& text) { out.append(text.data(), qsizetype(text.size())); };
    if (value.is_object()) {
        out += '{';
        bool first = true;
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (!first)
                out += ", ";
            first = false;
            appendUtf8(it.key());
            out += ": ";
            appendPlainText(out, it.value());
        }
        out += '}';
    } else if (value.is_array()) {
        out += '[';
        bool first = true;
        for (const Json& v : value) {
            if (!first)
                out += ", ";
            first = false;
            appendPlainText(out, v);
        }
        out += ']';
    } else if (value.is_string()) {
        appendUtf8(value.get_ref<const std::string&>());
    } else if (value.is_null()) {
        out += "null";
    } else if (value.is_boolean()) {
        out += value.get<bool>() ? "true" : "false";
    } else if (value.is_number_integer()) {
        out += value.is_number_unsigned() ? QByteArray::number(value.get<quint64>())
                                          : QByteArray::number(value.get<qint64>());
    } else {
        appendUtf8(value.dump());
    }
}

} // namespace

QString OrderController::plainText(const Json& value)
{
    QByteArray out;
    appendPlainText(out, value);
    return QString::fromUtf8(out);
}
