/*
 * Serves the second-version warehouse routes: ingredients, purchases, markings, stock movements,
 * suppliers and inventory counts. A registration function binds method and path to small
 * coroutines that read the request, call a database or controller, and answer with records or a
 * success. The map functions fix the JSON shape of movements and markings for the handlers that
 * list them. Malformed input leaves a handler as an exception, so reading and checking come before
 * the write.
 */
#include "server/routes/warehouse_router.h"

#include "controllers/recipe_controller.h"
#include "controllers/stock_notes.h"
#include "core/database/inventory_count_database.h"
#include "core/database/marking_database.h"
#include "core/database/recipe_database.h"
#include "core/database/record_request_check.h"
#include "core/database/shopping_database.h"
#include "core/database/supplier_database.h"
#include "core/database/warehouse_transaction_database.h"
#include "core/utils/date_time.h"
#include "server/http_router.h"
#include "server/start.h"

namespace {

HttpAnswer jsonAnswer(const Json& value)
{
    return HttpAnswer::json(value, 200);
}

// Keeps the order of the items. Starting from an explicit array makes an empty list go out as []
// and not as null. The converter may be a lambda or a plain function such as markingToMap.
template <class T, class F>
Json mapList(const QList<T>& items, F toMap)
{
    Json list = Json::array();
    for (const T& item : items)
        list.push_back(toMap(item));
    return list;
}

// The DELETE handlers name their record in the body, not in the path. They call this before
// touching the store, so a body without a usable id deletes nothing.
QString requireId(const Json& body)
{
    return json::requireString(body, "id");
}

// Shared by the path form and the query form of the lookup, so both give the same record and the
// same 404 for an unknown code.
HttpAnswer markingByCode(const QString& code)
{
    const std::optional<ProductMarking> m = MarkingDatabase().findByMarkingCode(code);
    if (!m)
        return HttpAnswer::error(QStringLiteral("not_found"), 404);
    return jsonAnswer(markingToMap(*m));
}

DateTime parseDay(const QString& text)
{
    return DateTime::parse(text);
}

} // namespace

// Uses the same keys that transactionFromMap reads; a field added to one must be added to the
// other, or it is lost between terminal and till.
Json transactionToMap(const WarehouseTransaction& t)
{
    Json j = Json::object();
    j["id"] = t.id.get();
    j["ingredientId"] = t.ingredientId.get();
    j["ingredientName"] = t.ingredientName.get();
    j["amount"] = t.amount.get();
    j["type"] = t.type.get();
    j["createdDate"] = t.createdDate.get();
    j["referenceId"] = t.referenceId;
    j["referenceName"] = t.referenceName;
    j["note"] = t.note;
    j["supplierId"] = t.supplierId;
    j["unitPrice"] = t.unitPrice;
    return j;
}

// Only the amount is required; the other fields have a fallback or stay optional. A body of
// {"amount": 5} is therefore read as a movement of 5 with no reference, note, supplier or price.
WarehouseTransaction transactionFromMap(const Json& j)
{
    // A list or a bare value is refused here, before a key is looked up in it.
    if (!j.is_object())
        throw JsonReadError("a stock movement must be a JSON object");
    WarehouseTransaction t;
    t.id = json::stringOr(j, "id");
    t.ingredientId = json::stringOr(j, "ingredientId");
    t.ingredientName = json::stringOr(j, "ingredientName");
    t.amount = json::requireNumber(j, "amount");
    t.type = json::stringOr(j, "type");
    // A movement sent without a date is stamped with this machine's time at the moment of reading.
    t.createdDate = json::stringOr(j, "createdDate", DateTime::now().toIso8601());
    t.referenceId = json::optionalString(j, "referenceId");
    t.referenceName = json::optionalString(j, "referenceName");
    t.note = json::optionalString(j, "note");
    t.supplierId = json::optionalString(j, "supplierId");
    t.unitPrice = json::optionalNumber(j, "unitPrice");
    return t;
}

// Gives the full list, the list by product and the lookup by code one record shape. The two times
// go out as ISO 8601 text.
Json markingToMap(const ProductMarking& m)
{
    Json j = Json::object();
    j["id"] = m.id;
    j["productId"] = m.productId;
    j["productName"] = m.productName;
    j["barcode"] = m.barcode;
    j["markingCode"] = m.markingCode;
    j["status"] = m.status;
    j["created"] = m.created.toIso8601();
    j["updated"] = m.updated.toIso8601();
    return j;
}

// The handlers capture nothing and take the request by value. Both matter in a coroutine: a
// parameter taken by value lives in its frame across a suspension, while a capture lives in the
// lambda object and is valid only as long as that object is. Database objects are made per
// request, so handlers share no state here.
void registerWarehouseRoutes(HttpRouter& r)
{
    const auto pin = RouteAccess::Pin;

    r.add("GET", QStringLiteral("/api/v2/ingredients"), pin, [](RequestPtr) -> QCoro::Task<HttpAnswer> {
        co_return jsonAnswer(mapList(co_await RecipeDatabase().getIngredients(), [](const Ingredient& i) { return i.toMap(); }));
    });
    // Both methods get the same handler, so creating and changing an ingredient are one save, and
    // the method does not tell the store which is meant.
    for (const char* method : {"POST", "PUT"}) {
        r.add(method, QStringLiteral("/api/v2/ingredients"), pin, [](RequestPtr q) -> QCoro::Task<HttpAnswer> {
            const Ingredient ingredient = Ingredient::fromMap(parseBody(*q));
            const IngredientNotes notes = ingredientNotes();
            // A copy: a stored ingredient keeps its stock.
            co_await RecipeDatabase().saveIngredientCopy(ingredient, notes);
            co_return HttpAnswer::success();
        });
    }
    r.add("DELETE", QStringLiteral("/api/v2/ingredients"), pin, [](RequestPtr q) -> QCoro::Task<HttpAnswer> {
        const QString id = requireId(parseBody(*q));
        co_await RecipeDatabase().deleteIngredient(id);
        co_return HttpAnswer::success();
    });

    r.add("GET", QStringLiteral("/api/v2/shopping"), pin, [](RequestPtr) -> QCoro::Task<HttpAnswer> {
        co_return jsonAnswer(mapList(co_await ShoppingDatabase().get(), [](const Shopping& s) { return s.toMap(); }));
    });
    r.add("POST", QStringLiteral("/api/v2/shopping"), pin, [](RequestPtr q) -> QCoro::Task<HttpAnswer> {
        // A terminal's purchase has every effect of one made on the till.
        const Shopping purchase = Shopping::fromMap(parseBody(*q));
        co_await RecipeController::applyShopping(purchase);
        co_return HttpAnswer::success();
    });

    r.add("GET", QStringLiteral("/api/v2/markings"), pin, [](RequestPtr) -> QCoro::Task<HttpAnswer> {
        co_return jsonAnswer(mapList(MarkingDatabase().getAll(), markingToMap));
    });
    r.add("POST", QStringLiteral("/api/v2/markings"), pin, [](RequestPtr q) -> QCoro::Task<HttpAnswer> {
        const Json body = parseBody(*q);
        // The loop below would also walk the values of a JSON object, so a single marking sent
        // without its list is refused here.
        if (!body.is_array())
            throw JsonReadError("markings must be a JSON list");
        // The length is checked before an element is read, so an oversized list costs no further
        // work.
        RecordRequestCheck::checkListLength(qsizetype(body.size()), RecordRequestCheck::kMaxMarkingsPerRequest);
        // Every element is read first: one bad element stores nothing.
        QList<ProductMarking> markings;
        for (const Json& e : body) {
            ProductMarking::Fields fields;
            // A missing status becomes "inWarehouse" and then passes the same check as one the
            // caller sent. The code after the check relies on refuse not returning.
            fields.status = json::optionalString(e, "status").value_or(QStringLiteral("inWarehouse"));
            if (!RecordRequestCheck::callerMarkingStatus(fields.status.value_or(QString())))
                RecordRequestCheck::refuse("markingStatusInvalid");
            markings.append(ProductMarking(json::requireString(e, "productId"), json::requireString(e, "productName"),
                                           json::requireString(e, "barcode"), json::requireString(e, "markingCode"),
                                           fields));
        }
        // The whole batch goes to the store in one call, after the last element has been read.
        co_await MarkingDatabase().createMarkingsOfKeptProducts(markings);
        Json answer = Json::object();
        answer["message"] = "success";
        // Counts the elements received, which equals the markings built, as the loop appends one
        // for each. A list of three answers with count 3.
        answer["count"] = qint64(body.size());
        co_return jsonAnswer(answer);
    });
    // Two checks guard the change: the first looks at the status asked for, the second at the
    // status already stored. Passing the first alone would let a caller move a sold marking back
    // to a sellable state.
    r.add("PUT", QStringLiteral("/api/v2/markings/status"), pin, [](RequestPtr q) -> QCoro::Task<HttpAnswer> {
        const Json body = parseBody(*q);
        const QString id = json::requireString(body, "id");
        const QString status = json::requireString(body, "status");
        // A caller opens a container for sale by portions; sold and refunded
        // are set only by the sale and the refund, and a sold marking stays
        // sold.
        if (!RecordRequestCheck::callerMarkingStatus(status))
            RecordRequestCheck::refuse("markingStatusInvalid");
        MarkingDatabase markings;
        // There is no suspension between this read and the update below, so no other coroutine on
        // this thread can change the marking in between; a co_await added here would break that.
        // An id without a stored marking skips the second check and goes on to updateStatus.
        const std::optional<ProductMarking> stored = markings.getById(id);
        if (stored && !RecordRequestCheck::callerMarkingStatus(stored->status))
            RecordRequestCheck::refuse("markingStatusInvalid");
        markings.updateStatus(id, status);
        co_return HttpAnswer::success();
    });
    r.add("GET", QStringLiteral("/api/v2/markings/product/<productId>"), pin,
          [](RequestPtr q) -> QCoro::Task<HttpAnswer> {
              co_return jsonAnswer(mapList(MarkingDatabase().getMarkingsByProductId(q->param("productId")), markingToMap));
          });
    // The router has decoded the segment already.
    r.add("GET", QStringLiteral("/api/v2/markings/code/<code>"), pin, [](RequestPtr q) -> QCoro::Task<HttpAnswer> {
        co_return markingByCode(q->param("code"));
    });
    // A code that cannot be a path segment ("." and "..", which HTTP clients
    // drop from paths) comes as the query parameter "code".
    r.add("GET", QStringLiteral("/api/v2/markings/code"), pin, [](RequestPtr q) -> QCoro::Task<HttpAnswer> {
        co_return markingByCode(q->queryValue(QStringLiteral("code")));
    });

    r.add("GET", QStringLiteral("/api/v2/warehouse-transactions"), pin, [](RequestPtr q) -> QCoro::Task<HttpAnswer> {
        // The default range is the last 30 days: 30 times 86,400 seconds is 2,592,000.
        DateTime start = DateTime::now().addSeconds(-2'592'000);
        DateTime end = DateTime::now();
        // The range is replaced only when both ends are given. A request with just a start keeps
        // the 30-day default, and its start is ignored.
        if (q->hasQuery(QStringLiteral("start")) && q->hasQuery(QStringLiteral("end"))) {
            start = parseDay(q->queryValue(QStringLiteral("start")));
            end = parseDay(q->queryValue(QStringLiteral("end")));
        }
        co_return jsonAnswer(mapList(WarehouseTransactionDatabase().getByDateRange(start, end), transactionToMap));
    });
    r.add("POST", QStringLiteral("/api/v2/warehouse-transactions"), pin, [](RequestPtr q) -> QCoro::Task<HttpAnswer> {
        // The stock moves with it: the movements add up to the stock.
        co_await RecipeDatabase().bookCallerMovement(transactionFromMap(parseBody(*q)));
        co_return HttpAnswer::success();
    });

    r.add("GET", QStringLiteral("/api/v2/suppliers"), pin, [](RequestPtr) -> QCoro::Task<HttpAnswer> {
        co_return jsonAnswer(mapList(co_await SupplierDatabase().getAll(), [](const Supplier& s) { return s.toJson(); }));
    });
    r.add("POST", QStringLiteral("/api/v2/suppliers"), pin, [](RequestPtr q) -> QCoro::Task<HttpAnswer> {
        const Supplier supplier = Supplier::fromJson(parseBody(*q));
        co_await SupplierDatabase().save(supplier);
        co_return HttpAnswer::success();
    });
    r.add("DELETE", QStringLiteral("/api/v2/suppliers"), pin, [](RequestPtr q) -> QCoro::Task<HttpAnswer> {
        const QString id = requireId(parseBody(*q));
        co_await SupplierDatabase().delete_(id);
        co_return HttpAnswer::success();
    });

    r.add("GET", QStringLiteral("/api/v2/inventory-counts"), pin, [](RequestPtr) -> QCoro::Task<HttpAnswer> {
        co_return jsonAnswer(
            mapList(co_await InventoryCountDatabase().getAll(), [](const InventoryCount& c) { return c.toJson(); }));
    });
    r.add("POST", QStringLiteral("/api/v2/inventory-counts"), pin, [](RequestPtr q) -> QCoro::Task<HttpAnswer> {
        const InventoryCount count = InventoryCount::fromJson(parseBody(*q));
        // The store decides whether a count is already completed and reports it by exception; here
        // that becomes a 409, which a terminal can tell apart from malformed input. Other
        // exceptions pass through unchanged.
        try {
            co_await InventoryCountDatabase().save(count);
        } catch (const InventoryCountCompletedError&) {
            co_return HttpAnswer::error(QStringLiteral("inventory_count_completed"), 409);
        }
        co_return HttpAnswer::success();
    });
}
