#pragma once
// State cells of the catalogue and the staff: products, categories, places,
// measures, customers, employees and roles, the logged-in employee, a day's
// money transactions, the place flags, the device's network addresses and
// the menu display mode. Controllers invalidate them after each change.

#include "core/model/category_model/category_model.h"
#include "core/model/employee_models/employee_model.h"
#include "core/model/employee_models/role_model.h"
#include "core/model/order_models/order.h"
#include "core/model/other_models/customer_model.h"
#include "core/model/place_models/place_model.h"
#include "core/model/product_models/product_model.h"
#include "core/model/product_params_models/product_params.h"
#include "core/model/transaction_model/transaction_model.h"
#include "core/utils/date_time.h"
#include "providers/provider.h"

#include <functional>

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// Sorted by `index`.
extern const FutureProvider<QList<Product>> productsProvider;
// The revision of this device's product box that productsProvider last read
// (ProductDatabase::localRevision); none before the first read and when the
// list came from the main till. While it equals the box's revision now, the
// stored products have not changed since that read.
extern const StateProvider<std::optional<quint64>> productsReadRevisionProvider;
extern const FutureProvider<QList<Category>> categoryProvider;
// Every category, flat, in key order.
extern const FutureProvider<QList<Category>> allCategoryProvider;
extern const FutureProvider<QList<Place>> placesProvider;
// The built-in measure units ("kg" first, "idish" last), each as stored
// when a unit of its id was renamed, then the units the user added.
extern const FutureProvider<QList<ProductMeasure>> productMeasureProvider;
extern const FutureProvider<QList<Customer>> customerProvider;
extern const FutureProvider<QList<Employee>> employeeProvider;
extern const FutureProvider<QList<Role>> roleProvider;

// The administrator who logged in with the administrator PIN (the saved
// marker "employee.id").
Employee administratorPlaceholder();
// Nobody, with no rights: while the saved employee loads, after loading
// failed, and when nobody (or a deleted employee) is saved.
Employee noRightsPlaceholder();

// The employee saved as logged in on this device: the administrator
// placeholder for an administrator login, none when nobody (or an employee
// that is no longer stored) is saved.
extern const FutureProvider<std::optional<Employee>> savedEmployeeProvider;
// The logged-in employee: built from savedEmployeeProvider (the no-rights
// placeholder until it has loaded, and when it gives none); the login
// replaces it.
extern const StateProvider<Employee> currentEmployeeProvider;

// Every stored order of the customer with this id, newest first. The
// order queries run on this device's object database (a terminal keeps no
// orders and finds none).
extern const FutureProviderFamily<QList<OrderIsar>, QString> customerOrdersProvider;
// The customer's orders with at least one payment line "debt", newest first.
extern const FutureProviderFamily<QList<OrderIsar>, QString> customerDebtProvider;

// The key of productSalesProvider (the product page's sales figures; the
// order lists have a productOrdersProvider of their own): a product id and
// a range of creation times (both ends included).
struct ProductOrdersFilter {
    DateTime start;
    DateTime end;
    QString id;
    bool operator==(const ProductOrdersFilter&) const = default;
};
size_t qHash(const ProductOrdersFilter& filter, size_t seed = 0) noexcept;

// The orders of the range that hold a line of the product: how many, and
// the sum of the amount of each one's first line of it.
struct ProductOrdersStats {
    qint64 count = 0;
    double amount = 0;
};
extern const FutureProviderFamily<ProductOrdersStats, ProductOrdersFilter> productSalesProvider;

// A day's money transactions.
extern const FutureProviderFamily<QList<Transaction>, DateTime> transactionProvider;
// Per place id whether its order panel is busy; starts empty.
extern const StateProvider<QHash<QString, bool>> placeStatusProvider;
// "interface: address" per address of every network interface, loopback and
// link-local addresses left out.
extern const FutureProvider<QStringList> networkInterfaceProvider;
// Where networkInterfaceProvider reads the addresses from (tests give fixed
// lists); none restores the machine's interfaces.
void setNetworkInterfaceSource(std::function<QStringList()> source);
// The menu display mode (box "menu_mode", key "key"); true when not stored.
extern const FutureProvider<bool> minimalisticMenuProvider;
// Stores the mode and reloads minimalisticMenuProvider.
QCoro::Task<> setMenuMode(ProviderContainer& container, bool mode);
