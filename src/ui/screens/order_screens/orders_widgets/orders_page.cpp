#include "ui/screens/order_screens/orders_widgets/orders_page.h"

#include "core/config/app_text.h"
#include "core/database/isar_database.h"
#include "core/model/order_models/order.h"
#include "core/utils/async.h"
#include "core/extensions/date_time_extension.h"
#include "providers/order_percent_provider.h"
#include "ui/widgets/app_state_wrapper.h"
#include "ui/widgets/state_views.h"
#include "ui/screens/order_screens/orders_widgets/order_card.h"

#include <QCalendarWidget>
#include <QDebug>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QWidgetAction>

#include <stdexcept>

namespace {

const QString statusValues[] = {QStringLiteral("all"), QStringLiteral("opened"), QStringLiteral("completed"),
                                QStringLiteral("cancelled"), QStringLiteral("all_dates")};

QString statusEntryKey(const QString& value)
{
    if (value == QLatin1String("cancelled"))
        return QStringLiteral("refunded");
    if (value == QLatin1String("all_dates"))
        return QStringLiteral("allDates");
    return value;
}

QCoro::Task<QList<Order>> loadLocal(OrdersFilter filter, int page)
{
    co_return OrdersQuery::loadPage(IsarDatabase::instance().isar(), filter, page);
}

} // namespace

OrdersPage::Source OrdersPage::localSource()
{
    Source s;
    s.load = loadLocal;
    s.watch = [](std::function<void()> onChange) {
        return IsarDatabase::instance().isar().collection<OrderIsar>().watchLazy(std::move(onChange));
    };
    s.servicePercentSum = []() -> std::optional<double> {
        try {
            const AsyncValue<QList<Percent>> value = globalContainer().read(orderPercentProvider);
            if (!value.hasValue())
                return std::nullopt;
            double sum = 0;
            for (const Percent& p : *value.value())
                sum += p.percent;
            return sum;
        } catch (const std::logic_error&) {
            return std::nullopt;
        }
    };
    return s;
}

OrdersPage::OrdersPage(std::function<void()> onAddOrder, Source source, QWidget* parent)
    : QWidget(parent), _source(std::move(source)), _onAddOrder(std::move(onAddOrder))
{
    setObjectName(QStringLiteral("ordersPage"));
    if (AppStateSource* state = AppStateSource::current())
        _colors = AppColors(state->snapshot().isDark);
    const QString accent = AppColors::primary().name();
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, _colors.scaffoldBgColor());
    setPalette(pal);
    setStyleSheet(QStringLiteral("#ordersPage QLabel { color: %1; }").arg(_colors.textColor().name()));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 20);
    column->setSpacing(14);

    // Filter row: the date button (places, employees and products are set
    // through the handlers).
    auto* filters = new QHBoxLayout;
    _dateButton = new QPushButton;
    _dateButton->setObjectName(QStringLiteral("ordersDateButton"));
    _dateButton->setMinimumHeight(44);
    _dateButton->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 8px; padding: 0 16px; "
                       "font-weight: 600; }")
            .arg(accent));
    auto* dateMenu = new QMenu(_dateButton);
    auto* calendar = new QCalendarWidget;
    calendar->setMinimumDate(QDate(2025, 1, 1));
    calendar->setMaximumDate(QDate::currentDate());
    auto* calendarAction = new QWidgetAction(dateMenu);
    calendarAction->setDefaultWidget(calendar);
    dateMenu->addAction(calendarAction);
    connect(calendar, &QCalendarWidget::clicked, this, [this, dateMenu](QDate d) {
        dateMenu->close();
        setDay(DateTime::local(d.year(), d.month(), d.day()));
    });
    _dateButton->setMenu(dateMenu);
    filters->addStretch(1);
    filters->addWidget(_dateButton);
    column->addLayout(filters);

    // Title row: title, status menu, search.
    auto* titleRow = new QHBoxLayout;
    titleRow->addWidget(new QLabel(appText(QStringLiteral("orders"))), 1);
    titleRow->itemAt(0)->widget()->setStyleSheet(QStringLiteral("font-size: 26px; font-weight: bold;"));
    const QString fieldStyle = QStringLiteral("border: 1px solid %1; border-radius: 8px; padding: 0 12px 0 14px; "
                                              "background: %2; color: %3; text-align: left;")
                                   .arg(_colors.outlineColor().name(), _colors.cardColor().name(),
                                        _colors.textColor().name());
    _statusButton = new QPushButton;
    _statusButton->setObjectName(QStringLiteral("ordersStatusButton"));
    _statusButton->setFixedSize(300, 44);
    _statusButton->setStyleSheet(QStringLiteral("QPushButton { %1 } QPushButton::menu-indicator { width: 0; }")
                                     .arg(fieldStyle));
    auto* statusMenu = new QMenu(_statusButton);
    statusMenu->setObjectName(QStringLiteral("ordersStatusMenu"));
    for (const QString& value : statusValues) {
        QAction* a = statusMenu->addAction(appText(statusEntryKey(value)));
        a->setObjectName(value);
        connect(a, &QAction::triggered, this, [this, value] { setStatus(value); });
    }
    _statusButton->setMenu(statusMenu);
    titleRow->addWidget(_statusButton);
    _search = new QLineEdit;
    _search->setObjectName(QStringLiteral("ordersSearch"));
    _search->setPlaceholderText(appText(QStringLiteral("enterOrderId")));
    _search->setFixedSize(300, 44);
    _search->setStyleSheet(QStringLiteral("QLineEdit { %1 }").arg(fieldStyle));
    connect(_search, &QLineEdit::textChanged, this, &OrdersPage::setSearch);
    titleRow->addWidget(_search);
    column->addLayout(titleRow);

    _body = new QStackedWidget;
    _body->addWidget(new AppLoadingScreen);               // 0 loading
    _body->addWidget(new AppEmptyWidget);                 // 1 empty
    _body->addWidget(new AppErrorScreen(_colors, [this] { startLoad(_page); })); // 2 error
    auto* scroll = new QScrollArea;                       // 3 the grid
    scroll->setObjectName(QStringLiteral("ordersScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    _grid = new QWidget;
    _grid->setObjectName(QStringLiteral("ordersGrid"));
    scroll->setWidget(_grid);
    _body->addWidget(scroll);
    column->addWidget(_body, 1);

    auto* add = new QPushButton(QStringLiteral("+"), this);
    add->setObjectName(QStringLiteral("addOrderButton"));
    add->setFixedSize(64, 64);
    add->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 14px; "
                                      "font-size: 30px; }")
                           .arg(accent));
    add->setVisible(static_cast<bool>(_onAddOrder));
    connect(add, &QPushButton::clicked, this, [this] {
        if (_onAddOrder)
            _onAddOrder();
    });
    add->raise();
    _addButton = add;

    updateLabels();
    startLoad(1);
}

void OrdersPage::setStatus(const QString& status)
{
    _page = 1;
    if (status == QLatin1String("all_dates")) {
        _filter.allDates = true;
        _filter.status = QStringLiteral("all");
    } else {
        _filter.allDates = false;
        _filter.status = status;
    }
    startLoad(1);
}

void OrdersPage::setDay(const DateTime& day)
{
    _filter.day = day;
    _filter.allDates = false;
    startLoad(1);
}

void OrdersPage::setPlace(std::optional<QString> placeId)
{
    _filter.placeId = std::move(placeId);
    startLoad(1);
}

void OrdersPage::setEmployee(std::optional<QString> employeeId)
{
    _filter.employeeId = std::move(employeeId);
    startLoad(1);
}

void OrdersPage::setProduct(std::optional<QString> productId)
{
    _filter.productId = std::move(productId);
    startLoad(1);
}

void OrdersPage::setSearch(const QString& text)
{
    if (_search->text() != text)
        _search->setText(text); // comes back here through textChanged
    if (_filter.search == text)
        return;
    _filter.search = text;
    startLoad(1);
}

void OrdersPage::nextPage()
{
    startLoad(_page + 1);
}

void OrdersPage::previousPage()
{
    if (_page > 1)
        startLoad(_page - 1);
}

void OrdersPage::startLoad(int page)
{
    _page = page;
    _loading = true;
    _failed = false;
    _orders.clear();
    updateLabels();
    rebuild();
    Async::unawaited(load(page, ++_generation), QStringLiteral("orders page load"));
}

QCoro::Task<> OrdersPage::load(int page, quint64 generation)
{
    QPointer<OrdersPage> self(this);
    qDebug().noquote() << (QStringLiteral("_onLoadData: showAllDates=") + (_filter.allDates ? QStringLiteral("true") : QStringLiteral("false"))
            + QStringLiteral(", status=") + _filter.status + QStringLiteral(", page=") + QString::number(page));
    const OrdersFilter filter = _filter;
    QList<Order> orders;
    bool failed = false;
    try {
        orders = co_await _source.load(filter, page);
    } catch (const std::exception& e) {
        failed = true;
        qWarning().noquote() << QStringLiteral("orders page load failed: ") + QString::fromUtf8(e.what());
    }
    // A newer load owns the page now.
    if (!self || generation != self->_generation)
        co_return;
    _loading = false;
    _failed = failed;
    _orders = std::move(orders);
    rebuild();
    if (!_watching && _source.watch) {
        _watching = true;
        _watch = _source.watch([self] {
            if (self)
                self->onCollectionChanged();
        });
    }
    Q_EMIT loaded();
}

void OrdersPage::onCollectionChanged()
{
    if (_loading || !DateTimeExtension::isToday(_filter.day))
        return;
    startLoad(1);
}

void OrdersPage::updateLabels()
{
    QString status = appText(statusEntryKey(_filter.status));
    if (_filter.allDates)
        status = appText(QStringLiteral("all_dates"));
    _statusButton->setText(status);
    for (QAction* a : _statusButton->menu()->actions()) {
        const bool current = _filter.allDates ? a->objectName() == QLatin1String("all_dates")
                                              : a->objectName() == _filter.status;
        a->setCheckable(true);
        a->setChecked(current);
    }
    _dateButton->setText(_filter.allDates ? appText(QStringLiteral("all"))
                                          : _filter.day.toLocal().toQDateTime().toString(QStringLiteral("d-MMMM")));
}

void OrdersPage::rebuild()
{
    updateLabels();
    if (_loading) {
        _body->setCurrentIndex(0);
        return;
    }
    if (_failed) {
        _body->setCurrentIndex(2);
        return;
    }
    if (_orders.isEmpty()) {
        _body->setCurrentIndex(1);
        return;
    }
    // A fresh grid widget: the old cards go with the old one.
    auto* scroll = static_cast<QScrollArea*>(_body->widget(3));
    auto* grid = new QWidget;
    grid->setObjectName(QStringLiteral("ordersGrid"));
    auto* layout = new QGridLayout(grid);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    const std::optional<double> percents =
        _source.servicePercentSum ? _source.servicePercentSum() : std::optional<double>();
    for (int i = 0; i < _orders.size(); ++i) {
        auto* card = new OrderCard(_orders[i], _colors, percents);
        card->setMinimumHeight(170);
        layout->addWidget(card, i / 3, i % 3);
    }
    for (int c = 0; c < 3; ++c)
        layout->setColumnStretch(c, 1);
    const int pagingRow = int((_orders.size() + 2) / 3);
    auto* paging = new QHBoxLayout;
    paging->addStretch(1);
    if (_page > 1) {
        auto* prev = new QPushButton(QStringLiteral("← ") + QString::number(_page - 1));
        prev->setObjectName(QStringLiteral("ordersPreviousPage"));
        connect(prev, &QPushButton::clicked, this, &OrdersPage::previousPage);
        paging->addWidget(prev);
    }
    auto* pageLabel = new QLabel(QStringLiteral("%1 (%2 - %3)")
                                     .arg(_page)
                                     .arg((_page - 1) * OrdersQuery::pageSize + 1)
                                     .arg(_page * OrdersQuery::pageSize));
    pageLabel->setObjectName(QStringLiteral("ordersPageLabel"));
    paging->addWidget(pageLabel);
    if (_orders.size() == OrdersQuery::pageSize) {
        auto* next = new QPushButton(QString::number(_page + 1) + QStringLiteral(" →"));
        next->setObjectName(QStringLiteral("ordersNextPage"));
        connect(next, &QPushButton::clicked, this, &OrdersPage::nextPage);
        paging->addWidget(next);
    }
    paging->addStretch(1);
    layout->addLayout(paging, pagingRow, 0, 1, 3);
    layout->setRowStretch(pagingRow + 1, 1);
    delete scroll->takeWidget();
    scroll->setWidget(grid);
    _grid = grid;
    _body->setCurrentIndex(3);
}

void OrdersPage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Floats over the bottom right corner.
    _addButton->move(width() - _addButton->width() - 32, height() - _addButton->height() - 32);
    _addButton->raise();
}
