#pragma once
// The staff cells that the start page and the logins read: the employee
// list, the employee saved as logged in on this device and the logged-in
// employee.
//
// Nobody is given rights by default: while the saved employee loads, when
// loading failed, when nothing is saved, when the saved employee was
// deleted, and for the administrator marker "employee.id" (an administrator
// login is a fresh explicit login), the current employee is a placeholder
// without rights. Only an administrator login sets the administrator
// record (Employees::administrator()).

#include "core/model/employee_models/employee_model.h"
#include "providers/provider.h"

#include <QList>

#include <optional>

// The staff cells themselves (employeeProvider, savedEmployeeProvider,
// currentEmployeeProvider) live with the other catalogue cells.
#include "providers/catalogue_providers.h"

namespace Employees {
// The record of an administrator login: "Admin", role id "-1", role "admin",
// empty id, PIN and creation date.
Employee administrator();
// The placeholder without rights: "Admin" with role id "0" and an empty
// role name, so that no role test holds for it.
Employee placeholder();
// The marker stored as the current employee after an administrator login.
inline const QString kAdministratorMarker = QStringLiteral("employee.id");
// The PIN typed at the last successful login on this device, kept in memory
// only: a terminal sends it in the header "pin" of its requests to the main
// till. Empty before a login.
void setSessionPin(const QString& pin);
QString sessionPin();
} // namespace Employees
