// The catalogue routers of the first-version interface and the paged lists.

#include "server/routes/categories_router.h"
#include "server/routes/customers_router.h"
#include "server/routes/places_router.h"
#include "server/routes/products_router.h"

#include "core/database/app_database.h"
#include "core/database/box/key_value_box.h"
#include "core/model/category_model/category_model.h"
#include "core/model/other_models/customer_model.h"
#include "core/model/product_models/product_model.h"

namespace {

QCoro::Task<QList<Json>> storedMaps(QString boxName)
{
    auto box = co_await AppDatabase::openBox(boxName);
    co_return box->jsonValues();
}

template <class T>
QCoro::Task<Json> reRead(QString boxName)
{
    Json list = Json::array();
    for (const Json& j : co_await storedMaps(boxName))
        list.push_back(T::fromJson(j).toJson());
    co_return list;
}

Json asList(const QList<Json>& maps)
{
    Json list = Json::array();
    for (const Json& j : maps)
        list.push_back(j);
    return list;
}

} // namespace

QCoro::Task<AppResponse> CategoriesRouter::getCategories()
{
    co_return AppResponse::ok(asList(co_await storedMaps(QStringLiteral("categories"))));
}

QCoro::Task<AppResponse> CustomersRouter::getCustomersPaginated(qint64 limit, qint64 page)
{
    co_return AppResponse::ok(pageOfList(co_await reRead<Customer>(QStringLiteral("customer")), limit, page));
}

QCoro::Task<AppResponse> ProductsRouter::getProducts()
{
    co_return AppResponse::ok(co_await reRead<Product>(QStringLiteral("products")));
}

QCoro::Task<AppResponse> ProductsRouter::getProductsPaginated(qint64 limit, qint64 page)
{
    co_return AppResponse::ok(pageOfList(co_await reRead<Product>(QStringLiteral("products")), limit, page));
}

QCoro::Task<AppResponse> PlacesRouter::getPlaces()
{
    co_return AppResponse::ok(asList(co_await storedMaps(QStringLiteral("places"))));
}
