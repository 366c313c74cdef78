#include "core/database/category_database.h"

#include "core/cloud/local_changes.h"
#include "core/database/box/key_value_box.h"
#include "core/database/record_request_check.h"
#include "core/database/record_write.h"
#include "core/database/remote_list.h"
#include "core/utils/date_time.h"

#include <QHash>

#include <functional>

CategoryDatabase::CategoryDatabase(QString boxName, ApiBase api, OfflineQueueService* offlineQueue)
    : AppDatabase(std::move(boxName)), OrderDatabaseRepository(std::move(api), offlineQueue)
{
}

QList<Category> CategoryDatabase::buildTree(const QList<Json>& stored)
{
    // Each category read whole, keeping the stored order: a screen that
    // writes a listed category back (a rename, a reorder) must not lose its
    // printer or icon. A map that does not read whole keeps what the tree
    // needs.
    QList<Category> flat;
    QHash<QString, qsizetype> byId;
    for (const Json& value : stored) {
        Category c;
        try {
            c = Category::fromJson(value);
        } catch (const std::exception&) {
            c = Category();
            c.id = json::stringOr(value, "id");
            c.name = json::stringOr(value, "name");
            c.parentId = json::optionalString(value, "parentId");
            c.index = json::intOr(value, "index", 9999);
        }
        byId.insert(c.id, flat.size());
        flat.append(std::move(c));
    }

    QHash<QString, QList<qsizetype>> childrenOf;
    QList<qsizetype> roots;
    for (qsizetype i = 0; i < flat.size(); ++i) {
        const Category& c = flat[i];
        if (!c.parentId)
            roots.append(i);
        else if (byId.contains(*c.parentId))
            childrenOf[*c.parentId].append(i);
    }

    // Copy the tree out from the roots down. Each category has one parent,
    // so categories on a loop of parents are never reached from a root.
    std::function<Category(qsizetype)> build = [&](qsizetype i) {
        Category c = flat[i];
        const auto it = childrenOf.constFind(c.id);
        if (it != childrenOf.constEnd()) {
            QList<Category> children;
            for (qsizetype child : *it)
                children.append(build(child));
            c.subcategories = std::move(children);
        }
        return c;
    };
    QList<Category> out;
    for (qsizetype i : roots)
        out.append(build(i));
    return out;
}

QCoro::Task<QList<Category>> CategoryDatabase::get()
{
    const std::optional<QString> host = co_await connectionStatus();
    if (host) {
        QList<Category> out;
        const QList<Json> list = co_await fetchRemoteList(*this, QStringLiteral("categories"));
        for (const Json& e : list)
            out.append(Category::fromJson(e));
        co_return out;
    }
    const std::shared_ptr<KeyValueBox> b = co_await box();
    co_return buildTree(b->jsonValues());
}

QCoro::Task<QList<Category>> CategoryDatabase::getAll()
{
    const std::shared_ptr<KeyValueBox> b = co_await box();
    QList<Category> out;
    for (const Json& e : b->jsonValues())
        out.append(Category::fromJson(e));
    co_return out;
}

QCoro::Task<std::optional<Category>> CategoryDatabase::getOne(QString id)
{
    const std::shared_ptr<KeyValueBox> b = co_await box();
    const Json value = b->getJson(id);
    if (value.is_null())
        co_return std::nullopt;
    try {
        co_return Category::fromJson(value);
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
}

namespace {

// What the category editor asks: a name (blanks pass, as there), and a
// parent the till keeps (a
// category under one it does not keep would hang outside the tree).
void checkCategory(const KeyValueBox& box, const Category& category, const QString& id)
{
    if (category.name.isEmpty())
        RecordRequestCheck::refuse("categoryNameInputError");
    const QString parent = category.parentId.value_or(QString());
    if (!parent.isEmpty() && (parent == id || !box.containsKey(BoxKey(parent))))
        RecordRequestCheck::refuse("categoryParentUnknown");
}

} // namespace

QCoro::Task<Category> CategoryDatabase::set(Category category)
{
    const std::shared_ptr<KeyValueBox> b = co_await box();
    category.id = generateID();
    checkCategory(*b, category, category.id);
    category.updatedDate = DateTime::now().toIso8601();
    ChangeRequest change{Entity::CATEGORY, CategoryEvent::CATEGORY_CREATED, category.id};
    co_await RecordWrite::put(b, category.id, category.toJson(), std::move(change));
    co_return category;
}

QCoro::Task<Category> CategoryDatabase::update(Category category, QString id)
{
    const std::shared_ptr<KeyValueBox> b = co_await box();
    checkCategory(*b, category, id);
    category.updatedDate = DateTime::now().toIso8601();
    // Awaited: a failed disk write must not look like a saved change.
    ChangeRequest change{Entity::CATEGORY, CategoryEvent::CATEGORY_UPDATED, id};
    co_await RecordWrite::put(b, id, category.toJson(), std::move(change));
    co_return category;
}

QCoro::Task<> CategoryDatabase::delete_(QString id)
{
    const std::optional<Category> found = co_await getOne(id);
    if (!found)
        co_return;
    const std::shared_ptr<KeyValueBox> b = co_await box();
    ChangeRequest change{Entity::CATEGORY, CategoryEvent::CATEGORY_DELETED, id};
    co_await RecordWrite::remove(b, id, std::move(change));
}

QCoro::Task<> CategoryDatabase::clear()
{
    const std::shared_ptr<KeyValueBox> b = co_await box();
    co_await b->clear();
}
