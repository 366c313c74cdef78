/*
 * Shows the categories, narrowed by the search text, through one record model, and turns taps and
 * drags into controller calls. A provider change runs refresh, which stores the new lists and
 * repeats the search; refreshRows then picks the list to show and sets the list state. Edits do
 * not touch the model: they hand changed copies to a CategoryController, and the rows follow once
 * the providers report new data. Each run of build makes a new list, stack and delegate, while the
 * model and the search text live as long as the page.
 */
#include "ui/pages/category_pages/category_page.h"

#include "controllers/catalogue_controllers.h"
#include "core/config/app_text.h"
#include "core/model/app_model.h"
#include "core/utils/async.h"
#include "providers/catalogue_providers.h"
#include "providers/provider_watcher.h"
#include "ui/config/app_fonts.h"
#include "ui/widgets/app_dialogs.h"
#include "ui/widgets/list_page_parts.h"
#include "ui/widgets/app_state_wrapper.h"
#include "ui/widgets/record_list.h"
#include "ui/widgets/state_views.h"
#include "ui/widgets/text_controller.h"
#include "ui/widgets/widget_controller_context.h"

#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QStackedLayout>
#include <QVBoxLayout>

// ------------------------------------------------------------------ editor

AddCategoryScreen::AddCategoryScreen(const AppColors& colors, std::optional<Category> category, QWidget* parent)
    : NameEditorSheet(
          colors, appText(QStringLiteral("categoryNameLabel")), appText(QStringLiteral("categoryNameHint")),
          category ? category->name : QString(),
          [this, category](const QString& name) {
              // Renaming starts from a copy of the whole record and changes the name alone, so the
              // id, the printer and the other fields go back as they were.
              if (category) {
                  Category renamed = *category;
                  renamed.name = name;
                  ListPageParts::runAction<CategoryController>(this, [=](CategoryController& c) { return c.update(renamed); });
                  return;
              }
              Category added;
              added.name = name;
              added.index = 9999;
              ListPageParts::runAction<CategoryController>(this, [=](CategoryController& c) { return c.create(added); });
          },
          parent)
{
    setObjectName(QStringLiteral("AddCategoryScreen"));
}

// ------------------------------------------------------------------ rules

QList<Category> CategoryPage::searchCategories(const QList<Category>& categories, const QString& text)
{
    return ListPageParts::searchByName(categories, text, true);
}

// A product without a category counts for none. This walks all products and is called for each
// subtitle the model is asked for, so the cost grows with rows times products.
int CategoryPage::productCount(const QList<Product>& products, const QString& categoryId)
{
    return int(std::count_if(products.begin(), products.end(),
                             [&](const Product& p) { return p.category && p.category->id == categoryId; }));
}

// ------------------------------------------------------------------ page

CategoryPage::CategoryPage(QWidget* parent)
    : QWidget(parent)
    , _watcher(new ProviderWatcher(globalContainer(), this))
    , _search(new TextController({}, this))
{
    setObjectName(QStringLiteral("CategoryPage"));
    setProperty("routeName", QStringLiteral("CategoryPage"));
    // The model must exist before the wrapper below, because build passes it to the list. The
    // function reads _products when a row is queried, so subtitles use the products of the latest
    // refresh and no count is stored.
    _model = new RecordListModel<Category>(
        [this](const Category& c, int, int role) -> QVariant {
            switch (role) {
            case RecordRoles::Title: return c.name;
            case RecordRoles::Subtitle:
                return appText(QStringLiteral("productCount")) + QStringLiteral(": ")
                    + QString::number(productCount(_products, c.id));
            case RecordRoles::Key: return c.id;
            default: return {};
            }
        },
        {}, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _wrapper = new AppStateWrapper([this](const AppColors& colors, const AppModel* model) {
        return build(colors, model && model->alwaysWaiter());
    });
    layout->addWidget(_wrapper);
    // Connected before the first refresh, whose watch calls name the two providers this page
    // depends on.
    connect(_watcher, &ProviderWatcher::changed, this, &CategoryPage::refresh);
    refresh();
}

QWidget* CategoryPage::build(const AppColors& colors, bool terminal)
{
    _colors = colors;
    ActionRowDelegate::Style style;
    style.colors = colors;
    style.leadingIcon = AppIcon::gridView;
    // The place in this list is the action number that onAction receives: 0 edits, 1 deletes, 2
    // opens the printer menu. On a terminal the list stays empty, so the rows offer none of them.
    if (!terminal)
        style.actions = {{AppIcon::pencil, colors.textColor(), QStringLiteral("edit")},
                         {AppIcon::trash, AppColors::warning(), QStringLiteral("delete")},
                         {AppIcon::printer, colors.textColor(), QStringLiteral("printer")}};
    auto* delegate = new ActionRowDelegate(style);
    connect(delegate, &ActionRowDelegate::actionTapped, this, &CategoryPage::onAction);
    const ListPageParts::ListBody parts = ListPageParts::listBody(
        colors,
        ListPageParts::header(colors, appText(QStringLiteral("Categories")), _search,
                              [this](const QString& t) { onSearchChanges(t); }),
        _model, delegate, [this] { onEditCategory(std::nullopt); });
    // Mouse events of an item view arrive at its viewport, not at the view itself, so the drag
    // filter has to sit there. It is installed on each build because the list is new.
    parts.list->viewport()->installEventFilter(this);
    _list = parts.list;
    _stack = parts.stack;
    // The new stack knows nothing of the state read earlier, so the current rows and status are
    // applied to it before it is shown.
    refreshRows();
    return parts.body;
}

void CategoryPage::refresh()
{
    const AsyncValue<QList<Category>> categories = _watcher->watch(categoryProvider);
    _products = _watcher->watch(productsProvider).valueOr({});
    // A value wins over an error: categories that are still held stay on screen even when the
    // state also carries an error. Loading is what remains when there is neither.
    _status = categories.hasValue() ? 1 : categories.hasError() ? 2 : 0; // ListStatus
    _error = categories.errorText();
    _categories = categories.valueOr({});
    // The old result holds copies of the earlier records, so it is computed again before
    // refreshRows uses it. With a blank search it is not read at all.
    if (!_search->text().trimmed().isEmpty())
        _searchResult = searchCategories(_categories, _search->text());
    refreshRows();
    Q_EMIT categoriesShown();
}

const QList<Category>& CategoryPage::rows() const
{
    return _model->records();
}

bool CategoryPage::showsEmptyView() const
{
    // Before the first build, or after the stack is destroyed, there is no empty view to show and
    // the answer is false.
    return _stack && _stack->currentIndex() == 3;
}

void CategoryPage::refreshRows()
{
    // A text of spaces alone counts as no search and shows all categories.
    const bool searching = !_search->text().trimmed().isEmpty();
    const QList<Category>& shown = searching ? _searchResult : _categories;
    _model->setRecords(shown);
    // Nothing to show, found or at all: the empty view, as on the products
    // page, rather than a blank page.
    ListPageParts::showListState(_stack, ListPageParts::ListStatus(_status), _error, shown.isEmpty());
}

void CategoryPage::onSearchChanges(const QString& text)
{
    // refreshRows looks at the search controller, not at this argument, to decide whether a search
    // is on. While the controller is blank, all categories are shown whatever text is passed here.
    _searchResult = searchCategories(_categories, text);
    refreshRows();
}

void CategoryPage::onReorder(int oldIndex, int newIndex)
{
    const QList<Category> shown = rows();
    // An insertion position counts the dragged row as still in place, so moving down needs one
    // less. Row 1 dropped at position 4 has target 3; row 3 dropped at position 1 has target 1.
    // Row 1 dropped at position 2 gives target 1, its own place, and nothing is sent.
    const int target = newIndex > oldIndex ? newIndex - 1 : newIndex;
    if (oldIndex < 0 || oldIndex >= shown.size() || target < 0 || target >= shown.size() || target == oldIndex)
        return;
    Category dragged = shown.at(oldIndex);
    Category other = shown.at(target);
    // The two records receive each other's row positions, and the rows between keep their index.
    // With A, B, C, D and B dragged to the last row, B gets 3, D gets 1 and C is not written.
    dragged.index = target;
    other.index = oldIndex;
    auto context = std::make_shared<WidgetControllerContext>(this);
    // The coroutine takes its data as parameters, which are copied into its frame. Captures would
    // belong to the temporary lambda object and be gone after the first suspension. The second
    // update starts only when the first has finished.
    Async::unawaited(
        [](std::shared_ptr<WidgetControllerContext> context, Category a, Category b) -> QCoro::Task<> {
            co_await CategoryController(context).update(a, true);
            co_await CategoryController(context).update(b, true);
        }(context, dragged, other),
        QStringLiteral("categoryOrder"));
}

void CategoryPage::onEditCategory(const std::optional<Category>& category)
{
    pushDesktopModal(new AddCategoryScreen(_colors, category), this, ListPageParts::sheetWidth(this));
}

void CategoryPage::onDeleteCategory(const Category& category)
{
    ListPageParts::runAction<CategoryController>(this, [=](CategoryController& c) { return c.delete_(category.id); });
}

void CategoryPage::choosePrinter(const Category& category, const std::optional<PrinterInfo>& printer)
{
    Category changed = category;
    // A printer without a name is stored under its url, and an empty model becomes a JSON null.
    // Choosing no printer removes the parameters altogether.
    if (printer)
        changed.printerParams = Json{{"name", printer->name.isEmpty() ? printer->url : printer->name},
                                     {"model", printer->model.isEmpty() ? Json(nullptr) : Json(printer->model)},
                                     {"url", printer->url}};
    else
        changed.printerParams = std::nullopt;
    ListPageParts::runAction<CategoryController>(this, [=](CategoryController& c) { return c.forceUpdate(changed); });
}

void CategoryPage::onAction(int row, int action, const QRect& rect)
{
    if (row < 0 || row >= rows().size())
        return;
    // A copy, not a reference into the model: the printer menu answers later, when the rows may
    // have been replaced.
    const Category category = rows().at(row);
    switch (action) {
    case 0: onEditCategory(category); break;
    case 1: onDeleteCategory(category); break;
    case 2:
        ListPageParts::openPrinterMenu(_list->viewport(), rect, _colors,
                                       [self = QPointer<CategoryPage>(this), category](const auto& printer) {
                                           if (self)
                                               self->choosePrinter(category, printer);
                                       });
        break;
    default: break;
    }
}

bool CategoryPage::eventFilter(QObject* watched, QEvent* event)
{
    // Dragging a row by its body: pressed on one row, released over another.
    if (_list && watched == _list->viewport()) {
        if (event->type() == QEvent::MouseButtonPress) {
            const QModelIndex i = _list->indexAt(static_cast<QMouseEvent*>(event)->position().toPoint());
            // A press on empty space stores -1, so the release that follows is not taken for a
            // drag. The press itself is passed on, and the list still handles it.
            _dragRow = i.isValid() ? i.row() : -1;
        } else if (event->type() == QEvent::MouseButtonRelease && _dragRow >= 0) {
            const QPoint pos = static_cast<QMouseEvent*>(event)->position().toPoint();
            const QModelIndex i = _list->indexAt(pos);
            const int from = _dragRow;
            // Cleared before anything else happens, so that each press leads to at most one
            // reorder.
            _dragRow = -1;
            if (i.isValid() && i.row() != from) {
                const QRect r = _list->visualRect(i);
                // The half of the row under the pointer decides between before and after it.
                // Pressing row 1 and releasing on the lower half of row 3 gives insertion 4, on
                // the upper half 3.
                const int insertion = pos.y() > r.center().y() ? i.row() + 1 : i.row();
                onReorder(from, insertion);
                // The release is consumed here, so the list does not also treat the end of the
                // drag as a click.
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}
