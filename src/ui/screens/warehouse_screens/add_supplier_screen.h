#pragma once
// The supplier editor side sheet: name, phone, contact person, address and
// note; a delete button when editing. Saving needs a name; blank fields are
// stored as absent. Saves and deletes go through WarehouseController.

#include "core/config/app_colors.h"
#include "core/model/warehouse_models/supplier_model.h"

#include <QWidget>

#include <optional>

#include <qcoro/qcorotask.h>

class TextController;

class AddSupplierScreen : public QWidget {
    Q_OBJECT
public:
    AddSupplierScreen(const AppColors& colors, std::optional<Supplier> supplier, QWidget* parent = nullptr);
    TextController* nameField() const { return _name; }
    QCoro::Task<> save();
    void deleteSupplier();

private:
    AppColors _colors;
    std::optional<Supplier> _supplier;
    TextController* _name;
    TextController* _phone;
    TextController* _contact;
    TextController* _address;
    TextController* _note;
    bool _saving = false;
};
