/*
 * Shows lists fetched from the server one page at a time, for orders, categories, customers and
 * products. The shared base runs the cycle: the first show or a scroll to the end calls
 * loadNextPage(), load() fetches and hands the rows to takeRows(), and updateView() picks the view
 * to show. Each derived page supplies its model, its parsing and its look through virtual
 * functions. _loading lets one load run at a time, _more ends the paging, and _generation marks
 * answers that a reload() has made out of date.
 */
#include "ui/pages/remote_pages/remote_list_page.h"

#include "ui/pages/shell_common.h"
#include "core/config/app_text.h"
#include "core/extensions/double_formatter.h"
#include "core/utils/async.h"
#include "ui/config/app_fonts.h"
#include "ui/config/app_router.h"
#include "ui/pages/page_routes.h"
#include "ui/screens/order_screens/orders_widgets/add_order_btn.h"
#include "ui/screens/order_screens/orders_widgets/order_card.h"
#include "ui/screens/order_screens/orders_widgets/order_card_grid.h"
#include "ui/widgets/app_state_wrapper.h"
#include "ui/widgets/show_toast.h"
#include "ui/widgets/state_views.h"

#include <QDebug>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

void say(const QString& line)
{
    qInfo().noquote() << line;
}

} // namespace

// ---- the shared page -------------------------------------------------------------

RemoteListPage::RemoteListPage(Config config, QWidget* parent)
    : QWidget(parent), _config(std::move(config))
{
    setObjectName(_config.route);
    setProperty("routeName", _config.route);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

// Called at the end of each derived constructor and not in the base one: build() uses model(),
// makeList() and decorate(), and during the base constructor these calls would not reach the
// derived class, whose _model is not set yet either.
void RemoteListPage::buildBody()
{
    _wrapper = new AppStateWrapper([this](const AppColors& colors, const AppModel*) { return build(colors); });
    layout()->addWidget(_wrapper);
}

void RemoteListPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A page is shown again each time it comes back into view; only the first time starts the
    // loading.
    if (_started)
        return;
    _started = true;
    // The first page loads as soon as the page is first shown.
    _loading = false;
    loadNextPage();
}

RecordDelegate::Style RemoteListPage::delegateStyle(const AppColors& colors) const
{
    RecordDelegate::Style s;
    s.shape = _config.shape;
    s.colors = colors;
    // The shared sizes: tiles of 220 by 96, rows 56 high. Derived pages take this style and
    // replace only the size.
    s.size = _config.shape == RecordDelegate::Shape::tile ? QSize(220, 96) : QSize(0, 56);
    s.gap = _config.shape == RecordDelegate::Shape::tile ? 6 : 4;
    s.titlePx = 16;
    return s;
}

// Returned as a plain scroll area, because the paging needs nothing but its vertical scroll bar.
// That lets OrderRemotePage put a card grid here.
QAbstractScrollArea* RemoteListPage::makeList(const AppColors& colors)
{
    return new RecordListView(model(), new RecordDelegate(delegateStyle(colors)));
}

QWidget* RemoteListPage::build(const AppColors& colors)
{
    auto* body = new QWidget;
    Shell::fillBackground(body, colors.scaffoldBgColor());
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(16, 12, 16, 12);
    column->setSpacing(12);
    if (!_config.titleKey.isEmpty()) {
        auto* title = new QLabel(appText(_config.titleKey));
        title->setObjectName(QStringLiteral("pageTitle"));
        title->setFont(AppFonts::extraBold(24));
        QPalette p = title->palette();
        p.setColor(QPalette::WindowText, colors.textColor());
        title->setPalette(p);
        column->addWidget(title);
    }

    _stack = new QStackedWidget;
    _stack->setObjectName(QStringLiteral("remoteListStack"));
    auto* loading = new AppLoadingScreen;
    loading->setObjectName(QStringLiteral("loadingView"));
    auto* empty = new AppEmptyWidget;
    empty->setObjectName(QStringLiteral("emptyView"));

    auto* listBox = new QWidget;
    auto* listColumn = new QVBoxLayout(listBox);
    listColumn->setContentsMargins(0, 0, 0, 0);
    _list = makeList(colors);
    _list->setObjectName(QStringLiteral("remoteList"));
    Shell::fillBackground(_list, colors.scaffoldBgColor());
    listColumn->addWidget(_list, 1);
    _footer = new AppLoadingScreen;
    _footer->setObjectName(QStringLiteral("moreIndicator"));
    _footer->setFixedHeight(56);
    listColumn->addWidget(_footer);
    connect(_list->verticalScrollBar(), &QScrollBar::valueChanged, this, &RemoteListPage::onScrolled);

    // The order gives the indexes used in updateView(): 0 loading, 1 empty, 2 the list with its
    // footer.
    _stack->addWidget(loading);
    _stack->addWidget(empty);
    _stack->addWidget(listBox);
    column->addWidget(_stack, 1);
    // Runs after the column is filled, so what a derived page floats over the body is created
    // last.
    decorate(body, colors);
    // Rows may already be there when the body is built, so the right view is chosen at once.
    updateView();
    return body;
}

void RemoteListPage::updateView()
{
    if (!_stack)
        return;
    const bool noRows = model()->rowCount() == 0;
    // Once there are rows the list stays up, also while the next page loads. Without rows,
    // _loading decides between the loading view and the empty view.
    _stack->setCurrentIndex(noRows ? (_loading ? 0 : 1) : 2);
    // The footer follows _more, not _loading: it stays under the rows until the last page has
    // arrived.
    if (_footer)
        _footer->setVisible(_more);
}

void RemoteListPage::onScrolled(int value)
{
    QScrollBar* bar = _list ? _list->verticalScrollBar() : nullptr;
    // Only the very end of the list asks for more.
    if (!bar || value != bar->maximum())
        return;
    loadNextPage();
}

void RemoteListPage::loadNextPage()
{
    if (!_more || _loading)
        return;
    // Set before load() starts, so another scroll event cannot request the same page twice.
    _loading = true;
    updateView();
    Async::unawaited(load(), QStringLiteral("remote-list"));
}

void RemoteListPage::reload()
{
    // Disowns a load still under way: if it began with generation 4, it finds 5 when it returns
    // and drops its rows.
    ++_generation;
    _page = 1;
    _more = true;
    // Cleared although an old load may still be running, because loadNextPage() would otherwise
    // return without asking for page 1.
    _loading = false;
    // Empties the model, so the loading view shows until the first page is back.
    takeRows({}, true);
    loadNextPage();
}

QCoro::Task<> RemoteListPage::load()
{
    // All that is needed after the wait is taken into locals now, because the page may be deleted
    // meanwhile. The shared pointer keeps the service alive for as long as this load runs.
    QPointer<RemoteListPage> self(this);
    const quint64 generation = _generation;
    const int page = _page;
    const QString path = _config.path;
    const std::shared_ptr<RemoteDataService> service = _service;
    const QList<Json> rows = co_await service->fetchData(path, page);
    if (!service->lastFailure().isEmpty()) {
        // A failed load is a failure, not an empty list: the crash log has
        // it, and the user reads it.
        Async::reportError(QStringLiteral("remote-list"), QStringLiteral("Loading failed: ") + service->lastFailure());
        // The failure is reported in any case, but the toast appears only if the page still exists
        // and has not been started over.
        if (self && generation == self->_generation)
            ShowToast::error(self, appText(QStringLiteral("listLoadFailed")));
    }
    // An outdated load must also leave _loading and _page alone, since they belong to the newer
    // one by now.
    if (!self || generation != self->_generation)
        co_return; // the page was closed or started over meanwhile
    // A page that is not full is the last one. If the total is an exact multiple of kPageSize, one
    // more load is needed, and its empty answer ends the paging.
    if (rows.size() < RemoteDataService::kPageSize)
        _more = false;
    // A row that cannot be read must not end the coroutine here: _loading would stay set and
    // loadNextPage() would refuse every later call.
    try {
        // Page 1 replaces the rows, later pages are added behind them.
        takeRows(rows, page == 1);
        if (_config.parseWhat == QLatin1String("categories"))
            say(QStringLiteral("Parsed %1 categories successfully.").arg(rows.size()));
    } catch (...) {
        say(QStringLiteral("Error parsing %1: ").arg(_config.parseWhat) + Async::describeCurrentException());
    }
    // Cleared before updateView(), which would otherwise keep showing the loading view for an
    // empty result.
    _loading = false;
    _page = page + 1;
    updateView();
    Q_EMIT pageLoaded(page);
}

// ---- orders ------------------------------------------------------------------------

namespace {

// Reads all rows before any is handed on, so if one throws, the model keeps its rows and gets none
// of this page.
template <typename T>
QList<T> readAll(const QList<Json>& rows)
{
    QList<T> out;
    out.reserve(rows.size());
    for (const Json& row : rows)
        out.append(T::fromJson(row));
    return out;
}

template <typename T>
void take(RecordListModel<T>* model, QList<T> records, bool replace)
{
    if (replace) {
        model->setRecords(std::move(records));
    } else {
        // The model is given whole lists, so a further page is added to a copy of its records and
        // set again.
        QList<T> all = model->records();
        all.append(records);
        model->setRecords(std::move(all));
    }
}

QVariant describeOrder(const Order& o, int, int role)
{
    switch (role) {
    case RecordRoles::Title:
        // The id stands in for a missing order number. Both values go into one arg() call, so a
        // "%1" inside a place name is not taken for a placeholder.
        return QStringLiteral("№ %1 · %2").arg(o.orderNumber.value_or(o.id), o.place.name);
    case RecordRoles::Subtitle:
        // An order without a status is shown as "opened".
        return DoubleFormatter::priceUZS(o.price) + QStringLiteral(" · ")
               + appText(o.status.value_or(QStringLiteral("opened"))) + QStringLiteral(" · ") + o.employee.fullname;
    case RecordRoles::Key:
        return o.id;
    default:
        return {};
    }
}

} // namespace

OrderRemotePage::OrderRemotePage(std::function<void()> addOrder, QWidget* parent)
    : RemoteListPage(Config{QStringLiteral("OrderRemotePage"), QStringLiteral("/api/v2/orders/list"),
                            addOrder ? QString() : QStringLiteral("orders"), RecordDelegate::Shape::tile, 3,
                            QStringLiteral("orders")},
                     parent),
      _addOrder(std::move(addOrder)), _model(new RecordListModel<Order>(describeOrder, {}, this))
{
    // The card grid does not read the model itself; a reset of the model is what passes new orders
    // on to it.
    connect(_model, &QAbstractItemModel::modelReset, this, &OrderRemotePage::refreshCards);
    buildBody();
}

RecordListModelBase* OrderRemotePage::model() const
{
    return _model;
}

const QList<Order>& OrderRemotePage::orders() const
{
    return _model->records();
}

void OrderRemotePage::takeRows(const QList<Json>& rows, bool replace)
{
    take(_model, readAll<Order>(rows), replace);
}

RecordDelegate::Style OrderRemotePage::delegateStyle(const AppColors& colors) const
{
    RecordDelegate::Style s = RemoteListPage::delegateStyle(colors);
    s.size = QSize(440, 96); // three across on a desktop till
    return s;
}

QAbstractScrollArea* OrderRemotePage::makeList(const AppColors& colors)
{
    // Kept because refreshCards() also runs on later model resets, when no colours are passed in.
    _colors = colors;
    // Three a row on a desktop till, one across a phone.
    _grid = new OrderCardGrid(3);
    _grid->fitColumnsToWidth(280, 3);
    // A rebuilt grid starts empty, so it gets the orders loaded so far.
    refreshCards();
    return _grid;
}

void OrderRemotePage::refreshCards()
{
    // Orders can arrive before the grid is built; makeList() catches up then.
    if (!_grid)
        return;
    const QColor card = _colors.isDark() ? QColor(0x1E, 0x1E, 0x1E) : QColor(Qt::white);
    _grid->setOrders(_model->records(), _colors, OrderCard::configuredPercentSum(), card);
}

void OrderRemotePage::showEvent(QShowEvent* event)
{
    RemoteListPage::showEvent(event);
    // The navigator is looked up on each show until one is found. The flag then keeps a later show
    // from connecting twice, which would run onRoutesChanged() twice per change.
    if (_observing)
        return;
    if (AppNavigator* nav = AppNavigator::of(this)) {
        _observing = true;
        connect(nav, &AppNavigator::routesChanged, this, &OrderRemotePage::onRoutesChanged);
    }
}

void OrderRemotePage::onRoutesChanged()
{
    AppNavigator* nav = AppNavigator::of(this);
    Route* own = nav ? nav->routeOf(this) : nullptr;
    if (!own)
        return;
    const bool covered = nav->top() != own;
    // Only the step from covered to uncovered reloads. Opening a page above this one sets _covered
    // to true; closing it makes covered false, so uncovered is true and the orders are fetched
    // afresh.
    const bool uncovered = _covered && !covered;
    // Stored before the reload, so the next route change is compared with the current state.
    _covered = covered;
    if (uncovered)
        reload();
}

void OrderRemotePage::decorate(QWidget* body, const AppColors& colors)
{
    Q_UNUSED(colors);
    // The add button of the order lists: the page's action, else the waiter page.
    auto* add = new AddOrderBtn(_addOrder, body);
    add->floatOver(body);
}

// ---- categories ----------------------------------------------------------------------

CategoryRemotePage::CategoryRemotePage(QWidget* parent)
    : RemoteListPage(Config{QStringLiteral("CategoryRemotePage"), QStringLiteral("/api/v2/categories/list"),
                            QStringLiteral("Categories"), RecordDelegate::Shape::row, 1, QStringLiteral("categories")},
                     parent),
      _model(new RecordListModel<Category>(
          [](const Category& c, int, int role) -> QVariant {
              if (role == RecordRoles::Title)
                  return c.name;
              if (role == RecordRoles::Key)
                  return c.id;
              return {};
          },
          {}, this))
{
    // Comes last, when _model exists for build() to use.
    buildBody();
}

RecordListModelBase* CategoryRemotePage::model() const
{
    return _model;
}

const QList<Category>& CategoryRemotePage::categories() const
{
    return _model->records();
}

void CategoryRemotePage::takeRows(const QList<Json>& rows, bool replace)
{
    take(_model, readAll<Category>(rows), replace);
}

// ---- customers -----------------------------------------------------------------------

CustomerRemotePage::CustomerRemotePage(QWidget* parent)
    : RemoteListPage(Config{QStringLiteral("CustomerRemotePage"), QStringLiteral("/api/v2/customers/list"),
                            QStringLiteral("customers"), RecordDelegate::Shape::row, 1, QStringLiteral("customers")},
                     parent),
      _model(new RecordListModel<Customer>(
          [](const Customer& c, int, int role) -> QVariant {
              switch (role) {
              case RecordRoles::Title:
                  return c.name;
              case RecordRoles::Subtitle: {
                  QStringList parts{QStringLiteral("☎ ") + c.phone.trimmed()};
                  // A missing or empty address is left out as a whole part, so join() leaves no
                  // double gap between phone and date.
                  if (c.address && !c.address->isEmpty())
                      parts << QStringLiteral("⌖ ") + *c.address;
                  // Converted to local time before formatting, so the day is the one on the till's
                  // clock: 20:30 UTC on 1 May reads as 2 May at UTC+5.
                  parts << QStringLiteral("🗓 ") + (c.created ? c.created->toLocal().toQDateTime().toString(QStringLiteral("yyyy.MM.dd")) : QString());
                  return parts.join(QStringLiteral("   "));
              }
              case RecordRoles::Key:
                  return c.id;
              default:
                  return {};
              }
          },
          {}, this))
{
    buildBody();
}

RecordListModelBase* CustomerRemotePage::model() const
{
    return _model;
}

const QList<Customer>& CustomerRemotePage::customers() const
{
    // Refers to the model's own list, which changes with each loaded page; copy it to keep it
    // longer.
    return _model->records();
}

void CustomerRemotePage::takeRows(const QList<Json>& rows, bool replace)
{
    take(_model, readAll<Customer>(rows), replace);
}

RecordDelegate::Style CustomerRemotePage::delegateStyle(const AppColors& colors) const
{
    RecordDelegate::Style s = RemoteListPage::delegateStyle(colors);
    // Taller than the shared 56, as these rows carry a subtitle that the category rows lack.
    s.size = QSize(0, 64);
    return s;
}

// ---- products ------------------------------------------------------------------------

ProductRemotePage::ProductRemotePage(QWidget* parent)
    : RemoteListPage(Config{QStringLiteral("ProductRemotePage"), QStringLiteral("/api/v2/products/list"),
                            QStringLiteral("products"), RecordDelegate::Shape::tile, 4, QStringLiteral("products")},
                     parent),
      _model(new RecordListModel<Product>(
          [](const Product& p, int, int role) -> QVariant {
              switch (role) {
              case RecordRoles::Title:
                  return p.name;
              case RecordRoles::Subtitle:
                  return DoubleFormatter::priceUZS(p.price);
              case RecordRoles::Key:
                  return p.id;
              default:
                  return {};
              }
          },
          {}, this))
{
    buildBody();
}

RecordListModelBase* ProductRemotePage::model() const
{
    return _model;
}

const QList<Product>& ProductRemotePage::products() const
{
    return _model->records();
}

void ProductRemotePage::takeRows(const QList<Json>& rows, bool replace)
{
    // On page 1 the products replace the earlier ones; a product that cannot be read throws before
    // the model is touched, and load() catches it.
    take(_model, readAll<Product>(rows), replace);
}

RecordDelegate::Style ProductRemotePage::delegateStyle(const AppColors& colors) const
{
    RecordDelegate::Style s = RemoteListPage::delegateStyle(colors);
    s.size = QSize(330, 96); // four across on a desktop till
    return s;
}
