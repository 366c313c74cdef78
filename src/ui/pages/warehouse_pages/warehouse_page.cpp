/*
 * Builds the warehouse section: a strip of tab buttons and a search field above a stacked body
 * that holds the selected tab's page. A tap on a tab, an edit of the search text and a change
 * reported by the provider watcher all end in refreshBody, which removes what no longer belongs
 * and then feeds the tab's page or shows a loading or error view. The tab index, the search
 * controller and the watcher outlive a rebuild, while build makes the buttons, the body layout and
 * the tab's page anew. refreshBody does nothing until build has made the body layout.
 */
#include "ui/pages/warehouse_pages/warehouse_page.h"

#include "core/config/app_text.h"
#include "providers/provider_watcher.h"
#include "providers/warehouse_providers.h"
#include "ui/config/app_fonts.h"
#include "ui/pages/warehouse_pages/warehouse_kitchen_page.h"
#include "ui/pages/warehouse_pages/warehouse_reports_page.h"
#include "ui/pages/warehouse_pages/warehouse_tab_pages.h"
#include "ui/config/scroll_behavior.h"
#include "ui/widgets/app_state_wrapper.h"
#include "ui/widgets/app_text_field.h"
#include "ui/widgets/list_page_parts.h"
#include "ui/widgets/simple_button.h"
#include "ui/widgets/state_views.h"
#include "ui/widgets/text_controller.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QStackedLayout>
#include <QVBoxLayout>

QString WarehouseSearch::needleOf(const QString& text)
{
    // "  Milk " becomes "milk". Text made only of spaces becomes empty, which filter takes as no
    // search at all. The lower case has to stay, since filter lowers the field before comparing.
    return text.trimmed().toLower();
}

QList<Ingredient> WarehouseSearch::ingredients(const QList<Ingredient>& list, const QString& text)
{
    return filter(list, text, [](const Ingredient& g) { return g.name; });
}

QList<Recipe> WarehouseSearch::recipes(const QList<Recipe>& list, const QString& text)
{
    return filter(list, text, [](const Recipe& r) { return r.product.name; });
}

QList<Shopping> WarehouseSearch::purchases(const QList<Shopping>& list, const QString& text)
{
    // A purchase without a note is listed while the needle is empty and drops out as soon as one
    // is typed.
    return filter(list, text, [](const Shopping& s) { return s.note.value_or(QString()); });
}

QList<Supplier> WarehouseSearch::suppliers(const QList<Supplier>& list, const QString& text)
{
    return filter(list, text, [](const Supplier& s) { return s.name; });
}

namespace {

AppIcon warehouseTabIcon(int tab)
{
    switch (tab) {
    case WarehousePage::ingredients: return AppIcon::gridView;
    case WarehousePage::semiFinished: return AppIcon::percent;
    case WarehousePage::recipes: return AppIcon::note;
    case WarehousePage::shopping: return AppIcon::receipt;
    case WarehousePage::kitchen: return AppIcon::sync;
    case WarehousePage::suppliers: return AppIcon::payments;
    case WarehousePage::reports: return AppIcon::printer;
    // The inventory tab has no case of its own and gets its check mark here.
    default: return AppIcon::check;
    }
}

// One tab of the strip: green with white text when selected, else the
// card's colour;
// a green border when selected or under the pointer.
class WarehouseTabButton : public SimpleButton {
public:
    WarehouseTabButton(const AppColors& colors, int tab, bool selected, Action onTap)
        : _colors(colors), _tab(tab), _selected(selected)
    {
        setObjectName(QStringLiteral("warehouseTab%1").arg(tab));
        setOnTap(std::move(onTap));
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover);
        const QFontMetrics fm(AppFonts::extraBold(14));
        // The text starts at 42 (14 margin, 20 icon, 8 gap) and ends 12 before the right edge, so
        // 54 of the 68 are used and 14 are spare. The width is measured once, with the label and
        // font at construction. A change to the insets in paintEvent must be matched here or the
        // label is cut.
        setFixedSize(fm.horizontalAdvance(appText(WarehousePage::tabKey(tab))) + 68, 48);
    }

    // Recolours the button in place, so a change of tab keeps the strip's widgets and its scroll
    // position.
    void setSelected(bool selected)
    {
        _selected = selected;
        update();
    }

protected:
    void enterEvent(QEnterEvent* e) override
    {
        _hovered = true;
        update();
        SimpleButton::enterEvent(e);
    }
    void leaveEvent(QEvent* e) override
    {
        _hovered = false;
        update();
        SimpleButton::leaveEvent(e);
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // The 1.5 wide border is centred on this path and reaches 0.75 outside it, so the inset of
        // 1 keeps it within the widget.
        path.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 12, 12);
        // Unselected, the card colour of the theme with its text colour.
        p.fillPath(path, _selected ? AppColors::primary() : _colors.cardColor());
        // An idle button still gets a border, in the card's colour, so hovering changes only the
        // colour and not the drawn size.
        p.setPen(QPen(_selected || _hovered ? AppColors::primary() : _colors.cardColor(), 1.5));
        p.drawPath(path);
        const QColor ink = _selected ? QColor(Qt::white) : _colors.textColor();
        p.drawPixmap(QRect(14, 14, 20, 20), appIconPixmap(warehouseTabIcon(_tab), 20, ink, devicePixelRatioF()));
        p.setPen(ink);
        p.setFont(AppFonts::extraBold(14));
        p.drawText(rect().adjusted(42, 0, -12, 0), Qt::AlignVCenter | Qt::AlignLeft, appText(WarehousePage::tabKey(_tab)));
    }

private:
    AppColors _colors;
    int _tab;
    bool _selected;
    bool _hovered = false;
};

} // namespace

QString WarehousePage::tabKey(int tab)
{
    // The order must follow the Tab enum, because the tab number is the index: tabKey(7) is the
    // inventory tab and gives "inventoryCount". A new tab needs its key at the same place. Numbers
    // outside the enum give an empty string instead of reading past the array.
    static const char* keys[] = {"ingredients", "semiFinished", "recipes",  "shopping",
                                 "kitchen",     "suppliers",    "reports", "inventoryCount"};
    return tab >= 0 && tab < tabCount ? QString::fromLatin1(keys[tab]) : QString();
}

WarehousePage::WarehousePage(QWidget* parent)
    : QWidget(parent)
    , _watcher(new ProviderWatcher(globalContainer(), this))
    , _search(new TextController(globalContainer().read(warehouseSearchController), this))
{
    setObjectName(QStringLiteral("WarehousePage"));
    setProperty("routeName", QStringLiteral("WarehousePage"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new AppStateWrapper([this](const AppColors& colors, const AppModel*) { return build(colors); }));
    connect(_search, &TextController::changed, this, [this] {
        // The provider gets the text so that the next page built can start from it; refreshBody
        // itself reads the controller.
        globalContainer().setState(warehouseSearchController, _search->text());
        refreshBody();
    });
    // Which providers are watched is decided in feedWarehouseTab, as each list tab is shown.
    connect(_watcher, &ProviderWatcher::changed, this, &WarehousePage::refreshBody);
}

QWidget* WarehousePage::tabButton(int tab) const
{
    // The buttons are held by QPointer, so one that was destroyed reads as null here, as does a
    // number out of range.
    return tab >= 0 && tab < _tabButtons.size() ? _tabButtons.at(tab).data() : nullptr;
}

QWidget* WarehousePage::build(const AppColors& colors)
{
    _colors = colors;
    // The old page sits in the previous body. If it were remembered, refreshBody would only hand
    // it new records and never add it to the new layout, and it would keep the old colours. The -1
    // matches no tab.
    _page = nullptr;
    _pageTab = -1;
    auto* body = new QWidget;
    ListPageParts::paintPageBackground(body, colors);
    auto* col = new QVBoxLayout(body);
    col->setContentsMargins(16, 16, 16, 0);
    col->setSpacing(12);

    auto* strip = new QScrollArea;
    strip->setObjectName(QStringLiteral("warehouseTabs"));
    strip->setFrameShape(QFrame::NoFrame);
    strip->setWidgetResizable(true);
    strip->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    strip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The 48 high buttons plus the margins of 2 above and below them.
    strip->setFixedHeight(52);
    // The tabs that do not fit are reached by dragging the strip with a
    // finger, the mouse or a trackpad.
    HorizontalScrollBehavior::install(strip);
    // Every layer of the strip fills itself with the page colour: a layer
    // that fills nothing keeps whatever was drawn there before (a table, a
    // popup, the keypad of an earlier screen).
    ListPageParts::paintPageBackground(strip->viewport(), colors);
    auto* tabsHost = new QWidget;
    ListPageParts::paintPageBackground(tabsHost, colors);
    auto* tabs = new QHBoxLayout(tabsHost);
    tabs->setContentsMargins(0, 2, 0, 2);
    tabs->setSpacing(8);
    // Emptied first so that a button's position in the list stays equal to its tab number, which
    // selectTab and tabButton rely on.
    _tabButtons.clear();
    for (int i = 0; i < tabCount; ++i) {
        auto* b = new WarehouseTabButton(colors, i, i == _tab, [this, i] { selectTab(i); });
        _tabButtons.append(b);
        tabs->addWidget(b);
    }
    tabs->addStretch(1);
    strip->setWidget(tabsHost);

    AppTextField::Options o;
    // The field is new on each build but the controller is the page's own, so the typed text
    // stays.
    o.controller = _search;
    o.colors = colors;
    o.hint = appText(QStringLiteral("search"));
    o.prefixIcon = AppIcon::search;
    o.fillColor = colors.cardColor();
    auto* field = new AppTextField(o);
    field->setObjectName(QStringLiteral("warehouseSearch"));
    field->setMinimumWidth(200);
    // Beside the tabs while three of them show; below them on a phone.
    WrappingHeadRow::Options row;
    row.lead = strip;
    row.leadWidth = 420;
    row.leadStretches = true;
    row.movable = field;
    row.movableMaxBeside = 300;
    auto* top = new WrappingHeadRow(row);
    top->setObjectName(QStringLiteral("warehouseHead"));
    col->addWidget(top);

    auto* host = new QWidget;
    // Has to be set before the refreshBody call below, which would otherwise return early or fill
    // the earlier layout.
    _body = new QStackedLayout(host);
    col->addWidget(host, 1);
    refreshBody();
    return body;
}

void WarehousePage::selectTab(int tab)
{
    if (tab < 0 || tab >= tabCount)
        return;
    // Set before refreshBody, which compares it with _pageTab to see that the shown page is
    // another tab's. Choosing the tab already shown keeps its page and only refreshes it.
    _tab = tab;
    for (int i = 0; i < _tabButtons.size(); ++i) {
        // The cast relies on build being the one place that fills the list, with
        // WarehouseTabButton objects only.
        if (auto* button = static_cast<WarehouseTabButton*>(_tabButtons.at(i).data()))
            button->setSelected(i == _tab);
    }
    refreshBody();
}

namespace {

// The list a tab waits for: its page made or fed with the filtered list;
// false while the list loads or failed.
template <typename Page, typename T, typename P, typename F>
bool feedWarehouseTab(ProviderWatcher* watcher, const P& provider, QPointer<QWidget>& page, QStackedLayout* body,
                      const AppColors& colors, const QString& text, F filter, QWidget** status)
{
    // Reading through the watcher ties the tab to its list: when the watcher reports a change,
    // refreshBody comes back here. status is set only on the way out with false, and the caller
    // has to place that widget in the body.
    const AsyncValue<QList<T>> list = watcher->watch(provider);
    if (!list.hasValue()) {
        *status = list.hasError() ? static_cast<QWidget*>(RefErrorScreen(colors, list.errorText()))
                                  : static_cast<QWidget*>(RefLoadingScreen());
        return false;
    }
    QList<T> shown = filter(*list.value(), text);
    // A page already there only gets new records, so typing in the search field does not rebuild
    // it at each key. The cast gives null for a missing page, and one is then made below.
    if (auto* existing = qobject_cast<Page*>(page.data())) {
        existing->setRecords(std::move(shown));
        return true;
    }
    auto* made = new Page(colors, std::move(shown));
    body->addWidget(made);
    page = made;
    return true;
}

} // namespace

void WarehousePage::refreshBody()
{
    if (!_body)
        return;
    // Going from tab 0 to tab 2, _pageTab is still 0, so the ingredients page leaves before the
    // recipes are fed. removeWidget only takes it out of the layout; deleteLater destroys it once
    // control is back in the event loop, so a handler of that page may still be running.
    if (_pageTab != _tab && _page) {
        _body->removeWidget(_page);
        _page->deleteLater();
        _page = nullptr;
    }
    // A loading or error view from an earlier turn goes.
    for (int i = _body->count() - 1; i >= 0; --i) {
        // Counting down keeps the indexes still to visit valid while widgets are removed.
        QWidget* w = _body->widget(i);
        if (w != _page) {
            _body->removeWidget(w);
            w->deleteLater();
        }
    }
    _pageTab = _tab;
    const QString text = _search->text();
    QWidget* status = nullptr;
    // Stays true for the kitchen and the reports, which wait for no list here.
    bool ready = true;
    switch (_tab) {
    case ingredients:
        ready = feedWarehouseTab<WarehouseIngredientsPage, Ingredient>(_watcher, ingredientsProvider, _page, _body, _colors,
                                                                      text, WarehouseSearch::ingredients, &status);
        break;
    case semiFinished:
        // Semi-finished goods are Ingredient records too, so the same search by name serves both
        // tabs.
        ready = feedWarehouseTab<WarehouseSemiFinishedPage, Ingredient>(_watcher, semiFinishedProvider, _page, _body,
                                                                       _colors, text, WarehouseSearch::ingredients, &status);
        break;
    case recipes:
        ready = feedWarehouseTab<WarehouseRecipesPage, Recipe>(_watcher, recipesProvider, _page, _body, _colors, text,
                                                              WarehouseSearch::recipes, &status);
        break;
    case shopping:
        ready = feedWarehouseTab<WarehouseShoppingPage, Shopping>(_watcher, shoppingProvider, _page, _body, _colors, text,
                                                                 WarehouseSearch::purchases, &status);
        break;
    case suppliers:
        ready = feedWarehouseTab<WarehouseSuppliersPage, Supplier>(_watcher, suppliersProvider, _page, _body, _colors,
                                                                  text, WarehouseSearch::suppliers, &status);
        break;
    case inventory:
        // The counts pass through unfiltered, so the search text has no effect on this tab.
        ready = feedWarehouseTab<WarehouseInventoryPage, InventoryCount>(
            _watcher, inventoryCountsProvider, _page, _body, _colors, text,
            [](const QList<InventoryCount>& all, const QString&) { return all; }, &status);
        break;
    case kitchen:
        if (!_page) {
            // Made only when missing, so a refresh caused by the search or a provider keeps the
            // chosen recipe and the result. Leaving the tab deletes the page and they go with it.
            _page = new WarehouseKitchenPage(_colors);
            _body->addWidget(_page);
        }
        break;
    case reports:
        if (!_page) {
            _page = new WarehouseReportsPage(_colors);
            _body->addWidget(_page);
        }
        break;
    }
    if (!ready && status) {
        // A list shown before may be loading again or have failed. Its page goes, so tabPage
        // returns null and the next list that arrives makes a new page.
        if (_page) {
            _body->removeWidget(_page);
            _page->deleteLater();
            _page = nullptr;
        }
        _body->addWidget(status);
        _body->setCurrentWidget(status);
    } else if (_page) {
        _body->setCurrentWidget(_page);
    }
    // Sent at the end of each pass, also when the same page stays and only its records changed.
    Q_EMIT bodyShown();
}
