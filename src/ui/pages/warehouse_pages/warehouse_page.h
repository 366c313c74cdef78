#pragma once
// The warehouse section of the administrator's main page: a strip of eight
// tabs (ingredients, semi-finished, recipes, purchases, kitchen, suppliers,
// reports, inventory counts) with one search field at its right, and the
// selected tab's page below. The six list tabs wait for their list and get
// it filtered by the search text; the search text lives in
// warehouseSearchController, so it survives a change of tab and leaving the
// section.

#include "core/config/app_colors.h"
#include "core/model/product_models/ingredient_model.h"
#include "core/model/product_models/recipe_model.h"
#include "core/model/product_models/shopping_model.h"
#include "core/model/warehouse_models/supplier_model.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>

class ProviderWatcher;
class QStackedLayout;
class TextController;

namespace WarehouseSearch {

// The needle of a search text: trimmed, lower case.
QString needleOf(const QString& text);

// The records whose field, in lower case, contains the needle (the field
// itself untrimmed), in order; an empty needle keeps them all.
template <typename T, typename F>
QList<T> filter(const QList<T>& records, const QString& text, F field)
{
    const QString needle = needleOf(text);
    if (needle.isEmpty())
        return records;
    QList<T> out;
    for (const T& r : records) {
        if (field(r).toLower().contains(needle))
            out.append(r);
    }
    return out;
}

QList<Ingredient> ingredients(const QList<Ingredient>& list, const QString& text);
// By the name of the recipe's product.
QList<Recipe> recipes(const QList<Recipe>& list, const QString& text);
// By the note (an absent note counts as empty text).
QList<Shopping> purchases(const QList<Shopping>& list, const QString& text);
QList<Supplier> suppliers(const QList<Supplier>& list, const QString& text);

} // namespace WarehouseSearch

class WarehousePage : public QWidget {
    Q_OBJECT
public:
    enum Tab { ingredients, semiFinished, recipes, shopping, kitchen, suppliers, reports, inventory, tabCount };

    explicit WarehousePage(QWidget* parent = nullptr);

    int selectedTab() const { return _tab; }
    void selectTab(int tab);
    // The page of the selected tab (none while its list loads or failed).
    QWidget* tabPage() const { return _page; }
    TextController* search() const { return _search; }
    // A tab's button (object name "warehouseTab<i>").
    QWidget* tabButton(int tab) const;

    // The label key of a tab.
    static QString tabKey(int tab);

Q_SIGNALS:
    // The body was shown again (a tab, a list or the search changed).
    void bodyShown();

private:
    QWidget* build(const AppColors& colors);
    void rebuildTabs();
    void refreshBody();

    AppColors _colors;
    ProviderWatcher* _watcher;
    TextController* _search;
    int _tab = 0;
    QList<QPointer<QWidget>> _tabButtons;
    QPointer<QStackedLayout> _body;
    QPointer<QWidget> _page;
    int _pageTab = -1;
    // Hands the tab's page its filtered list; false while the list loads or
    // failed (the body then shows the loading or error view).
    std::function<bool()> _feed;
};
