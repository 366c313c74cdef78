/*
 * Shows places on two levels and sends each change to the controller or the database. PlacesPage
 * reads placesProvider in refresh, keeps the places and the search result, and refreshRows decides
 * which of them the model shows; a change reported by the watcher starts that path again.
 * PlaceChildrenPage works on its own copy of one parent, so its edits must go into that copy
 * before the whole parent is written. Both pages share the row texts, the action order and the
 * printer fields through the helpers at the top.
 */
#include "ui/pages/places_pages/places_page.h"

#include "controllers/catalogue_controllers.h"
#include "core/config/app_text.h"
#include "core/database/place_database.h"
#include "core/extensions/double_formatter.h"
#include "core/utils/async.h"
#include "core/utils/json.h"
#include "providers/catalogue_providers.h"
#include "providers/provider_watcher.h"
#include "ui/config/app_fonts.h"
#include "ui/config/app_router.h"
#include "ui/widgets/app_buttons.h"
#include "ui/widgets/app_dialogs.h"
#include "ui/widgets/app_state_wrapper.h"
#include "ui/widgets/list_page_parts.h"
#include "ui/widgets/record_list.h"
#include "ui/widgets/reorder_dialog.h"
#include "ui/widgets/state_views.h"
#include "ui/widgets/text_controller.h"
#include "ui/widgets/widget_controller_context.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QStackedLayout>
#include <QVBoxLayout>

// ------------------------------------------------------------------ colours

std::optional<QColor> PlaceColors::parseColor(const std::optional<QString>& text)
{
    // "0BC266" gives 11, 194 and 102, while "#0BC266" has seven characters and gives no colour.
    if (!text || text->size() != 6)
        return std::nullopt;
    int rgb[3];
    for (int i = 0; i < 3; ++i) {
        bool ok = false;
        const QString pair = text->mid(i * 2, 2);
        // Two hexadecimal digits only (no sign, no blank).
        if (!pair.at(0).isLetterOrNumber() || !pair.at(1).isLetterOrNumber())
            return std::nullopt;
        // Letters past F get through the test above, and it is toInt that rejects a pair such as
        // "GG".
        rgb[i] = pair.toInt(&ok, 16);
        if (!ok)
            return std::nullopt;
    }
    return QColor(rgb[0] & 0xFF, rgb[1] & 0xFF, rgb[2] & 0xFF);
}

QString PlaceColors::colorText(const QColor& color)
{
    // Each channel is padded to two digits: 11 becomes "0B". Without the zero the text would have
    // five characters and parseColor would refuse it. Alpha is not written.
    return QStringLiteral("%1%2%3")
        .arg(color.red(), 2, 16, QLatin1Char('0'))
        .arg(color.green(), 2, 16, QLatin1Char('0'))
        .arg(color.blue(), 2, 16, QLatin1Char('0'))
        .toUpper();
}

namespace {

// Answers one role of one row for both pages' models. fallbackColor is the parent's colour for a
// child row and empty for a top-level place.
QVariant placeRowData(const Place& p, int role, const std::optional<QString>& fallbackColor)
{
    switch (role) {
    case RecordRoles::Title: return p.name;
    case RecordRoles::Subtitle: {
        // A place without a children list counts as 0. The price part is left out when no price is
        // set.
        QString line = appText(QStringLiteral("places")) + QStringLiteral(": ")
            + QString::number(p.children ? p.children->size() : 0);
        if (p.price)
            line += QStringLiteral("    ") + appText(QStringLiteral("price")) + QStringLiteral(": ")
                + DoubleFormatter::priceUZS(*p.price);
        return line;
    }
    case RecordRoles::Key: return p.id;
    // Asks only whether a colour text is stored; DotRole works out what it reads as and answers an
    // empty variant when neither text parses.
    case ActionRowDelegate::DotShownRole: return p.freeColor.has_value() || fallbackColor.has_value();
    case ActionRowDelegate::DotRole: {
        std::optional<QColor> c = PlaceColors::parseColor(p.freeColor);
        // A place's own colour wins, and one that cannot be read counts as none, so the parent's
        // is tried next.
        if (!c)
            c = PlaceColors::parseColor(fallbackColor);
        return c ? QVariant(*c) : QVariant();
    }
    default: return {};
    }
}

Json printerMap(const PrinterInfo& printer)
{
    // A printer without a name is stored under its url, and an empty model is stored as null
    // rather than as an empty text.
    return Json{{"name", printer.name.isEmpty() ? printer.url : printer.name},
                {"model", printer.model.isEmpty() ? Json(nullptr) : Json(printer.model)},
                {"url", printer.url}};
}

void setPrinter(Place& place, bool closing, const std::optional<PrinterInfo>& printer)
{
    // The reference picks which of the two fields is written, leaving the other as it was. No
    // printer clears the chosen field.
    std::optional<Json>& field = closing ? place.closePrinterParams : place.printerParams;
    field = printer ? std::optional<Json>(printerMap(*printer)) : std::nullopt;
}

QList<ActionRowDelegate::Action> placeActions(const AppColors& colors)
{
    // The position is what the actionTapped handlers receive: 0 edits, 1 deletes, 2 sets the
    // receipt printer and 3 the closing printer. A new order here needs the same change in both
    // pages' handlers.
    return {{AppIcon::pencil, colors.textColor(), QStringLiteral("edit")},
            {AppIcon::trash, AppColors::warning(), QStringLiteral("delete")},
            {AppIcon::printer, colors.textColor(), QStringLiteral("print")},
            {AppIcon::receipt, colors.textColor(), QStringLiteral("close")}};
}

} // namespace

// ------------------------------------------------------------------ places page

QList<Place> PlacesPage::searchPlaces(const QList<Place>& places, const QString& text)
{
    return ListPageParts::searchByName(places, text);
}

PlacesPage::PlacesPage(QWidget* parent)
    : QWidget(parent)
    , _watcher(new ProviderWatcher(globalContainer(), this))
    , _search(new TextController({}, this))
{
    setObjectName(QStringLiteral("PlacesPage"));
    setProperty("routeName", QStringLiteral("PlacesPage"));
    // The model has to exist before the wrapper and refresh below, because build and refreshRows
    // both use it.
    _model = new RecordListModel<Place>(
        [](const Place& p, int, int role) -> QVariant { return placeRowData(p, role, std::nullopt); }, {}, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new AppStateWrapper([this](const AppColors& colors, const AppModel*) { return build(colors); }));
    connect(_watcher, &ProviderWatcher::changed, this, &PlacesPage::refresh);
    // The first read is made here; later ones follow the watcher's signal.
    refresh();
}

// Builds the widgets for one set of colours and points _list and _stack at them. The model, the
// search text and the places belong to the page, so they do not depend on the widgets built here.
QWidget* PlacesPage::build(const AppColors& colors)
{
    _colors = colors;
    auto* reorder = new RoundIconButton(colors, AppIcon::reorder, false, [this] { openReorder(); });
    reorder->setObjectName(QStringLiteral("reorderButton"));
    ActionRowDelegate::Style style;
    style.colors = colors;
    style.leadingIcon = AppIcon::diningTable;
    style.actions = placeActions(colors);
    style.hoverable = true;
    auto* delegate = new ActionRowDelegate(style);
    connect(delegate, &ActionRowDelegate::rowTapped, this, &PlacesPage::openPlace);
    connect(delegate, &ActionRowDelegate::actionTapped, this, [this](int row, int action, const QRect& rect) {
        // The row number counts within the rows shown, filtered or not, and is checked before it
        // is used.
        if (row < 0 || row >= rows().size())
            return;
        // A copy, because the printer menu answers later, when the row may hold another place. Its
        // callback also checks that the page still exists.
        const Place place = rows().at(row);
        if (action == 0)
            editPlace(place);
        else if (action == 1)
            deletePlace(place);
        else
            ListPageParts::openPrinterMenu(_list->viewport(), rect, _colors,
                                           [self = QPointer<PlacesPage>(this), place, closing = action == 3](
                                               const std::optional<PrinterInfo>& printer) {
                                               if (self)
                                                   self->choosePrinter(place, closing, printer);
                                           });
    });
    const ListPageParts::ListBody parts = ListPageParts::listBody(
        colors,
        ListPageParts::header(colors, appText(QStringLiteral("places")), _search,
                              [this](const QString& t) { onSearchChanges(t); }, {reorder}),
        _model, delegate, [this] { editPlace(std::nullopt); });
    _list = parts.list;
    _stack = parts.stack;
    // Puts the current rows and status into the stack just made.
    refreshRows();
    return parts.body;
}

void PlacesPage::refresh()
{
    const AsyncValue<QList<Place>> places = _watcher->watch(placesProvider);
    // 1 stands for data, 2 for an error and 0 for neither; refreshRows casts the number to
    // ListStatus, so the two must agree. A value is tested first, so places that are at hand win
    // over an error.
    _status = places.hasValue() ? 1 : places.hasError() ? 2 : 0;
    _error = places.errorText();
    _places = places.valueOr({});
    // While a search text stands it is matched against the places just read; the old result would
    // keep showing the old records.
    if (!_search->text().isEmpty())
        _searchResult = searchPlaces(_places, _search->text());
    refreshRows();
    Q_EMIT placesShown();
}

const QList<Place>& PlacesPage::rows() const
{
    return _model->records();
}

bool PlacesPage::showsEmptyView() const
{
    // False as long as no stack has been built.
    return _stack && _stack->currentIndex() == 3;
}

void PlacesPage::refreshRows()
{
    // Blanks alone do not count as a search that found nothing. With 12 places, "zzz" without a
    // match turns the empty view on, while two blanks without a match leave all 12 listed.
    const bool emptySearch = _searchResult.isEmpty() && !_search->text().trimmed().isEmpty();
    // A search without a match still puts all places into the model, behind the empty view, so
    // rows() is not empty then.
    _model->setRecords(!_searchResult.isEmpty() ? _searchResult : _places);
    ListPageParts::showListState(_stack, ListPageParts::ListStatus(_status), _error, emptySearch || _places.isEmpty());
}

void PlacesPage::onSearchChanges(const QString& text)
{
    // Searches all places, not the last result, so deleting a letter widens the list again.
    _searchResult = searchPlaces(_places, text);
    refreshRows();
}

void PlacesPage::openPlace(int row)
{
    if (row < 0 || row >= rows().size())
        return;
    // The child page gets its own copy of the place and does not follow later changes of this
    // list.
    pushDesktopModal(new PlaceChildrenPage(_colors, rows().at(row)), this, ListPageParts::sheetWidth(this));
}

void PlacesPage::editPlace(const std::optional<Place>& place)
{
    pushDesktopModal(new AddPlace(_colors, place), this, ListPageParts::sheetWidth(this));
}

void PlacesPage::deletePlace(const Place& place)
{
    // The capture copies the place, so the action does not depend on the caller's reference.
    ListPageParts::runAction<PlaceController>(this, [=](PlaceController& c) { return c.delete_(place.id); });
}

void PlacesPage::choosePrinter(const Place& place, bool closing, const std::optional<PrinterInfo>& printer)
{
    // Only a copy is changed: the row shows the new printer once the places are read again, unlike
    // on the child page, which updates its rows at once.
    Place changed = place;
    setPrinter(changed, closing, printer);
    ListPageParts::runAction<PlaceController>(this, [=](PlaceController& c) { return c.forceUpdate(changed); });
}

void PlacesPage::openReorder()
{
    QPointer<PlacesPage> self(this);
    // The dialog gets all places even during a search, since saveOrder numbers the list it
    // receives from 0.
    auto* dialog = ReorderDialog::create<Place>(
        _colors, appText(QStringLiteral("places")), _places, [](const Place& p) { return p.name; },
        [self](QList<Place> ordered) -> QCoro::Task<> {
            if (self)
                co_await self->saveOrder(std::move(ordered));
        });
    dialog->setObjectName(QStringLiteral("placeReorder"));
    pushDesktopModal(dialog, this, ListPageParts::sheetWidth(this, 500.0));
}

QCoro::Task<> PlacesPage::saveOrder(QList<Place> ordered)
{
    for (qsizetype i = 0; i < ordered.size(); ++i)
        ordered[i].index = i;
    co_await PlaceDatabase().updateIndexes(ordered);
    // Only after the write has finished, or the places could be read again in their old order.
    globalContainer().invalidate(placesProvider);
}

// ------------------------------------------------------------------ children

PlaceChildrenPage::PlaceChildrenPage(const AppColors& colors, Place parent, QWidget* parentWidget)
    : QWidget(parentWidget)
    , _colors(colors)
    , _parent(std::move(parent))
{
    setObjectName(QStringLiteral("PlaceChildrenPage"));
    // Copied into the row function, so that it does not reach back into the page.
    const std::optional<QString> parentColor = _parent.freeColor;
    _model = new RecordListModel<Place>(
        [parentColor](const Place& p, int, int role) -> QVariant { return placeRowData(p, role, parentColor); }, {},
        this);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(16, 20, 16, 16);
    col->setSpacing(12);
    auto* head = new QHBoxLayout;
    auto* title = new QLabel(_parent.name);
    title->setObjectName(QStringLiteral("pageTitle"));
    title->setFont(AppFonts::extraBold(18));
    QPalette tp = title->palette();
    tp.setColor(QPalette::WindowText, colors.textColor());
    title->setPalette(tp);
    head->addWidget(title, 1);
    auto* reorder = new RoundIconButton(colors, AppIcon::reorder, false, [this] { openReorder(); }, 44);
    reorder->setObjectName(QStringLiteral("reorderButton"));
    _reorder = reorder;
    head->addWidget(reorder);
    AppPrimaryButton::Options add;
    add.colors = colors;
    add.title = QStringLiteral("+  ") + appText(QStringLiteral("addPlace"));
    add.insets = QMargins(16, 10, 16, 10);
    add.onTap = [this] { addChildren(); };
    auto* addButton = new AppPrimaryButton(add);
    addButton->setObjectName(QStringLiteral("addPlaceButton"));
    head->addWidget(addButton);
    col->addLayout(head);

    auto* host = new QWidget;
    auto* stack = new QStackedLayout(host);
    ActionRowDelegate::Style style;
    style.colors = colors;
    style.leadingIcon = AppIcon::diningTable;
    style.actions = placeActions(colors);
    auto* delegate = new ActionRowDelegate(style);
    connect(delegate, &ActionRowDelegate::actionTapped, this, [this](int row, int action, const QRect& rect) {
        // Guards the row as PlacesPage does, here against the model's own count.
        if (row < 0 || row >= _model->rowCount())
            return;
        const Place child = _model->record(row);
        if (action == 0)
            editChild(child);
        else if (action == 1)
            deleteChild(child);
        else
            ListPageParts::openPrinterMenu(_list->viewport(), rect, _colors,
                                           [self = QPointer<PlaceChildrenPage>(this), child, closing = action == 3](
                                               const std::optional<PrinterInfo>& printer) {
                                               if (self)
                                                   self->choosePrinter(child, closing, printer);
                                           });
    });
    auto* list = ListPageParts::actionList(_model, delegate);
    _list = list;
    // The order of the pages matters: rebuildRows shows the list as 0 and the empty view as 1.
    stack->addWidget(list);
    stack->addWidget(new AppEmptyWidget);
    _stack = stack;
    col->addWidget(host, 1);
    // Comes last, because it sets the reorder button and the stack as well as the rows.
    rebuildRows();
}

bool PlaceChildrenPage::showsReorder() const
{
    // isHidden tells what rebuildRows asked for, whereas isVisible would also be false while the
    // page itself is not on screen.
    return _reorder && !_reorder->isHidden();
}

void PlaceChildrenPage::rebuildRows()
{
    // Brings the rows, the reorder button and the empty view in line with _parent, so it has to
    // follow every change of the children. A missing list is treated as empty.
    const QList<Place> children = _parent.children.value_or(QList<Place>());
    _model->setRecords(children);
    // Reordering needs at least two children.
    if (_reorder)
        _reorder->setVisible(children.size() > 1);
    if (_stack)
        _stack->setCurrentIndex(children.isEmpty() ? 1 : 0);
}

void PlaceChildrenPage::addChildren()
{
    QPointer<PlaceChildrenPage> self(this);
    // Once children are added this page closes instead of updating its copy of the parent. The
    // pointer check covers a page that is already gone by then.
    auto* editor = new AddPlace(_colors, std::nullopt, _parent, [self] {
        if (self)
            closeRouteOf(self);
    });
    pushDesktopModal(editor, this, ListPageParts::sheetWidth(this));
}

void PlaceChildrenPage::editChild(const Place& child)
{
    auto* editor = new AddPlace(_colors, child, _parent);
    // The edited child heads the parent's list from now on.
    connect(editor, &AddPlace::parentChanged, this, [this](const Place& parent) {
        // Later changes write the whole parent from this copy; keeping the old one would write the
        // child back as it was before the edit.
        _parent = parent;
        rebuildRows();
    });
    pushDesktopModal(editor, this, ListPageParts::sheetWidth(this));
}

void PlaceChildrenPage::deleteChild(const Place& child)
{
    // The parent goes along with the id, because a child is kept inside its parent's record.
    ListPageParts::runAction<PlaceController>(this, [id = child.id, parent = _parent](PlaceController& c) { return c.delete_(id, parent); });
}

void PlaceChildrenPage::choosePrinter(const Place& child, bool closing, const std::optional<PrinterInfo>& printer)
{
    // The list is copied, changed where the id matches and put back, since the parent may have no
    // list at all.
    QList<Place> children = _parent.children.value_or(QList<Place>());
    for (Place& c : children) {
        if (c.id == child.id)
            setPrinter(c, closing, printer);
    }
    _parent.children = children;
    rebuildRows();
    // Captures the parent by value and so must come after the new list is in place. The rows
    // already show the choice by then.
    ListPageParts::runAction<PlaceController>(this, [parent = _parent](PlaceController& c) { return c.forceUpdate(parent); });
}

void PlaceChildrenPage::openReorder()
{
    QPointer<PlaceChildrenPage> self(this);
    // The same dialog as for the top level, titled with the parent's name and filled with its
    // children only.
    auto* dialog = ReorderDialog::create<Place>(
        _colors, _parent.name, _parent.children.value_or(QList<Place>()), [](const Place& p) { return p.name; },
        [self](QList<Place> ordered) -> QCoro::Task<> {
            if (self)
                co_await self->saveOrder(std::move(ordered));
        });
    dialog->setObjectName(QStringLiteral("placeReorder"));
    pushDesktopModal(dialog, this, ListPageParts::sheetWidth(this, 500.0));
}

QCoro::Task<> PlaceChildrenPage::saveOrder(QList<Place> ordered)
{
    for (qsizetype i = 0; i < ordered.size(); ++i)
        ordered[i].index = i;
    // The new order is shown before the database has it, so the list does not wait for the write.
    _parent.children = ordered;
    rebuildRows();
    // The record the update returns replaces the page's copy, and later changes start from it.
    _parent = co_await PlaceDatabase().update(_parent, _parent.id);
    // Makes the places be read again, so the top-level list gets the parent with its new order.
    globalContainer().invalidate(placesProvider);
}
