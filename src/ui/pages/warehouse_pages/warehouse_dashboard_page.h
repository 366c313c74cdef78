#pragma once
// The home page of a warehouse-role employee: a sidebar (the employee's
// name; ingredients, purchases, suppliers; logout) and the chosen entry's
// list, read from the main till's warehouse: over the network on a terminal,
// from the till's own stores on the main till. New purchases are composed in
// a side sheet and stored there; a refused or lost send keeps the sheet open
// with everything typed.

#include "core/config/app_colors.h"
#include "core/model/product_models/shopping_model.h"
#include "core/model/warehouse_models/supplier_model.h"
#include "ui/pages/warehouse_pages/warehouse_table.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

class ProviderWatcher;
class QStackedLayout;
class TextController;

class WarehouseDashboardPage : public QWidget {
    Q_OBJECT
public:
    explicit WarehouseDashboardPage(QWidget* parent = nullptr);
    int selected() const { return _selected; }
    void select(int entry);
    void logout();
    void openAddShopping();
    // The list shown by the selected entry (none while it loads).
    QAbstractItemModel* listModel() const { return _model; }

private:
    QWidget* build(const AppColors& colors);
    void refresh();

    AppColors _colors;
    ProviderWatcher* _watcher;
    int _selected = 0;
    QPointer<QStackedLayout> _body;
    QPointer<QAbstractItemModel> _model;
    QList<QPointer<QWidget>> _entries;
};

// The purchase composed on the dashboard and sent to the main till.
class RemoteAddShoppingScreen : public QWidget {
    Q_OBJECT
public:
    RemoteAddShoppingScreen(const AppColors& colors, std::function<void()> onSaved, QWidget* parent = nullptr);

    const QList<RecipeItem>& lines() const { return _lines; }
    TextController* amountField() const { return _amount; }
    TextController* priceField() const { return _price; }
    TextController* invoiceField() const { return _invoice; }
    TextController* noteField() const { return _note; }
    void pickIngredient(const Ingredient& ingredient);
    void pickSupplier(const std::optional<Supplier>& supplier);
    void onAddItem();
    void removeLine(int row);
    // The purchase as it would be sent.
    Shopping build() const;
    QCoro::Task<> onSave();

Q_SIGNALS:
    void saveEnded(bool sent);

private:
    void openMenu(const char* anchorName, bool suppliers);
    void refreshLines();

    AppColors _colors;
    std::function<void()> _onSaved;
    ProviderWatcher* _watcher;
    QList<RecipeItem> _lines;
    std::optional<Ingredient> _picked;
    std::optional<Supplier> _supplier;
    TextController* _pickedShown;
    TextController* _supplierShown;
    TextController* _amount;
    TextController* _price;
    TextController* _invoice;
    TextController* _note;
    WarehouseTableModel<RecipeItem>* _model;
    bool _saving = false;
};
