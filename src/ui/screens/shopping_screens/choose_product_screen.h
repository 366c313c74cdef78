#pragma once
// The side-sheet pickers of the warehouse editors: ChooseIngredientScreen
// over the ingredients, ChooseProductScreen over the catalogue's products.
// A search field (hint "searchBarHint", a clear icon) narrows the list to
// the names that contain the typed text, case ignored; a search that
// matches nothing shows the whole list. A tap on a record hands it to the
// callback and closes the picker. The ingredient picker ends with an add
// button that opens the ingredient editor over it.

#include "core/config/app_colors.h"
#include "core/model/product_models/ingredient_model.h"
#include "core/model/product_models/product_model.h"
#include "ui/pages/warehouse_pages/warehouse_table.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class ProviderWatcher;
class QStackedLayout;
class TextController;

namespace WarehousePickers {
// The matches of a search (the text as typed, case ignored); the whole list
// when the text is empty or nothing matches.
template <typename T>
QList<T> shown(const QList<T>& records, const QString& text)
{
    if (text.isEmpty())
        return records;
    QList<T> matches;
    for (const T& r : records) {
        if (r.name.toLower().contains(text.toLower()))
            matches.append(r);
    }
    return matches.isEmpty() ? records : matches;
}
} // namespace WarehousePickers

class ChooseIngredientScreen : public QWidget {
    Q_OBJECT
public:
    ChooseIngredientScreen(std::function<void(const Ingredient&)> onSelected, const AppColors& colors,
                           QWidget* parent = nullptr);
    WarehouseTableModel<Ingredient>* model() const { return _model; }
    TextController* search() const { return _search; }
    WarehouseTable* table() const { return _table; }
    void choose(int row);

private:
    void refresh();
    std::function<void(const Ingredient&)> _onSelected;
    AppColors _colors;
    ProviderWatcher* _watcher;
    TextController* _search;
    WarehouseTableModel<Ingredient>* _model;
    WarehouseTable* _table = nullptr;
    QStackedLayout* _stack = nullptr;
    QList<Ingredient> _all;
};

class ChooseProductScreen : public QWidget {
    Q_OBJECT
public:
    ChooseProductScreen(std::function<void(const Product&)> onSelected, const AppColors& colors,
                        QWidget* parent = nullptr);
    WarehouseTableModel<Product>* model() const { return _model; }
    TextController* search() const { return _search; }
    WarehouseTable* table() const { return _table; }
    void choose(int row);

private:
    void refresh();
    std::function<void(const Product&)> _onSelected;
    AppColors _colors;
    ProviderWatcher* _watcher;
    TextController* _search;
    WarehouseTableModel<Product>* _model;
    WarehouseTable* _table = nullptr;
    QStackedLayout* _stack = nullptr;
    QList<Product> _all;
};
