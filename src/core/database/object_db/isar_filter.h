#pragma once
// Query conditions over stored objects.
//
// A filter is built step by step. Each condition names a property of the
// type the builder works on; conditions follow each other joined by "and"
// unless `or_()` stands between two. Joins apply from left to right, so
//     a.or_().b.c        means   (a or b) and c;
// use `group()` for anything else. `not_()` negates the next condition (or
// group). `object()` puts conditions on an embedded object (it matches only
// when the object is there), `anyElement()` on the elements of a list (it
// matches when at least one element meets them; an absent or empty list
// never matches). Inside `anyElement()` of a list of strings the element
// itself is named by the empty property name "".
//
// Conditions look at the stored values: a property without value (absent,
// or not stored in an object written before its type had it) matches
// `isNull()` and nothing else. Texts are compared as stored, byte for byte
// of their UTF-8 form (which is code-point order): no trimming, no
// normalisation, and, unless caseSensitive is false, no case folding.
// "contains", "startsWith" and "endsWith" are literal: no character of the
// needle has a special meaning. Doubles compare with a tolerance (epsilon).
// The key (e.g. "isarId") may be named in the long conditions.

#include "core/database/object_db/isar_object.h"

#include <functional>
#include <memory>

class IsarSchemaBase;
struct IsarFilterNode;
using IsarFilterPtr = std::shared_ptr<const IsarFilterNode>;

class IsarFilterBuilder;

// The state of one builder: the condition built so far and the pending join.
class IsarFilterCore {
public:
    IsarFilterCore(const IsarSchemaBase& schema, const IsarOffsetTable& offsets, bool stringElement = false);

    const IsarSchemaBase& schema() const { return *_schema; }
    const IsarOffsetTable& offsets() const { return *_offsets; }

    void joinAnd();
    void joinOr();
    void negateNext();
    void add(IsarFilterPtr condition);
    // The whole condition; empty when none was added (matches everything).
    IsarFilterPtr result() const;

    IsarFilterPtr stringCondition(const QString& property, int op, const QString& a, const QString& b, bool includeLower,
                                  bool includeUpper, bool caseSensitive) const;
    IsarFilterPtr longCondition(const QString& property, int op, qint64 a, qint64 b, bool includeLower,
                                bool includeUpper, IsarType expected) const;
    IsarFilterPtr doubleCondition(const QString& property, int op, double a, double b, bool includeLower,
                                  bool includeUpper, double epsilon) const;
    IsarFilterPtr boolCondition(const QString& property, bool value) const;
    IsarFilterPtr nullCondition(const QString& property, bool isNull) const;
    IsarFilterPtr objectCondition(const QString& property, const std::function<void(IsarFilterBuilder&)>& inner) const;
    IsarFilterPtr elementCondition(const QString& property, const std::function<void(IsarFilterBuilder&)>& inner) const;
    IsarFilterPtr groupCondition(const std::function<void(IsarFilterBuilder&)>& inner) const;

    enum Op { Equal, Greater, Less, Between, StartsWith, EndsWith, Contains };

private:
    const IsarSchemaBase* _schema;
    const IsarOffsetTable* _offsets;
    bool _stringElement;
    IsarFilterPtr _current;
    bool _currentIsJoin = false; // _current is an and/or node made by this builder
    bool _pendingOr = false;
    bool _pendingNot = false;
};

template <class Self>
class IsarFilterOps {
public:
    using Inner = std::function<void(IsarFilterBuilder&)>;

    Self& and_() { return _core.joinAnd(), self(); }
    Self& or_() { return _core.joinOr(), self(); }
    Self& not_() { return _core.negateNext(), self(); }
    // The conditions added inside count as one condition.
    Self& group(const Inner& conditions) { return add(_core.groupCondition(conditions)); }
    // Adds the conditions only when `enabled`.
    Self& optional(bool enabled, const std::function<void(Self&)>& conditions)
    {
        if (enabled)
            conditions(self());
        return self();
    }

    Self& stringEqualTo(const QString& property, const QString& value, bool caseSensitive = true)
    {
        return add(_core.stringCondition(property, IsarFilterCore::Equal, value, {}, true, true, caseSensitive));
    }
    Self& stringGreaterThan(const QString& property, const QString& value, bool include = false,
                            bool caseSensitive = true)
    {
        return add(_core.stringCondition(property, IsarFilterCore::Greater, value, {}, include, true, caseSensitive));
    }
    Self& stringLessThan(const QString& property, const QString& value, bool include = false, bool caseSensitive = true)
    {
        return add(_core.stringCondition(property, IsarFilterCore::Less, value, {}, true, include, caseSensitive));
    }
    Self& stringBetween(const QString& property, const QString& lower, const QString& upper, bool includeLower = true,
                        bool includeUpper = true, bool caseSensitive = true)
    {
        return add(_core.stringCondition(property, IsarFilterCore::Between, lower, upper, includeLower, includeUpper,
                                         caseSensitive));
    }
    Self& stringStartsWith(const QString& property, const QString& prefix, bool caseSensitive = true)
    {
        return add(_core.stringCondition(property, IsarFilterCore::StartsWith, prefix, {}, true, true, caseSensitive));
    }
    Self& stringEndsWith(const QString& property, const QString& suffix, bool caseSensitive = true)
    {
        return add(_core.stringCondition(property, IsarFilterCore::EndsWith, suffix, {}, true, true, caseSensitive));
    }
    Self& stringContains(const QString& property, const QString& needle, bool caseSensitive = true)
    {
        return add(_core.stringCondition(property, IsarFilterCore::Contains, needle, {}, true, true, caseSensitive));
    }

    Self& longEqualTo(const QString& property, qint64 value)
    {
        return add(_core.longCondition(property, IsarFilterCore::Equal, value, 0, true, true, IsarType::Long));
    }
    Self& longGreaterThan(const QString& property, qint64 value, bool include = false)
    {
        return add(_core.longCondition(property, IsarFilterCore::Greater, value, 0, include, true, IsarType::Long));
    }
    Self& longLessThan(const QString& property, qint64 value, bool include = false)
    {
        return add(_core.longCondition(property, IsarFilterCore::Less, value, 0, true, include, IsarType::Long));
    }
    Self& longBetween(const QString& property, qint64 lower, qint64 upper, bool includeLower = true,
                      bool includeUpper = true)
    {
        return add(_core.longCondition(property, IsarFilterCore::Between, lower, upper, includeLower, includeUpper,
                                       IsarType::Long));
    }

    Self& dateTimeEqualTo(const QString& property, const DateTime& value)
    {
        return add(_core.longCondition(property, IsarFilterCore::Equal, value.microsecondsSinceEpoch(), 0, true, true,
                                       IsarType::DateTime));
    }
    Self& dateTimeGreaterThan(const QString& property, const DateTime& value, bool include = false)
    {
        return add(_core.longCondition(property, IsarFilterCore::Greater, value.microsecondsSinceEpoch(), 0, include,
                                       true, IsarType::DateTime));
    }
    Self& dateTimeLessThan(const QString& property, const DateTime& value, bool include = false)
    {
        return add(_core.longCondition(property, IsarFilterCore::Less, value.microsecondsSinceEpoch(), 0, true,
                                       include, IsarType::DateTime));
    }
    Self& dateTimeBetween(const QString& property, const DateTime& lower, const DateTime& upper,
                          bool includeLower = true, bool includeUpper = true)
    {
        return add(_core.longCondition(property, IsarFilterCore::Between, lower.microsecondsSinceEpoch(),
                                       upper.microsecondsSinceEpoch(), includeLower, includeUpper,
                                       IsarType::DateTime));
    }

    static constexpr double defaultEpsilon = 0.00001;
    Self& doubleEqualTo(const QString& property, double value, double epsilon = defaultEpsilon)
    {
        return add(_core.doubleCondition(property, IsarFilterCore::Equal, value, 0, true, true, epsilon));
    }
    Self& doubleGreaterThan(const QString& property, double value, bool include = false,
                            double epsilon = defaultEpsilon)
    {
        return add(_core.doubleCondition(property, IsarFilterCore::Greater, value, 0, include, true, epsilon));
    }
    Self& doubleLessThan(const QString& property, double value, bool include = false, double epsilon = defaultEpsilon)
    {
        return add(_core.doubleCondition(property, IsarFilterCore::Less, value, 0, true, include, epsilon));
    }
    Self& doubleBetween(const QString& property, double lower, double upper, bool includeLower = true,
                        bool includeUpper = true, double epsilon = defaultEpsilon)
    {
        return add(_core.doubleCondition(property, IsarFilterCore::Between, lower, upper, includeLower, includeUpper,
                                         epsilon));
    }

    Self& boolEqualTo(const QString& property, bool value) { return add(_core.boolCondition(property, value)); }

    Self& isNull(const QString& property) { return add(_core.nullCondition(property, true)); }
    Self& isNotNull(const QString& property) { return add(_core.nullCondition(property, false)); }

    // The embedded object is there and meets `conditions`.
    Self& object(const QString& property, const Inner& conditions)
    {
        return add(_core.objectCondition(property, conditions));
    }
    // At least one element of the list meets `conditions`.
    Self& anyElement(const QString& property, const Inner& conditions)
    {
        return add(_core.elementCondition(property, conditions));
    }

    IsarFilterPtr filter() const { return _core.result(); }
    const IsarSchemaBase& schema() const { return _core.schema(); }

protected:
    explicit IsarFilterOps(IsarFilterCore core) : _core(std::move(core)) {}
    Self& self() { return static_cast<Self&>(*this); }
    Self& add(IsarFilterPtr condition)
    {
        _core.add(std::move(condition));
        return self();
    }

    IsarFilterCore _core;
};

// Conditions on an embedded object or a list element (see object() and
// anyElement()).
class IsarFilterBuilder : public IsarFilterOps<IsarFilterBuilder> {
public:
    IsarFilterBuilder(const IsarSchemaBase& schema, const IsarOffsetTable& offsets, bool stringElement = false)
        : IsarFilterOps(IsarFilterCore(schema, offsets, stringElement))
    {
    }
};

// Evaluates a filter on one stored object (an empty filter matches).
bool isarFilterMatches(const IsarFilterNode* filter, qint64 key, const IsarObjectReader& object);
