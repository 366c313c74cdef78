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
// A collection's own condition helper inherits `CreatedDateQueryFilter` and
// its sort helper `CreatedDateQuerySortBy` when its records carry the
// "createdDate" text.

#include "core/database/object_db/isar_filter.h"
#include "core/model/day_range.h"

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

// Conditions on a collection's "createdDate": the local ISO-8601 text every
// record writes in one form, so text order is time order. Texts compare as
// stored (case-sensitive).
template <class Self>
class CreatedDateQueryFilter {
public:
    // Between the two texts, both included unless told otherwise (a day is
    // [its midnight, the next midnight): pass includeUpper false).
    Self& createdDateBetween(const QString& lower, const QString& upper, bool includeLower = true,
                             bool includeUpper = true)
    {
        b().stringBetween(QStringLiteral("createdDate"), lower, upper, includeLower, includeUpper);
        return s();
    }
    // On the days from `firstDay` to `lastDay`: [first 00:00, day after last 00:00).
    Self& createdDateWithinDays(const DateTime& firstDay, const DateTime& lastDay)
    {
        const DayRange r = dayRange(firstDay, lastDay);
        return createdDateBetween(r.lower, r.upper, true, false);
    }
    // The date part of a local ISO-8601 text ("2024-05-01") selects one day.
    Self& createdDateStartsWith(const QString& prefix)
    {
        b().stringStartsWith(QStringLiteral("createdDate"), prefix);
        return s();
    }
    // Later than `bound`; an equal text is left out.
    Self& createdDateGreaterThan(const QString& bound)
    {
        b().stringGreaterThan(QStringLiteral("createdDate"), bound, false);
        return s();
    }
    // Earlier than `bound`; an equal text is left out.
    Self& createdDateLessThan(const QString& bound)
    {
        b().stringLessThan(QStringLiteral("createdDate"), bound, false);
        return s();
    }

private:
    Self& s() { return static_cast<Self&>(*this); }
    auto& b() { return s().builder(); }
};

// The two sorts by "createdDate" of a query (not of a group).
template <class Self>
class CreatedDateQuerySortBy {
public:
    // Oldest first.
    Self& sortByCreatedDate()
    {
        Self& s = static_cast<Self&>(*this);
        s.builder().sortBy(QStringLiteral("createdDate"));
        return s;
    }
    // Newest first.
    Self& sortByCreatedDateDesc()
    {
        Self& s = static_cast<Self&>(*this);
        s.builder().sortByDesc(QStringLiteral("createdDate"));
        return s;
    }
};
