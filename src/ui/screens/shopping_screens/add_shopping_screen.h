#pragma once
// The purchase editor side sheet: the lines of a purchase (ingredient,
// amount, unit price), a total that follows the lines and may be typed
// over, the supplier, the invoice number and a note, and the marking codes
// of marked goods. Saving goes through RecipeController::saveShopping.
//
// The total field shows whole numbers, and the save passes the total the
// keeper saw there (blanks removed; an emptied field passes none). The
// amount field names the chosen ingredient's measure. A second tap on "add"
// while a save runs does nothing. The sheet closes once the save has
// answered, also when it refused the purchase (a new one without lines).

#include "core/config/app_colors.h"
#include "core/model/product_models/shopping_model.h"
#include "core/model/warehouse_models/supplier_model.h"
#include "ui/pages/warehouse_pages/warehouse_table.h"

#include <QPointer>
#include <QWidget>

#include <optional>

#include <qcoro/qcorotask.h>

class ProviderWatcher;
class TextController;
class ConfirmCancelButton;

class QBoxLayout;
class QLabel;

class AddShoppingScreen : public QWidget {
    Q_OBJECT
public:
    AddShoppingScreen(const AppColors& colors, std::optional<Shopping> purchase, QWidget* parent = nullptr);

    const QList<RecipeItem>& lines() const { return _lines; }
    const std::optional<Ingredient>& chosen() const { return _chosen; }
    const std::optional<Supplier>& supplier() const { return _supplier; }
    TextController* amountField() const { return _amount; }
    TextController* lineTotalField() const { return _lineTotal; }
    TextController* unitPriceField() const { return _unitPrice; }
    TextController* totalField() const { return _total; }
    TextController* invoiceField() const { return _invoice; }
    TextController* noteField() const { return _note; }
    WarehouseTableModel<RecipeItem>* linesModel() const { return _model; }
    bool isSaving() const { return _saving; }

    void chooseIngredient(const Ingredient& ingredient);
    void openIngredientPicker();
    void addLine();
    void clearForm();
    void removeLine(int row);
    void chooseSupplier(const std::optional<Supplier>& supplier);
    void openSupplierMenu();
    void openMarkingDialog();
    // The marking dialog stored `count` codes.
    void onMarkingsStored(int count);
    // Resets the total field to the line sum.
    void onEditCustomPrice();
    QCoro::Task<> save();

Q_SIGNALS:
    void saveEnded(bool stored);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void onUnitPriceChanged(const QString& text);
    void onLineTotalChanged(const QString& text);
    void refreshLines();
    void showAmountMeasure();

    AppColors _colors;
    std::optional<Shopping> _purchase;
    QList<RecipeItem> _lines;
    std::optional<Ingredient> _chosen;
    std::optional<Supplier> _supplier;
    TextController* _amount;
    TextController* _lineTotal;
    TextController* _unitPrice;
    TextController* _total;
    TextController* _invoice;
    TextController* _note;
    TextController* _chosenShown;
    TextController* _supplierShown;
    WarehouseTableModel<RecipeItem>* _model;
    WarehouseTable* _table = nullptr;
    QWidget* _totalRow = nullptr;
    // The rows of the line form: side by side, or stacked on a narrow sheet.
    QList<QBoxLayout*> _formRows;
    ProviderWatcher* _watcher;
    ConfirmCancelButton* _buttons = nullptr;
    // The amount field's suffix: the chosen ingredient's measure.
    QLabel* _amountSuffix = nullptr;
    bool _filling = false;
    bool _saving = false;
};
