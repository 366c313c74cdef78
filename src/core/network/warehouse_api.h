#pragma once
// The terminal's client of the main till's warehouse (a warehouse keeper's
// dashboard on a terminal, and product markings of the order screens).
//
// Every request carries the header "pin" of the employee logged in here
// (none while nobody is). Nothing is queued: a list read that fails gives an
// empty list (getList: none; the fetch functions below throw), a single
// read none, a write false; each failure is printed on the console. A device that is not
// a terminal (an `apiUrl` shorter than 7 characters, as the settings record
// decides) gets the same without any request.

#include "core/model/product_models/ingredient_model.h"
#include "core/model/product_models/product_marking_model.h"
#include "core/model/product_models/shopping_model.h"
#include "core/model/warehouse_models/supplier_model.h"
#include "core/utils/json.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>
#include <stdexcept>

class WarehouseApi {
public:
    // "http://host:port" of the main till (the address's own "http://" or
    // "https://" kept, never doubled), or empty on a device that is not a
    // terminal. Cached for the process once not empty.
    static QCoro::Task<QString> getBaseUrl();
    // A JSON array answered with 200 (or an object whose "data" is one);
    // else empty.
    static QCoro::Task<QList<Json>> get(QString path);
    // The same, but none when the list could not be had (no address, no
    // answer, not 200, a body without a list).
    static QCoro::Task<std::optional<QList<Json>>> getList(QString path);
    // A JSON object answered with 200, else none.
    static QCoro::Task<std::optional<Json>> getOne(QString path);
    // True exactly on status 200.
    static QCoro::Task<bool> post(QString path, Json body);
    // PUT to "/api/v2/markings/status"; true exactly on status 200.
    static QCoro::Task<bool> put(Json body);

    // Forgets the cached base URL (tests, and a change of the main till's
    // address).
    static void resetBaseUrl();
};

// A list of the main till that could not be read.
class RemoteListError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The main till's ingredients, purchases and suppliers, read by the
// terminal's warehouse cells. A list that cannot be had, or with an element
// that cannot be read, throws RemoteListError: the cell fails visibly and a
// later read tries again.
QCoro::Task<QList<Ingredient>> fetchRemoteIngredients();
QCoro::Task<QList<Shopping>> fetchRemoteShopping();
QCoro::Task<QList<Supplier>> fetchRemoteSuppliers();

QCoro::Task<bool> createRemoteShopping(Shopping shopping);
QCoro::Task<bool> createRemoteMarking(ProductMarking marking);
QCoro::Task<bool> updateRemoteMarkingStatus(QString markingId);
// The marking of `markingCode` on the main till, or none. A member that is
// present but not text fails the call.
QCoro::Task<std::optional<ProductMarking>> findRemoteMarking(QString markingCode);
