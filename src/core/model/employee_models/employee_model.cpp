/*
 * Converts employees and roles to and from JSON, and employees also from their stored form. An
 * employee carries the role's id and name as plain copies, so nothing here looks up a Role or
 * keeps the two in step.
 */
#include "core/model/employee_models/employee_model.h"
#include "core/model/employee_models/role_model.h"

#include "core/model/order_models/order.h"

Employee Employee::fromJson(const Json& j)
{
    Employee e;
    // The five required fields identify the person and the role; a record without one of them is
    // refused, not filled in.
    e.fullname = json::requireString(j, "fullname");
    e.createdDate = json::requireString(j, "createdDate");
    e.id = json::requireString(j, "id");
    e.roleId = json::requireString(j, "roleId");
    e.roleName = json::requireString(j, "roleName");
    e.description = json::optionalString(j, "description");
    e.phone = json::optionalString(j, "phone");
    e.pincode = json::stringOr(j, "pincode");
    return e;
}

Json Employee::toJson() const
{
    Json j = Json::object();
    j["fullname"] = fullname;
    j["createdDate"] = createdDate;
    j["description"] = json::orNull(description);
    j["phone"] = json::orNull(phone);
    j["id"] = id;
    j["roleName"] = roleName;
    j["roleId"] = roleId;
    j["pincode"] = pincode;
    return j;
}

// A plain field-by-field copy: a member added to both types must be added here too, or it keeps
// its initial value.
Employee Employee::fromIsar(const EmployeeIsar& isar)
{
    Employee e;
    e.id = isar.id;
    e.fullname = isar.fullname;
    e.createdDate = isar.createdDate;
    e.phone = isar.phone;
    e.description = isar.description;
    e.roleId = isar.roleId;
    e.roleName = isar.roleName;
    e.pincode = isar.pincode;
    return e;
}

Role Role::fromJson(const Json& j)
{
    Role r;
    r.name = json::requireString(j, "name");
    r.id = json::requireString(j, "id");
    if (const Json* list = json::optionalArray(j, "permissions")) {
        // Elements are kept as raw JSON of any kind and are not checked against permissionList, so
        // unknown permissions survive a round trip unchanged.
        for (const Json& e : *list)
            r.permissions.append(e);
    }
    return r;
}

Json Role::toJson() const
{
    Json j = Json::object();
    j["id"] = id;
    j["name"] = name;
    // A role without permissions writes [], not null.
    Json list = Json::array();
    for (const Json& e : permissions)
        list.push_back(e);
    j["permissions"] = std::move(list);
    return j;
}

const QStringList& Role::permissionList()
{
    // Built once and shared; the texts are compared as keys, so their spelling must stay as it is.
    static const QStringList keys{QStringLiteral("ofitsant"), QStringLiteral("cashier"),
                                  QStringLiteral("warehouse")};
    return keys;
}
