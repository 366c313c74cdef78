#include "ui/screens/order_screens/orders_widgets/order_detail.h"

#include "controllers/order_controller.h"
#include "core/config/app_colors.h"
#include "core/config/app_text.h"
#include "core/database/order_database.h"
#include "core/extensions/app_string.h"
#include "core/extensions/double_formatter.h"
#include "core/utils/async.h"
#include "core/utils/date_time.h"
#include "providers/catalogue_providers.h"
#include "providers/order_percent_provider.h"
#include "ui/widgets/app_dialogs.h"
#include "ui/widgets/app_state_wrapper.h"
#include "ui/widgets/widget_controller_context.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <numeric>
#include <stdexcept>

namespace {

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
    line->setStyleSheet(QStringLiteral("color: #E0E0E0;"));
    return line;
}

// A label at the left and a value at the right.
QWidget* row(const QString& left, const QString& right, const QString& name, const QString& style = {})
{
    auto* w = new QWidget;
    w->setObjectName(name);
    auto* l = new QHBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(label(left, {}, style), 1);
    l->addWidget(label(right, name + QStringLiteral("Value"), style), 0, Qt::AlignRight);
    return w;
}

QString uzs(double value)
{
    return DoubleFormatter::price(value) + QStringLiteral(" UZS");
}

QString capitalised(const QString& text)
{
    if (text.size() <= 1)
        return text.toUpper();
    return text.left(1).toUpper() + text.mid(1);
}

} // namespace

bool OrderDetail::isAdmin(const std::optional<Employee>& employee)
{
    return employee && employee->roleName.toLower() == QLatin1String("admin");
}

QString OrderDetail::percentText(double value)
{
    if (value == std::floor(value))
        return QString::number(value, 'f', 1);
    return QString::number(value, 'g', 15);
}

void OrderDetail::show(QWidget* context, const Order& order)
{
    std::optional<QList<Percent>> percents;
    std::optional<Employee> viewer;
    try {
        const AsyncValue<QList<Percent>> value = globalContainer().read(orderPercentProvider);
        percents = value.value();
        viewer = globalContainer().read(currentEmployeeProvider);
    } catch (const std::logic_error&) {
        // No state container yet: no service percents, nobody logged in.
    }
    pushDesktopModal(new OrderDetail(order, percents, viewer), context);
}

OrderDetail::OrderDetail(Order order, std::optional<QList<Percent>> percents, std::optional<Employee> viewer,
                         QWidget* parent)
    : QWidget(parent), _order(std::move(order)), _viewer(std::move(viewer))
{
    setObjectName(QStringLiteral("orderDetail"));
    const Order& o = _order;
    const QString accent = AppColors::primary().name();

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(20, 20, 20, 20);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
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
    avatar->setStyleSheet(QStringLiteral("QLabel { background: %1; color: white; border-radius: 8px; font-weight: bold; }")
                              .arg(generateColorFromString(o.employee.id).name()));
    header->addWidget(avatar);
    auto* who = new QVBoxLayout;
    auto* name = label({}, QStringLiteral("orderDetailEmployee"), QStringLiteral("font-weight: 600; font-size: 16px;"));
    name->setText(name->fontMetrics().elidedText(o.employee.fullname, Qt::ElideRight, 260));
    who->addWidget(name);
    const QString number = o.isarId ? QString::number(*o.isarId) : o.orderNumber.value_or(QString());
    who->addWidget(label(QStringLiteral("ID: ") + number, QStringLiteral("orderDetailNumber"),
                         QStringLiteral("color: grey;")));
    header->addLayout(who, 1);
    const QString status = o.status.value_or(QString());
    const QColor statusColor = colorFromStatus(status);
    QColor fill = statusColor;
    fill.setAlphaF(0.1);
    header->addWidget(label(appText(status), QStringLiteral("orderDetailStatus"),
                            QStringLiteral("QLabel { color: %1; background: %2; border-radius: 6px; padding: 4px 10px; "
                                           "font-weight: 600; }")
                                .arg(statusColor.name(), fill.name(QColor::HexArgb))),
                      0, Qt::AlignTop);
    if (isAdmin(_viewer)) {
        auto* menuButton = new QToolButton;
        menuButton->setObjectName(QStringLiteral("orderDetailMenu"));
        menuButton->setText(QStringLiteral("⋮"));
        menuButton->setPopupMode(QToolButton::InstantPopup);
        menuButton->setFixedSize(36, 36);
        menuButton->setStyleSheet(QStringLiteral("QToolButton { border: 1px solid #E0E0E0; border-radius: 8px; "
                                                 "font-size: 20px; font-weight: bold; background: transparent; } "
                                                 "QToolButton::menu-indicator { image: none; width: 0; }"));
        auto* menu = new QMenu(menuButton);
        QAction* del = menu->addAction(appText(QStringLiteral("delete")));
        del->setObjectName(QStringLiteral("delete"));
        connect(del, &QAction::triggered, this, &OrderDetail::askDelete);
        menuButton->setMenu(menu);
        header->addWidget(menuButton, 0, Qt::AlignTop);
    }
    column->addLayout(header);

    // Date row.
    auto* dateRow = new QHBoxLayout;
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
    for (const OrderItem& line : o.products) {
        const double lineTotal = line.amount * line.product.price;
        subtotal += lineTotal;
        auto* tile = new QWidget;
        tile->setObjectName(QStringLiteral("orderDetailLine"));
        auto* l = new QHBoxLayout(tile);
        l->setContentsMargins(0, 0, 0, 0);
        auto* picture = label(line.product.name.left(1).toUpper());
        picture->setFixedSize(40, 40);
        picture->setAlignment(Qt::AlignCenter);
        picture->setStyleSheet(QStringLiteral("background: #EEEEEE; border-radius: 6px; font-weight: bold;"));
        l->addWidget(picture);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(0);
        texts->addWidget(label(line.product.name, {}, QStringLiteral("font-weight: 600;")));
        texts->addWidget(label(DoubleFormatter::toMeasure(line.amount) + QStringLiteral(" x ") + uzs(line.product.price),
                               {}, QStringLiteral("color: grey;")));
        if (line.product.category)
            texts->addWidget(label(line.product.category->name, {}, QStringLiteral("color: %1;").arg(accent)));
        l->addLayout(texts, 1);
        l->addWidget(label(uzs(lineTotal), QStringLiteral("orderDetailLineTotal")));
        column->addWidget(tile);
    }
    column->addWidget(divider());

    if (o.customer && !o.customer->name.isEmpty()) {
        column->addWidget(divider());
        column->addWidget(row(appText(QStringLiteral("customer")),
                              o.customer->name + QStringLiteral(", ") + o.customer->phone,
                              QStringLiteral("orderDetailCustomer")));
    }
    QString placeName = o.place.name;
    if (o.place.father && !o.place.father->name.isEmpty())
        placeName += QStringLiteral(", ") + o.place.father->name;
    column->addWidget(row(appText(QStringLiteral("place")), placeName, QStringLiteral("orderDetailPlace")));
    column->addWidget(divider());
    column->addWidget(row(appText(QStringLiteral("total")), DoubleFormatter::priceUZS(subtotal),
                          QStringLiteral("orderDetailSubtotal")));
    if (o.place.price)
        column->addWidget(row(appText(QStringLiteral("placePrice")), DoubleFormatter::priceUZS(*o.place.price),
                              QStringLiteral("orderDetailPlacePrice")));
    if (o.place.percent && *o.place.percent > 0 && !o.place.percentNull) {
        const double p = *o.place.percent;
        column->addWidget(row(appText(QStringLiteral("placePercent")) + QStringLiteral(" (") + percentText(p)
                                  + QStringLiteral("%)"),
                              DoubleFormatter::priceUZS(subtotal * p / 100), QStringLiteral("orderDetailPlacePercent")));
    }
    if (!o.place.percentNull && percents) {
        for (const Percent& percent : *percents)
            column->addWidget(row(percent.name, QString::number(percent.percent, 'f', 2) + QStringLiteral(" %"),
                                  QStringLiteral("orderDetailServicePercent")));
    }
    if (o.feePercent && *o.feePercent > 0) {
        const double f = *o.feePercent;
        column->addWidget(row(appText(QStringLiteral("serviceFeePercent")) + QStringLiteral(": ") + percentText(f)
                                  + QStringLiteral(" %"),
                              DoubleFormatter::priceUZS(o.price - o.price / (1 + f / 100)),
                              QStringLiteral("orderDetailFee")));
    }

    double percentSum = 0;
    if (percents)
        for (const Percent& p : *percents)
            percentSum += p.percent;
    const OrderDatabase::Total total = OrderDatabase::orderTotal(o, percentSum);
    const double discount = total.discountAmount.value_or(0);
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
        for (const Percent& payment : o.paymentTypes)
            column->addWidget(row(capitalised(appText(payment.name)), uzs(payment.percent),
                                  QStringLiteral("orderDetailPayment")));
    }
    column->addWidget(divider());
    column->addWidget(row(appText(QStringLiteral("total")), DoubleFormatter::priceUZS(total.price),
                          QStringLiteral("orderDetailTotal"),
                          QStringLiteral("color: %1; font-size: 20px; font-weight: 800;").arg(accent)));
    column->addStretch(1);

    // Close and print.
    auto* buttons = new QHBoxLayout;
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
    auto controller = std::make_shared<OrderController>(std::make_shared<WidgetControllerContext>(this),
                                                        _viewer.value_or(Employee()), _order.place, settings);
    auto run = [](std::shared_ptr<OrderController> c, QString id) -> QCoro::Task<> { co_await c->printCheck(id); };
    Async::unawaited(run(controller, _order.id), "order detail print");
}

void OrderDetail::askDelete()
{
    QPointer<OrderDetail> self(this);
    const QString id = _order.id;
    auto remove = [self, id]() -> QCoro::Task<> {
        co_await OrderController::onDeleteOrder(id);
        if (self)
            closeRouteOf(self);
    };
    Async::unawaited(showConfirmDialog(
                         this, [remove] { Async::unawaited(remove(), "order delete"); },
                         appText(QStringLiteral("deleteOrderQuestion"))),
                     "order delete question");
}
