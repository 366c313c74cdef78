/*
 * Shows one place's order with its lines, tiles and totals, and starts saving, printing, closing
 * and payments from it. A provider change runs refresh, which rereads lines, order, percents and
 * rights; apply then feeds the line model, the foot and noteShownBill. Card taps go to
 * OrderItemCardNew, foot taps to OrderController. noteShownBill stamps the moment a bill changed
 * from outside, and billSeen holds back closing, printing and the payment tile until that change
 * has stood long enough. Coroutines that use the page after a wait hold a QPointer, since it may
 * be gone by then.
 */
#include "ui/screens/order_screens/order_items_page.h"

#include "controllers/order_controller.h"
#include "core/config/app_text.h"
#include "core/extensions/double_formatter.h"
#include "core/services/order_version_conflict.h"
#include "core/services/printer_services.h"
#include "core/utils/async.h"
#include "core/utils/employee_roles.h"
#include "core/utils/timers.h"
#include "providers/catalogue_providers.h"
#include "providers/order_percent_provider.h"
#include "providers/order_providers.h"
#include "providers/order_set_provider.h"
#include "providers/provider_watcher.h"
#include "ui/config/app_fonts.h"
#include "ui/config/app_icons.h"
#include "ui/config/app_router.h"
#include "ui/pages/order_pages/order_page_widgets.h"
#include "ui/pages/order_pages/order_taking.h"
#include "ui/pages/page_routes.h"
#include "ui/screens/order_screens/order_discount_fee.h"
#include "ui/screens/order_screens/order_item_card.h"
#include "ui/screens/order_screens/order_panel_summary.h"
#include "ui/screens/order_screens/orders_widgets/order_payment_screen.h"
#include "ui/widgets/app_buttons.h"
#include "ui/widgets/app_dialogs.h"
#include "ui/widgets/app_state_wrapper.h"
#include "ui/widgets/app_text_field.h"
#include "ui/widgets/box.h"
#include "ui/widgets/custom_popup_menu.h"
#include "ui/widgets/layout_items.h"
#include "ui/widgets/show_toast.h"
#include "ui/widgets/state_views.h"
#include "ui/widgets/text_controller.h"
#include "ui/widgets/widget_controller_context.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

const QColor kItemsPageInk(0x1A, 0x1A, 0x1A);

// Shared ownership lets a controller keep the context for as long as it works, beyond the call
// that made it.
ControllerContextPtr contextOf(QWidget* widget)
{
    return std::make_shared<WidgetControllerContext>(widget, &OrderTaking::container());
}

// A tile under the lines: an icon and a title, or, when filled, the title
// with a red remove mark and the value in bold below.
class PanelTile : public SimpleButton {
public:
    // An empty value gives the plain look, any other the filled one. The value is fixed for the
    // life of the tile: a change means a new tile, which rebuildFoot makes.
    PanelTile(const AppColors& colors, OrderGlyph glyph, const QString& title, const QString& value,
              std::function<void()> onRemove)
        : _colors(colors), _glyph(glyph), _title(title), _value(value)
    {
        setCursor(Qt::PointingHandCursor);
        setMinimumHeight(64);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // The mark needs both a value to remove and something to run. It has no content of its
        // own; paintEvent draws the red disc and the cross at its place.
        if (!value.isEmpty() && onRemove) {
            auto* mark = new SimpleButton(nullptr, this);
            mark->setObjectName(QStringLiteral("tileRemove"));
            mark->setFixedSize(22, 22);
            mark->setOnTap(std::move(onRemove));
            mark->setCursor(Qt::PointingHandCursor);
            _mark = mark;
        }
    }

protected:
    void resizeEvent(QResizeEvent*) override
    {
        // Keeps the mark at the right edge as the tile is stretched: at a width of 200 it covers
        // 170 to 192, which leaves 8 pixels.
        if (_mark)
            _mark->move(width() - 30, 8);
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The half pixel inset puts the one pixel border on whole pixels and keeps it from being
        // cut at the widget's edge.
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        const bool filled = !_value.isEmpty();
        QColor fill = _colors.isDark() ? QColor(0x2A, 0x2F, 0x31) : QColor(Qt::white);
        if (filled)
            fill = _colors.isDark() ? QColor(0x1F, 0x3A, 0x2C) : QColor(0xE9, 0xF8, 0xEF);
        p.setBrush(fill);
        p.setPen(QPen(filled ? AppColors::primary() : (_colors.isDark() ? QColor(0x44, 0x44, 0x44)
                                                                       : QColor(0xE0, 0xE0, 0xE0)),
                      1));
        p.drawRoundedRect(r, 12, 12);
        const QColor ink = _colors.isDark() ? _colors.textColor() : kItemsPageInk;
        if (!filled) {
            drawOrderGlyph(p, _glyph, QRectF(14, height() / 2.0 - 11, 22, 22), AppColors::primary());
            p.setFont(AppFonts::weighted(600, 14));
            p.setPen(ink);
            // The text starts at 44: 14 of margin, 22 of icon and a gap of 8. The width less 50
            // leaves 6 pixels free on the right.
            p.drawText(QRect(44, 0, width() - 50, height()), Qt::AlignLeft | Qt::AlignVCenter,
                       QFontMetrics(p.font()).elidedText(_title, Qt::ElideRight, width() - 50));
            return;
        }
        p.setFont(AppFonts::medium(12));
        p.setPen(_colors.isDark() ? QColor(0xAA, 0xAA, 0xAA) : QColor(0x66, 0x66, 0x66));
        p.drawText(QRect(14, 8, width() - 50, 18), Qt::AlignLeft | Qt::AlignVCenter, _title);
        p.setFont(AppFonts::weighted(700, 14));
        p.setPen(ink);
        p.drawText(QRect(14, 28, width() - 24, height() - 34), Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetrics(p.font()).elidedText(_value, Qt::ElideRight, width() - 24));
        // Drawn at the geometry of the child button, so the picture and the place that takes the
        // tap stay together when the mark moves.
        if (_mark) {
            const QRectF m(_mark->geometry());
            p.setBrush(AppColors::warning());
            p.setPen(Qt::NoPen);
            p.drawEllipse(m);
            p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
            const QPointF c = m.center();
            p.drawLine(c + QPointF(-4, -4), c + QPointF(4, 4));
            p.drawLine(c + QPointF(-4, 4), c + QPointF(4, -4));
        }
    }

private:
    AppColors _colors;
    OrderGlyph _glyph;
    QString _title;
    QString _value;
    QPointer<SimpleButton> _mark;
};

// Turns a tapped part into a card operation. The card is taken by value, so the coroutine works on
// its own copy of the line even when the model changes during a wait.
QCoro::Task<> runCardPart(OrderItemCardNew card, OrderLinePart part)
{
    const double amount = card.line().amount;
    switch (part) {
    case OrderLinePart::plus: co_await OrderItemCardNew::updateAmount(card, amount + 1); break;
    // Tenths go through stepped because plain addition drifts: 0.2 + 0.1 would give
    // 0.30000000000000004 and not 0.3.
    case OrderLinePart::plusTenth:
        co_await OrderItemCardNew::updateAmount(card, OrderLineText::stepped(amount, 0.1));
        break;
    case OrderLinePart::minusOne:
        // From 1 the step reaches 0, which updateAmount takes as a deletion. Below 1, say at 0.5,
        // the button does nothing, so the amount cannot turn negative.
        if (amount >= 1)
            co_await OrderItemCardNew::updateAmount(card, amount - 1);
        break;
    case OrderLinePart::minusTenth:
        // The same rule in tenths: 0.1 goes to 0, while 0.05 stays as it is.
        if (amount >= 0.1)
            co_await OrderItemCardNew::updateAmount(card, OrderLineText::stepped(amount, -0.1));
        break;
    case OrderLinePart::minus: co_await OrderItemCardNew::desktopMinus(card); break;
    case OrderLinePart::remove: co_await OrderItemCardNew::deleteButton(card); break;
    case OrderLinePart::body: co_await OrderItemCardNew::openDetail(card); break;
    // The amount part starts nothing here: its text comes back from the list view through
    // onAmountText.
    default: break;
    }
}

// The colour is fixed and not taken from the theme, because the sheets that use this title keep
// light fields in the dark theme too.
QLabel* sheetTitle(const QString& text)
{
    auto* title = new QLabel(text);
    title->setFont(AppFonts::extraBold(20));
    title->setStyleSheet(QStringLiteral("color: #111;"));
    return title;
}

} // namespace

// ---------------------------------------------------------------------------

OrderItemsPage::OrderItemsPage(Place place, bool grouped, QWidget* parent)
    : QWidget(parent), _place(std::move(place)), _grouped(grouped),
      _watcher(new ProviderWatcher(OrderTaking::container(), this)), _model(new OrderLineModel(this)),
      _note(new TextController(QString(), this)), _name(new TextController(QString(), this)),
      _phone(new TextController(QString(), this))
{
    // The object name and the route name are set before anything is built, so the page can be
    // found by them from the start.
    setObjectName(QStringLiteral("orderPanel"));
    setProperty("routeName", QStringLiteral("OrderItemsPage"));
    // The inputs start from the open order as it is now.
    const AsyncValue<std::optional<Order>> order = OrderTaking::watchPlaceOrder(_watcher, _place.id);
    // Two levels are opened here: the async value may not have arrived, and an arrived one may say
    // that the place has no order.
    if (order.hasValue() && *order.value()) {
        const Order& o = **order.value();
        _note->setText(o.note.value_or(QString()));
        _customer = o.customer;
        if (o.customer) {
            _name->setText(o.customer->name);
            _phone->setText(o.customer->phone);
        }
        // A stored order brings its own payment lines; without one they come from the place's
        // draft, where an earlier visit to the panel may have left them.
        _payments = o.paymentTypes;
    } else {
        _payments = draftPayments();
    }
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The builder can run again and then makes a whole new body. What must outlive a body, such as
    // the line model and the text controllers, therefore belongs to the page.
    _wrapper = new AppStateWrapper([this](const AppColors& colors, const AppModel* model) {
        return build(colors, model);
    });
    layout->addWidget(_wrapper);
    connect(_watcher, &ProviderWatcher::changed, this, &OrderItemsPage::refresh);
    // Reads what the providers hold already, so the panel need not wait for the load, which is
    // started next and not awaited.
    refresh();
    Async::unawaited(OrderTaking::loadOrderForPlace(_place.id), QStringLiteral("OrderItemsPage"));
}

QWidget* OrderItemsPage::build(const AppColors& colors, const AppModel*)
{
    // Kept because the foot and the sheets are built later, outside this call, and need the same
    // colours.
    _colors = colors;
    _tilesKey.clear(); // a new body gets a new foot
    _phoneLayout = screenSizesOf(this).deviceType() == DeviceType::mobile;
    // The phone look wins over grouping: a grouped place on a phone still gets phone cards.
    const OrderLineLook look =
        _phoneLayout ? OrderLineLook::phone : (_grouped ? OrderLineLook::compact : OrderLineLook::full);

    auto* body = new QWidget;
    body->setObjectName(QStringLiteral("orderPanelBody"));
    body->setAutoFillBackground(true);
    QPalette pal = body->palette();
    pal.setColor(QPalette::Window, colors.scaffoldBgColor());
    body->setPalette(pal);
    // One scrolling column (the phone's pull-down refresh takes it): the
    // empty view, or the cards and the foot.
    auto* bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    bodyLayout->setSpacing(0);
    // A terminal whose main till does not answer says so above the lines.
    bodyLayout->addWidget(newMainTillBanner());

    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("orderPanelScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* column = new QWidget;
    column->setAutoFillBackground(true);
    column->setPalette(pal);
    auto* outer = new QVBoxLayout(column);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* empty = new AppEmptyWidget;
    empty->setObjectName(QStringLiteral("orderPanelEmpty"));
    // The empty view and the content have the same stretch, as apply shows exactly one of them at
    // a time.
    outer->addWidget(empty, 1);
    _empty = empty;
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("orderPanelContent"));
    outer->addWidget(content, 1);
    _content = content;
    auto* col = new QVBoxLayout(content);
    col->setContentsMargins(12, 12, 12, 12);
    col->setSpacing(10);

    OrderLinesView::Actions actions;
    actions.onPart = [this](int row, OrderLinePart part) {
        // The row is checked against the model as it is now: a list view can report -1 or a row
        // that has gone, and reading the model with such an index is not allowed.
        if (row < 0 || row >= _model->rowCount())
            return;
        // cardOf copies the line, the order and the rights at the moment of the tap, so the
        // operation no longer depends on the row number once it has started.
        Async::unawaited(runCardPart(cardOf(row), part), QStringLiteral("OrderItemCardNew"));
    };
    actions.onDoubleTap = [this](int row) {
        if (row < 0 || row >= _model->rowCount())
            return;
        Async::unawaited(OrderItemCardNew::showCommentDialog(cardOf(row)), QStringLiteral("OrderItemCardNew"));
    };
    actions.onAmountText = [this](int row, QString text, bool submitted) {
        if (row < 0 || row >= _model->rowCount())
            return;
        // `submitted` tells Enter from a tap outside the field; typedAmount decides what each of
        // them means.
        Async::unawaited(OrderItemCardNew::typedAmount(cardOf(row), text, submitted),
                         QStringLiteral("OrderItemCardNew"));
    };
    actions.onSwipe = [this](int row) {
        if (row < 0 || row >= _model->rowCount())
            return;
        // The false asks for a swipe's deletion without a record of the card's own; the delete
        // button goes through deleteButton instead, which tests for a refusal first.
        Async::unawaited(OrderItemCardNew::deleteWithReason(cardOf(row), false), QStringLiteral("OrderItemCardNew"));
    };
    // The delegate is made for this body, with its colours and look, while the model is the page's
    // and carries the rows over from one body to the next.
    auto* lines = new OrderLinesView(_model, new OrderLineDelegate(colors, look), actions);
    _lines = lines;
    if (look == OrderLineLook::compact) {
        // The grouped cards sit in one rounded, bordered block.
        auto* block = new Box(lines);
        block->setObjectName(QStringLiteral("orderLinesBlock"));
        block->setFill(colors.isDark() ? colors.cardColor() : QColor(Qt::white));
        block->setBorder(colors.isDark() ? QColor(0x44, 0x44, 0x44) : QColor(0xE0, 0xE0, 0xE0), 1);
        block->setRadius(12);
        block->setPadding(QMargins(1, 4, 1, 4));
        col->addWidget(block);
    } else {
        col->addWidget(lines);
    }
    auto* foot = new QVBoxLayout;
    foot->setContentsMargins(0, 6, 0, 0);
    foot->setSpacing(10);
    _foot = foot;
    col->addLayout(foot);
    // The stretch takes the spare height, so a short order keeps its cards at the top.
    col->addStretch(1);
    if (_phoneLayout)
        col->addSpacing(100);
    scroll->setWidget(column);
    bodyLayout->addWidget(scroll, 1);
    // The totals and the save, print and close buttons stand below the
    // lines, at the panel's foot, and never move with the count of lines:
    // a tap aimed at one never meets another.
    auto* fixed = new QWidget;
    fixed->setObjectName(QStringLiteral("orderPanelFoot"));
    fixed->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    fixed->setAutoFillBackground(true);
    fixed->setPalette(pal);
    auto* fixedLayout = new QVBoxLayout(fixed);
    fixedLayout->setContentsMargins(12, 8, 12, 12);
    fixedLayout->setSpacing(0);
    _fixedFoot = fixed;
    // The filter reports moves and size changes of the foot, from which noteTilesPlace finds out
    // whether the tiles have shifted.
    fixed->installEventFilter(this);
    // A new foot has no earlier place to compare with; the old one's would read as a move and
    // block the tiles for a while.
    _tilesAt.reset();
    bodyLayout->addWidget(fixed);
    // Runs once the view, the content, the empty view and the foot are all set, since apply
    // returns at once when one of the first three is missing.
    apply();
    return body;
}

// --------------------------------------------------------------- state

OrderLinesView* OrderItemsPage::lines() const
{
    return _lines;
}

OrderPanelSummary* OrderItemsPage::summary() const
{
    return _summary;
}

// Returns a copy, and default settings while no model is there, so callers need no test for null.
AppModel OrderItemsPage::settings() const
{
    const AppModel* model = AppStateSource::current()->snapshot().model;
    return model ? *model : AppModel();
}

// Reads without subscribing. It is the watch in refresh that makes the panel follow a change of
// employee.
Employee OrderItemsPage::currentEmployee() const
{
    return OrderTaking::container().read(currentEmployeeProvider);
}

// A stored order is closed in the name of the employee on it, even when someone else is at the
// panel; a place without one uses the current employee.
Employee OrderItemsPage::closingEmployee() const
{
    return _order ? _order->employee : currentEmployee();
}

// `row` must be valid, which callers check first. While the rights are not known the card gets a
// default OrderPermission.
OrderItemCardNew OrderItemsPage::cardOf(int row)
{
    return OrderItemCardNew(_model->row(row).line, _order, currentEmployee(), _permission.value_or(OrderPermission{}),
                            _phoneLayout, this);
}

void OrderItemsPage::refresh()
{
    // Lines not saved yet are sold at the catalogue's price: a price changed
    // meanwhile shows on them (and is a change of the bill from outside).
    const AsyncValue<QList<Product>> products = _watcher->watch(productsProvider);
    // Comes before the draft is read below, so the lines gathered there already carry the
    // catalogue's new prices.
    if (products.hasValue() && !products.hasError())
        OrderTaking::container().notifier(orderSetProvider)->followCatalogue(_place.id, *products.value());
    // Built anew on each refresh: the draft holds the lines of other places too, and this panel
    // takes its own by place id.
    _lineList.clear();
    for (const OrderItem& line : OrderTaking::watchDraft(_watcher)) {
        if (line.placeId == _place.id)
            _lineList << line;
    }
    const AsyncValue<std::optional<Order>> order = OrderTaking::watchPlaceOrder(_watcher, _place.id);
    // While the order is still loading the last known one stays, so the panel does not look
    // unsaved for a moment. An arrived empty value does clear it.
    if (order.hasValue())
        _order = *order.value();
    const AsyncValue<QList<Percent>> percents = _watcher->watch(orderPercentProvider);
    // Unlike the order, the percents fall back to an empty list while they have no value.
    _percents = percents.hasValue() ? *percents.value() : QList<Percent>();
    const AsyncValue<OrderPermission> permission = _watcher->watch(canCloseWaiterProvider);
    // A good value replaces the rights. A failed read keeps the last known ones and is logged when
    // there are none. A read that has neither value nor error clears them, and the panel falls
    // back to the default rights.
    if (permission.hasValue() && !permission.hasError())
        _permission = *permission.value();
    else if (permission.hasError()) {
        if (!_permission)
            qWarning().noquote() << "error on can-close" << permission.errorText();
    } else if (!permission.hasValue())
        _permission.reset();
    // The result is not used: watching is what brings refresh back when the employee changes, and
    // apply reads the employee itself.
    _watcher->watch(currentEmployeeProvider);
    apply();
}

bool OrderItemsPage::showsEmptyView() const
{
    // Asks isHidden and not isVisible, because a content widget that is switched on counts as not
    // visible while its window is not shown. Before the first build the answer is true.
    return !_content || _content->isHidden();
}

// Brings the fields gathered by refresh onto the widgets. It may be called at any time and works
// on whatever body is there.
void OrderItemsPage::apply()
{
    // A provider can change before the wrapper has built a body; build calls apply again at its
    // end, so nothing is lost.
    if (!_lines || !_content || !_empty)
        return;
    const Employee employee = currentEmployee();
    const OrderPermission permission = _permission.value_or(OrderPermission{});
    // The changed flags and the visible buttons depend on the order and the rights, so these go
    // into the model together with the lines.
    _model->setLines(_lineList, _order, OrderItemCardNew::decreaseRight(employee, permission),
                     EmployeeRoles::isAdmin(employee));
    _empty->setVisible(_lineList.isEmpty());
    _content->setVisible(!_lineList.isEmpty());
    if (_fixedFoot)
        _fixedFoot->setVisible(!_lineList.isEmpty());
    // For an empty place the foot is hidden and left as it was; the next line that comes brings it
    // up to date.
    if (!_lineList.isEmpty())
        rebuildFoot();
    // Must follow rebuildFoot, because it takes the shown total from the summary that was updated
    // there.
    noteShownBill();
}

// Marks a write of the page's own for as long as the object lives. Held as a local of a coroutine,
// it covers the waits and ends on an early return or an exception as well.
OrderItemsPage::OwnWrite::OwnWrite(OrderItemsPage* page, bool changesTotal)
    : _page(page), _changesTotal(changesTotal)
{
    // Counters and not flags, since two writes can overlap: the end of the first must not clear
    // the mark of the second.
    ++page->_ownWrites;
    if (changesTotal)
        ++page->_ownTotalWrites;
}

OrderItemsPage::OwnWrite::~OwnWrite()
{
    // The page may have gone during the wait, and its counters with it.
    if (!_page)
        return;
    --_page->_ownWrites;
    if (_changesTotal)
        --_page->_ownTotalWrites;
}

// Compares the bill on the screen with the one noted last time and decides whether the difference
// came from outside. It keeps three texts: the shown lines and total, what the bill is read from,
// and the saved part of the draft.
void OrderItemsPage::noteShownBill()
{
    QString shownLines;
    QString shownTotal;
    QHash<QString, double> prices;
    if (!_lineList.isEmpty()) {
        QStringList lines;
        for (const OrderItem& l : _lineList) {
            // Fifteen digits hide the noise of binary fractions: 0.1 + 0.2 reads as 0.3. Two of
            // product p1 at 12000 become "p1 2 12000".
            lines << QStringLiteral("%1 %2 %3").arg(l.product.id).arg(l.amount, 0, 'g', 15).arg(l.product.price, 0, 'g', 15);
            // A product on several lines is noted once, with the price of the first.
            if (!prices.contains(l.product.id))
                prices.insert(l.product.id, l.product.price);
        }
        // Sorted, so lines that merely change places do not count as a changed bill.
        lines.sort();
        shownLines = lines.join(QLatin1Char('|'));
        // Takes the total the summary shows; before there is a summary, it is worked out from the
        // same lines, order and percents.
        const double total = _summary ? _summary->totals().total
                                      : orderPanelTotals(_place, _lineList, _order, _percents,
                                                         settings().maxDiscountPercent)
                                            .total;
        shownTotal = QString::number(total, 'f', 2);
    }
    // The line p1 from above gives "p1 2 12000=24000.00". An empty text means that no bill is
    // shown.
    const QString shown = shownLines.isEmpty() ? QString() : shownLines + QLatin1Char('=') + shownTotal;
    // What the bill is read from: the stored order with its charges, the
    // service percents, and the saved part of the lines. The cashier's own
    // taps change the lines alone; her own save stores what she sees.
    QString read = _order ? QString::fromStdString(_order->toJson().dump()) : QStringLiteral("-");
    // The percents are added because the total depends on them though they are not part of the
    // order.
    for (const Percent& p : _percents)
        read += QLatin1Char(',') + QString::number(p.percent, 'g', 15);
    QStringList saved;
    const QHash<QString, double> baseline = OrderTaking::container().notifier(orderSetProvider)->baselineOf(_place.id);
    for (auto it = baseline.cbegin(); it != baseline.cend(); ++it)
        saved << it.key() + QLatin1Char('=') + QString::number(it.value(), 'g', 15);
    // A hash gives its keys in no fixed order, so without sorting an equal baseline could read as
    // a changed one.
    saved.sort();
    const QString savedLines = saved.join(QLatin1Char('|'));
    // False for a tap on a card's step button: that changes the draft's lines but neither the
    // stored order nor the saved baseline.
    const bool fromOutside = read != _readBill || savedLines != _savedLines;
    // No tap of the cashier's changes the price of a line she sees: a line
    // that stayed at another price was repriced by the catalogue.
    bool repriced = false;
    // Looks at products that were on the panel last time too, so a newly added one is no change of
    // price. A product shown at 12000 and now at 13000 is enough, and the search stops there.
    for (auto it = prices.cbegin(); it != prices.cend() && !repriced; ++it) {
        const auto was = _shownPrices.constFind(it.key());
        repriced = was != _shownPrices.cend() && *was != it.value();
    }
    // The cashier's own save, discount, fee or payment stores what she sees
    // and reads it back: that is no change from outside. While one runs,
    // what it does not store is: lines that changed with the stored order
    // (another device's line taken in by the write, or stored before it),
    // and a total that changed under a write that leaves the total alone.
    bool outside = repriced;
    if (!outside && fromOutside) {
        // During storeOrder a total going from 24000 to 22000 over the same lines is expected and
        // does not count. If a line changed as well, or no write of the page's own is running, it
        // does.
        outside = _ownWrites == 0 || shownLines != _shownLines
                  || (shownTotal != _shownTotal && _ownTotalWrites == 0);
    }
    // A bill that first appears on the panel is no change of one the
    // cashier saw.
    if (shown != _shownBill && outside && !_shownBill.isEmpty() && !shown.isEmpty())
        _billShownAt = Timers::elapsedMs();
    // Noted on every call, also when nothing came from outside; otherwise the next comparison
    // would be made with a bill that is no longer on the screen.
    _shownBill = shown;
    _shownLines = shownLines;
    _shownTotal = shownTotal;
    _shownPrices = prices;
    _readBill = read;
    _savedLines = savedLines;
}

// False while the last change from outside is younger than billSeenMs. The toast is shown here, so
// a caller has just to give up its action.
bool OrderItemsPage::billSeen()
{
    if (Timers::elapsedMs() - _billShownAt >= billSeenMs)
        return true;
    ShowToast::warning(this, appText(QStringLiteral("billChanged")));
    return false;
}

bool OrderItemsPage::eventFilter(QObject* watched, QEvent* event)
{
    // One layout pass can bring many of these events. The flag lets the first queue a check, and
    // the others add nothing until that check has run.
    if ((watched == _fixedFoot.data() || watched == _tiles.data())
        && (event->type() == QEvent::Move || event->type() == QEvent::Resize || event->type() == QEvent::Show)
        && !_tilesCheckDue) {
        // Looked at once the layouts have settled: a tile taken out and put
        // back where it was in one pass has not moved.
        _tilesCheckDue = true;
        // Queued on the page itself, so the call is dropped if the page goes before it is due.
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Cleared before the check, so an event that comes out of the check can queue a
                // new one.
                _tilesCheckDue = false;
                noteTilesPlace();
            },
            Qt::QueuedConnection);
    }
    // The filter just looks on; the watched widgets still get their events.
    return QWidget::eventFilter(watched, event);
}

void OrderItemsPage::noteTilesPlace()
{
    // Hidden tiles forget their place: showing them again elsewhere is no move under someone's
    // finger.
    if (!_tiles || !_tiles->isVisible()) {
        _tilesAt.reset();
        return;
    }
    // What counts is a move of the tiles within the panel's foot, that
    // stands where it stood: the totals above the buttons grew or shrank by
    // themselves. A window resized, or a keyboard or a sheet that lays the
    // pages out anew, moves everything, and the person sees it.
    QWidget* window = _tiles->window();
    // Measured in the window's coordinates, so a shift of any parent shows up here as well.
    const QPoint at = _tiles->mapTo(window, QPoint(0, 0));
    const int footBottom = _fixedFoot ? _fixedFoot->mapTo(window, QPoint(0, _fixedFoot->height())).y() : 0;
    // Tiles that stood at y 500 and now stand at 480, in a window of the same size and with the
    // foot's bottom still at 800, have moved. If the bottom went to 780 with them, they have not.
    // The first look has nothing to compare with and counts as no move.
    const bool moved = _tilesAt && *_tilesAt != at && _tilesWindowSize == window->size() && _footBottom == footBottom;
    // Stored whether they moved or not, so each check compares with the one just before it.
    _tilesAt = at;
    _tilesWindowSize = window->size();
    _footBottom = footBottom;
    if (!moved)
        return;
    // A tap aimed at a tile where it stood meets nothing pressable.
    QPointer<QWidget> tiles = _tiles.data();
    tiles->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    // The moment of this move also names its timer. After moves at 1000 and 1100 the first timer
    // finds 1100, not 1000, and leaves the block on; the second one lifts it.
    const qint64 movedAt = Timers::elapsedMs();
    _tilesMovedAt = movedAt;
    Timers::singleShot(movedControlMs, tiles, [this, tiles, movedAt] {
        if (tiles && _tilesMovedAt == movedAt)
            tiles->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    });
}

// Brings the foot up to date in one of two ways: with unchanged tiles the summary just takes new
// input, otherwise tiles and summary are built again. It is cheap enough to follow every change of
// the page's inputs.
void OrderItemsPage::rebuildFoot()
{
    if (!_foot)
        return;
    const AppModel model = settings();
    const Employee employee = currentEmployee();
    // A customer with a blank id does not count as chosen, so the tile stays plain for one of whom
    // there is just a name or a phone.
    const bool chosen = _customer && !_customer->id.trimmed().isEmpty();
    QStringList names;
    for (const Percent& line : _payments)
        names << Printing::capitalized(appText(line.name));
    // The tiles show the customer, the payment types and the extras menu;
    // they are built again only when one of those changed.
    const bool hasDiscount = _order && _order->discountValue;
    // Holds everything the tiles and the extras menu were built from. Whatever they come to depend
    // on later must be added here too, or they keep showing the old state.
    const QStringList tilesKey{
        chosen ? _customer->id : QString(),
        chosen ? _customer->name : QString(),
        names.join(QStringLiteral(", ")),
        QString::number(hasDiscount),
        QString::number(model.useFiscal && model.fiscalType == QLatin1String("fds")),
        QString::number(mayTestCheck(employee, model)),
        QString::number(_colors.isDark()),
    };

    // Filled before the key is compared, since the quick way and the full rebuild both need it.
    OrderPanelSummary::Input in;
    in.colors = _colors;
    in.settings = model;
    in.employee = employee;
    in.place = _place;
    in.lines = _lineList;
    in.openOrder = _order;
    in.servicePercents = _percents;
    in.permission = _permission;
    // Passed along so that a summary built while a close is running starts in the closing state.
    in.closing = _closing;

    // Keeping the widgets also keeps the place of the buttons and a press that is under way while
    // amounts change.
    if (_tiles && _summary && tilesKey == _tilesKey) {
        // The summary updates its amounts in place.
        _summary->setInput(in);
        return;
    }
    _tilesKey = tilesKey;
    // The old tiles and summary leave the layouts before new ones come in; otherwise both sets
    // would stand there.
    discardLayoutItems(_foot);
    if (_fixedFoot)
        discardLayoutItems(_fixedFoot->layout());
    const AppColors& colors = _colors;

    auto* tiles = new QWidget;
    tiles->setObjectName(QStringLiteral("orderPanelTiles"));
    auto* grid = new QGridLayout(tiles);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(8);
    // The tile's tap opens the picker and its mark takes the customer off; the mark appears just
    // when a chosen customer has a name.
    auto* customer = new PanelTile(colors, OrderGlyph::person, appText(QStringLiteral("customer")),
                                   chosen ? _customer->name : QString(), [this] { setCustomer(std::nullopt); });
    customer->setObjectName(QStringLiteral("customerTile"));
    customer->setOnTap([this] { openCustomers(); });
    auto* payment = new PanelTile(colors, OrderGlyph::priceTag, appText(QStringLiteral("paymentType")),
                                  names.join(QStringLiteral(", ")), [this] {
                                      _payments.clear();
                                      // Without a stored order the draft's copy must go too, or
                                      // clearInputs and the next panel of this place would read
                                      // the removed lines back.
                                      if (!_order)
                                          setDraftPayments({});
                                      rebuildFoot();
                                  });
    payment->setObjectName(QStringLiteral("paymentTile"));
    payment->setOnTap([this] {
        // The sheet is opened for the total on the screen, so that total has to have been seen.
        if (billSeen())
            openPayments();
    });
    // With an empty value and no remove action this tile and the next one keep the plain look.
    auto* delivery = new PanelTile(colors, OrderGlyph::cart, appText(QStringLiteral("delivery")), QString(), {});
    delivery->setObjectName(QStringLiteral("deliveryTile"));
    delivery->setOnTap([this] { openDelivery(); });
    auto* othersTile = new PanelTile(colors, OrderGlyph::menu, appText(QStringLiteral("others")), QString(), {});
    // The menu's items are worked out here, once for each rebuild, which is why the discount,
    // fiscal and test check conditions are part of the key.
    auto* others = new CustomPopupMenu(othersTile, colors, extrasItems());
    others->setObjectName(QStringLiteral("othersTile"));
    grid->addWidget(customer, 0, 0);
    grid->addWidget(payment, 0, 1);
    grid->addWidget(delivery, 1, 0);
    grid->addWidget(others, 1, 1);
    // The tiles stand in the foot below the lines, between the totals and
    // the buttons: lines that come, and rows the totals gain, never move
    // them.
    auto* middle = new QWidget;
    middle->setObjectName(QStringLiteral("orderPanelTilesBlock"));
    auto* middleColumn = new QVBoxLayout(middle);
    middleColumn->setContentsMargins(0, 0, 0, 0);
    middleColumn->setSpacing(10);
    middleColumn->addWidget(tiles);
    _tiles = tiles;
    // Watched like the foot: the tiles can shift within it while the foot itself keeps its size.
    tiles->installEventFilter(this);

    auto* divider = new QWidget;
    divider->setFixedHeight(1);
    divider->setAutoFillBackground(true);
    QPalette dp = divider->palette();
    dp.setColor(QPalette::Window, colors.isDark() ? QColor(0x44, 0x44, 0x44) : QColor(0xDD, 0xDD, 0xDD));
    divider->setPalette(dp);
    // Put in at index 0, above the tiles that were added before it.
    middleColumn->insertWidget(0, divider);

    OrderPanelSummary::Actions actions;
    // The summary's callbacks are plain functions, so the coroutines are started without being
    // awaited, and what they throw is left to Async together with the page's name.
    actions.save = [this] { Async::unawaited(save(), QStringLiteral("OrderItemsPage")); };
    actions.print = [this] { Async::unawaited(print(), QStringLiteral("OrderItemsPage")); };
    actions.close = [this] { Async::unawaited(handleCloseOrder(), QStringLiteral("OrderItemsPage")); };
    auto* summary = new OrderPanelSummary(in, actions);
    // The summary takes the divider and the tiles as its middle part, between the totals and its
    // buttons.
    summary->setMiddle(middle);
    _summary = summary;
    if (_fixedFoot)
        _fixedFoot->layout()->addWidget(summary);
    else
        _foot->addWidget(summary);
}

void OrderItemsPage::setCustomer(std::optional<Customer> customer)
{
    // Changes the page's field alone; the customer goes out with the next save or close through
    // customerToSend.
    _customer = std::move(customer);
    rebuildFoot();
}

// Gives a customer in every case: the chosen one as it is, or else one with an empty id and the
// typed name and phone, either of which may be empty.
Customer OrderItemsPage::customerToSend() const
{
    if (_customer)
        return *_customer;
    Customer c;
    c.id = QString();
    c.name = _name->text();
    c.phone = _phone->text();
    return c;
}

void OrderItemsPage::clearInputs()
{
    _note->clear();
    _name->clear();
    _phone->clear();
    _customer.reset();
    // A draft's sale that did not close keeps the payment lines chosen for
    // it (and the close that follows sells with them).
    _payments = draftPayments();
    rebuildFoot();
}

// The draft's payment lines are kept by the notifier under the place's id, so they are still there
// when this page is gone.
QList<Percent> OrderItemsPage::draftPayments() const
{
    return OrderTaking::container().notifier(orderSetProvider)->draftPayments(_place.id);
}

void OrderItemsPage::setDraftPayments(const QList<Percent>& lines)
{
    OrderTaking::container().notifier(orderSetProvider)->setDraftPayments(_place.id, lines);
}

bool OrderItemsPage::mayTestCheck() const
{
    return mayTestCheck(currentEmployee(), settings());
}

// Either ground is enough: the role together with the settings, or the canClose right. Rights that
// are not loaded count as no. The values are passed in so that rebuildFoot can use those it has
// read already.
bool OrderItemsPage::mayTestCheck(const Employee& employee, const AppModel& settings) const
{
    return panelMayClose(employee, settings) || (_permission && _permission->canClose);
}

// --------------------------------------------------------------- actions

QCoro::Task<> OrderItemsPage::save()
{
    QPointer<OrderItemsPage> self(this);
    // Lives until the coroutine ends, so what comes back from this save is not taken for a change
    // from outside.
    const OwnWrite own(this);
    const Employee employee = currentEmployee();
    const std::optional<Customer> customer = customerToSend();
    const QString note = _note->text().trimmed();
    // Has a value even for an empty note, so the controller gets an empty text and not none.
    const std::optional<QString> message = note;
    // Copied with the other inputs before the first wait: a refresh during it may replace
    // _lineList, and the save must send what stood there at the tap.
    const QList<OrderItem> lines = _lineList;
    const std::optional<DateTime> scheduled = _scheduled;
    OrderController controller(contextOf(this), employee, _place, settings());
    ProviderContainer& c = OrderTaking::container();
    // A place without a stored order opens one with all its lines; otherwise they go to the open
    // order through addItems.
    if (!_order) {
        try {
            co_await controller.openOrder(lines, customer, message, message, scheduled);
        } catch (...) {
            const QString error = Async::describeCurrentException();
            // A failed opening is shown here, if the page is still there. An exception from
            // addItems is not caught in this method and passes to whoever started it.
            if (self)
                ShowToast::error(self, error);
        }
        // Runs after a failure too, and needs no page: the container is not part of it.
        c.invalidate(productsProvider);
        co_return;
    }
    co_await controller.addItems(lines, customer, message, message, scheduled);
    if (!self)
        co_return;
    // Reads _place, a member, so it may not run before the test above.
    OrderTaking::invalidatePlaceOrder(_place.id);
    c.invalidate(productsProvider);
    // Emptied so that the next save does not send the same note a second time.
    _note->clear();
}

QCoro::Task<> OrderItemsPage::print()
{
    // The order is tested first, so a place with nothing stored gives no toast about a changed
    // bill.
    if (!_order || !billSeen())
        co_return;
    OrderController controller(contextOf(this), currentEmployee(), _place, settings());
    // Taken out before the wait, after which nothing of the page is used.
    const QString id = _order->id;
    co_await controller.printCheck(id);
}

QCoro::Task<> OrderItemsPage::handleCloseOrder()
{
    // One close at a time: a second tap, or the second half of a double
    // tap, while this one runs is no new close.
    if (_closing)
        co_return;
    // Tested before _closing is set, so a refused tap leaves the panel ready for the next one. The
    // summary is told that no close is running.
    if (!billSeen()) {
        if (_summary)
            _summary->setClosing(false);
        co_return;
    }
    // Set before the first wait; otherwise a second tap could pass the test at the top while this
    // close is under way.
    _closing = true;
    if (_summary)
        _summary->setClosing(true);
    QPointer<OrderItemsPage> self(this);
    const std::optional<Customer> customer = customerToSend();
    OrderCloseOptions options;
    options.scheduledDate = _scheduled;
    // Hands over the total the cashier has on the screen, to be held against the bill that would
    // be sold.
    if (_summary)
        options.shownTotal = _summary->totals().total;
    OrderController controller(contextOf(this), closingEmployee(), _place, settings());
    try {
        // From here on the page may be gone, so both the failure path and the normal one test
        // `self` before they touch a member.
        co_await controller.closeOrder(customer, _print, options);
    } catch (...) {
        // The flag is released before the exception goes on; left set, it would block every later
        // close from this panel.
        if (self) {
            self->_closing = false;
            self->rebuildFoot();
        }
        throw;
    }
    if (!self)
        co_return;
    _closing = false;
    if (controller.billChanged()) {
        // The bill it would sell is read again and shown: the cashier's
        // inputs stay for her next tap.
        rebuildFoot();
        co_return;
    }
    // Comes after the test for a changed bill, which keeps the inputs, and before the two cases
    // below, which set the payment lines anew.
    clearInputs();
    if (controller.paymentsRefused()) {
        // The split was typed for an earlier total: the sheet opens with
        // this one, empty, and the cashier types the split again.
        _payments.clear();
        // clearInputs has just put the draft's lines back into _payments, so they are emptied once
        // more and the tile is redrawn before the sheet opens.
        rebuildFoot();
        openPayments();
    } else if (_order && !OrderTaking::draftLinesOf(_place.id).isEmpty()) {
        // A close that did not sell leaves the bill on the place as it is
        // stored now (the lines it saved first included): the panel reads
        // it again, and its tile shows the payment lines the order keeps.
        std::optional<Order> stored = _order;
        // `stored` starts as the order known now, so a failed read goes on with that one.
        try {
            stored = co_await OrderTaking::refreshPlaceOrder(_place.id);
        } catch (...) {
            // unread: the panel keeps what it shows
        }
        if (!self)
            co_return;
        // A stored order without payment lines leaves _payments as clearInputs set it.
        if (stored && !stored->paymentTypes.isEmpty()) {
            _payments = stored->paymentTypes;
            rebuildFoot();
        }
    }
}

QCoro::Task<> OrderItemsPage::savePayments(QList<Percent> lines)
{
    // Both the store and the reread below are waits, and the page can be closed during either.
    QPointer<OrderItemsPage> self(this);
    const OwnWrite own(this);
    if (!_order) {
        // Nothing stored yet: the lines stay with the place's draft, and the
        // close (or the save that stores the order) takes them from there.
        setDraftPayments(lines);
        _payments = lines;
        rebuildFoot();
        co_return;
    }
    // Shown before they are stored, so the tile answers the sheet at once.
    _payments = lines;
    rebuildFoot();
    // A copy, because a refresh during the wait can replace or clear _order.
    const Order order = *_order;
    OrderController controller(contextOf(this), currentEmployee(), _place, settings());
    try {
        co_await controller.saveOrderPayments(lines, order);
    } catch (...) {
        const QString error = Async::describeCurrentException();
        if (self)
            ShowToast::error(self, error);
        co_return;
    }
    // A delay of 0 skips the wait altogether and rereads at once.
    if (paymentRefreshDelayMs > 0)
        co_await Timers::wait(paymentRefreshDelayMs);
    if (!self)
        co_return;
    try {
        const QString id = _place.id;
        const std::optional<Order> fresh = co_await OrderTaking::refreshPlaceOrder(id);
        // With no order on the place any more there is nothing to merge, and the draft stays
        // untouched.
        if (!self || !fresh)
            co_return;
        // The stored lines are the place's saved part now; lines not saved
        // yet (a coffee tapped on before the split was typed) stay on top.
        auto draft = OrderTaking::container().notifier(orderSetProvider);
        // The saved part is taken before replacePlace and syncBaselineFromOrder change it: what is
        // unsaved is found against the old baseline. A place not marked as saved uses the products
        // just read as its baseline.
        const OrderSetNotifier::Baseline saved = draft->isPlaceSaved(id)
                                                     ? draft->savedBaseline(id)
                                                     : OrderSetNotifier::Baseline::of(fresh->products);
        // First the lines, then the baseline: once both have run, the draft holds the stored lines
        // with the unsaved ones on top, and the baseline stands for the stored ones alone.
        draft->replacePlace(id, OrderSetNotifier::withUnsavedOnTop(fresh->products, draft->getItemsByPlace(id), saved));
        draft->syncBaselineFromOrder(id, fresh->products);
    } catch (...) {
        // the draft stays as it was
    }
}

QCoro::Task<> OrderItemsPage::saveFee(std::optional<double> value)
{
    if (!_order)
        co_return;
    // Changed on a copy: the page's own order changes when the stored one is read back, not by
    // this edit. A value of none takes the percent off.
    Order order = *_order;
    order.feePercent = value;
    co_await storeOrder(std::move(order), OrderPart::fee);
}

QCoro::Task<> OrderItemsPage::saveDiscount(std::optional<double> value, std::optional<QString> type)
{
    if (!_order)
        co_return;
    Order order = *_order;
    order.discountValue = value;
    order.discountType = type;
    // A discount that lacks its value or its type is none at all, so the amount worked out for the
    // earlier one must not stay in the order.
    if (!value || !type)
        order.discountAmount.reset();
    co_await storeOrder(std::move(order), OrderPart::discount);
}

// Stores the changed part of the open order on top of what is stored and
// reads it back into the draft; a failure is shown as a toast.
QCoro::Task<> OrderItemsPage::storeOrder(Order order, OrderParts parts)
{
    QPointer<OrderItemsPage> self(this);
    // The true says that this write may change the total, as a fee or a discount does, so
    // noteShownBill accepts a new total over the same lines.
    const OwnWrite own(this, true);
    // Copied because the reread below runs even when the page has gone.
    const QString id = _place.id;
    std::optional<QString> error;
    bool conflict = false;
    try {
        co_await OrderController::onUpdateOrder(order, parts);
    } catch (const OrderVersionConflict&) {
        // Another device changed the order, or its close is under way: the
        // cashier sees it as it is stored now.
        conflict = true;
        error = QStringLiteral("Boshqa qurilma shu buyurtmani yangiladi. Yangi holat ko'rsatildi - qayta tekshiring.");
    } catch (...) {
        error = Async::describeCurrentException();
    }
    // Rereads after a success and after a conflict, since in both cases the stored order differs
    // from the one shown. Another failure stored nothing new that is known of, so it just goes to
    // the toast.
    if (!error || conflict) {
        try {
            co_await OrderTaking::refreshPlaceOrder(id);
        } catch (...) {
            // An error of the reread does not replace the message of a conflict, which says more
            // about what happened.
            if (!error)
                error = Async::describeCurrentException();
        }
    }
    if (error && self)
        ShowToast::error(self, *error);
}

// Goes through the same closeOrder as a full close, with the receipt type and the part amount in
// the options. It sends the chosen customer or none, and leaves the panel's inputs alone.
QCoro::Task<> OrderItemsPage::partialReceipt(int receiptType, qint64 amount)
{
    OrderCloseOptions options;
    options.existingOrder = _order;
    options.receiptType = receiptType;
    options.partialAmount = amount;
    OrderController controller(contextOf(this), closingEmployee(), _place, settings());
    const std::optional<Customer> customer = _customer;
    co_await controller.closeOrder(customer, _print, options);
}

// Takes the path of a close with the fiscal step skipped, so it asks for the same seen bill and
// does not start while a close is running.
QCoro::Task<> OrderItemsPage::testCheck()
{
    if (_closing || !billSeen())
        co_return;
    QPointer<OrderItemsPage> self(this);
    OrderCloseOptions options;
    options.existingOrder = _order;
    options.scheduledDate = _scheduled;
    options.skipFiscal = true;
    if (_summary)
        options.shownTotal = _summary->totals().total;
    OrderController controller(contextOf(this), closingEmployee(), _place, settings());
    const std::optional<Customer> customer = customerToSend();
    co_await controller.closeOrder(customer, _print, options);
    // The inputs are emptied afterwards as after a close, if the panel is still there.
    if (self)
        self->clearInputs();
}

// --------------------------------------------------------------- sheets

void OrderItemsPage::openCustomers()
{
    // The picker can call back after this page has gone; the QPointer then turns the choice into
    // nothing.
    QPointer<OrderItemsPage> self(this);
    pushDesktopModal(PageRoutes::customersPicker([self](const Customer& c) {
                         if (self)
                             self->setCustomer(c);
                     }),
                     this);
}

void OrderItemsPage::openPayments()
{
    QPointer<OrderItemsPage> self(this);
    // The sheet gets the total as a number at the moment it opens and does not follow later
    // changes of the bill.
    const double total = _summary ? _summary->totals().total
                                  : orderPanelTotals(_place, _lineList, _order, _percents, settings().maxDiscountPercent).total;
    auto* sheet = new OrderPaymentScreen(_colors, total, _payments, [self](QList<Percent> lines) {
        if (self)
            Async::unawaited(self->savePayments(lines), QStringLiteral("OrderItemsPage"));
    });
    pushDesktopModal(sheet, this, 560);
}

void OrderItemsPage::openDelivery()
{
    QPointer<OrderItemsPage> self(this);
    // Mind the order: the constructor takes the phone and then the address, while the callback
    // gives the address first.
    auto* sheet = new OrderDeliveryScreen(_colors, _phone->text().trimmed(), _name->text().trimmed(),
                                          [self](QString address, QString phone) {
                                              if (!self)
                                                  return;
                                              self->_phone->setText(phone);
                                              self->_name->setText(address);
                                          });
    pushDesktopModal(sheet, this);
}

void OrderItemsPage::openNote()
{
    auto* sheet = new QWidget;
    sheet->setObjectName(QStringLiteral("orderNoteSheet"));
    auto* col = new QVBoxLayout(sheet);
    col->setContentsMargins(24, 24, 24, 24);
    col->setSpacing(16);
    col->addWidget(sheetTitle(appText(QStringLiteral("orderNote"))));
    AppTextField::Options o;
    // The field edits the page's own note controller, so the text is there for the next save
    // without a save button; closing the sheet just closes it.
    o.controller = _note;
    o.colors = AppColors(false);
    o.hint = appText(QStringLiteral("enterNoteForOrder"));
    o.minLines = 4;
    o.fillColor = QColor(0xF5, 0xF6, 0xF7);
    o.autofocus = true;
    auto* field = new AppTextField(o);
    field->setObjectName(QStringLiteral("noteField"));
    col->addWidget(field);
    col->addStretch(1);
    // Captures the sheet and not the page, as it is the sheet's route that has to close.
    auto* close = new AppPrimaryButton({.colors = _colors, .title = appText(QStringLiteral("close")),
                                        .onTap = [sheet] { closeRouteOf(sheet); }});
    close->setObjectName(QStringLiteral("noteClose"));
    col->addWidget(close);
    pushDesktopModal(sheet, this, 480);
}

void OrderItemsPage::openFee()
{
    QPointer<OrderItemsPage> self(this);
    // With no stored order, or none set on it, the sheet starts without a percent.
    const std::optional<double> fee = _order ? _order->feePercent : std::nullopt;
    auto* sheet = new OrderPercentFee(_colors, fee, [self](std::optional<double> value) {
        if (self)
            Async::unawaited(self->saveFee(value), QStringLiteral("OrderItemsPage"));
    });
    pushDesktopModal(sheet, this, 600);
}

void OrderItemsPage::openDiscount()
{
    // A discount is written into the stored order, so there has to be one; the toast asks for a
    // save first.
    if (!_order) {
        ShowToast::warning(this, appText(QStringLiteral("saveOrderFirst")));
        return;
    }
    QPointer<OrderItemsPage> self(this);
    const AppModel model = settings();
    // The sheet gets the subtotal and not the total on the screen, along with the settings.
    const double q = orderPanelTotals(_place, _lineList, _order, _percents, model.maxDiscountPercent).subtotal;
    auto* sheet = new OrderDiscountFee(_colors, model, q, _order->discountValue, _order->discountType,
                                       [self](std::optional<double> value, std::optional<QString> type) {
                                           if (self)
                                               Async::unawaited(self->saveDiscount(value, type),
                                                                QStringLiteral("OrderItemsPage"));
                                       });
    pushDesktopModal(sheet, this, 520);
}

// The actions hold a QPointer and test it when tapped, as an open menu can outlast the page.
QList<CustomPopupItem> OrderItemsPage::extrasItems()
{
    QPointer<OrderItemsPage> self(this);
    QList<CustomPopupItem> items;
    items.append({appText(QStringLiteral("orderNote")), AppIcon::note, [self] { if (self) self->openNote(); },
                  std::nullopt});
    items.append({appText(QStringLiteral("serviceFeePercent")), AppIcon::percent,
                  [self] { if (self) self->openFee(); }, std::nullopt});
    // Just the title and the colour depend on it: adding and removing both open the same discount
    // sheet.
    const bool hasDiscount = _order && _order->discountValue;
    items.append({appText(hasDiscount ? QStringLiteral("removeDiscount") : QStringLiteral("addDiscount")),
                  AppIcon::discount, [self] { if (self) self->openDiscount(); },
                  hasDiscount ? std::optional<QColor>(AppColors::primary()) : std::nullopt});
    const AppModel model = settings();
    if (model.useFiscal && model.fiscalType == QLatin1String("fds")) {
        // Type 1 carries the title of the advance receipt, type 2 that of the credit receipt; the
        // number goes on to partialReceipt unchanged.
        for (int type : {1, 2}) {
            const QString key = type == 1 ? QStringLiteral("advanceReceipt") : QStringLiteral("creditReceipt");
            items.append({appText(key), AppIcon::receipt,
                          [self, type, key] {
                              if (!self)
                                  return;
                              Async::unawaited(
                                  _showPartialPaymentDialog(
                                      self,
                                      [self, type](qint64 amount) -> QCoro::Task<> {
                                          // Tested again, because the dialog was open in between
                                          // and the page may have been closed meanwhile.
                                          if (self)
                                              co_await self->partialReceipt(type, amount);
                                      },
                                      appText(key)),
                                  QStringLiteral("OrderItemsPage"));
                          },
                          std::nullopt});
        }
    }
    if (mayTestCheck())
        items.append({appText(QStringLiteral("testCheck")), AppIcon::printer,
                      [self] {
                          if (self)
                              Async::unawaited(self->testCheck(), QStringLiteral("OrderItemsPage"));
                      },
                      std::nullopt});
    return items;
}

// Asks for a sum and runs `onConfirm` with it after the dialog has closed. The callback and the
// title are taken by value, so the coroutine still has them after the wait.
QCoro::Task<> OrderItemsPage::_showPartialPaymentDialog(QWidget* context,
                                                        std::function<QCoro::Task<>(qint64)> onConfirm,
                                                        QString title)
{
    if (!context)
        co_return;
    const AppColors colors = AppStateSource::currentColors();
    auto* body = new QWidget;
    auto* col = new QVBoxLayout(body);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(14);
    auto* heading = new QLabel(title);
    heading->setFont(AppFonts::extraBold(18));
    heading->setStyleSheet(QStringLiteral("color: %1;").arg(colors.textColor().name()));
    col->addWidget(heading);
    // Owned by the dialog's body, so it goes together with the field that uses it.
    auto* text = new TextController(QString(), body);
    auto* label = new QLabel(QStringLiteral("Summa"));
    label->setFont(AppFonts::medium(13));
    label->setStyleSheet(QStringLiteral("color: %1;").arg(colors.textColor().name()));
    col->addWidget(label);
    AppTextField::Options o;
    o.controller = text;
    o.colors = colors;
    o.autofocus = true;
    o.keyboardType = AppTextField::KeyboardType::number;
    o.maxLines = 1;
    o.numbersOnly = true;
    auto* unit = new QLabel(QStringLiteral("UZS"));
    unit->setStyleSheet(QStringLiteral("color: #888;"));
    o.suffixIcon = unit;
    auto* field = new AppTextField(o);
    field->setObjectName(QStringLiteral("partialSumField"));
    col->addWidget(field);
    auto* card = new Box(body);
    card->setObjectName(QStringLiteral("partialSumDialog"));
    card->setFill(colors.cardColor());
    card->setRadius(16);
    card->setPadding(QMargins(24, 22, 24, 20));
    card->setMinimumWidth(380);
    // Shared between the confirm button and this coroutine: the dialog and its lambdas may be gone
    // by the time the value is read below.
    auto result = std::make_shared<std::optional<qint64>>();
    ConfirmCancelButton::Options b;
    b.colors = colors;
    b.cancelText = QStringLiteral("Bekor qilish");
    b.confirmText = QStringLiteral("Tasdiqlash");
    b.onCancel = [card] { closeRouteOf(card); };
    b.onConfirm = [card, text, result] {
        // Text that parsePartialSum does not accept gives none and is not passed on.
        const std::optional<qint64> amount = parsePartialSum(text->text());
        if (!amount)
            return; // the dialog stays open
        *result = amount;
        closeRouteOf(card);
    };
    auto* buttons = new ConfirmCancelButton(b);
    buttons->cancelButton()->setObjectName(QStringLiteral("partialSumCancel"));
    buttons->confirmButton()->setObjectName(QStringLiteral("partialSumConfirm"));
    col->addWidget(buttons);
    Route* route = pushAppDialog(card, context, QStringLiteral("PartialPaymentDialog"));
    // Without a route there is no dialog to wait for, so the call ends without a sum.
    if (!route)
        co_return;
    co_await route->result();
    // Still empty after a cancel or another way of closing the dialog; then nothing is run.
    if (*result && onConfirm)
        co_await onConfirm(**result);
}

// --------------------------------------------------------------- delivery

OrderDeliveryScreen::OrderDeliveryScreen(AppColors colors, QString phone, QString address,
                                         std::function<void(QString, QString)> onSave, QWidget* parent)
    : QWidget(parent), _phone(new TextController(phone, this)), _address(new TextController(address, this)),
      _onSave(std::move(onSave))
{
    // Both controllers belong to this sheet and start from the given texts, so the page's own
    // inputs change on save and not while typing.
    setObjectName(QStringLiteral("orderDeliveryScreen"));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(24, 24, 24, 24);
    col->setSpacing(14);
    col->addWidget(sheetTitle(appText(QStringLiteral("delivery"))));
    AppTextField::Options p;
    p.controller = _phone;
    p.colors = AppColors(false);
    p.hint = appText(QStringLiteral("customerPhone"));
    p.fillColor = QColor(0xF5, 0xF6, 0xF7);
    auto* phoneField = new AppTextField(p);
    phoneField->setObjectName(QStringLiteral("deliveryPhone"));
    col->addWidget(phoneField);
    // Copied from the phone's options to share the colours and the fill. The controller and the
    // hint must both be replaced, or the two fields would edit the same text.
    AppTextField::Options a = p;
    a.controller = _address;
    a.hint = appText(QStringLiteral("deliveryAddress"));
    auto* addressField = new AppTextField(a);
    addressField->setObjectName(QStringLiteral("deliveryAddress"));
    col->addWidget(addressField);
    col->addStretch(1);
    auto* saveButton = new AppPrimaryButton({.colors = colors, .title = appText(QStringLiteral("save")),
                                             .onTap = [this] { save(); }});
    saveButton->setObjectName(QStringLiteral("deliverySave"));
    col->addWidget(saveButton);
}

void OrderDeliveryScreen::save()
{
    // The callback runs before the close, while the controllers it reads from surely exist. It
    // gets both texts trimmed, the address first, and empty ones are passed on as well.
    if (_onSave)
        _onSave(_address->text().trimmed(), _phone->text().trimmed());
    closeRouteOf(this);
}
