#pragma once
// The controllers of the catalogue, place, customer, measure, money and
// staff screens. Each create, update and delete runs the steps of
// AppController; what differs (validation key, store, audit subject, cells
// refreshed, routes closed) is written once per operation.

#include "controllers/app_controller.h"
#include "core/model/category_model/category_model.h"
#include "core/model/employee_models/employee_model.h"
#include "core/model/employee_models/role_model.h"
#include "core/model/other_models/customer_model.h"
#include "core/model/place_models/place_model.h"
#include "core/model/product_models/product_model.h"
#include "core/model/product_params_models/product_params.h"
#include "core/model/transaction_model/transaction_model.h"

#include <functional>
#include <optional>

class CategoryController : public AppController {
public:
    using AppController::AppController;
    QCoro::Task<> create(Category category);
    // `force` (the list's reordering) closes only the loading dialog.
    QCoro::Task<> update(Category category, bool force = false);
    // An edit made in place on the list: leaves the list open.
    QCoro::Task<> forceUpdate(Category category);
    QCoro::Task<> delete_(QString id);
};

class PlaceController : public AppController {
public:
    using AppController::AppController;
    // `multiple` (several places in a row) closes only the loading dialog.
    QCoro::Task<> create(Place place, bool multiple = false);
    // Several new places under one loading dialog, stored one after the
    // other in their order; closes only the dialog. At most `maxCount` at
    // once: a longer list is refused with "placesCountLimit".
    static constexpr int maxCount = 100;
    QCoro::Task<> createMany(QList<Place> places);
    // True when the place was stored (the dialog and the editor closed).
    QCoro::Task<bool> update(Place place);
    QCoro::Task<> forceUpdate(Place place);
    // With a `father` the screen below the dialog closes too.
    QCoro::Task<> delete_(QString id, std::optional<Place> father = std::nullopt);
};

class ProductMeasureController : public AppController {
public:
    using AppController::AppController;
    QCoro::Task<> create(ProductMeasure measure);
    QCoro::Task<> update(ProductMeasure measure);
    QCoro::Task<> delete_(QString id);
};

class CustomerController : public AppController {
public:
    using AppController::AppController;
    QCoro::Task<> create(Customer customer);
    QCoro::Task<> update(Customer customer);
    QCoro::Task<> delete_(QString id);
};

class TransactionController : public AppController {
public:
    using AppController::AppController;
    QCoro::Task<> create(Transaction transaction);
    QCoro::Task<> update(Transaction transaction);
    QCoro::Task<> delete_(QString id);
};

class EmployeeController : public AppController {
public:
    using AppController::AppController;
    // Audit values are the employee's JSON form without "pincode".
    QCoro::Task<> create(Employee employee);
    QCoro::Task<> update(Employee employee);
    QCoro::Task<> delete_(QString id);
    QCoro::Task<> createRole(Role role);
    QCoro::Task<> updateRole(Role role);
    QCoro::Task<> deleteRole(QString id);
};

class ProductController : public AppController {
public:
    // `onSaved` runs after a create or an update.
    ProductController(ControllerContextPtr context, std::function<void()> onSaved = {});

    // Copies the pictures, gives the product a new random id, stores it; a
    // barcoded product also gets its own stocked ingredient and recipe.
    QCoro::Task<> create(Product product);
    // Copies the pictures and stores it; its stock stays as stored (a sale
    // made meanwhile stays sold). With `stockTo` (a figure the person typed
    // for the stock) the stock is set to it by a manual adjustment of the
    // product's own ingredient (a one-line recipe of amount 1), booked as its
    // movement with the editor's reason and carried to the product; a product
    // without a recipe first gets its own ingredient holding its stored
    // stock, a product made of a recipe of several lines has its stock set.
    QCoro::Task<> update(Product product, std::optional<double> stockTo = std::nullopt);
    // Deletes the product and its recipe, then runs `callback`.
    QCoro::Task<> delete_(QString id, std::function<void()> callback = {});

private:
    QCoro::Task<> onUpdateChanges(Product product, std::optional<double> stockTo);
    QCoro::Task<> setStock(Product product, double stockTo);
    std::function<void()> _onSaved;
};
