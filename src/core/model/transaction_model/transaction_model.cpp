/*
 * Converts a cash-book entry to and from JSON and builds one from its stored record. JSON carries
 * the whole order and employee, whereas the stored record has only an order id and a few employee
 * fields. Reading a record therefore needs a database to look the order up in, and the
 * one-argument overload supplies the application's own.
 */
#include "core/model/transaction_model/transaction_model.h"

#include "core/database/isar_database.h"
#include "core/model/order_models/order_query.h"
#include "core/model/transaction_model/transaction_isar.h"
#include "core/utils/date_time.h"

// Neither fromJson nor fromIsar checks a payment type against this list.
const QStringList Transaction::values = {
    QStringLiteral("cash"),  QStringLiteral("card"),   QStringLiteral("uzcard"), QStringLiteral("humo"),
    QStringLiteral("visa"),  QStringLiteral("mastercard"), QStringLiteral("debt"), QStringLiteral("online"),
    QStringLiteral("click"), QStringLiteral("payme"),  QStringLiteral("oson"),   QStringLiteral("uzum"),
    QStringLiteral("yandex"), QStringLiteral("wolt"),  QStringLiteral("alif"),   QStringLiteral("other"),
};

Transaction Transaction::fromJson(const Json& j)
{
    Transaction t;
    t.id = json::stringOr(j, "id");
    t.value = json::numberOr(j, "value", 0);
    // Absent, null or an empty text: created now.
    const QString created = json::stringOr(j, "createdDate");
    // Only an entry without a date gets the current time; a given text is kept unparsed, so a
    // malformed date passes through here.
    t.createdDate = created.isEmpty() ? DateTime::now().toIso8601() : created;
    // A joined text such as "cash, card" is kept whole, not split into keys.
    t.paymentType = json::stringOr(j, "paymentType", QStringLiteral("cash"));
    t.note = json::stringOr(j, "note");
    if (const Json* e = json::find(j, "employee"))
        t.employee = Employee::fromJson(*e);
    if (const Json* o = json::find(j, "order"))
        t.order = Order::fromJson(*o);
    if (const Json* list = json::optionalArray(j, "paymentTypes"))
        t.paymentTypes = json::listOf<Percent>(*list, [](const Json& e) { return Percent::fromJson(e); });
    t.category = json::optionalString(j, "category");
    return t;
}

Json Transaction::toJson() const
{
    Json j = Json::object();
    j["id"] = id;
    j["value"] = value;
    // The substitute date is not stored back, so two calls on an unsaved entry can write different
    // times.
    j["createdDate"] = createdDate.isEmpty() ? DateTime::now().toIso8601() : createdDate;
    j["paymentType"] = paymentType;
    j["note"] = note;
    j["employee"] = employee ? employee->withoutPin().toJson() : Json(nullptr);
    j["order"] = order ? order->toJson() : Json(nullptr);
    // An absent list and an empty one both become [], so the JSON does not tell them apart.
    Json lines = Json::array();
    if (paymentTypes) {
        for (const auto& p : *paymentTypes)
            lines.push_back(p.toJson());
    }
    j["paymentTypes"] = std::move(lines);
    j["category"] = json::orNull(category);
    return j;
}

Transaction Transaction::fromIsar(const TransactionIsar& stored, Isar& isar)
{
    Transaction t;
    // An entry without an order id, such as one entered by hand, skips the query.
    if (stored.orderId) {
        auto found = OrderIsarQuery(GetOrderIsarCollection::orderIsars(isar)).idEqualTo(*stored.orderId).findFirst();
        if (found)
            t.order = Order::fromIsar(*found);
    }
    t.id = stored.id;
    t.value = stored.value;
    t.createdDate = stored.createdDate;
    t.paymentType = stored.paymentType;
    t.note = stored.note;
    t.category = stored.category;
    if (stored.employee) {
        // Copied field by field; whatever is not named here keeps the default of a new Employee.
        Employee e;
        e.id = stored.employee->id;
        e.fullname = stored.employee->fullname;
        e.createdDate = stored.employee->createdDate;
        e.roleId = stored.employee->roleId;
        e.roleName = stored.employee->roleName;
        t.employee = e;
    }
    QList<Percent> lines;
    lines.reserve(stored.paymentTypes.size());
    for (const PercentIsar& p : stored.paymentTypes)
        lines.append(Percent(p.name, p.amount));
    // Set even when no lines were stored, so has_value() says nothing here about whether there are
    // any; check the list for emptiness.
    t.paymentTypes = std::move(lines);
    return t;
}

Transaction Transaction::fromIsar(const TransactionIsar& stored)
{
    return fromIsar(stored, IsarDatabase::instance().isar());
}
