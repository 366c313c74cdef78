/*
 * Looks up, creates and changes product markings in the object database, converting between stored
 * and plain records on the way. The constructor takes the handle from IsarDatabase, so the
 * database must be open before an object is built and stay open while it is used. Changes find the
 * stored marking and put it back within one write transaction, which is opened here except in
 * refundSoldInWriteTxn, where the caller supplies it.
 */
#include "core/database/marking_database.h"

#include "core/database/isar_database.h"
#include "core/database/product_database.h"
#include "core/database/record_request_check.h"
#include "core/model/product_models/product_marking_query.h"

#include <QSet>

namespace {

QList<ProductMarking> fromStored(const QList<ProductMarkingIsar>& stored)
{
    QList<ProductMarking> out;
    out.reserve(stored.size());
    for (const ProductMarkingIsar& s : stored)
        out.append(ProductMarking::fromIsar(s));
    return out;
}

// A scanned code as stored: without line breaks or surrounding spaces.
QString cleanedCode(QString code)
{
    // Line breaks go wherever they stand, but spaces inside the code stay: " AB 1" followed by a
    // line break becomes "AB 1".
    code.remove(QLatin1Char('\r')).remove(QLatin1Char('\n'));
    return code.trimmed();
}

} // namespace

MarkingDatabase::MarkingDatabase() : _isar(&IsarDatabase::instance().isar()) {}

std::optional<ProductMarking> MarkingDatabase::findByMarkingCode(const QString& code)
{
    auto found = ProductMarkingIsarQuery(GetProductMarkingIsarCollection::productMarkingIsars(*_isar))
                     .markingCodeEqualTo(cleanedCode(code))
                     .findFirst();
    if (!found)
        return std::nullopt;
    return ProductMarking::fromIsar(*found);
}

std::optional<ProductMarking> MarkingDatabase::getById(const QString& id)
{
    auto found = ProductMarkingIsarQuery(GetProductMarkingIsarCollection::productMarkingIsars(*_isar))
                     .idEqualTo(id)
                     .findFirst();
    if (!found)
        return std::nullopt;
    return ProductMarking::fromIsar(*found);
}

QList<ProductMarking> MarkingDatabase::getMarkingsByProductId(const QString& productId)
{
    return fromStored(ProductMarkingIsarQuery(GetProductMarkingIsarCollection::productMarkingIsars(*_isar))
                          .productIdEqualTo(productId)
                          .findAll());
}

QList<ProductMarking> MarkingDatabase::getAll()
{
    return fromStored(GetProductMarkingIsarCollection::productMarkingIsars(*_isar).filter().findAll());
}

void MarkingDatabase::updateStatus(const QString& id, const QString& status)
{
    auto markings = GetProductMarkingIsarCollection::productMarkingIsars(*_isar);
    // Lookup and put share one transaction, so no other write can come between them. An unknown id
    // changes nothing and raises no error.
    _isar->writeTxn([&] {
        auto found = ProductMarkingIsarQuery(markings).idEqualTo(id).findFirst();
        if (!found)
            return;
        found->status = status;
        found->updated = DateTime::now().toIso8601();
        markings.put(*found);
    });
}

// Opens no transaction of its own: call it only inside a write transaction on the same database,
// so that the refunds are stored or dropped together with the caller's other changes.
void MarkingDatabase::refundSoldInWriteTxn(const QList<QString>& codes)
{
    auto markings = GetProductMarkingIsarCollection::productMarkingIsars(*_isar);
    for (const QString& code : codes) {
        auto found = ProductMarkingIsarQuery(markings).markingCodeEqualTo(cleanedCode(code)).findFirst();
        // Only a sold marking becomes refunded. A code listed twice is therefore changed once and
        // keeps its first `updated` time, and an unknown code is passed over silently.
        if (!found || *found->status != MarkingStatus::inSold)
            continue;
        found->status = MarkingStatus::inRefund;
        found->updated = DateTime::now().toIso8601();
        markings.put(*found);
    }
}

void MarkingDatabase::createMarkings(const QList<ProductMarking>& list)
{
    auto markings = GetProductMarkingIsarCollection::productMarkingIsars(*_isar);
    _isar->writeTxn([&] {
        for (const ProductMarking& m : list) {
            // The count also sees puts made earlier in this transaction, so of two entries in the
            // list with the same code the first is stored and the second skipped. A marking
            // already stored is left untouched, not updated.
            if (ProductMarkingIsarQuery(markings).markingCodeEqualTo(m.markingCode).count() > 0)
                continue;
            markings.put(m.toIsar());
        }
    });
}

// Takes the list by value because the coroutine can suspend at each product lookup, and a caller's
// list might be gone when it resumes.
QCoro::Task<> MarkingDatabase::createMarkingsOfKeptProducts(QList<ProductMarking> list)
{
    // A marking belongs to a product the till keeps; one bad element
    // stores nothing.
    ProductDatabase products;
    QSet<QString> kept;
    for (const ProductMarking& m : list) {
        // Each product is looked up once, however many markings in the list belong to it.
        if (kept.contains(m.productId))
            continue;
        const std::optional<Product> product = co_await products.getProductById(m.productId);
        if (!product)
            RecordRequestCheck::refuse("markingProductUnknown");
        kept.insert(m.productId);
    }
    // Reached only after the loop has gone through the whole list; the writes then happen in one
    // transaction.
    createMarkings(list);
}

void MarkingDatabase::createMarking(const ProductMarking& marking)
{
    auto markings = GetProductMarkingIsarCollection::productMarkingIsars(*_isar);
    // Puts the marking straight away, without the search for an equal code that createMarkings
    // makes.
    _isar->writeTxn([&] { markings.put(marking.toIsar()); });
}
