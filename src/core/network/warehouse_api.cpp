/*
 * Reads and writes the main till's warehouse data over HTTP. Requests first await getBaseUrl(),
 * which caches the address for the process, and stop early when it is empty. getList() and
 * getOne() turn an answer into JSON or none, while post() and put() reduce it to true or false.
 * The free functions below build paths and bodies and turn the JSON into models; the three list
 * fetches turn "none" into RemoteListError, so that a failed read is not taken for an empty list.
 */
#include "core/network/warehouse_api.h"

#include "core/network/api.h"
#include "core/network/terminal_session.h"

#include <QDebug>
#include <QUrl>

namespace {

// Returned by reference so that getBaseUrl() can fill the one stored value and resetBaseUrl() can
// clear it.
QString& cachedBaseUrl()
{
    static QString base;
    return base;
}

const ApiBase& client()
{
    static const ApiBase api;
    return api;
}

const QString kMarkingStatusPath = QStringLiteral("/api/v2/markings/status");

void print(const QString& line)
{
    qInfo().noquote() << line;
}

QString typeName(const Json& j)
{
    return QString::fromUtf8(j.type_name());
}

// The list, or none when it could not be had or an element cannot be read.
template <typename T, typename Read>
QCoro::Task<std::optional<QList<T>>> readListOrNone(QString path, QString providerName, Read read)
{
    // path, providerName and read are taken by value because they must outlive this suspension; a
    // reference to a caller's temporary could dangle.
    const std::optional<QList<Json>> elements = co_await WarehouseApi::getList(path);
    if (!elements)
        co_return std::nullopt;
    QList<T> out;
    // One unreadable element loses the whole list: if the second of three throws, the result is
    // none, not a list of one. A partial list would look complete to the caller.
    try {
        for (const Json& element : *elements)
            out.append(read(element));
    } catch (const std::exception& e) {
        print(providerName + QStringLiteral(" parse error: ") + QString::fromUtf8(e.what()));
        co_return std::nullopt;
    }
    co_return out;
}

template <typename T>
QList<T> listOrThrow(std::optional<QList<T>> list, const QString& path)
{
    // Only a missing list throws. A list that was read and has no elements is returned as it is.
    if (!list)
        throw RemoteListError("the main till's list " + path.toStdString() + " could not be read");
    return std::move(*list);
}

// Unwraps a body that is itself a JSON string holding JSON text: the string "[1,2]" becomes an
// array of two numbers. Only one level is unwrapped. The callers, listFrom() and objectFrom(), run
// inside the try blocks of getList() and getOne(), so a parse exception ends there as none.
Json decoded(const Json& body)
{
    if (body.is_string())
        return json::parse(QString::fromStdString(body.get<std::string>()));
    return body;
}

// The list of a 200 answer: a JSON array, or an object's "data" array; none
// for any other body.
std::optional<QList<Json>> listFrom(const Json& body, const QString& path)
{
    const Json data = decoded(body);
    QList<Json> out;
    if (data.is_array()) {
        for (const Json& element : data)
            out.append(element);
        // An empty array is a valid answer and gives an empty list, not none.
        print(QStringLiteral("WarehouseApi: got %1 items from ").arg(out.size()) + path);
    } else if (data.is_object() && data.contains("data") && data["data"].is_array()) {
        for (const Json& element : data["data"])
            out.append(element);
        print(QStringLiteral("WarehouseApi: got %1 items from ").arg(out.size()) + path + QStringLiteral(" (nested)"));
    } else {
        print(QStringLiteral("WarehouseApi: unexpected data type: ") + typeName(data));
        return std::nullopt;
    }
    return out;
}

std::optional<Json> objectFrom(const Json& body)
{
    const Json data = decoded(body);
    if (!data.is_object())
        return std::nullopt;
    // Builds the Json directly inside the optional, leaving no room for an implicit conversion
    // between the two types.
    return std::optional<Json>(std::in_place, data);
}

Json markingBody(const ProductMarking& marking)
{
    Json one = Json::object();
    one["productId"] = json::toUtf8(marking.productId);
    one["productName"] = json::toUtf8(marking.productName);
    one["barcode"] = json::toUtf8(marking.barcode);
    one["markingCode"] = json::toUtf8(marking.markingCode);
    one["status"] = json::toUtf8(marking.status);
    // The marking travels as an array with one object in it, not as a bare object.
    return Json::array({one});
}

Json statusBody(const QString& markingId)
{
    Json body = Json::object();
    body["id"] = json::toUtf8(markingId);
    // The status is fixed, so updateRemoteMarkingStatus() can do nothing but mark a code as
    // opened.
    body["status"] = "opened";
    return body;
}

// Builds a marking from a JSON object and fills gaps with defaults: a missing status becomes
// "inWarehouse", and a missing or unreadable date becomes the present moment. A date equal to the
// time of reading may therefore not come from the main till.
ProductMarking markingFrom(const Json& j)
{
    const auto date = [&](const char* key) -> DateTime {
        const std::optional<QString> text = json::optionalString(j, key);
        if (!text)
            return DateTime::now();
        return DateTime::tryParse(*text).value_or(DateTime::now());
    };
    ProductMarking::Fields fields;
    fields.id = json::stringOr(j, "id");
    fields.status = json::optionalString(j, "status").value_or(QStringLiteral("inWarehouse"));
    fields.created = date("created");
    fields.updated = date("updated");
    return ProductMarking(json::stringOr(j, "productId"), json::stringOr(j, "productName"), json::stringOr(j, "barcode"),
                          json::stringOr(j, "markingCode"), fields);
}

QString markingPath(const QString& code)
{
    // Encoding keeps a code within one path segment: "a/b" becomes "a%2Fb". Dots are left as they
    // are, which is why the two codes below need their own form.
    const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(code));
    // "." and ".." cannot travel as a path segment: the HTTP client takes
    // them for the current and the parent folder and drops them from the
    // path. Such a code is sent as the query parameter "code" instead.
    if (code == QLatin1String(".") || code == QLatin1String(".."))
        return QStringLiteral("/api/v2/markings/code?code=") + encoded;
    return QStringLiteral("/api/v2/markings/code/") + encoded;
}

} // namespace

QCoro::Task<QString> WarehouseApi::getBaseUrl()
{
    // A cached address is used without asking the settings again, so a changed address has no
    // effect until resetBaseUrl() is called.
    if (!cachedBaseUrl().isEmpty())
        co_return cachedBaseUrl();
    const TerminalSession::Address address = co_await TerminalSession::address();
    // The empty result is not cached. A device that gets an address later is seen as a terminal on
    // its next request.
    if (!TerminalSession::isTerminal(address.apiUrl))
        co_return QString();
    QString host = address.apiUrl;
    if (!host.startsWith(QStringLiteral("http://"), Qt::CaseInsensitive)
        && !host.startsWith(QStringLiteral("https://"), Qt::CaseInsensitive))
        host.prepend(QStringLiteral("http://"));
    const QString base = host + QLatin1Char(':') + QString::number(address.localServerPort);
    cachedBaseUrl() = base;
    print(QStringLiteral("WarehouseApi baseUrl: ") + base);
    co_return base;
}

void WarehouseApi::resetBaseUrl()
{
    // Requests that already hold their own copy of the base URL carry on with the old address.
    cachedBaseUrl().clear();
}

QCoro::Task<QList<Json>> WarehouseApi::get(QString path)
{
    // Merges "could not be read" with "empty"; callers that must tell them apart use getList().
    co_return (co_await getList(std::move(path))).value_or(QList<Json>());
}

QCoro::Task<std::optional<QList<Json>>> WarehouseApi::getList(QString path)
{
    const QString base = co_await getBaseUrl();
    if (base.isEmpty()) {
        print(QStringLiteral("WarehouseApi: baseUrl is empty, skipping ") + path);
        co_return std::nullopt;
    }
    try {
        print(QStringLiteral("WarehouseApi GET: ") + base + path);
        // The empty optional means that no answer came; it is printed as status 0 below.
        const std::optional<ApiResponse> response = co_await client().get(base, path);
        print(QStringLiteral("WarehouseApi response: ") + QString::number(response ? response->statusCode : 0));
        if (!response || response->statusCode != 200)
            co_return std::nullopt;
        // Runs inside the try block because decoding the body may throw.
        co_return listFrom(response->data, path);
    } catch (const std::exception& e) {
        print(QStringLiteral("WarehouseApi GET ") + path + QStringLiteral(" error: ") + QString::fromUtf8(e.what()));
        co_return std::nullopt;
    }
}

// Works like getList() for a single object, but gives none without printing when there is no
// address or the status is not 200.
QCoro::Task<std::optional<Json>> WarehouseApi::getOne(QString path)
{
    const QString base = co_await getBaseUrl();
    if (base.isEmpty())
        co_return std::nullopt;
    try {
        const std::optional<ApiResponse> response = co_await client().get(base, path);
        if (!response || response->statusCode != 200)
            co_return std::nullopt;
        co_return objectFrom(response->data);
    } catch (const std::exception& e) {
        print(QStringLiteral("WarehouseApi getOne ") + path + QStringLiteral(" error: ")
              + QString::fromUtf8(e.what()));
        co_return std::nullopt;
    }
}

QCoro::Task<bool> WarehouseApi::post(QString path, Json body)
{
    const QString base = co_await getBaseUrl();
    if (base.isEmpty())
        co_return false;
    try {
        print(QStringLiteral("WarehouseApi POST: ") + base + path);
        const std::optional<ApiResponse> response = co_await client().post(base, std::move(body), path);
        print(QStringLiteral("WarehouseApi POST response: ")
              + QString::number(response ? response->statusCode : 0));
        // Any other status counts as a failure, including other success codes such as 201.
        co_return response && response->statusCode == 200;
    } catch (const std::exception& e) {
        print(QStringLiteral("WarehouseApi POST ") + path + QStringLiteral(" error: ")
              + QString::fromUtf8(e.what()));
        co_return false;
    }
}

QCoro::Task<bool> WarehouseApi::put(Json body)
{
    const QString base = co_await getBaseUrl();
    if (base.isEmpty())
        co_return false;
    try {
        // Here the body is passed as serialized text, whereas post() hands over the Json value
        // itself.
        const std::optional<ApiResponse> response =
            co_await client().put(base, json::dumpString(body), kMarkingStatusPath);
        co_return response && response->statusCode == 200;
    } catch (const std::exception& e) {
        print(QStringLiteral("WarehouseApi PUT ") + kMarkingStatusPath + QStringLiteral(" error: ")
              + QString::fromUtf8(e.what()));
        co_return false;
    }
}

namespace {

Supplier readSupplier(const Json& j)
{
    // The throw happens inside the loop of readListOrNone(), so a single element that is not an
    // object costs the whole supplier list.
    if (!j.is_object())
        throw JsonReadError("a supplier is not a JSON object");
    return Supplier::fromJson(j);
}

} // namespace

QCoro::Task<QList<Ingredient>> fetchRemoteIngredients()
{
    const QString path = QStringLiteral("/api/v2/ingredients");
    const QString cell = QStringLiteral("remoteIngredientsProvider");
    // getList() catches request errors and readListOrNone() catches reading errors; both arrive
    // here as none. listOrThrow() then raises one kind of error, with the path in its text.
    std::optional<QList<Ingredient>> list =
        co_await readListOrNone<Ingredient>(path, cell, [](const Json& j) { return Ingredient::fromMap(j); });
    co_return listOrThrow(std::move(list), path);
}

QCoro::Task<QList<Shopping>> fetchRemoteShopping()
{
    const QString path = QStringLiteral("/api/v2/shopping");
    const QString cell = QStringLiteral("remoteShoppingProvider");
    std::optional<QList<Shopping>> list =
        co_await readListOrNone<Shopping>(path, cell, [](const Json& j) { return Shopping::fromMap(j); });
    co_return listOrThrow(std::move(list), path);
}

QCoro::Task<QList<Supplier>> fetchRemoteSuppliers()
{
    const QString path = QStringLiteral("/api/v2/suppliers");
    const QString cell = QStringLiteral("remoteSuppliersProvider");
    std::optional<QList<Supplier>> list = co_await readListOrNone<Supplier>(path, cell, readSupplier);
    co_return listOrThrow(std::move(list), path);
}

QCoro::Task<bool> createRemoteShopping(Shopping shopping)
{
    co_return co_await WarehouseApi::post(QString::fromLatin1("/api/v2/shopping"), shopping.toMap());
}

QCoro::Task<bool> createRemoteMarking(ProductMarking marking)
{
    // The body is built before the request starts, so what is sent is the marking as it was passed
    // in.
    const Json body = markingBody(marking);
    co_return co_await WarehouseApi::post(QString::fromLatin1("/api/v2/markings"), body);
}

QCoro::Task<bool> updateRemoteMarkingStatus(QString markingId)
{
    const Json body = statusBody(markingId);
    co_return co_await WarehouseApi::put(body);
}

QCoro::Task<std::optional<ProductMarking>> findRemoteMarking(QString markingCode)
{
    // None has several causes that cannot be told apart here: no address, no answer, a status
    // other than 200, or a body that is not an object.
    const std::optional<Json> found = co_await WarehouseApi::getOne(markingPath(markingCode));
    if (!found)
        co_return std::nullopt;
    // This runs outside the try block of getOne(), so an exception from a wrongly typed member
    // reaches the caller.
    co_return markingFrom(*found);
}
