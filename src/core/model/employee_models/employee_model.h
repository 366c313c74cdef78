#pragma once
// A member of staff. Only this record, as the employee store keeps it, holds
// the PIN; every copy of an employee inside an order, a money transaction or
// an answer to a peer carries the empty text instead.

#include "core/utils/json.h"

#include <QString>

#include <optional>

struct EmployeeIsar;

struct Employee {
    QString id;
    QString fullname;
    // The creation time as text (not parsed).
    QString createdDate;
    std::optional<QString> phone;
    std::optional<QString> description;
    QString roleId;
    QString roleName;
    QString pincode;

    static Employee fromJson(const Json& j);
    Json toJson() const;
    static Employee fromIsar(const EmployeeIsar& isar);

    // A copy whose PIN is the empty text.
    Employee withoutPin() const
    {
        Employee e = *this;
        e.pincode.clear();
        return e;
    }
};
