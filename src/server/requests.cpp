/*
 * Builds the documentation entries of the first-version requests as plain data, without touching a
 * database or a live request. Each router's documentation method passes its own name, method,
 * path, body and sample answer to a shared helper, which fills in the headers, error answer and
 * content type; two of them then adjust the result. Two sample builders supply the products and
 * orders, so the same ids appear across the entries. The list function at the end calls the
 * methods one after another and is where they come together; nothing is kept between calls.
 */
#include "server/requests.h"

#include "server/routes/categories_router.h"
#include "server/routes/employee_router.h"
#include "server/routes/file_router.h"
#include "server/routes/orders_router.h"
#include "server/routes/places_router.h"
#include "server/routes/products_router.h"
#include "server/routes/stats_router.h"

namespace {

// Sets what the entries have in common, so a method that differs changes the returned copy
// afterwards. The body is ready-made text while the answer is a JSON value; the GET entries pass
// "{}" as their body.
ApiRequest entry(QString name, QString method, QString path, QString body, Json response)
{
    ApiRequest r;
    r.name = std::move(name);
    r.method = std::move(method);
    r.path = std::move(path);
    r.body = std::move(body);
    r.response = std::move(response);
    r.params = Json::object();
    // StatsRouter and FileRouter add one more key to this object, so it has to stay an object and
    // not become a list or text.
    r.headers = Json{{"Content-Type", "application/json"}, {"pin", "XXXX"}};
    r.errorResponse = Json{{"error", "unauthorized"}};
    r.contentType = QStringLiteral("application/json");
    return r;
}

// Only id, name and price vary. The category is fixed to "cat_1", the same id and name
// CategoriesRouter::docs shows, so a change to one needs the other.
Json sampleProduct(const char* id, const char* name, double price)
{
    return Json{{"id", id},           {"name", name},      {"price", price},   {"amount", 25.0},
                {"unlimited", false}, {"barcode", nullptr}, {"images", Json::array()},
                {"category", Json{{"id", "cat_1"}, {"name", "Ichimliklar"}}}};
}

// `lines` must lie between 0 and 3, because it indexes the three sample products below without a
// check; the callers pass 3 and 2.
Json sampleOrder(int lines)
{
    // Starting from an empty array keeps "products" a list even when no line is added.
    Json products = Json::array();
    const Json items[] = {sampleProduct("prod_1", "Choy", 5000.0), sampleProduct("prod_2", "Lag'mon", 32000.0),
                          sampleProduct("prod_3", "Non", 4000.0)};
    // The amount grows with the index: sampleOrder(2) gives 1.0 of "prod_1" and 2.0 of "prod_2",
    // and leaves "prod_3" out.
    for (int i = 0; i < lines; ++i)
        products.push_back(Json{{"placeId", "table_1"}, {"product", items[i]}, {"amount", 1.0 + i}});
    return Json{{"id", "order_123"},
                {"createdDate", "2024-05-01T12:30:00.000"},
                {"updatedDate", "2024-05-01T12:45:00.000"},
                {"status", "opened"},
                {"price", 77000.0},
                {"place",
                 Json{{"id", "table_1"}, {"name", "Stol 1"}, {"father", Json{{"id", "hall_1"}, {"name", "Asosiy zal"}}}}},
                {"employee", Json{{"id", "emp_1"}, {"fullname", "Aziz Karimov"}, {"roleName", "waiter"}, {"pincode", ""}}},
                {"products", products},
                {"paymentTypes", Json::array()}};
}

} // namespace

ApiRequest PlacesRouter::docs()
{
    // The answer is a list of halls with their tables nested under "children". "hall_1" and
    // "table_1" are the ids the sample order and the open-order body refer to.
    return entry(QStringLiteral("Get Places"), QStringLiteral("GET"), QStringLiteral("/api/v1/places"),
                 QStringLiteral("{}"),
                 Json::array({Json{{"id", "hall_1"},
                                   {"name", "Asosiy zal"},
                                   {"children", Json::array({Json{{"id", "table_1"}, {"name", "Stol 1"}}})}}}));
}

ApiRequest CategoriesRouter::docs()
{
    return entry(QStringLiteral("Get Categories"), QStringLiteral("GET"), QStringLiteral("/api/v1/categories"),
                 QStringLiteral("{}"),
                 Json::array({Json{{"name", "Ichimliklar"},
                                   {"id", "cat_1"},
                                   {"parentId", nullptr},
                                   {"printerParams", Json::object()}}}));
}

ApiRequest ProductsRouter::docs()
{
    return entry(QStringLiteral("Get Products"), QStringLiteral("GET"), QStringLiteral("/api/v1/products"),
                 QStringLiteral("{}"), Json::array({sampleProduct("prod_1", "Choy", 5000.0)}));
}

ApiRequest OrdersRouter::orders()
{
    return entry(QStringLiteral("Get Orders"), QStringLiteral("GET"), QStringLiteral("/api/v1/orders"),
                 QStringLiteral("{}"), Json::array({sampleOrder(3)}));
}

ApiRequest OrdersRouter::placeState()
{
    // The answer is one order object, where the order list above wraps its order in an array.
    return entry(QStringLiteral("Get Place State"), QStringLiteral("GET"),
                 QStringLiteral("/api/v1/place/orders/{place_id}"), QStringLiteral("{}"), sampleOrder(2));
}

ApiRequest OrdersRouter::open()
{
    // Built as a JSON value and dumped to text below, so quoting and the null id come from the
    // writer. The 2.5 shows that an amount may be fractional.
    const Json body{{"note", "Tezroq"},
                    {"id", nullptr},
                    {"placeId", "table_1"},
                    {"placeFatherId", "hall_1"},
                    {"customerName", "Ali"},
                    {"customerPhone", "+998901234567"},
                    {"scheduledDate", "2024-05-01T19:00:00.000"},
                    {"items", Json::array({Json{{"amount", 2.5}, {"productId", "prod_1"}},
                                           Json{{"amount", 1.0}, {"productId", "prod_2"}}})}};
    return entry(QStringLiteral("Open order for place"), QStringLiteral("POST"), QStringLiteral("/api/v1/orders"),
                 json::dumpString(body), Json{{"message", "orderOpened"}});
}

ApiRequest OrdersRouter::close()
{
    // This body is hand-written JSON text that nothing here parses, so its escaped quotes must be
    // kept balanced when it is edited.
    return entry(QStringLiteral("Close place order"), QStringLiteral("PUT"), QStringLiteral("/api/v1/orders"),
                 QStringLiteral("{\"placeId\": \"place_456\"}"), Json{{"message", "orderClosed"}});
}

ApiRequest EmployeeRouter::docs()
{
    return entry(QStringLiteral("Get Employee"), QStringLiteral("GET"), QStringLiteral("/api/v1/me"),
                 QStringLiteral("{}"), Json::object());
}

ApiRequest StatsRouter::docs()
{
    ApiRequest r = entry(QStringLiteral("Get Organization State"), QStringLiteral("GET"),
                         QStringLiteral("/api/v1/state"), QStringLiteral("{}"), Json::object());
    // Added after the helper has run, so the common headers stay beside it.
    r.headers["token"] = "XXXX";
    return r;
}

ApiRequest FileRouter::docs()
{
    // The sample answer is a JSON string describing the bytes, since the entry's answer field
    // holds JSON and not binary data.
    ApiRequest r = entry(QStringLiteral("Get image"), QStringLiteral("GET"), QStringLiteral("/api/v1/image/<path>"),
                         QStringLiteral("{}"), Json("Image bytes"));
    r.headers["path"] = "/image/path";
    // Replaces the JSON content type the helper set.
    r.contentType = QStringLiteral("application/octet-stream");
    return r;
}

QList<ApiRequest> serverRequestsList()
{
    // A new documentation method shows up in the list only once it is called here.
    return {PlacesRouter::docs(),    CategoriesRouter::docs(), ProductsRouter::docs(), OrdersRouter::orders(),
            OrdersRouter::placeState(), OrdersRouter::open(),  OrdersRouter::close(),  EmployeeRouter::docs(),
            StatsRouter::docs(),     FileRouter::docs()};
}
