#pragma once
// Named queries over the money transactions.
//
//   QList<TransactionIsar> day = TransactionIsarQuery(GetTransactionIsarCollection::transactionIsars(isar))
//       .createdDateStartsWith("2024-05-01")
//       .sortByCreatedDateDesc()
//       .findAll();

#include "core/database/object_db/isar.h"
#include "core/model/isar_query_ops.h"
#include "core/model/order_models/order_query.h"
#include "core/model/transaction_model/transaction_isar.h"

namespace transactionQuery {
// The joined payment-type text ("cash, card") holds `key` as one whole key.
inline void addWholePaymentKey(IsarFilterBuilder& g, const QString& key)
{
    const QString sep = QStringLiteral(", ");
    g.stringEqualTo(QStringLiteral("paymentType"), key)
        .or_()
        .stringStartsWith(QStringLiteral("paymentType"), key + sep)
        .or_()
        .stringEndsWith(QStringLiteral("paymentType"), sep + key)
        .or_()
        .stringContains(QStringLiteral("paymentType"), sep + key + sep);
}
} // namespace transactionQuery

template <class Self>
class TransactionIsarQueryFilter : public CreatedDateQueryFilter<Self> {
public:
    Self& idEqualTo(const QString& id)
    {
        b().stringEqualTo(QStringLiteral("id"), id);
        return s();
    }
    Self& categoryEqualTo(const QString& category)
    {
        b().stringEqualTo(QStringLiteral("category"), category);
        return s();
    }
    // No category at all (an empty one does not match).
    Self& categoryIsNull()
    {
        b().isNull(QStringLiteral("category"));
        return s();
    }
    // The joined payment-type text ("cash, card") holds `key` as one whole
    // key: "card" does not match "uzcard".
    Self& paymentTypeContains(const QString& key)
    {
        b().group([&](IsarFilterBuilder& g) { transactionQuery::addWholePaymentKey(g, key); });
        return s();
    }

private:
    Self& s() { return static_cast<Self&>(*this); }
    auto& b() { return s().builder(); }
};

template <class Self>
class TransactionIsarQueryObject {
public:
    // The stored employee is there and meets the conditions.
    Self& employee(const std::function<void(EmployeeIsarFilter&)>& conditions)
    {
        Self& s = static_cast<Self&>(*this);
        s.builder().object(QStringLiteral("employee"), [&](IsarFilterBuilder& inner) {
            EmployeeIsarFilter f(inner);
            conditions(f);
        });
        return s;
    }
    // At least one payment line meets the conditions.
    Self& paymentTypesElement(const std::function<void(PercentIsarFilter&)>& conditions)
    {
        Self& s = static_cast<Self&>(*this);
        s.builder().anyElement(QStringLiteral("paymentTypes"), [&](IsarFilterBuilder& inner) {
            PercentIsarFilter f(inner);
            conditions(f);
        });
        return s;
    }
    // The transaction was paid with `key`: its joined payment-type text holds
    // the key, or one of its payment lines is named exactly so.
    Self& paidWith(const QString& key)
    {
        Self& s = static_cast<Self&>(*this);
        s.builder().group([&](IsarFilterBuilder& g) {
            g.group([&](IsarFilterBuilder& k) { transactionQuery::addWholePaymentKey(k, key); })
                .or_()
                .anyElement(QStringLiteral("paymentTypes"), [&](IsarFilterBuilder& e) {
                    PercentIsarFilter line(e);
                    line.nameEqualTo(key);
                });
        });
        return s;
    }
};

template <class Self>
class TransactionIsarQuerySortBy : public CreatedDateQuerySortBy<Self> {};

// Conditions on transactions inside a group.
class TransactionIsarFilter : public IsarEmbeddedFilter<TransactionIsarFilter>,
                              public TransactionIsarQueryFilter<TransactionIsarFilter>,
                              public TransactionIsarQueryObject<TransactionIsarFilter> {
public:
    using IsarEmbeddedFilter::IsarEmbeddedFilter;
};

// A query over the money transactions.
class TransactionIsarQuery : public IsarTypedConditions<TransactionIsarQuery, TransactionIsarFilter>,
                             public TransactionIsarQueryFilter<TransactionIsarQuery>,
                             public TransactionIsarQueryObject<TransactionIsarQuery>,
                             public TransactionIsarQuerySortBy<TransactionIsarQuery> {
public:
    explicit TransactionIsarQuery(IsarCollection<TransactionIsar> collection) : _query(collection.filter()) {}

    IsarQueryBuilder<TransactionIsar>& builder() { return _query; }

    QList<TransactionIsar> findAll() { return _query.findAll(); }
    std::optional<TransactionIsar> findFirst() { return _query.findFirst(); }
    qint64 count() { return _query.count(); }

private:
    IsarQueryBuilder<TransactionIsar> _query;
};

namespace GetTransactionIsarCollection {
inline IsarCollection<TransactionIsar> transactionIsars(Isar& isar)
{
    return isar.collection<TransactionIsar>();
}
} // namespace GetTransactionIsarCollection
