#pragma once
// One inventory count in a side sheet. Per ingredient: the quantity the
// system held when the count started, the counted quantity (typed into the
// row's cell), and the difference in quantity and money; above them the
// number of items and the total money difference, following the typing.
//
// "save" stores the count as it stands (the sheet stays open); "completed"
// asks first, then sets every counted ingredient's stock and closes. A
// completed count opens read-only: no buttons, the counts as plain text.
// A cell left empty or holding text that is not a number counts as 0; a
// number that is not finite ("inf") refuses the save with "amountInputError".

#include "core/config/app_colors.h"
#include "core/model/warehouse_models/inventory_count_model.h"
#include "ui/pages/warehouse_pages/warehouse_table.h"

#include <QStringList>
#include <QWidget>

#include <qcoro/qcorotask.h>

class QLabel;

class InventoryCountScreen : public QWidget {
    Q_OBJECT
public:
    InventoryCountScreen(InventoryCount count, const AppColors& colors, QWidget* parent = nullptr);

    bool isReadOnly() const { return _readOnly; }
    const InventoryCount& count() const { return _count; }
    // The text of an item's counted-quantity cell.
    QString fieldText(int row) const { return _texts.value(row); }
    // What typing into the cell does: the item's counted quantity follows.
    void setFieldText(int row, const QString& text);
    double totalDifference() const;
    WarehouseTableModelBase* model() const { return _model; }
    WarehouseTable* table() const { return _table; }

    // A cell's first text: the quantity with two decimals when above 0.
    static QString initialText(double actualQuantity);
    // "0", "+1.5" or "-2".
    static QString differenceText(double difference);

    void save();
    void complete();

private:
    // The cells read into the items; false (nothing read) when one holds a
    // number that is not finite.
    bool readFields();
    void refreshFigures();
    QCoro::Task<> completeConfirmed();

    InventoryCount _count;
    AppColors _colors;
    bool _readOnly;
    QStringList _texts;
    WarehouseTableModel<int>* _model = nullptr;
    WarehouseTable* _table = nullptr;
    QLabel* _total = nullptr;
    bool _completing = false;
};
