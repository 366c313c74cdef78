#pragma once
// Named queries over the order collection: conditions on the order's own
// properties (`OrderIsarQueryFilter`), on its embedded objects
// (`OrderIsarQueryObject` and the filters of the embedded types), the two
// sorts (`OrderIsarQuerySortBy`), the price selection
// (`OrderIsarQueryProperty`) and the collection accessor.
//
// Texts compare as stored: case-sensitive, no trimming, no normalising.
// Ranges include both bounds. An object condition never matches an absent
// object; a list-element condition never matches an empty list.
//
//   std::optional<OrderIsar> open = OrderIsarQuery(GetOrderIsarCollection::orderIsars(isar))
//       .statusEqualTo("opened")
//       .closedEqualTo()
//       .place([&](PlaceIsarFilter& p) { p.idEqualTo(placeId); })
//       .findFirst();

#include "core/model/isar_query_ops.h"
#include "core/model/order_models/order.h"

// --- conditions inside embedded objects -------------------------------------

template <class Self>
class ProductIsarQueryFilter {
public:
    Self& idEqualTo(const QString& id)
    {
        Self& s = static_cast<Self&>(*this);
        s.builder().stringEqualTo(QStringLiteral("id"), id);
        return s;
    }
};

template <class Self>
class EmployeeIsarQueryFilter {
public:
    Self& idEqualTo(const QString& id)
    {
        b().stringEqualTo(QStringLiteral("id"), id);
        return s();
    }
    Self& fullnameContains(const QString& text)
    {
        b().stringContains(QStringLiteral("fullname"), text);
        return s();
    }

private:
    Self& s() { return static_cast<Self&>(*this); }
    auto& b() { return s().builder(); }
};

template <class Self>
class PlaceIsarQueryFilter {
public:
    Self& idEqualTo(const QString& id)
    {
        b().stringEqualTo(QStringLiteral("id"), id);
        return s();
    }
    Self& nameContains(const QString& text)
    {
        b().stringContains(QStringLiteral("name"), text);
        return s();
    }

private:
    Self& s() { return static_cast<Self&>(*this); }
    auto& b() { return s().builder(); }
};

template <class Self>
class CustomerIsarQueryFilter {
public:
    Self& idEqualTo(const QString& id)
    {
        b().stringEqualTo(QStringLiteral("id"), id);
        return s();
    }
    Self& nameContains(const QString& text)
    {
        b().stringContains(QStringLiteral("name"), text);
        return s();
    }

private:
    Self& s() { return static_cast<Self&>(*this); }
    auto& b() { return s().builder(); }
};

template <class Self>
class PercentIsarQueryFilter {
public:
    // The payment line's name is exactly "debt" (a sale on credit).
    Self& nameEqualTo()
    {
        b().stringEqualTo(QStringLiteral("name"), QStringLiteral("debt"));
        return s();
    }
    // The payment line's name is exactly `key`. Payment-type filters compare
    // whole keys: "card" does not match "uzcard".
    Self& nameEqualTo(const QString& key)
    {
        b().stringEqualTo(QStringLiteral("name"), key);
        return s();
    }
    Self& nameContains(const QString& text)
    {
        b().stringContains(QStringLiteral("name"), text);
        return s();
    }

private:
    Self& s() { return static_cast<Self&>(*this); }
    auto& b() { return s().builder(); }
};

class ProductIsarFilter : public IsarEmbeddedFilter<ProductIsarFilter>,
                          public ProductIsarQueryFilter<ProductIsarFilter> {
public:
    using IsarEmbeddedFilter::IsarEmbeddedFilter;
};

class EmployeeIsarFilter : public IsarEmbeddedFilter<EmployeeIsarFilter>,
                           public EmployeeIsarQueryFilter<EmployeeIsarFilter> {
public:
    using IsarEmbeddedFilter::IsarEmbeddedFilter;
};

class PlaceIsarFilter : public IsarEmbeddedFilter<PlaceIsarFilter>,
                        public PlaceIsarQueryFilter<PlaceIsarFilter> {
public:
    using IsarEmbeddedFilter::IsarEmbeddedFilter;
};

class CustomerIsarFilter : public IsarEmbeddedFilter<CustomerIsarFilter>,
                           public CustomerIsarQueryFilter<CustomerIsarFilter> {
public:
    using IsarEmbeddedFilter::IsarEmbeddedFilter;
};

class PercentIsarFilter : public IsarEmbeddedFilter<PercentIsarFilter>,
                          public PercentIsarQueryFilter<PercentIsarFilter> {
public:
    using IsarEmbeddedFilter::IsarEmbeddedFilter;
};

template <class Self>
class OrderItemIsarQueryObject {
public:
    // The line's product is there and meets the conditions.
    Self& product(const std::function<void(ProductIsarFilter&)>& conditions)
    {
        Self& s = static_cast<Self&>(*this);
        s.builder().object(QStringLiteral("product"), [&](IsarFilterBuilder& inner) {
            ProductIsarFilter f(inner);
            conditions(f);
        });
        return s;
    }
};

class OrderItemIsarFilter : public IsarEmbeddedFilter<OrderItemIsarFilter>,
                            public OrderItemIsarQueryObject<OrderItemIsarFilter> {
public:
    using IsarEmbeddedFilter::IsarEmbeddedFilter;
};

// --- conditions on the order ---------------------------------------------

// createdDateBetween, createdDateStartsWith and the other "createdDate"
// conditions come from CreatedDateQueryFilter.
template <class Self>
class OrderIsarQueryFilter : public CreatedDateQueryFilter<Self> {
public:
    Self& statusEqualTo(const QString& value)
    {
        b().stringEqualTo(QStringLiteral("status"), value);
        return s();
    }
    Self& statusIsNotNull()
    {
        b().isNotNull(QStringLiteral("status"));
        return s();
    }
    Self& idEqualTo(const QString& id)
    {
        b().stringEqualTo(QStringLiteral("id"), id);
        return s();
    }
    Self& idContains(const QString& text)
    {
        b().stringContains(QStringLiteral("id"), text);
        return s();
    }
    Self& noteContains(const QString& text)
    {
        b().stringContains(QStringLiteral("note"), text);
        return s();
    }
    // The order is open: `closed` is false.
    Self& closedEqualTo()
    {
        b().boolEqualTo(QStringLiteral("closed"), false);
        return s();
    }
    // The discount amount is above 0 (an absent one never matches).
    Self& discountAmountGreaterThan()
    {
        b().doubleGreaterThan(QStringLiteral("discountAmount"), 0.0, false, 0.00001);
        return s();
    }
    Self& fiscalSignIsNotNull()
    {
        b().isNotNull(QStringLiteral("fiscalSign"));
        return s();
    }
    Self& fiscalReceiptSeqEqualTo(qint64 number)
    {
        b().longEqualTo(QStringLiteral("fiscalReceiptSeq"), number);
        return s();
    }

private:
    Self& s() { return static_cast<Self&>(*this); }
    auto& b() { return s().builder(); }
};

template <class Self>
class OrderIsarQueryObject {
public:
    Self& employee(const std::function<void(EmployeeIsarFilter&)>& conditions)
    {
        return object<EmployeeIsarFilter>(QStringLiteral("employee"), conditions);
    }
    Self& place(const std::function<void(PlaceIsarFilter&)>& conditions)
    {
        return object<PlaceIsarFilter>(QStringLiteral("place"), conditions);
    }
    Self& customer(const std::function<void(CustomerIsarFilter&)>& conditions)
    {
        return object<CustomerIsarFilter>(QStringLiteral("customer"), conditions);
    }
    // At least one line meets the conditions.
    Self& productsElement(const std::function<void(OrderItemIsarFilter&)>& conditions)
    {
        return element<OrderItemIsarFilter>(QStringLiteral("products"), conditions);
    }
    // At least one payment line meets the conditions.
    Self& paymentTypesElement(const std::function<void(PercentIsarFilter&)>& conditions)
    {
        return element<PercentIsarFilter>(QStringLiteral("paymentTypes"), conditions);
    }

private:
    template <class F>
    Self& object(const QString& property, const std::function<void(F&)>& conditions)
    {
        Self& s = static_cast<Self&>(*this);
        s.builder().object(property, [&](IsarFilterBuilder& inner) {
            F f(inner);
            conditions(f);
        });
        return s;
    }
    template <class F>
    Self& element(const QString& property, const std::function<void(F&)>& conditions)
    {
        Self& s = static_cast<Self&>(*this);
        s.builder().anyElement(property, [&](IsarFilterBuilder& inner) {
            F f(inner);
            conditions(f);
        });
        return s;
    }
};

// sortByCreatedDate and sortByCreatedDateDesc.
template <class Self>
class OrderIsarQuerySortBy : public CreatedDateQuerySortBy<Self> {};

// Conditions on orders inside a group.
class OrderIsarFilter : public IsarEmbeddedFilter<OrderIsarFilter>,
                        public OrderIsarQueryFilter<OrderIsarFilter>,
                        public OrderIsarQueryObject<OrderIsarFilter> {
public:
    using IsarEmbeddedFilter::IsarEmbeddedFilter;
};

// A query over the order collection.
class OrderIsarQuery : public IsarTypedConditions<OrderIsarQuery, OrderIsarFilter>,
                       public OrderIsarQueryFilter<OrderIsarQuery>,
                       public OrderIsarQueryObject<OrderIsarQuery>,
                       public OrderIsarQuerySortBy<OrderIsarQuery> {
public:
    explicit OrderIsarQuery(IsarCollection<OrderIsar> collection) : _query(collection.filter()) {}

    IsarQueryBuilder<OrderIsar>& builder() { return _query; }

    OrderIsarQuery& offset(qint64 n)
    {
        _query.offset(n);
        return *this;
    }
    OrderIsarQuery& limit(qint64 n)
    {
        _query.limit(n);
        return *this;
    }
    QList<OrderIsar> findAll() { return _query.findAll(); }
    std::optional<OrderIsar> findFirst() { return _query.findFirst(); }
    qint64 count() { return _query.count(); }

    // OrderIsarQueryProperty: the price of every match (sum() adds them up).
    IsarPropertyQuery priceProperty() { return _query.property(QStringLiteral("price")); }

private:
    IsarQueryBuilder<OrderIsar> _query;
};

namespace GetOrderIsarCollection {
inline IsarCollection<OrderIsar> orderIsars(Isar& isar)
{
    return isar.collection<OrderIsar>();
}
} // namespace GetOrderIsarCollection
