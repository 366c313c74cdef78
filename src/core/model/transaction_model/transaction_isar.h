#pragma once
// The stored form of a money transaction: collection "TransactionIsar".

#include "core/database/object_db/late.h"
#include "core/model/order_models/order.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

template <class T>
class IsarSchema;

struct TransactionIsar {
    qint64 isarId = isarAutoIncrement;
    Late<QString> id;
    Late<QString> createdDate;
    Late<QString> paymentType;
    Late<QString> note;
    Late<double> value;
    // Never holds the PIN.
    std::optional<EmployeeIsar> employee;
    // The id of the closed order whose payment this is.
    std::optional<QString> orderId;
    QList<PercentIsar> paymentTypes;
    std::optional<QString> category;

    // The built-in categories, listed before the user's own: order, monthly
    // salary, utilities, purchase, rent, other.
    static const QStringList defaultCategories;

    static const IsarSchema<TransactionIsar>& schema();
};
