/*
 * Stores roles as JSON in a key-value box and pairs each change with an outbox entry. Reads decode
 * straight from the box; set, update and delete_ go through RecordWrite, so the box and the outbox
 * change together or not at all.
 */
#include "core/database/role_database.h"

#include "core/cloud/local_changes.h"
#include "core/database/box/key_value_box.h"
#include "core/database/record_write.h"

RoleDatabase::RoleDatabase(QString boxName)
    : AppDatabase(std::move(boxName))
{
}

QCoro::Task<QList<Role>> RoleDatabase::get()
{
    const std::shared_ptr<KeyValueBox> b = co_await box();
    QList<Role> out;
    for (const Json& e : b->jsonValues())
        out.append(Role::fromJson(e));
    co_return out;
}

QCoro::Task<std::optional<Role>> RoleDatabase::getRole(QString id)
{
    const std::shared_ptr<KeyValueBox> b = co_await box();
    const Json value = b->getJson(id);
    if (value.is_null())
        co_return std::nullopt;
    co_return Role::fromJson(value);
}

QCoro::Task<Role> RoleDatabase::set(Role role)
{
    const std::shared_ptr<KeyValueBox> b = co_await box();
    // Replaces an id the caller may have set, before the key, the stored map and the change are
    // made from it, so all three agree.
    role.id = generateID();
    ChangeRequest change{Entity::ROLE, RoleEvent::ROLE_CREATED, role.id};
    co_await RecordWrite::put(b, role.id, role.toJson(), std::move(change));
    co_return role;
}

QCoro::Task<> RoleDatabase::update(Role role, QString id)
{
    const std::shared_ptr<KeyValueBox> b = co_await box();
    // Awaited: a failed disk write must not look like a saved change.
    ChangeRequest change{Entity::ROLE, RoleEvent::ROLE_UPDATED, id};
    // Does not check that the role exists: an unknown `id` gets a new record. role.id is stored as
    // it came.
    co_await RecordWrite::put(b, id, role.toJson(), std::move(change));
}

QCoro::Task<> RoleDatabase::delete_(QString id)
{
    const std::optional<Role> found = co_await getRole(id);
    // An unknown id ends here, so no ROLE_DELETED is recorded for it.
    if (!found)
        co_return;
    const std::shared_ptr<KeyValueBox> b = co_await box();
    ChangeRequest change{Entity::ROLE, RoleEvent::ROLE_DELETED, id};
    co_await RecordWrite::remove(b, id, std::move(change));
}
