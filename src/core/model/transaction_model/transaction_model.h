#pragma once
// One entry of the cash book: the payment of a closed order, or an income or
// expense entered by hand (income positive, expense negative).

#include "core/model/employee_models/employee_model.h"
#include "core/model/order_models/order_model.h"
#include "core/model/order_models/percent_model.h"
#include "core/utils/json.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class Isar;
struct TransactionIsar;

struct Transaction {
    // "" until the store saves it the first time.
    QString id;
    // Local ISO-8601 text; "" until the first save.
    QString createdDate;
    // A key of `values`; for an order: the names of its payment lines joined
    // by ", ".
    QString paymentType = QStringLiteral("cash");
    QString note;
    double value = 0;
    std::optional<Employee> employee;
    // The closed order whose payment this is.
    std::optional<Order> order;
    std::optional<QList<Percent>> paymentTypes;
    std::optional<QString> category;

    // The payment-type keys in the order they are offered and totalled.
    static const QStringList values;

    static Transaction fromJson(const Json& j);
    // Nine keys; an empty creation date is written as now (the record keeps
    // it empty); the employee without PIN.
    Json toJson() const;
    // Looks the order up by the stored order id in `isar`'s order collection
    // (a missing order leaves `order` absent). The employee comes back with
    // id, name, creation date and role only: no phone, description or PIN.
    // Payment lines come back with empty ids and dates, and as an empty list
    // when none were stored.
    static Transaction fromIsar(const TransactionIsar& stored, Isar& isar);
    // The same on the till's one open database.
    static Transaction fromIsar(const TransactionIsar& stored);
};
