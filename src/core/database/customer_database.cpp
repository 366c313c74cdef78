/*
 * Reads and writes customers as JSON maps in one box. Reads turn the box's maps into customers
 * directly, while writes go through RecordWrite, which takes the box change together with a
 * ChangeRequest naming the event. The box key and the id in that request are the same value.
 */
#include "core/database/customer_database.h"

#include "core/cloud/local_changes.h"
#include "core/database/box/key_value_box.h"
#include "core/database/record_request_check.h"
#include "core/database/record_write.h"

CustomerDatabase::CustomerDatabase(QString boxName)
    : AppDatabase(std::move(boxName))
{
}

QCoro::Task<QList<Customer>> CustomerDatabase::get()
{
    const std::shared_ptr<KeyValueBox> b = co_await box();
    QList<Customer> out;
    for (const Json& e : b->jsonValues())
        out.append(Customer::fromJson(e));
    co_return out;
}

QCoro::Task<std::optional<Customer>> CustomerDatabase::getCustomer(QString id)
{
    const std::shared_ptr<KeyValueBox> b = co_await box();
    const Json value = b->getJson(id);
    if (value.is_null())
        co_return std::nullopt;
    try {
        co_return Customer::fromJson(value);
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
}

QCoro::Task<Customer> CustomerDatabase::set(Customer customer)
{
    // Checked before the box is opened; a name made of blanks passes.
    if (customer.name.isEmpty())
        RecordRequestCheck::refuse("customerNameInputError");
    const std::shared_ptr<KeyValueBox> b = co_await box();
    // Replaces any id the caller passed in. It has to come before the change and the map are
    // built, since both take the id from here.
    customer.id = generateID();
    ChangeRequest change{Entity::CUSTOMER, CustomerEvent::CUSTOMER_CREATED, customer.id};
    co_await RecordWrite::put(b, customer.id, customer.toJson(), std::move(change));
    co_return customer;
}

QCoro::Task<> CustomerDatabase::update(Customer customer, QString id)
{
    if (customer.name.isEmpty())
        RecordRequestCheck::refuse("customerNameInputError");
    const std::shared_ptr<KeyValueBox> b = co_await box();
    // Awaited: a failed disk write must not look like a saved change.
    ChangeRequest change{Entity::CUSTOMER, CustomerEvent::CUSTOMER_UPDATED, id};
    co_await RecordWrite::put(b, id, customer.toJson(), std::move(change));
}

QCoro::Task<> CustomerDatabase::delete_(QString id)
{
    const std::optional<Customer> found = co_await getCustomer(id);
    // Deleting the same id twice records one CUSTOMER_DELETED: the second call finds nothing and
    // stops here.
    if (!found)
        co_return;
    const std::shared_ptr<KeyValueBox> b = co_await box();
    ChangeRequest change{Entity::CUSTOMER, CustomerEvent::CUSTOMER_DELETED, id};
    co_await RecordWrite::remove(b, id, std::move(change));
}
