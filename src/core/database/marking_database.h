#pragma once
// The marking codes of marked goods (collection "ProductMarkingIsar"), one
// per physical item, with their state: in the warehouse, sold, opened or
// refunded. Ids and codes are unique: storing a code or id that is stored
// already is refused by the database.

#include "core/model/product_models/product_marking_model.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class Isar;

class MarkingDatabase {
public:
    // On the till's open database.
    MarkingDatabase();
    explicit MarkingDatabase(Isar& isar) : _isar(&isar) {}

    // The marking of a scanned code: line breaks removed and the ends
    // trimmed, then compared exactly (case-sensitive).
    std::optional<ProductMarking> findByMarkingCode(const QString& code);
    // The marking with that id; none when not stored.
    std::optional<ProductMarking> getById(const QString& id);
    // In the order of storing.
    QList<ProductMarking> getMarkingsByProductId(const QString& productId);
    QList<ProductMarking> getAll();
    // Sets the status and the change time of the marking with that id; an
    // unknown id changes nothing.
    void updateStatus(const QString& id, const QString& status);
    // Inside the caller's write transaction: each marking of those codes
    // that is sold ("inSold") is set to refunded ("inRefund"); markings in
    // other states and codes without a marking are left alone.
    void refundSoldInWriteTxn(const QList<QString>& codes);
    // Stores, in one write transaction, the markings whose code is not stored
    // yet (also not earlier in the same list). A duplicate id fails the
    // whole list.
    void createMarkings(const QList<ProductMarking>& markings);
    // As createMarkings, refused (SaleRefused, nothing stored) when a
    // marking names a product the till does not keep.
    QCoro::Task<> createMarkingsOfKeptProducts(QList<ProductMarking> markings);
    // Stores one marking without looking for its code first: a stored code or
    // id throws (IsarUniqueViolationError) and nothing is stored.
    void createMarking(const ProductMarking& marking);

private:
    Isar* _isar;
};
