/*
 * Turns the JSON maps of a worker message into typed orders and employees, sums them in memory and
 * packs the results back into a map of plain variants. The service percents are added up first,
 * since both the employee rows and the overall service sum use that one figure. The orders are
 * then walked once per listed employee, once for the administrator and once more for the product,
 * payment and overall sums. The row helpers share no state beyond the row passed to them.
 */
#include "core/isolate/monitoring_isolate.h"

#include "core/isolate/time_range_filter.h"
#include "core/model/order_models/order_model.h"
#include "core/model/order_models/percent_model.h"
#include "core/model/transaction_model/transaction_model.h"
#include "core/utils/json.h"

#include <QHash>
#include <QVariantList>

namespace {

struct MonitoringRow {
    Employee employee;
    double total = 0;
    qint64 ordersCount = 0;
    double earned = 0;
};

// Adds one order to a row, so the caller decides which orders belong to it. With a percent sum of
// 15, an order of 200 adds 30 to earned, plus its fee part; when the place has percentNull set,
// only the fee part is added.
void addToMonitoringRow(MonitoringRow& row, const Order& order, double servicePercentSum)
{
    ++row.ordersCount;
    row.total += order.price;
    // The waiter's share is S % of the order total (not the share contained
    // in it), plus the fee part.
    if (!order.place.percentNull)
        row.earned += order.price * servicePercentSum / 100;
    row.earned += SalesFormulas::feePart(order.price, order.feePercent);
}

// withoutPin() is applied here as well because the administrator's row is built by hand and never
// passes through the loop that loads the employees.
QVariantMap monitoringRowMap(const QString& key, const MonitoringRow& row)
{
    return {{QStringLiteral("key"), key},
            {QStringLiteral("employee"), json::toVariant(row.employee.withoutPin().toJson())},
            {QStringLiteral("total"), row.total},
            {QStringLiteral("ordersCount"), row.ordersCount},
            {QStringLiteral("earned"), row.earned}};
}

} // namespace

QVariantMap calculateMonitoringIsolate(const QVariantMap& message)
{
    QList<Order> orders;
    for (const QVariant& v : message.value(QStringLiteral("orders")).toList())
        orders.append(Order::fromJson(json::fromVariant(v)));
    QList<Employee> employees;
    for (const QVariant& v : message.value(QStringLiteral("employees")).toList())
        employees.append(Employee::fromJson(json::fromVariant(v)).withoutPin());
    // The rates are added, not compounded: 10 and 5 give 15. An entry without "percent" adds 0.
    double s = 0;
    for (const QVariant& v : message.value(QStringLiteral("percents")).toList())
        s += v.toMap().value(QStringLiteral("percent"), 0.0).toDouble();

    QVariantList employeeRows;
    for (const Employee& e : employees) {
        if (e.id == QLatin1String("admin"))
            continue; // the administrator's row replaces it
        MonitoringRow row{e};
        // Orders are matched by employee id; an employee without orders still gets a row of zeros.
        for (const Order& o : orders)
            if (o.employee.id == e.id)
                addToMonitoringRow(row, o, s);
        employeeRows.append(monitoringRowMap(e.id, row));
    }
    MonitoringRow admin;
    admin.employee.id = QStringLiteral("admin");
    admin.employee.fullname = QStringLiteral("Admin");
    admin.employee.roleName = QStringLiteral("Admin");
    // Matched by role name in any letter case, not by id, so orders of several administrators
    // gather in this one row.
    for (const Order& o : orders)
        if (o.employee.roleName.toLower() == QLatin1String("admin"))
            addToMonitoringRow(admin, o, s);
    employeeRows.append(monitoringRowMap(QStringLiteral("admin"), admin));

    // QHash keeps no insertion order, so this list remembers the order of first sale for the
    // product rows.
    QStringList productOrder;
    QHash<QString, OrderItem> products;
    QHash<QString, double> paid;
    double ordersTotal = 0, placesTotal = 0, productTotal = 0, servicePart = 0, feePart = 0;
    for (const Order& o : orders) {
        for (const OrderItem& line : o.products) {
            auto it = products.find(line.product.id);
            if (it == products.end()) {
                OrderItem first;
                first.product = line.product;
                first.amount = line.amount;
                products.insert(line.product.id, first);
                productOrder.append(line.product.id);
            } else {
                // Only the amount grows; the product details stay those of the first line. The
                // margin below uses each line's own price and percent, so a price that changed
                // between orders still counts correctly in productTotal.
                it->amount += line.amount;
            }
            productTotal += SalesFormulas::productMargin(line.amount, line.product.price, line.product.percent);
        }
        // Only the first payment line of each name counts.
        for (const QString& key : Transaction::values) {
            // The break ends the search at the first match: two lines of 50 and 30 under one name
            // in an order add 50.
            for (const Percent& line : o.paymentTypes) {
                if (line.name == key) {
                    paid[key] += line.percent;
                    break;
                }
            }
        }
        ordersTotal += o.price;
        if (o.place.price)
            placesTotal += *o.place.price;
        servicePart += SalesFormulas::servicePart(o.price, s, o.place.percentNull);
        feePart += SalesFormulas::feePart(o.price, o.feePercent);
    }
    QVariantList productRows;
    for (const QString& id : productOrder)
        productRows.append(QVariantMap{{QStringLiteral("key"), id},
                                       {QStringLiteral("item"), json::toVariant(products.value(id).toJson())}});
    QVariantList paymentRows;
    // Testing contains() rather than the sum keeps a payment type whose lines add up to 0.
    for (const QString& key : Transaction::values)
        if (paid.contains(key))
            paymentRows.append(QVariantMap{{QStringLiteral("key"), key}, {QStringLiteral("sum"), paid.value(key)}});

    return {{QStringLiteral("employeesMonitoring"), employeeRows},
            {QStringLiteral("productsMonitoring"), productRows},
            {QStringLiteral("paymentMonitoring"), paymentRows},
            {QStringLiteral("ordersTotalSumm"), ordersTotal},
            {QStringLiteral("placesTotalSumm"), placesTotal},
            {QStringLiteral("ordersTotalProductSumm"), productTotal},
            {QStringLiteral("orderPercentSumm"), servicePart + feePart},
            {QStringLiteral("ordersCount"), qint64(orders.size())}};
}
