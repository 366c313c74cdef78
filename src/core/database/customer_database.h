#pragma once
// The customer store: box "customer", each customer's map under its `id`.
// Always this device's own box.

#include "core/database/app_database.h"
#include "core/model/other_models/customer_model.h"

#include <QList>
#include <QString>

#include <optional>

class CustomerDatabase : public AppDatabase {
public:
    static inline const QString kBoxName = QStringLiteral("customer");

    explicit CustomerDatabase(QString boxName = kBoxName);

    // "/api/v2/customer"
    QString endpoint() const { return QStringLiteral("/api/v2/") + _boxName; }

    // Every stored customer in key order.
    QCoro::Task<QList<Customer>> get();
    // None when not stored or unreadable.
    QCoro::Task<std::optional<Customer>> getCustomer(QString id);

    // Gives the customer a new id, stores it, records CUSTOMER_CREATED.
    // Gives the customer as stored.
    QCoro::Task<Customer> set(Customer customer);
    // Stores the customer under `id`, records CUSTOMER_UPDATED.
    QCoro::Task<> update(Customer customer, QString id);
    // When stored: records CUSTOMER_DELETED, then removes it.
    QCoro::Task<> delete_(QString id);
};
