/*
 * Shows one order in a sheet and lets an administrator correct it. show collects the service
 * percents and the logged-in employee, and the constructor builds every label from its own copy of
 * the order. The labels are not updated later, so the corrections that finish here close the sheet
 * instead of refreshing it. Actions run as coroutines that nobody waits for: they carry copies of
 * the order and a QPointer to the sheet, which may be destroyed while they are suspended, and they
 * check that pointer before touching it again.
 */
#include "ui/screens/order_screens/orders_widgets/order_detail.h"

#include "controllers/order_controller.h"
#include "controllers/payment_controller.h"
#include "core/services/printer_services.h"
#include "core/config/app_colors.h"
#include "core/config/app_text.h"
#include "core/database/order_database.h"
#include "core/extensions/app_string.h"
#include "core/services/order_version_conflict.h"
#include "core/extensions/double_formatter.h"
#include "core/utils/async.h"
#include "core/utils/date_time.h"
#include "core/utils/disk_full.h"
#include "providers/catalogue_providers.h"
#include "providers/order_percent_provider.h"
#include "ui/config/app_router.h"
#include "ui/screens/order_screens/orders_widgets/order_card.h"
#include "ui/screens/payment/payment_checkout_sheet.h"
#include "ui/widgets/app_dialogs.h"
#include "ui/widgets/box.h"
#include "ui/widgets/fiscal_screen_widget.h"
#include "ui/widgets/show_toast.h"
#include "ui/widgets/simple_button.h"
#include "ui/widgets/app_state_wrapper.h"
#include "ui/widgets/widget_controller_context.h"

#include <QDebug>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <exception>
#include <numeric>
#include <stdexcept>

namespace {

// An empty name or style is skipped, so the label then keeps no object name of its own and takes
// its look from the sheet's style.
QLabel* label(const QString& text, const QString& name = {}, const QString& style = {})
{
    auto* l = new QLabel(text);
    if (!name.isEmpty())
        l->setObjectName(name);
    if (!style.isEmpty())
        l->setStyleSheet(style);
    return l;
}

QFrame* divider()
{
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setStyleSheet(QStringLiteral("color: %1;").arg(AppStateSource::currentColors().dividerColor().name()));
    return line;
}

// A label at the left and a value at the right.
QWidget* row(const QString& left, const QString& right, const QString& name, const QString& style = {})
{
    // Both halves have the same stretch and wrap, so long texts grow downwards and do not widen
    // the sheet. The value label is named after the row with "Value" added: the row
    // orderDetailTotal holds orderDetailTotalValue.
    auto* w = new QWidget;
    w->setObjectName(name);
    auto* l = new QHBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    QLabel* leftLabel = label(left, {}, style);
    leftLabel->setWordWrap(true);
    l->addWidget(leftLabel, 1);
    QLabel* rightLabel = label(right, name + QStringLiteral("Value"), style);
    rightLabel->setWordWrap(true);
    rightLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    l->addWidget(rightLabel, 1);
    return w;
}

QString uzs(double value)
{
    return DoubleFormatter::price(value) + QStringLiteral(" UZS");
}

// Raises only the first character and leaves the rest as it is: "cash" becomes "Cash". The short
// branch covers empty and one-character texts.
QString capitalised(const QString& text)
{
    if (text.size() <= 1)
        return text.toUpper();
    return text.left(1).toUpper() + text.mid(1);
}

} // namespace

// Nobody logged in counts as not an administrator. The role name is compared without regard to
// case, so "Admin" and "ADMIN" pass as well.
bool OrderDetail::isAdmin(const std::optional<Employee>& employee)
{
    return employee && employee->roleName.toLower() == QLatin1String("admin");
}

// Whole values keep one decimal and others print up to 15 significant digits without trailing
// zeros: 10 gives "10.0" and 12.5 gives "12.5".
QString OrderDetail::percentText(double value)
{
    if (value == std::floor(value))
        return QString::number(value, 'f', 1);
    return QString::number(value, 'g', 15);
}

void OrderDetail::show(QWidget* context, const Order& order)
{
    // Both stay empty when the read throws. The sheet still opens then, without the service
    // percent rows and without the administrator's menu.
    std::optional<QList<Percent>> percents;
    std::optional<Employee> viewer;
    try {
        const AsyncValue<QList<Percent>> value = globalContainer().read(orderPercentProvider);
        percents = value.value();
        viewer = globalContainer().read(currentEmployeeProvider);
    } catch (const std::logic_error&) {
        // No state container yet: no service percents, nobody logged in.
    }
    // Half the window; a phone's window is too narrow for half of it.
    std::optional<double> width;
    // A window of 599 pixels gives the sheet its full width; from 600 on, or without a context, no
    // width is passed and the modal uses its own.
    if (const QWidget* window = context ? context->window() : nullptr; window && window->width() < 600)
        width = window->width();
    pushDesktopModal(new OrderDetail(order, percents, viewer), context, width);
}

// The order and the viewer are kept because the actions need them later. The percents are used
// only while the sheet is built and are not stored.
OrderDetail::OrderDetail(Order order, std::optional<QList<Percent>> percents, std::optional<Employee> viewer,
                         QWidget* parent)
    : QWidget(parent), _order(std::move(order)), _viewer(std::move(viewer))
{
    setObjectName(QStringLiteral("orderDetail"));
    // The theme's colours: its texts over the sheet's own colour.
    const AppColors colors = AppStateSource::currentColors();
    setPalette(colors.palette());
    // Labels and buttons with a style sheet of their own take no colour from
    // the palette: the text colour is given to them here (theirs wins).
    setStyleSheet(QStringLiteral("QLabel, QPushButton { color: %1; }").arg(colors.textColor().name()));
    // Refers to the member, not the parameter: `order` has already been moved from in the
    // initializer list.
    const Order& o = _order;
    const QString accent = AppColors::primary().name();

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(20, 20, 20, 20);
    // The body follows the width of the view and there is no horizontal bar, so long texts have to
    // wrap. The transparent style below reaches the body through the scroll area's viewport and
    // lets the sheet's own colour show.
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setSpacing(10);
    scroll->setWidget(body);
    outer->addWidget(scroll, 1);

    // Header: avatar, name and number, status chip, administrator menu.
    auto* header = new QHBoxLayout;
    auto* avatar = label(AppString::initials(o.employee.fullname), QStringLiteral("orderDetailAvatar"));
    avatar->setFixedSize(48, 48);
    avatar->setAlignment(Qt::AlignCenter);
    // The colour is made from the employee's id while the letters come from the name, so a changed
    // name has no part in the colour.
    avatar->setStyleSheet(QStringLiteral("QLabel { background: %1; color: white; border-radius: 8px; font-weight: bold; }")
                              .arg(generateColorFromString(o.employee.id).name()));
    header->addWidget(avatar);
    auto* who = new QVBoxLayout;
    auto* name = label({}, QStringLiteral("orderDetailEmployee"), QStringLiteral("font-weight: 600; font-size: 16px;"));
    // The whole name, on a second line where the sheet is narrow.
    name->setText(o.employee.fullname);
    name->setWordWrap(true);
    // An ignored width hint keeps a long name from widening the header. The label takes the width
    // the stretch gives it and wraps inside it.
    name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    who->addWidget(name);
    // The local id comes first, then the order number. When both are missing only the "ID: "
    // prefix is shown.
    const QString number = o.isarId ? QString::number(*o.isarId) : o.orderNumber.value_or(QString());
    who->addWidget(label(QStringLiteral("ID: ") + number, QStringLiteral("orderDetailNumber"),
                         QStringLiteral("color: grey;")));
    header->addLayout(who, 1);
    const QString status = o.status.value_or(QString());
    const QColor statusColor = colorFromStatus(status);
    // The chip uses one colour twice: solid for the text and at a tenth of its opacity for the
    // background. The background has to be written as HexArgb, because the plain name drops the
    // alpha and would hide the text on a fill of the same colour.
    QColor fill = statusColor;
    fill.setAlphaF(0.1);
    auto* chip = new SimpleButton(label(appText(status), QStringLiteral("orderDetailStatus"),
                                        QStringLiteral("QLabel { color: %1; background: %2; border-radius: 6px; "
                                                       "padding: 4px 10px; font-weight: 600; }")
                                            .arg(statusColor.name(), fill.name(QColor::HexArgb))));
    chip->setObjectName(QStringLiteral("orderDetailStatusChip"));
    // Anyone may look at the raw fiscal data.
    chip->setOnLongPress([this] { showFiscalDebugInfo(); });
    header->addWidget(chip, 0, Qt::AlignTop);
    if (isAdmin(_viewer)) {
        auto* menuButton = new QToolButton;
        menuButton->setObjectName(QStringLiteral("orderDetailMenu"));
        menuButton->setText(QStringLiteral("⋮"));

        menuButton->setFixedSize(36, 36);
        menuButton->setStyleSheet(QStringLiteral("QToolButton { border: 1px solid #E0E0E0; border-radius: 8px; "
                                                 "font-size: 20px; font-weight: bold; background: transparent; } "
                                                 "QToolButton::menu-indicator { image: none; width: 0; }"));
        // The menu is a child of its button and goes away with it. It is not attached with
        // setMenu; the click handler below opens it and chooses its position.
        auto* menu = new QMenu(menuButton);
        menu->setObjectName(QStringLiteral("orderDetailActions"));
        menu->setStyleSheet(QStringLiteral("QMenu { background: white; border: 1px solid #E0E0E0; border-radius: 10px; "
                                           "padding: 6px; } "
                                           "QMenu::item { padding: 9px 28px 9px 14px; color: #212121; "
                                           "font-size: 14px; border-radius: 6px; } "
                                           "QMenu::item:selected { background: rgba(11, 194, 102, 30); }"));
        const AppStateSource* state = AppStateSource::current();
        // Without a state source or a settings model the fiscal setting counts as off, so the list
        // offers no new fiscal receipt.
        const bool useFiscal = state && state->snapshot().model && state->snapshot().model->useFiscal;
        // One key serves as text key, object name and selector of the slot. A key added to
        // adminActions needs a branch here too, or its entry would appear and do nothing.
        for (const QString& key : adminActions(o, useFiscal)) {
            QAction* a = menu->addAction(appText(key));
            a->setObjectName(key);
            if (key == QLatin1String("delete"))
                connect(a, &QAction::triggered, this, &OrderDetail::askDelete);
            else if (key == QLatin1String("paymentType"))
                connect(a, &QAction::triggered, this, &OrderDetail::changePaymentLines);
            else if (key == QLatin1String("paymentRefunded"))
                connect(a, &QAction::triggered, this, &OrderDetail::askRefundPayment);
            else if (key == QLatin1String("fiscalReceipt"))
                connect(a, &QAction::triggered, this, &OrderDetail::askFiscalReceipt);
            else if (key == QLatin1String("fiscalRefund"))
                connect(a, &QAction::triggered, this, &OrderDetail::askFiscalRefund);
        }
        // Opened without waiting for it (no nested event loop).
        connect(menuButton, &QToolButton::clicked, menu, [menuButton, menu] {
            // Lines up the right edges of menu and button, four pixels below it. With a 36 pixel
            // button and a menu 180 wide the offset is 36 - 180 = -144 across and 36 + 4 = 40
            // down.
            menu->popup(menuButton->mapToGlobal(
                QPoint(menuButton->width() - menu->sizeHint().width(), menuButton->height() + 4)));
        });
        header->addWidget(menuButton, 0, Qt::AlignTop);
    }
    column->addLayout(header);

    // Date row.
    auto* dateRow = new QHBoxLayout;
    // A date that parses is shown in local time, split into day and hour. One that does not is
    // shown as the raw stored text, so the row is never blank for a malformed value.
    if (const std::optional<DateTime> d = DateTime::tryParse(o.createdDate)) {
        const QDateTime local = d->toLocal().toQDateTime();
        dateRow->addWidget(label(local.toString(QStringLiteral("dd.MM.yyyy")), QStringLiteral("orderDetailDate")));
        dateRow->addStretch(1);
        dateRow->addWidget(label(local.toString(QStringLiteral("HH:mm")), QStringLiteral("orderDetailTime")));
    } else {
        dateRow->addWidget(label(o.createdDate, QStringLiteral("orderDetailDate")));
    }
    column->addLayout(dateRow);
    column->addWidget(divider());
    column->addWidget(label(appText(QStringLiteral("orderProducts")), {}, QStringLiteral("font-weight: bold;")));

    // Lines.
    double subtotal = 0;
    // The subtotal grows as the lines are drawn and is used by the rows below, so this loop has to
    // run before them. An amount may be a fraction: 1.5 x 20000 adds 30000.
    for (const OrderItem& line : o.products) {
        const double lineTotal = line.amount * line.product.price;
        subtotal += lineTotal;
        auto* tile = new QWidget;
        tile->setObjectName(QStringLiteral("orderDetailLine"));
        auto* l = new QHBoxLayout(tile);
        l->setContentsMargins(0, 0, 0, 0);
        // The texts never run into the line's total: a long name goes on to
        // further lines in the room the total leaves.
        l->setSpacing(12);
        auto* picture = label(line.product.name.left(1).toUpper());
        picture->setFixedSize(40, 40);
        picture->setAlignment(Qt::AlignCenter);
        picture->setStyleSheet(QStringLiteral("background: %1; border-radius: 6px; font-weight: bold;")
                                   .arg(AppStateSource::currentColors().dividerColor().name()));
        l->addWidget(picture);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(0);
        // Sets a text to wrap and to ignore its own width hint, so that it cannot push against the
        // total. The layout is captured by reference, which is enough because the lambda is used
        // only within this pass of the loop.
        const auto wrapped = [&texts](QLabel* text) {
            text->setWordWrap(true);
            text->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
            texts->addWidget(text);
        };
        wrapped(label(line.product.name, QStringLiteral("orderDetailLineName"), QStringLiteral("font-weight: 600;")));
        wrapped(label(DoubleFormatter::toMeasure(line.amount) + QStringLiteral(" x ") + uzs(line.product.price), {},
                      QStringLiteral("color: grey;")));
        if (line.product.category)
            wrapped(label(line.product.category->name, {}, QStringLiteral("color: %1;").arg(accent)));
        l->addLayout(texts, 1);
        QLabel* total = label(uzs(lineTotal), QStringLiteral("orderDetailLineTotal"));
        // The total keeps the width of its text, and the stretched text column gives way instead.
        total->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
        l->addWidget(total);
        column->addWidget(tile);
    }
    column->addWidget(divider());

    if (o.customer && !o.customer->name.isEmpty()) {
        column->addWidget(divider());
        column->addWidget(row(appText(QStringLiteral("customer")),
                              o.customer->name + QStringLiteral(", ") + o.customer->phone,
                              QStringLiteral("orderDetailCustomer")));
    }
    // Adds the parent's name after the place's own, one level up only: a table "4" in "Hall" reads
    // "4, Hall".
    QString placeName = o.place.name;
    if (o.place.father && !o.place.father->name.isEmpty())
        placeName += QStringLiteral(", ") + o.place.father->name;
    column->addWidget(row(appText(QStringLiteral("place")), placeName, QStringLiteral("orderDetailPlace")));
    column->addWidget(divider());
    // This is the sum of the lines alone, before place charges, fees and discount. The last row of
    // the sheet uses the same caption for the final figure, and only the object names tell the two
    // apart.
    column->addWidget(row(appText(QStringLiteral("total")), DoubleFormatter::priceUZS(subtotal),
                          QStringLiteral("orderDetailSubtotal")));
    if (o.place.price)
        column->addWidget(row(appText(QStringLiteral("placePrice")), DoubleFormatter::priceUZS(*o.place.price),
                              QStringLiteral("orderDetailPlacePrice")));
    // percentNull turns off this row and the service percents below, even when the place has a
    // percent set. The amount is taken from the lines' sum: 10 percent of 200000 is 20000.
    if (o.place.percent && *o.place.percent > 0 && !o.place.percentNull) {
        const double p = *o.place.percent;
        column->addWidget(row(appText(QStringLiteral("placePercent")) + QStringLiteral(" (") + percentText(p)
                                  + QStringLiteral("%)"),
                              DoubleFormatter::priceUZS(subtotal * p / 100), QStringLiteral("orderDetailPlacePercent")));
    }
    // These rows show the rate only, with no amount beside it. Percents that could not be read
    // give no rows.
    if (!o.place.percentNull && percents) {
        for (const Percent& percent : *percents)
            column->addWidget(row(percent.name, QString::number(percent.percent, 'f', 2) + QStringLiteral(" %"),
                                  QStringLiteral("orderDetailServicePercent")));
    }
    // The price already contains the fee, so the fee is worked back out of it and not added on
    // top. With a price of 110000 and a fee of 10 percent, 110000 / 1.1 is 100000 and the row
    // shows 10000. Taking 10 percent of the price would give 11000, which is too much.
    if (o.feePercent && *o.feePercent > 0) {
        const double f = *o.feePercent;
        column->addWidget(row(appText(QStringLiteral("serviceFeePercent")) + QStringLiteral(": ") + percentText(f)
                                  + QStringLiteral(" %"),
                              DoubleFormatter::priceUZS(o.price - o.price / (1 + f / 100)),
                              QStringLiteral("orderDetailFee")));
    }

    // Adds the rates, not amounts: service percents of 10 and 5 are passed on as 15. It stays 0
    // when no percents were read.
    double percentSum = 0;
    if (percents)
        for (const Percent& p : *percents)
            percentSum += p.percent;
    // The card's figures: what a closed order was charged.
    const OrderCard::Totals total = OrderCard::totals(o, percentSum);
    const double discount = total.discount;
    // Either discount figure above zero brings up the row, but the amount shown is the one from
    // OrderCard::totals, so it agrees with the final total below.
    if (o.discountValue.value_or(0) > 0 || o.discountAmount.value_or(0) > 0) {
        column->addWidget(divider());
        QString text = appText(QStringLiteral("discount"));
        if (o.discountType == QStringLiteral("percent"))
            text += QStringLiteral(": ") + percentText(*o.discountValue) + QStringLiteral(" %");
        column->addWidget(row(text, QStringLiteral("- ") + DoubleFormatter::priceUZS(discount),
                              QStringLiteral("orderDetailDiscount"), QStringLiteral("color: #E53935;")));
    }
    if (!o.paymentTypes.isEmpty()) {
        column->addWidget(divider());
        // A payment line is stored as a Percent whose `percent` field holds a sum of money, not a
        // rate. That is why it is formatted as UZS here.
        for (const Percent& payment : o.paymentTypes)
            column->addWidget(row(capitalised(appText(payment.name)), uzs(payment.percent),
                                  QStringLiteral("orderDetailPayment")));
    }
    column->addWidget(divider());
    column->addWidget(row(appText(QStringLiteral("total")), DoubleFormatter::priceUZS(total.total),
                          QStringLiteral("orderDetailTotal"),
                          QStringLiteral("color: %1; font-size: 20px; font-weight: 800;").arg(accent)));
    column->addStretch(1);

    // Close and print.
    auto* buttons = new QHBoxLayout;
    // The buttons go into the outer layout and not into the scrolled column, so they stay in view
    // however long the order is.
    auto* close = new QPushButton(appText(QStringLiteral("close")));
    close->setObjectName(QStringLiteral("orderDetailClose"));
    close->setMinimumHeight(44);
    close->setStyleSheet(QStringLiteral("QPushButton { border: 1px solid #BDBDBD; border-radius: 8px; }"));
    connect(close, &QPushButton::clicked, this, [this] { closeRouteOf(this); });
    auto* print = new QPushButton(appText(QStringLiteral("print")));
    print->setObjectName(QStringLiteral("orderDetailPrint"));
    print->setMinimumHeight(44);
    print->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 8px; }")
                             .arg(accent));
    connect(print, &QPushButton::clicked, this, &OrderDetail::print);
    buttons->addWidget(close, 1);
    buttons->addWidget(print, 1);
    outer->addLayout(buttons);
}

void OrderDetail::print()
{
    const AppStateSource::Snapshot state = AppStateSource::current()->snapshot();
    const AppModel settings = state.model ? *state.model : AppModel();
    // The controller is held by a shared pointer because printing goes on after this method
    // returns. With nobody logged in, an empty employee is passed.
    auto controller = std::make_shared<OrderController>(std::make_shared<WidgetControllerContext>(this),
                                                        _viewer.value_or(Employee()), _order.place, settings);
    // The lambda captures nothing and gets all it needs as parameters. Parameters are copied into
    // the coroutine's frame and live until it ends, whereas captures would live only as long as
    // the lambda object, a local of this method.
    auto run = [](std::shared_ptr<OrderController> c, QString id) -> QCoro::Task<> { co_await c->printCheck(id); };
    Async::unawaited(run(controller, _order.id), "order detail print");
}

// Only asks the question. The deletion starts from the dialog's confirm callback, by which time
// the sheet may be gone, so the id is copied and the sheet is held by a QPointer.
void OrderDetail::askDelete()
{
    QPointer<OrderDetail> self(this);
    const QString id = _order.id;
    auto remove = [self, id]() -> QCoro::Task<> {
        // An order being sold, or a sale still being booked, is not deleted
        // now: the detail stays open.
        bool refused = false;
        // Only a version conflict is turned into a message. Any other exception leaves the task
        // before the closing step, so the sheet stays open in that case too.
        try {
            co_await OrderController::onDeleteOrder(id);
        } catch (const OrderVersionConflict&) {
            refused = true;
        }
        if (refused) {
            if (self)
                ShowToast::error(self, QStringLiteral("Buyurtma hozir yopilmoqda. Birozdan keyin "
                                                      "qayta urinib ko'ring."));
            co_return;
        }
        if (self)
            closeRouteOf(self);
    };
    Async::unawaited(showConfirmDialog(
                         this, [remove] { Async::unawaited(remove(), "order delete"); },
                         appText(QStringLiteral("deleteOrderQuestion"))),
                     "order delete question");
}

// ---- the administrator's corrections ---------------------------------------------

namespace {

// Reads the settings at the moment an action runs, so a change made while the sheet was open is
// taken into account. Without a loaded model the defaults are returned.
AppModel currentSettings()
{
    const AppStateSource* state = AppStateSource::current();
    if (state && state->snapshot().model)
        return *state->snapshot().model;
    return AppModel();
}

// Starts the receipt print of `order`; the printer object lives in the
// task's frame.
void startReceipt(AppModel settings, Order order, CheckOptions options = {})
{
    auto print = [](AppModel settings, Order order, CheckOptions options) -> QCoro::Task<> {
        PrinterServices printer(std::move(settings), std::move(order));
        co_await printer.printOrderCheck(options);
    };
    // The caller neither waits for the print nor learns how it ended, so a slow printer does not
    // hold up the steps after it.
    Async::unawaited(print(std::move(settings), std::move(order), std::move(options)), "order detail receipt");
}

// Does nothing when the sheet or the loading route no longer exists. The route is removed by name
// and not by closing the top one, since another dialog may have been opened over it.
void closeLoading(QWidget* context, const QPointer<Route>& loading)
{
    if (!context || !loading)
        return;
    if (AppNavigator* nav = AppNavigator::of(context))
        nav->remove(loading);
}

// A missing value and an empty one both become a dash, so each line of the fiscal list has
// something to show.
QString orDash(const std::optional<QString>& value)
{
    return value && !value->isEmpty() ? *value : QStringLiteral("—");
}

} // namespace

// Decides which corrections fit the order; the keys appear in the menu in this order. The two
// fiscal entries exclude each other, because one needs a missing receipt number and the other a
// present one. A completed order with no receipt offers fiscalReceipt when the setting is on, and
// fiscalRefund once a number is stored. The refund does not look at the setting, so a receipt made
// earlier can still be refunded after fiscal printing is turned off.
QStringList OrderDetail::adminActions(const Order& order, bool useFiscal)
{
    QStringList keys = {QStringLiteral("delete"), QStringLiteral("paymentType")};
    if (order.paymentInvoice && order.paymentInvoice->isSuccess())
        keys << QStringLiteral("paymentRefunded");
    const QString status = order.status.value_or(QString());
    if (useFiscal && status == QLatin1String("completed") && !order.fiscalReceiptSeq)
        keys << QStringLiteral("fiscalReceipt");
    if (order.fiscalReceiptSeq && status != QLatin1String("refunded"))
        keys << QStringLiteral("fiscalRefund");
    return keys;
}

// Returns a changed copy and leaves the order as it was. The payment invoice survives only while
// at least one line is named "online": cash 60000 with online 40000 keeps it, cash 100000 alone
// clears it, and so does an empty list. The time is passed in, so the result depends on the
// arguments alone.
Order OrderDetail::withPaymentLines(const Order& order, QList<Percent> lines, const DateTime& now)
{
    bool online = false;
    for (const Percent& line : lines)
        online = online || line.name == QLatin1String("online");
    Order::Changes changes;
    changes.paymentTypes = std::move(lines);
    changes.updatedDate = now.toLocal().toIso8601();
    // A separate flag is needed because an unset field in the changes cannot be told apart from a
    // request to clear it.
    changes.setPaymentInvoiceToNull = !online;
    return order.copyWith(std::move(changes));
}

Order OrderDetail::refundedCopy(const Order& order, const QposReceiptInfo& refund)
{
    return PaymentController::refundedCopy(order, refund);
}

// The order of the pairs matters to the dialog, which numbers its value labels by position: the
// receipt number is fiscalDebugValue1. A receipt number of 0 is shown as "0", since only a missing
// one becomes a dash.
QList<QPair<QString, QString>> OrderDetail::fiscalDebugPairs(const Order& o)
{
    const std::optional<QString> seq =
        o.fiscalReceiptSeq ? std::optional<QString>(QString::number(*o.fiscalReceiptSeq)) : std::nullopt;
    return {{QStringLiteral("FM Terminal ID"), orDash(o.fiscalTerminalId)},
            {QStringLiteral("Receipt Seq"), orDash(seq)},
            {QStringLiteral("Fiscal Sign"), orDash(o.fiscalSign)},
            {QStringLiteral("Fiscal DateTime"), orDash(o.fiscalDateTime)},
            {QStringLiteral("Receipt ID"), orDash(o.fiscalReceiptId)},
            {QStringLiteral("Applet Version"), orDash(o.fiscalAppletVersion)},
            {QStringLiteral("QR URL"), orDash(o.fiscalQrUrl)}};
}

void OrderDetail::showFiscalDebugInfo()
{
    AppNavigator* nav = AppNavigator::of(this);
    if (!nav)
        return;
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(label(QStringLiteral("Fiscal debug info"), QStringLiteral("fiscalDebugTitle"),
                            QStringLiteral("font-size: 18px; font-weight: bold;")));
    int i = 0;
    for (const auto& [name, value] : fiscalDebugPairs(_order)) {
        column->addWidget(label(name, {}, QStringLiteral("font-weight: bold;")));
        QLabel* v = label(value, QStringLiteral("fiscalDebugValue%1").arg(i++),
                          QStringLiteral("font-family: 'Noto Sans Mono', monospace;"));
        // Lets the values be marked with the mouse, so that long signs and links can be copied
        // instead of typed.
        v->setTextInteractionFlags(Qt::TextSelectableByMouse);
        v->setWordWrap(true);
        column->addWidget(v);
    }
    auto* ok = new QPushButton(QStringLiteral("OK"));
    ok->setObjectName(QStringLiteral("fiscalDebugOk"));
    column->addWidget(ok, 0, Qt::AlignRight);
    auto* dialog = new Box(body);
    dialog->setObjectName(QStringLiteral("fiscalDebugDialog"));
    dialog->setFill(Qt::white);
    dialog->setRadius(16);
    dialog->setPadding(QMargins(24, 20, 24, 16));
    // Both the route and the navigator are held by guarded pointers, because the dialog can be
    // closed in another way before OK is pressed. The handler then finds a null pointer and does
    // nothing.
    QPointer<Route> guard(pushAppDialog(dialog, nav, QStringLiteral("FiscalDebugInfo"), true, 420));
    QPointer<AppNavigator> navGuard(nav);
    connect(ok, &QPushButton::clicked, dialog, [navGuard, guard] {
        if (navGuard && guard)
            navGuard->remove(guard);
    });
}

void OrderDetail::changePaymentLines()
{
    // Takes the sheet and the order as parameters so that they stay in the coroutine's frame while
    // the editor is open. The lambda itself is a local and is gone by then.
    auto run = [](QPointer<OrderDetail> self, Order order) -> QCoro::Task<> {
        const AppColors colors = AppStateSource::currentColors();
        const QList<Percent> lines = order.paymentTypes;
        // No value means that nothing was chosen, and the order is left untouched. An empty list
        // is a different answer: it goes on and is stored.
        const std::optional<QList<Percent>> chosen = co_await editPaymentLines(self, colors, lines, order.price);
        if (!chosen)
            co_return;
        const Order next = withPaymentLines(order, *chosen, DateTime::now());
        // Only the payment lines: the sheet's copy may be older than a
        // receipt or refund the till has stored since it was opened.
        co_await OrderController::onUpdateOrder(next, OrderPart::payments);
        if (self)
            closeRouteOf(self);
    };
    Async::unawaited(run(this, _order), "order detail payment lines");
}

void OrderDetail::askRefundPayment()
{
    QPointer<OrderDetail> self(this);
    const Order order = _order;
    // Runs when the question is confirmed. If the sheet has been destroyed meanwhile there is no
    // widget to build the fiscal screen on, and the refund is not started.
    auto refund = [self, order] {
        if (!self)
            return;
        // Holding the controller as a parameter keeps it alive for as long as the refund is in
        // progress.
        auto run = [](std::shared_ptr<PaymentController> controller, Order order) -> QCoro::Task<> {
            co_await controller->refundPayment(order);
        };
        auto controller = std::make_shared<PaymentController>(fiscalScreenOf(self),
                                                              std::make_shared<AppModel>(currentSettings()));
        Async::unawaited(run(controller, order), "order detail payment refund");
    };
    Async::unawaited(showConfirmDialog(this, refund, appText(QStringLiteral("paymentRefunded"))),
                     "order detail payment refund question");
}

void OrderDetail::askFiscalReceipt()
{
    QPointer<OrderDetail> self(this);
    const Order order = _order;
    auto run = [](QPointer<OrderDetail> self, Order order) -> QCoro::Task<> {
        const AppModel settings = currentSettings();
        // The loading dialog covers both fiscal calls and is taken down before the result is
        // examined, so it is gone on the path without a receipt as well. The route is guarded
        // because it may be removed while the calls are running.
        QPointer<Route> loading(showAppLoadingDialog(self));
        auto controller =
            std::make_shared<PaymentController>(fiscalScreenOf(self), std::make_shared<AppModel>(settings));
        // The status check has to finish before the receipt is requested. Both calls go to the
        // same controller, and the check's result is not read here.
        co_await controller->checkFiscalStatus();
        const std::optional<QposReceiptInfo> receipt = co_await controller->fiscalizeOrder(order);
        closeLoading(self, loading);
        if (!receipt)
            co_return; // the fiscal service has shown its error
        // Stored and printed whether or not the sheet is still shown.
        const Order copy = PaymentController::applyReceipt(order, *receipt);
        startReceipt(settings, copy);
        co_await OrderController::onUpdateOrder(copy);
        if (!self)
            co_return;
        ShowToast::success(self, QStringLiteral("Fiskal chek muvaffaqiyatli yaratildi"));
        closeRouteOf(self);
    };
    // The question can outlive the sheet, hence the test before the start. `run` has no captures
    // and takes copies, so the task does not depend on this closure once it has begun.
    auto start = [self, order, run] {
        if (self)
            Async::unawaited(run(self, order), "order detail fiscal receipt");
    };
    Async::unawaited(showConfirmDialog(this, start, appText(QStringLiteral("fiscalReceipt"))),
                     "order detail fiscal receipt question");
}

void OrderDetail::askFiscalRefund()
{
    QPointer<OrderDetail> self(this);
    const Order order = _order;
    auto run = [](QPointer<OrderDetail> self, Order order) -> QCoro::Task<> {
        const AppModel settings = currentSettings();
        QPointer<Route> loading(showAppLoadingDialog(self));
        auto controller =
            std::make_shared<PaymentController>(fiscalScreenOf(self), std::make_shared<AppModel>(settings));
        // The refund is stored before its receipt is printed: a refund the
        // till could not store prints nothing, and the cashier is told so.
        // A receipt the module gave is kept on record and serves the next
        // try, never asked for twice.
        const auto notStored = [&self](const std::exception_ptr& failed) {
            qWarning().noquote() << "Refund not stored: " + Async::describeCurrentException();
            if (self)
                ShowToast::error(self, appText(isDiskFull(failed) ? QStringLiteral("refundNotStoredDiskFull")
                                                                  : QStringLiteral("refundNotStored")));
        };
        std::optional<QposReceiptInfo> refund;
        // The exception is stored and dealt with after the catch block. That way the loading
        // dialog is closed in one place for success and failure alike, and it no longer covers the
        // sheet when the error toast appears.
        std::exception_ptr failed;
        try {
            refund = co_await controller->fiscalRefundOrder(order);
        } catch (...) {
            failed = std::current_exception();
        }
        closeLoading(self, loading);
        if (failed) {
            try {
                // Thrown again only to make it the current exception for notStored, which could
                // not describe it otherwise.
                std::rethrow_exception(failed);
            } catch (...) {
                notStored(failed);
            }
            co_return;
        }
        if (!refund)
            co_return; // the fiscal service has shown its error
        const Order copy = refundedCopy(order, *refund);
        // A failure here ends the task before startReceipt, which keeps the print from running
        // ahead of the stored order. The same variable can be used again, since the first step
        // returned if it had been set.
        try {
            co_await OrderController::onUpdateOrder(copy);
        } catch (...) {
            failed = std::current_exception();
        }
        if (failed) {
            try {
                std::rethrow_exception(failed);
            } catch (...) {
                notStored(failed);
            }
            co_return;
        }
        CheckOptions options;
        // These fields tie the refund slip to the sale it reverses. They are read from `order`,
        // the state before the refund, and not from `copy`, which has been through refundedCopy.
        options.originalReceiptSeq = order.fiscalReceiptSeq;
        options.originalFiscalSign = order.fiscalSign;
        options.originalDateTime = order.fiscalDateTime;
        options.originalTerminalId = order.fiscalTerminalId;
        startReceipt(settings, copy, options);
        if (self)
            closeRouteOf(self);
    };
    // As with the receipt, nothing is sent to the fiscal service until the question is confirmed,
    // and nothing at all if the sheet has been closed by then.
    auto start = [self, order, run] {
        if (self)
            Async::unawaited(run(self, order), "order detail fiscal refund");
    };
    Async::unawaited(showConfirmDialog(this, start, appText(QStringLiteral("fiscalRefund"))),
                     "order detail fiscal refund question");
}
