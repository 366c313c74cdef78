#pragma once
// Role tests of an employee: which home page a login opens and what a cashier
// may do. The asynchronous tests look at the role's permissions (box
// "roles", local on every till) when the role name alone does not decide.

#include "core/model/employee_models/employee_model.h"

#include <qcoro/qcorotask.h>

namespace EmployeeRoles {
// The role name, lower-cased, is "admin".
bool isAdmin(const Employee& employee);
// A warehouse word in the trimmed, lower-cased role name, or a role with the
// permission "warehouse".
QCoro::Task<bool> isWarehouse(Employee employee);
// The lower-cased role name is "kassir", or the role has the permission
// "cashier".
QCoro::Task<bool> isCashier(Employee employee);
// The lower-cased role name is "kassir", "кассир" or "cashier"; never looks
// at permissions.
bool isCashierSync(const Employee& employee);
} // namespace EmployeeRoles
