/*
 * Folds order maps into sold amounts per category and product. The two entry points differ only in
 * the predicate they hand to group(), which decodes an order, asks the predicate and adds the
 * order's lines to nested QVariantMaps. Dates are parsed into optionals beforehand, so the
 * predicates turn orders down on a missing date instead of failing.
 */
#include "core/isolate/order_isolates.h"

#include "core/model/order_models/order_model.h"
#include "core/utils/date_time.h"
#include "core/utils/json.h"

#include <QVariantList>

#include <functional>
#include <optional>

namespace {

const QString kOthers = QStringLiteral("others");

QVariantMap othersCategory(const QVariantMap& input)
{
    Category c;
    c.id = QString();
    c.name = input.value(QStringLiteral("othersName"), kOthers).toString();
    c.updatedDate = QString();
    c.index = 999;
    return json::toVariant(c.toJson()).toMap();
}

bool sameDay(const DateTime& a, const DateTime& b)
{
    // Converting to local time first makes the day the one on the local calendar, even when the
    // two texts were written with different offsets.
    const DateTime la = a.toLocal();
    const DateTime lb = b.toLocal();
    return la.year() == lb.year() && la.month() == lb.month() && la.day() == lb.day();
}

// Groups the lines of the orders for which `counts` holds.
QVariantMap group(const QVariantMap& input, const std::function<bool(const Order&)>& counts)
{
    QVariantMap result;
    const QVariantList orders = input.value(QStringLiteral("orders")).toList();
    for (const QVariant& o : orders) {
        Order order;
        // An order that fails to decode is dropped before it has touched the result, so the sums
        // never hold part of an order.
        try {
            order = Order::fromJson(json::fromVariant(o));
        } catch (...) {
            continue;
        }
        if (!counts(order))
            continue;
        for (const OrderItem& line : order.products) {
            const std::optional<Category>& category = line.product.category;
            const QString key = category ? category->id : kOthers;
            // QVariantMap::value() gives copies, so changes must be inserted back from the inside
            // out: product, then products, then entry. Leaving out one of these inserts loses the
            // line.
            QVariantMap entry = result.value(key).toMap();
            if (entry.isEmpty()) {
                entry.insert(QStringLiteral("category"),
                             category ? json::toVariant(category->toJson()).toMap() : othersCategory(input));
                entry.insert(QStringLiteral("products"), QVariantMap());
            }
            QVariantMap products = entry.value(QStringLiteral("products")).toMap();
            QVariantMap product = products.value(line.product.id).toMap();
            if (product.isEmpty()) {
                product.insert(QStringLiteral("product"), json::toVariant(line.product.toJson()).toMap());
                product.insert(QStringLiteral("amount"), line.amount);
            } else {
                // Lines of 2 and 0.5 of one product end up as amount 2.5.
                product.insert(QStringLiteral("amount"), product.value(QStringLiteral("amount")).toDouble() + line.amount);
            }
            products.insert(line.product.id, product);
            entry.insert(QStringLiteral("products"), products);
            result.insert(key, entry);
        }
    }
    return result;
}

std::optional<DateTime> dateOf(const QVariantMap& input, const char* key)
{
    return DateTime::tryParse(input.value(QLatin1String(key)).toString());
}

} // namespace

QVariantMap calculateProductOrderIsolate(const QVariantMap& input)
{
    const std::optional<DateTime> day = dateOf(input, "day");
    Employee employee;
    // When decoding throws, the employee keeps its default values and the orders are compared with
    // those.
    try {
        employee = Employee::fromJson(json::fromVariant(input.value(QStringLiteral("currentEmployee"))));
    } catch (...) {
    }
    const bool admin = employee.roleName.toLower() == QLatin1String("admin");
    return group(input, [&](const Order& order) {
        const std::optional<DateTime> created = DateTime::tryParse(order.createdDate);
        if (!day || !created || !sameDay(*created, *day))
            return false;
        if (order.employee.id == employee.id)
            return true;
        return admin && order.employee.roleName.toLower() == QLatin1String("admin");
    });
}

QVariantMap calculateCategoryOrderIsolate(const QVariantMap& input)
{
    const std::optional<DateTime> day = dateOf(input, "day");
    const std::optional<DateTime> start = dateOf(input, "rangeStart");
    const std::optional<DateTime> end = dateOf(input, "rangeEnd");
    return group(input, [&](const Order& order) {
        const std::optional<DateTime> created = DateTime::tryParse(order.createdDate);
        if (!created)
            return false;
        // The range decides only when both ends were parsed; with just one of them the day is
        // used. From one midnight to the next, an order made exactly on the second midnight is
        // left out.
        if (start && end)
            return !created->isBefore(*start) && created->isBefore(*end);
        return day && sameDay(*created, *day);
    });
}
