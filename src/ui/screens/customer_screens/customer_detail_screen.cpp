/*
 * Shows one customer's data above a scrolling grid of that customer's orders, with two chips to
 * switch between all orders and those with debt. The upper part is built once in the constructor
 * from the stored copy of the customer. The part below is rebuilt as a whole by refresh, which
 * runs at the start, on a tab change and whenever the watcher reports a change. reloadOrders draws
 * nothing itself: it invalidates the providers, and the new lists arrive through the watcher.
 */
#include "ui/screens/customer_screens/customer_detail_screen.h"

#include "core/config/app_text.h"
#include "core/model/order_models/order_model.h"
#include "providers/catalogue_providers.h"
#include "providers/provider_watcher.h"
#include "ui/config/app_fonts.h"
#include "ui/config/app_router.h"
#include "ui/screens/order_screens/orders_widgets/order_card.h"
#include "ui/widgets/app_buttons.h"
#include "ui/widgets/box.h"
#include "ui/widgets/filter_chip.h"
#include "ui/widgets/flow_layout.h"
#include "ui/widgets/list_page_parts.h"
#include "ui/widgets/state_views.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

CustomerDetailScreen::CustomerDetailScreen(Customer customer, const AppColors& colors, QWidget* parent)
    : QWidget(parent), _customer(std::move(customer)), _colors(colors), _watcher(new ProviderWatcher(globalContainer(), this))
{
    // The parameter customer has been moved from by now, so everything below must read _customer.
    setObjectName(QStringLiteral("CustomerDetailScreen"));
    ListPageParts::paintPageBackground(this, colors);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(24, 24, 24, 0);
    col->setSpacing(14);

    auto* head = new QHBoxLayout;
    head->setSpacing(12);
    head->addWidget(new AppBackButton([this] { AppRouter::close(this); }));
    auto* name = ListPageParts::textLabel(_customer.name, AppFonts::extraBold(24), colors.textColor());
    name->setObjectName(QStringLiteral("customerName"));
    head->addWidget(name, 1);
    auto* reload = new RoundIconButton(colors, AppIcon::sync, true, [this] { reloadOrders(); }, 44);
    reload->setObjectName(QStringLiteral("reloadButton"));
    head->addWidget(reload);
    col->addLayout(head);

    auto* chipsHost = new QWidget;
    auto* chips = new FlowLayout(chipsHost, 8);
    for (const QString& text : infoTexts()) {
        auto* label = ListPageParts::textLabel(text, AppFonts::medium(14), colors.textColor());
        auto* box = new Box(label);
        box->setObjectName(QStringLiteral("infoChip"));
        box->setFill(colors.cardColor());
        box->setBorder(colors.dividerColor(), 1);
        box->setRadius(10);
        box->setPadding(QMargins(12, 8, 12, 8));
        chips->addWidget(box);
    }
    col->addWidget(chipsHost);
    // The heading and the text are added together or not at all, so a missing or empty note leaves
    // no bare heading.
    if (_customer.note && !_customer.note->isEmpty()) {
        col->addWidget(ListPageParts::textLabel(appText(QStringLiteral("note")), AppFonts::extraBold(16), colors.textColor()));
        auto* note = ListPageParts::textLabel(*_customer.note, AppFonts::regular(14), colors.textColor());
        note->setObjectName(QStringLiteral("customerNote"));
        note->setWordWrap(true);
        col->addWidget(note);
    }

    auto* tabs = new QHBoxLayout;
    tabs->setSpacing(8);
    // The chips start as selected and not selected to match the initial value true of _ordersTab.
    // Later only setOrdersTab changes them.
    _ordersChip = new FilterChip(colors, appText(QStringLiteral("orders")), true, FilterChip::Look::tab,
                                 [this] { setOrdersTab(true); });
    _ordersChip->setObjectName(QStringLiteral("ordersTab"));
    _debtChip = new FilterChip(colors, appText(QStringLiteral("debt")), false, FilterChip::Look::tab,
                               [this] { setOrdersTab(false); });
    _debtChip->setObjectName(QStringLiteral("debtTab"));
    tabs->addWidget(_ordersChip);
    tabs->addWidget(_debtChip);
    tabs->addStretch(1);
    col->addLayout(tabs);

    _content = new QScrollArea;
    _content->setObjectName(QStringLiteral("customerOrders"));
    _content->setWidgetResizable(true);
    _content->setFrameShape(QFrame::NoFrame);
    _content->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    _content->viewport()->setAutoFillBackground(false);
    col->addWidget(_content, 1);

    // refresh needs _content, so the first call comes after the scroll area has been made.
    connect(_watcher, &ProviderWatcher::changed, this, &CustomerDetailScreen::refresh);
    refresh();
}

QStringList CustomerDetailScreen::infoTexts() const
{
    // The phone entry is present even when the number is blank; the others appear only when the
    // customer has the value. The dates are turned into local time first, so a time stored near
    // midnight may show a different day than its stored form.
    QStringList out{appText(QStringLiteral("customerPhone")) + QStringLiteral(": ") + _customer.phone.trimmed()};
    if (_customer.address && !_customer.address->isEmpty())
        out << appText(QStringLiteral("address")) + QStringLiteral(": ") + *_customer.address;
    if (_customer.created)
        out << appText(QStringLiteral("createdDate")) + QStringLiteral(": ") +
                   _customer.created->toLocal().toQDateTime().toString(QStringLiteral("yyyy.MM.dd"));
    if (_customer.updated)
        out << appText(QStringLiteral("updatedDate")) + QStringLiteral(": ") +
                   _customer.updated->toLocal().toQDateTime().toString(QStringLiteral("yyyy.MM.dd, HH:mm"));
    return out;
}

void CustomerDetailScreen::setOrdersTab(bool orders)
{
    // _ordersTab has to change before refresh, which reads it to choose the provider.
    _ordersTab = orders;
    _ordersChip->setSelected(orders);
    _debtChip->setSelected(!orders);
    refresh();
}

void CustomerDetailScreen::reloadOrders()
{
    ProviderContainer& c = globalContainer();
    // Both lists are invalidated, not just the one on show, so the other tab does not keep orders
    // from before the reload.
    c.invalidate(customerOrdersProvider);
    c.invalidate(customerDebtProvider);
}

void CustomerDetailScreen::refresh()
{
    // The open tab alone decides which list is asked for here. Asking through watch rather than a
    // plain read is what brings a later change back to this method.
    const AsyncValue<QList<OrderIsar>> orders = _ordersTab ? _watcher->watch(customerOrdersProvider(_customer.id))
                                                           : _watcher->watch(customerDebtProvider(_customer.id));
    QWidget* next = nullptr;
    // Stays 0 for loading, an error and an empty list; only a filled grid sets the count.
    _shown = 0;
    // Tested before the error and loading cases, so a list that is at hand stays visible even if
    // the same state also reports a reload or an error.
    if (orders.hasValue()) {
        const QList<OrderIsar> list = orders.valueOr({});
        if (list.isEmpty()) {
            auto* empty = new AppEmptyWidget;
            empty->setObjectName(QStringLiteral("emptyView"));
            next = empty;
        } else {
            auto* grid = new QWidget;
            grid->setObjectName(QStringLiteral("customerOrdersGrid"));
            auto* layout = new QGridLayout(grid);
            layout->setContentsMargins(0, 0, 0, 24);
            layout->setSpacing(16);
            // Read once for the whole grid, so every card of one build gets the same percentages.
            const std::optional<double> percents = OrderCard::configuredPercentSum();
            for (int i = 0; i < list.size(); ++i) {
                auto* card = new OrderCard(Order::fromIsar(list[i]), _colors, percents, _colors.scaffoldBgColor());
                card->setMinimumHeight(170);
                // Division gives the row and the remainder the column: the order with index 7 goes
                // to row 2, column 1.
                layout->addWidget(card, i / 3, i % 3, Qt::AlignTop);
            }
            // Equal stretch keeps each column at a third of the width even when a single order
            // leaves two columns empty.
            for (int c = 0; c < 3; ++c)
                layout->setColumnStretch(c, 1);
            // (size + 2) / 3 is the number of rows rounded up, which is also the index of the
            // first unused row. Seven orders fill rows 0 to 2, and row 3 takes the spare height,
            // so the cards stay at the top.
            layout->setRowStretch(int(list.size() + 2) / 3, 1);
            next = grid;
            _shown = int(list.size());
        }
    } else if (orders.hasError()) {
        next = RefErrorScreen(_colors, orders.errorText());
    } else {
        next = RefLoadingScreen();
    }
    // The scroll area takes ownership and deletes the widget it held before. No pointer to an
    // earlier grid or card may be used after this line.
    _content->setWidget(next);
    Q_EMIT ordersShown();
}
