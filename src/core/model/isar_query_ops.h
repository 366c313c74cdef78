#pragma once
// Base of the named, typed query helpers of the collections: the joins
// ("and", "or", "not"), groups and optional conditions of the object
// database, returning the typed helper so that named conditions chain.
//
//   class OrderIsarFilter : public IsarTypedConditions<OrderIsarFilter, OrderIsarFilter>,
//                           public OrderIsarQueryFilter<OrderIsarFilter> { ... };
//
// `Self` must give `builder()`: the database's filter or query builder it
// adds to. `Group` is the helper type that the conditions of a group get.

#include "core/database/object_db/isar_filter.h"

#include <functional>

template <class Self, class Group>
class IsarTypedConditions {
public:
    Self& and_()
    {
        self().builder().and_();
        return self();
    }
    Self& or_()
    {
        self().builder().or_();
        return self();
    }
    // Negates the next condition or group.
    Self& not_()
    {
        self().builder().not_();
        return self();
    }
    // The conditions added inside count as one.
    Self& group(const std::function<void(Group&)>& conditions)
    {
        self().builder().group([&](IsarFilterBuilder& inner) {
            Group g(inner);
            conditions(g);
        });
        return self();
    }
    // Adds the conditions only when `enabled`.
    Self& optional(bool enabled, const std::function<void(Self&)>& conditions)
    {
        if (enabled)
            conditions(self());
        return self();
    }

protected:
    Self& self() { return static_cast<Self&>(*this); }
};

// Named conditions inside an embedded object or a list element.
template <class Self>
class IsarEmbeddedFilter : public IsarTypedConditions<Self, Self> {
public:
    explicit IsarEmbeddedFilter(IsarFilterBuilder& builder) : _builder(&builder) {}
    IsarFilterBuilder& builder() { return *_builder; }

private:
    IsarFilterBuilder* _builder;
};
