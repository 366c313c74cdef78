/*
 * Follows one invoice until it is settled and keeps the screen and the stored order in step with
 * it. News from the event stream and from the status poll ends in onInvoiceUpdate, which merges it
 * into _invoice, redraws, stores the order and, on a final status, stops both sources. The order,
 * the model and the invoice as opened stay fixed; _invoice is the copy that moves. closeSheet and
 * the destructor set _closing before they cancel the sources, so that a stream ending because of
 * it starts no poll. Work that can outlast the sheet runs on copies and reaches the sheet again
 * through a QPointer.
 */
#include "ui/screens/payment/payment_checkout_sheet.h"

#include "controllers/order_controller.h"
#include "core/config/app_colors.h"
#include "core/config/app_text.h"
#include "core/database/order_database.h"
#include "core/services/printer_services.h"
#include "core/services/printing/pdf_layout.h"
#include "core/utils/async.h"
#include "core/utils/date_time.h"
#include "ui/config/app_fonts.h"
#include "ui/config/app_icons.h"
#include "ui/config/app_router.h"
#include "ui/screens/order_screens/orders_widgets/order_payment_screen.h"
#include "ui/widgets/app_buttons.h"
#include "ui/widgets/app_dialogs.h"

#include <QDebug>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

// How one status is shown. lookOf fills it by position, so the order of the fields must match the
// braces there.
struct StatusLook {
    QColor color;
    QString text;
    bool spinner = false;
    AppIcon icon;
};

// The one table from status to look. The badge asks it for its text, its width and its painting,
// so the three agree. The two waiting statuses turn the spinner; an unknown one has no translation
// key and is shown in grey as it came.
StatusLook lookOf(const QString& status)
{
    if (status == QLatin1String("draft"))
        return {QColor(0xF5, 0x9E, 0x0B), appText(QStringLiteral("waitingForPayment")), true, AppIcon::qrCode};
    if (status == QLatin1String("progress"))
        return {QColor(0x25, 0x63, 0xEB), appText(QStringLiteral("paymentInProgress")), true, AppIcon::sync};
    if (status == QLatin1String("success"))
        return {QColor(0x16, 0xA3, 0x4A), appText(QStringLiteral("paymentSuccess")), false, AppIcon::toastSuccess};
    if (status == QLatin1String("error"))
        return {QColor(0xDC, 0x26, 0x26), appText(QStringLiteral("paymentFailed")), false, AppIcon::toastError};
    if (status == QLatin1String("revert"))
        return {QColor(0x6B, 0x72, 0x80), appText(QStringLiteral("paymentRefunded")), false, AppIcon::undo};
    return {QColor(0x6B, 0x72, 0x80), status, false, AppIcon::help};
}

// A button face: the icon, then the title, in white.
QWidget* iconTitle(AppIcon icon, const QString& title)
{
    auto* face = new QWidget;
    // The face takes no mouse events of its own, so presses go to the button it is put in.
    face->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* row = new QHBoxLayout(face);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    auto* image = new QLabel;
    image->setPixmap(appIconPixmap(icon, 22, Qt::white));
    auto* text = new QLabel(title);
    text->setFont(AppFonts::medium(16));
    QPalette pal = text->palette();
    pal.setColor(QPalette::WindowText, Qt::white);
    text->setPalette(pal);
    row->addWidget(image);
    row->addWidget(text);
    return face;
}

// Draws the code module by module on a white square of `side` pixels. Data that gives no matrix
// leaves the square blank instead of failing.
QPixmap qrPixmap(const QString& data, int side)
{
    const QList<QList<bool>> matrix = pdf::qrMatrix(data);
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::white);
    if (matrix.isEmpty())
        return pixmap;
    QPainter p(&pixmap);
    const int n = int(matrix.size());
    // Two extra cells leave a white margin one module wide on each side: 25 modules on 300 px give
    // 300 / 27, about 11.1 px a cell, and the first module starts 11.1 px from the edge.
    const double cell = double(side) / double(n + 2);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    // Cells have fractional sizes, so each dark module is drawn half a pixel larger than its cell;
    // neighbours then overlap and no thin white seam shows between them.
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < int(matrix[y].size()); ++x)
            if (matrix[y][x])
                p.drawRect(QRectF((x + 1) * cell, (y + 1) * cell, cell + 0.5, cell + 0.5));
    return pixmap;
}

// The whole number is written as the invoice holds it, without grouping: 25000 becomes "25000
// UZS".
QString invoiceAmountText(qint64 amount)
{
    return QString::number(amount) + QStringLiteral(" UZS");
}

} // namespace

// ---- badge

PaymentStatusBadge::PaymentStatusBadge(QString status, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("paymentStatusBadge"));
    // A step of 30 degrees each 80 ms makes a full turn in 12 steps, a little under a second.
    _spin.setInterval(80);
    connect(&_spin, &QTimer::timeout, this, [this] {
        _angle = (_angle + 30) % 360;
        update();
    });
    // Goes through the setter so that a badge created in a waiting status starts its timer at
    // once.
    setStatus(std::move(status));
}

// The timer runs only while the look has a spinner, so a settled badge causes no repaints. The
// width depends on the text and the spinner, hence the layout is told as well as the painting.
void PaymentStatusBadge::setStatus(const QString& status)
{
    _status = status;
    if (lookOf(status).spinner)
        _spin.start();
    else
        _spin.stop();
    updateGeometry();
    update();
}

QString PaymentStatusBadge::text() const
{
    return lookOf(_status).text;
}

// Must match the positions in paintEvent. The text starts at 44, so 64 leaves 20 px after it; the
// spinner needs 28 more. A text 100 px wide gives 164, or 192 with the ring, which then lies from
// 154 to 170.
QSize PaymentStatusBadge::sizeHint() const
{
    const QFontMetrics fm(AppFonts::medium(16));
    const int spinner = lookOf(_status).spinner ? 28 : 0;
    return {fm.horizontalAdvance(text()) + 64 + spinner, 44};
}

void PaymentStatusBadge::paintEvent(QPaintEvent*)
{
    const StatusLook look = lookOf(_status);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor tint = look.color;
    tint.setAlphaF(0.1);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(Qt::NoPen);
    p.setBrush(tint);
    p.drawRoundedRect(box, 12, 12);
    p.drawPixmap(QPointF(14, (height() - 20) / 2.0), appIconPixmap(look.icon, 20, look.color, devicePixelRatioF()));
    p.setPen(look.color);
    p.setFont(AppFonts::medium(16));
    const QFontMetrics fm(p.font());
    const int textWidth = fm.horizontalAdvance(look.text);
    p.drawText(QRectF(44, 0, textWidth + 4, height()), Qt::AlignVCenter | Qt::AlignLeft, look.text);
    if (look.spinner) {
        const QRectF ring(44 + textWidth + 10, height() / 2.0 - 8, 16, 16);
        QPen pen(look.color, 2.5);
        pen.setCapStyle(Qt::RoundCap);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        // Qt counts arc angles in sixteenths of a degree, anticlockwise. The negated start makes
        // the ring turn clockwise as _angle grows, and the span leaves a quarter of it open.
        p.drawArc(ring, -_angle * 16, 270 * 16);
    }
}

// ---- sheet

PaymentCheckoutSheet::Hooks PaymentCheckoutSheet::defaultHooks()
{
    // What the sheet does outside itself goes through these hooks, so a caller can replace the
    // storing, printing or editing. autoClose keeps the default given in the struct.
    Hooks hooks;
    // The sheet changes only the invoice and the payment lines; its copy of
    // the order's receipt and status is the one it was opened with.
    hooks.storeOrder = [](Order order) -> QCoro::Task<> {
        co_await OrderController::onUpdateOrder(std::move(order), OrderPart::payments);
    };
    hooks.printReceipt = [](AppModel model, Order order, std::optional<QString> checkoutUrl) -> QCoro::Task<> {
        CheckOptions options;
        options.checkoutUrl = checkoutUrl;
        co_await PrinterServices(std::move(model), std::move(order)).printOrderCheck(options);
    };
    hooks.editPayments = editPaymentLines;
    return hooks;
}

// _openedWith copies the invoice before _invoice takes it by move. Members are initialised in the
// order the class declares them, so _openedWith has to stay declared ahead of _invoice.
PaymentCheckoutSheet::PaymentCheckoutSheet(PaymentInvoice invoice, Order order, AppModel model,
                                           std::shared_ptr<TavrixPaymentServices> services, Hooks hooks,
                                           QWidget* parent)
    : QWidget(parent)
    , _openedWith(invoice)
    , _order(std::move(order))
    , _model(std::move(model))
    , _services(std::move(services))
    , _hooks(std::move(hooks))
    , _invoice(std::move(invoice))
{
    setObjectName(QStringLiteral("paymentCheckoutSheet"));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    _autoClose.setSingleShot(true);
    connect(&_autoClose, &QTimer::timeout, this, [this] { closeSheet(); });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    _views = new QStackedWidget;
    // The order of adding fixes the indexes redraw switches between: 0 is the checkout view, 1 the
    // paid view.
    _views->addWidget(buildCheckoutView());
    _views->addWidget(buildSuccessView());
    layout->addWidget(_views);
    // redraw writes to labels of both views, so both must exist by now. The stream is connected
    // last because its handlers redraw too.
    redraw();
    startSse();
}

// Covers a sheet destroyed without closeSheet, for example together with its parent. After
// closeSheet the sources are already gone and stopFollowing finds nothing to do.
PaymentCheckoutSheet::~PaymentCheckoutSheet()
{
    _closing = true;
    stopFollowing();
    _autoClose.stop();
    if (_services)
        _services->disconnectSSE();
}

// Creates the widgets that redraw writes to. The amount and the QR code are left empty here and
// come with the first redraw.
QWidget* PaymentCheckoutSheet::buildCheckoutView()
{
    auto* view = new QWidget;
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);

    auto* header = new QHBoxLayout;
    header->addWidget(new AppBackButton([this] { closeSheet(); }));
    auto* title = new QLabel(appText(QStringLiteral("scanAndPay")));
    title->setFont(AppFonts::extraBold(22));
    header->addWidget(title, 1);
    column->addLayout(header);

    column->addStretch(1);
    _qr = new QLabel;
    _qr->setObjectName(QStringLiteral("checkoutQr"));
    _qr->setAlignment(Qt::AlignCenter);
    column->addWidget(_qr, 0, Qt::AlignHCenter);
    column->addStretch(1);

    _amount = new QLabel;
    _amount->setObjectName(QStringLiteral("checkoutAmount"));
    _amount->setFont(AppFonts::extraBold(28));
    _amount->setAlignment(Qt::AlignCenter);
    column->addWidget(_amount);

    _badge = new PaymentStatusBadge(_invoice.status);
    column->addWidget(_badge, 0, Qt::AlignHCenter);

    const AppColors colors(_model.isDark);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    AppPrimaryButton::Options print;
    print.colors = colors;
    print.child = iconTitle(AppIcon::printer, appText(QStringLiteral("print")));
    print.insets = QMargins(0, 16, 0, 16);
    print.onTap = [this] { printCheckout(); };
    auto* printButton = new AppPrimaryButton(print);
    printButton->setObjectName(QStringLiteral("checkoutPrintButton"));
    // Copies the colours and insets of the print button. The face and the action have to be set
    // anew, since a widget can sit in one parent only and the first face belongs to the print
    // button.
    AppPrimaryButton::Options type = print;
    type.child = iconTitle(AppIcon::payments, appText(QStringLiteral("paymentType")));
    type.onTap = [this] { Async::unawaited(changePaymentType(), QStringLiteral("checkout")); };
    auto* typeButton = new AppPrimaryButton(type);
    typeButton->setObjectName(QStringLiteral("checkoutPaymentTypeButton"));
    buttons->addWidget(printButton, 1);
    buttons->addWidget(typeButton, 1);
    column->addLayout(buttons);
    return view;
}

QWidget* PaymentCheckoutSheet::buildSuccessView()
{
    const QColor green(0x16, 0xA3, 0x4A);
    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("checkoutSuccess"));
    auto* column = new QVBoxLayout(view);
    column->addStretch(1);
    auto* icon = new QLabel;
    icon->setPixmap(appIconPixmap(AppIcon::toastSuccess, 120, green));
    icon->setAlignment(Qt::AlignCenter);
    column->addWidget(icon);
    auto* text = new QLabel(appText(QStringLiteral("paymentSuccess")));
    text->setFont(AppFonts::extraBold(26));
    text->setAlignment(Qt::AlignCenter);
    text->setStyleSheet(QStringLiteral("color: %1;").arg(green.name()));
    column->addWidget(text);
    _successAmount = new QLabel;
    _successAmount->setFont(AppFonts::extraBold(24));
    _successAmount->setAlignment(Qt::AlignCenter);
    column->addWidget(_successAmount);
    column->addSpacing(24);
    AppPrimaryButton::Options close;
    close.colors = AppColors(_model.isDark);
    close.child = iconTitle(AppIcon::close, appText(QStringLiteral("close")));
    close.onTap = [this] { closeSheet(); };
    auto* button = new AppPrimaryButton(close);
    button->setObjectName(QStringLiteral("checkoutCloseButton"));
    column->addWidget(button);
    column->addStretch(1);
    return view;
}

// Brings both views in line with _invoice. It can be called at any time after the constructor has
// built them, also when nothing has changed.
void PaymentCheckoutSheet::redraw()
{
    const QString link = _invoice.checkoutUrl.value_or(QString());
    // The drawn link is remembered on the label, so a mere status change does not compute the code
    // again. The null check is for the first call: an invoice without a link equals the unset
    // property, and the label would otherwise get no pixmap.
    if (_qr->property("link").toString() != link || _qr->pixmap().isNull()) {
        _qr->setProperty("link", link);
        _qr->setPixmap(qrPixmap(link, 300));
    }
    _amount->setText(invoiceAmountText(_invoice.amount));
    _successAmount->setText(invoiceAmountText(_invoice.amount));
    _badge->setStatus(_invoice.status);
    _views->setCurrentIndex(_invoice.isSuccess() ? 1 : 0);
}

// Connects the stream and its two ways into polling: an error before the first event, or the end
// of the stream while the invoice is unsettled. An error after an event is logged and the stream
// is kept.
void PaymentCheckoutSheet::startSse()
{
    _sse = _services->connectSSE();
    connect(_sse.get(), &PaymentEventStream::event, this, [this](const PaymentEvent& e) {
        // Set for events of other orders too: any event proves that the stream works.
        _sseReceived = true;
        // Either id is enough to claim the event. One without a status passes the current status
        // on, which onStatusUpdate drops as no change.
        if (e.orderId == _invoice.orderId || e.invoiceUuid == _invoice.invoiceUuid)
            onStatusUpdate(e.status.value_or(_invoice.status));
    });
    connect(_sse.get(), &PaymentEventStream::error, this, [this](const QString& message) {
        qInfo().noquote() << QStringLiteral("Payment SSE error in sheet: ") + message;
        if (!_sseReceived)
            startPolling();
    });
    connect(_sse.get(), &PaymentEventStream::finished, this, [this] {
        if (!_closing && _state != State::paid && _state != State::failed)
            startPolling();
    });
}

void PaymentCheckoutSheet::startPolling()
{
    // Both an error and the end of the stream can lead here, so a running poll is replaced and
    // never doubled. It is released to deleteLater, as stopFollowing does.
    if (_poll) {
        _poll->cancel();
        _poll.release()->deleteLater();
    }
    _state = State::polling;
    _poll = _services->pollPaymentStatus(_invoice.invoiceUuid);
    connect(_poll.get(), &PaymentStatusPoll::invoice, this, [this](const PaymentInvoice& i) { onInvoiceUpdate(i); });
    connect(_poll.get(), &PaymentStatusPoll::error, this, [](const QString& message) {
        qInfo().noquote() << QStringLiteral("payment: poll error ") + message;
    });
}

// A stream event brings a status and no invoice, so the current invoice is copied with the new
// status and sent down the same path as a polled one.
void PaymentCheckoutSheet::onStatusUpdate(const QString& status)
{
    if (status == _invoice.status)
        return;
    PaymentInvoice changed = _invoice;
    changed.status = status;
    onInvoiceUpdate(changed);
}

// The single entry for news about the invoice: merge, redraw, store, then settle. The sheet shows
// the change before the store has finished.
void PaymentCheckoutSheet::onInvoiceUpdate(const PaymentInvoice& incoming)
{
    // Polling can bring the same answer many times. Only a new status or a new receipt link
    // passes; without this check each answer would write the order again.
    if (incoming.status == _invoice.status && incoming.receiptUrl == _invoice.receiptUrl)
        return;
    PaymentInvoice merged = _invoice;
    // An amount of 0 counts as not given: with 50000 known, an update carrying 0 leaves 50000.
    if (incoming.amount != 0)
        merged.amount = incoming.amount;
    merged.status = incoming.status;
    // A field the update lacks keeps its known value, so a sparse answer cannot wipe the checkout
    // link or the card number.
    const auto keep = [](std::optional<QString>& mine, const std::optional<QString>& theirs) {
        if (theirs)
            mine = theirs;
    };
    keep(merged.cardPan, incoming.cardPan);
    keep(merged.ps, incoming.ps);
    keep(merged.receiptUrl, incoming.receiptUrl);
    keep(merged.checkoutUrl, incoming.checkoutUrl);
    keep(merged.shortLink, incoming.shortLink);
    keep(merged.ofdReceiptUrl, incoming.ofdReceiptUrl);
    if (incoming.paymentTime)
        merged.paymentTime = incoming.paymentTime;
    if (incoming.createdAt)
        merged.createdAt = incoming.createdAt;
    _invoice = merged;
    redraw();

    // Stored alongside, not waited for.
    const Order stored = _order.copyWith({.paymentInvoice = merged});
    // The lambda captures nothing and takes its data by value: a coroutine keeps its parameters in
    // its own frame, while captures would die with the lambda when this method returns.
    auto store = [](std::function<QCoro::Task<>(Order)> storeOrder, Order order) -> QCoro::Task<> {
        try {
            co_await storeOrder(std::move(order));
        } catch (...) {
            qInfo().noquote() << QStringLiteral("payment: invoice update failed");
        }
    };
    Async::unawaited(store(_hooks.storeOrder, stored), QStringLiteral("checkout"));

    // Following ends first, so no further update arrives for a settled invoice. Only success
    // fetches the full invoice and starts the closing timer; after a failure the sheet stays open
    // for the cashier.
    if (isFinalPaymentStatus(merged.status)) {
        stopFollowing();
        _state = merged.isSuccess() ? State::paid : State::failed;
        if (merged.isSuccess()) {
            Async::unawaited(fetchFullInvoice(), QStringLiteral("checkout"));
            startAutoCloseTimer();
        }
    }
}

// Fetches the invoice in full once it is paid, stores it on the order and prints. Unlike
// onInvoiceUpdate it replaces the invoice as a whole and does not merge.
QCoro::Task<> PaymentCheckoutSheet::fetchFullInvoice()
{
    // Everything the booking needs is copied before the wait: the sheet may
    // close (its timer or the cashier) before the service answers, and a
    // paid invoice is stored and its receipt printed all the same.
    QPointer<PaymentCheckoutSheet> self(this);
    const std::shared_ptr<TavrixPaymentServices> services = _services;
    const QString uuid = _invoice.invoiceUuid;
    const Order order = _order;
    const AppModel model = _model;
    const auto storeOrder = _hooks.storeOrder;
    const auto print = _hooks.printReceipt;
    const CloudResponse result = co_await services->checkPaymentStatus(uuid);
    // Without a full answer nothing more is stored or printed here; the merged invoice has already
    // been handed to the store by onInvoiceUpdate.
    if (!result.success || !result.invoice)
        co_return;
    const PaymentInvoice invoice = *result.invoice;
    // The pointer tells whether the sheet still exists, _closing whether it is on its way out. In
    // both cases the display is skipped and the booking below goes on.
    if (self && !self->_closing) {
        self->_invoice = invoice;
        self->redraw();
    }
    const Order paid = order.copyWith({.paymentInvoice = invoice});
    if (storeOrder)
        co_await storeOrder(paid);
    if (!print)
        co_return;
    // No checkout link is passed, unlike in printCheckout: the invoice is paid. A failed print is
    // logged and leaves the stored order as it is.
    auto printLater = [](decltype(print) p, AppModel m, Order o) -> QCoro::Task<> {
        try {
            co_await p(std::move(m), std::move(o), std::nullopt);
        } catch (...) {
            qInfo().noquote() << QStringLiteral("payment: auto-print failed");
        }
    };
    Async::unawaited(printLater(print, model, paid), QStringLiteral("checkout"));
}

void PaymentCheckoutSheet::startAutoCloseTimer()
{
    _autoClose.stop();
    _autoClose.start(_hooks.autoClose);
}

// Prints the order as it was opened, with the link of the current invoice so that the customer can
// pay from paper. The button does not wait for the printer.
void PaymentCheckoutSheet::printCheckout()
{
    auto printLater = [](decltype(_hooks.printReceipt) p, AppModel m, Order o,
                         std::optional<QString> link) -> QCoro::Task<> {
        try {
            co_await p(std::move(m), std::move(o), std::move(link));
        } catch (...) {
            qInfo().noquote() << QStringLiteral("payment: checkout print failed");
        }
    };
    Async::unawaited(printLater(_hooks.printReceipt, _model, _order, _invoice.checkoutUrl), QStringLiteral("checkout"));
}

// Lets the cashier choose other payment lines, stores them and closes the sheet. The sheet goes on
// following the invoice while the editor is open and may close meanwhile, so what is needed after
// the wait is copied first.
QCoro::Task<> PaymentCheckoutSheet::changePaymentType()
{
    if (!_hooks.editPayments)
        co_return;
    QPointer<PaymentCheckoutSheet> self(this);
    const auto edit = _hooks.editPayments;
    const auto storeOrder = _hooks.storeOrder;
    const Order order = _order;
    const PaymentInvoice openedWith = _openedWith;
    const QList<Percent> lines = order.paymentTypes;
    const double total = order.price;
    const AppColors colors(_model.isDark);
    const std::optional<QList<Percent>> saved = co_await edit(this, colors, lines, total);
    // Closed without saving: the order and the sheet stay as they are.
    if (!saved)
        co_return;
    // One "online" line is enough to keep an invoice on the order. Lines "cash" and "online" keep
    // it; "cash" alone removes it.
    bool online = false;
    for (const Percent& p : *saved)
        online = online || p.name == QLatin1String("online");
    Order changed = online ? order.copyWith({.paymentInvoice = openedWith})
                           : order.copyWith({.setPaymentInvoiceToNull = true});
    changed.paymentTypes = *saved;
    changed.updatedDate = DateTime::now().toIso8601();
    try {
        co_await storeOrder(changed);
    } catch (...) {
        qInfo().noquote() << QStringLiteral("payment: changeType update failed");
    }
    // The sheet closes also when the store failed, provided it still exists.
    if (self)
        closeSheet();
}

// Often runs inside a signal of the very object it ends, for example when a poll answer is final.
// Deleting that object here would destroy the sender in mid-signal, so it is cancelled, released
// from its unique_ptr and deleted by the event loop.
void PaymentCheckoutSheet::stopFollowing()
{
    if (_sse) {
        _sse->cancel();
        _sse.release()->deleteLater();
    }
    if (_poll) {
        _poll->cancel();
        _poll.release()->deleteLater();
    }
}

// Reached from the back button, the close button, the timer and changePaymentType, so a second
// call must do nothing.
void PaymentCheckoutSheet::closeSheet()
{
    if (_closing)
        return;
    // Set before the stream is cancelled; otherwise its finished signal could start a poll on a
    // closing sheet.
    _closing = true;
    stopFollowing();
    _autoClose.stop();
    _services->disconnectSSE();
    closeRouteOf(this);
}

void showPaymentCheckoutSheet(QWidget* context, PaymentInvoice invoice, Order order, AppModel model,
                              std::shared_ptr<TavrixPaymentServices> services, PaymentCheckoutSheet::Hooks hooks)
{
    auto* sheet = new PaymentCheckoutSheet(std::move(invoice), std::move(order), std::move(model),
                                           std::move(services), std::move(hooks));
    pushDesktopModal(sheet, context);
}

QCoro::Task<std::optional<QList<Percent>>> editPaymentLines(QWidget* context, AppColors colors, QList<Percent> lines,
                                                            double total)
{
    // Shared between the editor's callback and this coroutine, so the value stays valid whichever
    // of them ends first. It stays empty when the editor closes without calling back.
    auto saved = std::make_shared<std::optional<QList<Percent>>>();
    auto* editor = new OrderPaymentScreen(colors, total, std::move(lines),
                                          [saved](QList<Percent> chosen) { *saved = std::move(chosen); });
    co_await showDesktopModal(editor, context);
    std::optional<QList<Percent>> result = *saved;
    co_return result;
}
