#pragma once
// The role store: box "roles", each role's map ("id", "name",
// "permissions") under its `id`. Always this device's own box.

#include "core/database/app_database.h"
#include "core/model/employee_models/role_model.h"

#include <QList>
#include <QString>

#include <optional>

class RoleDatabase : public AppDatabase {
public:
    static inline const QString kBoxName = QStringLiteral("roles");

    explicit RoleDatabase(QString boxName = kBoxName);

    // Every stored role in key order; a role stored without permissions has
    // an empty list.
    QCoro::Task<QList<Role>> get();
    QCoro::Task<std::optional<Role>> getRole(QString id);

    // Gives the role a new id, stores it, records ROLE_CREATED. Gives the
    // role as stored.
    QCoro::Task<Role> set(Role role);
    // Stores the role under `id`, records ROLE_UPDATED.
    QCoro::Task<> update(Role role, QString id);
    // When stored: records ROLE_DELETED, then removes it.
    QCoro::Task<> delete_(QString id);
};
