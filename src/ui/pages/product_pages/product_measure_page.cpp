/*
 * Lists the measure units with a search and sends every change to ProductMeasureController.
 * refresh() takes the measures from productMeasureProvider into _measures and searches them again,
 * then refreshRows() passes the outcome to the model and to the stack of state views. Typing
 * repeats just the search and refreshRows(). The model, watcher and search text belong to the
 * page, while build() makes the list, delegate and stack and fills them from the stored state.
 * Edits and deletes leave the lists here alone; the rows change when the provider is read again.
 */
#include "ui/pages/product_pages/product_measure_page.h"

#include "controllers/catalogue_controllers.h"
#include "core/config/app_text.h"
#include "core/utils/async.h"
#include "providers/catalogue_providers.h"
#include "providers/provider_watcher.h"
#include "ui/widgets/app_dialogs.h"
#include "ui/widgets/list_page_parts.h"
#include "ui/widgets/app_state_wrapper.h"
#include "ui/widgets/record_list.h"
#include "ui/widgets/state_views.h"
#include "ui/widgets/text_controller.h"
#include "ui/widgets/widget_controller_context.h"

#include <QLabel>
#include <QListView>
#include <QStackedLayout>
#include <QVBoxLayout>

AddProductMeasure::AddProductMeasure(const AppColors& colors, std::optional<ProductMeasure> measure, QWidget* parent)
    : NameEditorSheet(
          colors, appText(QStringLiteral("productMeasureLabel")), appText(QStringLiteral("productMeasureHint")),
          measure ? measure->name : QString(),
          [this, measure](const QString& name) {
              // An edit keeps the measure's id and replaces its name; a new measure goes to
              // create() with an empty id. The inner [=] copies the measure and the name into the
              // action, because name is only a reference for the length of this call.
              if (measure)
                  ListPageParts::runAction<ProductMeasureController>(this, [=](ProductMeasureController& c) { return c.update(ProductMeasure{measure->id, name}); });
              else
                  ListPageParts::runAction<ProductMeasureController>(this, [=](ProductMeasureController& c) { return c.create(ProductMeasure{QString(), name}); });
          },
          parent)
{
    setObjectName(QStringLiteral("AddProductMeasure"));
}

QList<ProductMeasure> ProductMeasureReponsive::searchMeasures(const QList<ProductMeasure>& measures,
                                                              const QString& text)
{
    return ListPageParts::searchByName(measures, text);
}

ProductMeasureReponsive::ProductMeasureReponsive(QWidget* parent)
    : QWidget(parent)
    , _watcher(new ProviderWatcher(globalContainer(), this))
    , _search(new TextController({}, this))
{
    setObjectName(QStringLiteral("ProductMeasureReponsive"));
    setProperty("routeName", QStringLiteral("ProductMeasureReponsive"));
    // Must exist before the wrapper below, because build() hands the model to the list and
    // refreshRows() writes into it.
    _model = new RecordListModel<ProductMeasure>(
        [](const ProductMeasure& m, int, int role) -> QVariant {
            if (role == RecordRoles::Title)
                return m.name;
            if (role == RecordRoles::Key)
                return m.id;
            return {};
        },
        {}, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new AppStateWrapper([this](const AppColors& colors, const AppModel*) { return build(colors); }));
    connect(_watcher, &ProviderWatcher::changed, this, &ProductMeasureReponsive::refresh);
    refresh();
}

QWidget* ProductMeasureReponsive::build(const AppColors& colors)
{
    _colors = colors;
    ActionRowDelegate::Style style;
    style.colors = colors;
    style.leadingIcon = AppIcon::ruler;
    // The tap handler tells the actions apart by their place in this list: 0 edits, anything else
    // deletes. A new or moved action needs a change there too.
    style.actions = {{AppIcon::pencil, colors.textColor(), QStringLiteral("edit")},
                     {AppIcon::trash, AppColors::warning(), QStringLiteral("delete")}};
    style.height = 68;
    auto* delegate = new ActionRowDelegate(style);
    connect(delegate, &ActionRowDelegate::actionTapped, this, [this](int row, int action, const QRect&) {
        if (row < 0 || row >= rows().size())
            return;
        // A copy, because an edit or delete can lead to setRecords(), which replaces the list that
        // rows() refers to.
        const ProductMeasure m = rows().at(row);
        if (action == 0)
            editMeasure(m);
        else
            deleteMeasure(m);
    });
    const ListPageParts::ListBody parts = ListPageParts::listBody(
        colors,
        ListPageParts::header(colors, appText(QStringLiteral("productParams")), _search,
                              [this](const QString& t) { onSearchChanges(t); }),
        _model, delegate, [this] { editMeasure(std::nullopt); });
    _list = parts.list;
    _stack = parts.stack;
    // The measures may have been read before this body was built, so the new list and stack are
    // filled at once.
    refreshRows();
    return parts.body;
}

void ProductMeasureReponsive::refresh()
{
    const AsyncValue<QList<ProductMeasure>> measures = _watcher->watch(productMeasureProvider);
    // A value wins over an error: 1 with a value, 2 with only an error, 0 with neither.
    _status = measures.hasValue() ? 1 : measures.hasError() ? 2 : 0;
    _error = measures.errorText();
    _measures = measures.valueOr({});
    // The result is taken again from the new list, also for a cleared
    // search (which matches every measure): a kept one would still show a
    // measure just deleted.
    _searchResult = searchMeasures(_measures, _search->text());
    refreshRows();
    Q_EMIT measuresShown();
}

const QList<ProductMeasure>& ProductMeasureReponsive::rows() const
{
    return _model->records();
}

bool ProductMeasureReponsive::showsEmptyView() const
{
    return _stack && _stack->currentIndex() == 3;
}

void ProductMeasureReponsive::refreshRows()
{
    // A text of blanks is no search. With the measures "kg" and "l", the text "x" finds nothing
    // and sets emptySearch, while " " finds nothing either but leaves it false, so both measures
    // are shown as if the field were clear.
    const bool emptySearch = _searchResult.isEmpty() && !_search->text().trimmed().isEmpty();
    _model->setRecords(!_searchResult.isEmpty() ? _searchResult : _measures);
    ListPageParts::showListState(_stack, ListPageParts::ListStatus(_status), _error, emptySearch);
}

void ProductMeasureReponsive::onSearchChanges(const QString& text)
{
    // Searches all measures, not the last result, so removing a letter brings rows back.
    _searchResult = searchMeasures(_measures, text);
    refreshRows();
}

void ProductMeasureReponsive::editMeasure(const std::optional<ProductMeasure>& measure)
{
    pushDesktopModal(new AddProductMeasure(_colors, measure), this, ListPageParts::sheetWidth(this));
}

void ProductMeasureReponsive::deleteMeasure(const ProductMeasure& measure)
{
    ListPageParts::runAction<ProductMeasureController>(this, [=](ProductMeasureController& c) { return c.delete_(measure.id); });
}
