/*
 * Builds condition trees for queries and tests stored objects against them. The condition methods
 * look a property up in the schema, check its type and return a node that holds the slot offset
 * and the prepared operands; add() then joins that node onto the current tree. For each candidate,
 * isarFilterMatches walks the tree with a Context that carries the object, key or list element
 * being tested. Type errors are thrown while building, so the walk reads slots without checking
 * types again. Joining makes new nodes instead of changing old ones, because result() shares the
 * tree with its callers.
 */
#include "core/database/object_db/isar_filter.h"

#include "core/database/object_db/isar_filter_node.h"
#include "core/database/object_db/isar_schema.h"

#include <cmath>
#include <string_view>

namespace {

using Node = IsarFilterNode;
using Span = IsarObjectReader::Span;

std::shared_ptr<Node> makeNode(Node::Kind kind)
{
    auto n = std::make_shared<Node>();
    n->kind = kind;
    return n;
}

// Orders by unsigned byte value; when one side is a prefix of the other, the shorter sorts first.
// "ab" against "abc" finds two equal bytes and then gives -1 by length.
int compareBytes(const Span& a, const QByteArray& b)
{
    const qint64 n = std::min<qint64>(a.size, b.size());
    // A zero length skips memcmp, which must not be given a null pointer even for zero bytes.
    const int c = n ? std::memcmp(a.data, b.constData(), size_t(n)) : 0;
    if (c != 0)
        return c;
    return a.size < b.size() ? -1 : (a.size > b.size() ? 1 : 0);
}

// compare gives a negative, zero or positive result. b is read for Between alone; Greater looks
// only at includeLower and Less only at includeUpper, and Equal ignores both flags.
template <class V>
bool rangeMatches(const Node& n, V value, V a, V b, auto compare)
{
    switch (n.op) {
    case IsarFilterCore::Equal:
        return compare(value, a) == 0;
    case IsarFilterCore::Greater: {
        const int c = compare(value, a);
        return n.includeLower ? c >= 0 : c > 0;
    }
    case IsarFilterCore::Less: {
        const int c = compare(value, a);
        return n.includeUpper ? c <= 0 : c < 0;
    }
    // Each end is tested with its own flag, so a lower bound above the upper one matches nothing.
    case IsarFilterCore::Between: {
        const int lo = compare(value, a);
        const int hi = compare(value, b);
        return (n.includeLower ? lo >= 0 : lo > 0) && (n.includeUpper ? hi <= 0 : hi < 0);
    }
    default:
        return false;
    }
}

// Works on the stored UTF-8 bytes without decoding, since their byte order is also code point
// order. "Z" (0x5A) therefore sorts before "a" (0x61) and falls outside a range that starts at
// "a".
bool caseSensitiveRange(const Node& n, const Span& value)
{
    switch (n.op) {
    case IsarFilterCore::Equal:
        return compareBytes(value, n.bytes1) == 0;
    case IsarFilterCore::Greater: {
        const int c = compareBytes(value, n.bytes1);
        return n.includeLower ? c >= 0 : c > 0;
    }
    case IsarFilterCore::Less: {
        const int c = compareBytes(value, n.bytes1);
        return n.includeUpper ? c <= 0 : c < 0;
    }
    case IsarFilterCore::Between: {
        const int lo = compareBytes(value, n.bytes1);
        const int hi = compareBytes(value, n.bytes2);
        return (n.includeLower ? lo >= 0 : lo > 0) && (n.includeUpper ? hi <= 0 : hi < 0);
    }
    default:
        return false;
    }
}

bool stringMatches(const Node& n, const Span& value)
{
    if (n.caseSensitive) {
        const std::string_view hay(reinterpret_cast<const char*>(value.data), size_t(value.size));
        const std::string_view needle(n.bytes1.constData(), size_t(n.bytes1.size()));
        switch (n.op) {
        case IsarFilterCore::StartsWith:
            // substr stops at the end of the value, so a value shorter than the needle compares
            // unequal instead of being read past its end.
            return hay.substr(0, needle.size()) == needle;
        case IsarFilterCore::EndsWith:
            // The size test has to come first: the subtraction is unsigned and would wrap for a
            // value shorter than the needle, and substr would then throw.
            return hay.size() >= needle.size() && hay.substr(hay.size() - needle.size()) == needle;
        case IsarFilterCore::Contains:
            return hay.find(needle) != std::string_view::npos;
        default:
            return caseSensitiveRange(n, value);
        }
    }
    // Ignoring case costs a decode and a lower-casing for every value tested; the operands were
    // lower-cased once, in stringCondition.
    const QString folded = isarUtf8::decode(value.data, value.size).toLower();
    switch (n.op) {
    case IsarFilterCore::StartsWith:
        return folded.startsWith(n.folded1);
    case IsarFilterCore::EndsWith:
        return folded.endsWith(n.folded1);
    case IsarFilterCore::Contains:
        return folded.contains(n.folded1);
    default:
        // Pointers are passed so that no string is copied. QString compares UTF-16 units, so
        // ranges here can order differently from the byte comparison: U+1F600 starts with unit
        // 0xD83D and sorts before U+FF01, while in UTF-8 it sorts after.
        return rangeMatches<const QString*>(n, &folded, &n.folded1, &n.folded2,
                                            [](const QString* a, const QString* b) { return a->compare(*b); });
    }
}

// What a condition is tested against. For an element of a string list, object stays null and
// element holds the text, or nothing for a null element; only conditions with a negative offset
// may be evaluated then.
struct Context {
    const IsarObjectReader* object = nullptr;
    qint64 key = 0;
    bool isStringElement = false;
    std::optional<Span> element;
};

// Null has a different form per type: a bool has its own null state, integers and date-times use
// the isarNullLong value, doubles use NaN, and the remaining types have a record offset of 0.
bool isNullAt(const IsarObjectReader& r, int offset, IsarType type)
{
    switch (type) {
    case IsarType::Bool:
        return !r.readBoolOrNull(offset).has_value();
    case IsarType::Long:
    case IsarType::DateTime:
        return r.readLong(offset) == isarNullLong;
    case IsarType::Double:
        return std::isnan(r.readDouble(offset));
    default:
        return r.recordOffset(offset) == 0;
    }
}

bool evaluate(const Node* n, const Context& c);

// Having no child, or a null one, counts as a match. That is what a nested builder leaves behind
// when no condition was added to it.
bool evaluateChild(const Node& n, const Context& c)
{
    const Node* child = n.children.empty() ? nullptr : n.children.front().get();
    return !child || evaluate(child, c);
}

bool evaluate(const Node* n, const Context& c)
{
    switch (n->kind) {
    case Node::And:
        // Stops at the first child that fails; the Or below stops at the first that holds.
        for (const auto& child : n->children) {
            if (!evaluate(child.get(), c))
                return false;
        }
        return true;
    case Node::Or:
        for (const auto& child : n->children) {
            if (evaluate(child.get(), c))
                return true;
        }
        return false;
    case Node::Not:
        // Conditions on an absent value are false, so their negation is true: "not status equal to
        // refunded" also matches an object that has no status.
        return !evaluateChild(*n, c);
    case Node::StringCondition: {
        std::optional<Span> value = n->offset < 0 ? c.element : c.object->stringBytes(n->offset);
        if (!value)
            return false;
        // Relies on Equal, Greater, Less and Between being numbered before the text searches. A
        // search operator numbered below Between would land in caseSensitiveRange and match
        // nothing.
        if (n->caseSensitive && n->op <= IsarFilterCore::Between)
            return caseSensitiveRange(*n, *value);
        return stringMatches(*n, *value);
    }
    case Node::LongCondition:
    case Node::KeyCondition: {
        qint64 value;
        if (n->kind == Node::KeyCondition) {
            value = c.key;
        } else {
            value = c.object->readLong(n->offset);
            if (value == isarNullLong)
                return false;
        }
        // Compares instead of subtracting, because the difference of two 64-bit values can
        // overflow and does not fit the int result.
        return rangeMatches<qint64>(*n, value, n->long1, n->long2,
                                    [](qint64 a, qint64 b) { return a < b ? -1 : (a > b ? 1 : 0); });
    }
    case Node::DoubleCondition: {
        const double value = c.object->readDouble(n->offset);
        if (std::isnan(value))
            return false;
        // The tolerance widens inclusive bounds and tightens exclusive ones. With a bound of 5 and
        // an epsilon of 0.01, an inclusive Greater accepts values from 4.99, an exclusive one only
        // values above 5.01.
        const double eps = n->epsilon;
        switch (n->op) {
        case IsarFilterCore::Equal:
            return std::abs(value - n->double1) <= eps;
        case IsarFilterCore::Greater:
            return n->includeLower ? value >= n->double1 - eps : value > n->double1 + eps;
        case IsarFilterCore::Less:
            return n->includeUpper ? value <= n->double1 + eps : value < n->double1 - eps;
        case IsarFilterCore::Between:
            return (n->includeLower ? value >= n->double1 - eps : value > n->double1 + eps)
                && (n->includeUpper ? value <= n->double2 + eps : value < n->double2 - eps);
        default:
            return false;
        }
    }
    case Node::BoolCondition: {
        const auto v = c.object->readBoolOrNull(n->offset);
        // A null bool matches neither true nor false.
        return v && *v == n->boolValue;
    }
    case Node::NullCondition: {
        // A negative offset means the value is the list element itself, since nullCondition
        // refuses the key.
        const bool null = n->offset < 0 ? !c.element.has_value() : isNullAt(*c.object, n->offset, n->type);
        return null == n->isNull;
    }
    case Node::Object: {
        // An absent embedded object fails even when the inner filter is empty, so an empty inner
        // filter tests for presence.
        const auto inner = c.object->objectAt(n->offset);
        if (!inner)
            return false;
        Context ic;
        ic.object = &*inner;
        return evaluateChild(*n, ic);
    }
    case Node::Element: {
        bool found = false;
        const bool strings = n->type == IsarType::StringList;
        // Holds when at least one element matches, so a list without elements fails even with an
        // empty inner filter. Null strings are still tested, which lets a null condition find
        // them; null objects are skipped.
        c.object->forEachListElement(n->offset, [&](qint64, const std::optional<Span>& element) {
            Context ec;
            if (strings) {
                ec.isStringElement = true;
                ec.element = element;
                found = evaluateChild(*n, ec);
            } else if (element) {
                const IsarObjectReader reader(element->data, element->size);
                ec.object = &reader;
                found = evaluateChild(*n, ec);
            }
            // found is overwritten for each element tested, so the walk has to end at the first
            // match.
            return !found;
        });
        return found;
    }
    }
    return false;
}

} // namespace

// A null filter, as result() gives when no condition was added, matches every object.
bool isarFilterMatches(const IsarFilterNode* filter, qint64 key, const IsarObjectReader& object)
{
    if (!filter)
        return true;
    Context c;
    c.object = &object;
    c.key = key;
    return evaluate(filter, c);
}

// ---------------------------------------------------------------------------

IsarFilterCore::IsarFilterCore(const IsarSchemaBase& schema, const IsarOffsetTable& offsets, bool stringElement)
    : _schema(&schema), _offsets(&offsets), _stringElement(stringElement)
{
}

void IsarFilterCore::joinAnd()
{
    _pendingOr = false;
}

void IsarFilterCore::joinOr()
{
    _pendingOr = true;
}

// Toggles, so two negations before the same condition cancel out.
void IsarFilterCore::negateNext()
{
    _pendingNot = !_pendingNot;
}

// Joins strictly from left to right, with no precedence of And over Or: a, or b, and c becomes (a
// or b) and c. Another grouping needs groupCondition.
void IsarFilterCore::add(IsarFilterPtr condition)
{
    // An empty group adds nothing, and uses up the negation and the Or meant for it so that they
    // do not reach the next condition.
    if (!condition) {
        _pendingNot = false;
        _pendingOr = false;
        return;
    }
    if (_pendingNot) {
        auto n = makeNode(Node::Not);
        n->children.push_back(std::move(condition));
        condition = std::move(n);
        _pendingNot = false;
    }
    // The first condition has nothing to join to, so a pending Or is dropped.
    if (!_current) {
        _current = std::move(condition);
        _currentIsJoin = false;
        _pendingOr = false;
        return;
    }
    const Node::Kind kind = _pendingOr ? Node::Or : Node::And;
    auto joined = makeNode(kind);
    // A run of the same join stays one flat node: a and b and c has three children. The children
    // are copied into a new node because the old one may already have been handed out by result().
    if (_currentIsJoin && _current->kind == kind)
        joined->children = _current->children;
    else
        joined->children.push_back(_current);
    joined->children.push_back(std::move(condition));
    _current = std::move(joined);
    _currentIsJoin = true;
    // Or holds for one condition only; the next one joins with And unless joinOr is called again.
    _pendingOr = false;
}

IsarFilterPtr IsarFilterCore::result() const
{
    return _current;
}

namespace {

struct Resolved {
    int id = -1; // -1: key or element
    int offset = -1;
    IsarType type = IsarType::Bool;
    bool isKey = false;
    bool isElement = false;
};

[[noreturn]] void wrongType(const IsarSchemaBase& schema, const QString& property, const char* wanted)
{
    throw IsarError(QStringLiteral("Property %1 of %2 is not %3")
                        .arg(property, schema.name(), QLatin1String(wanted)));
}

} // namespace

// Turns a name into a slot while the query is being built, so that evaluation needs no lookup by
// name. Unknown names throw here.
static Resolved resolve(const IsarSchemaBase& schema, const IsarOffsetTable& offsets, bool stringElement,
                        const QString& property)
{
    Resolved r;
    // Must come before the lookups below: a string element builder carries the schema of the
    // object owning the list, whose property names do not apply to elements.
    if (stringElement) {
        if (!property.isEmpty())
            throw IsarError(QStringLiteral("Elements of a list of strings are named by \"\", not %1")
                                .arg(property));
        r.isElement = true;
        r.type = IsarType::String;
        return r;
    }
    // Embedded types have no key, so there the name is looked up as an ordinary property.
    if (!schema.isEmbedded() && property == schema.idName()) {
        r.isKey = true;
        r.type = IsarType::Long;
        return r;
    }
    r.id = schema.propertyId(property);
    if (r.id < 0)
        throw IsarError(QStringLiteral("Unknown property %1 of %2").arg(property, schema.name()));
    r.type = schema.property(r.id).type;
    r.offset = offsets.of(schema)[size_t(r.id)];
    return r;
}

IsarFilterPtr IsarFilterCore::stringCondition(const QString& property, int op, const QString& a, const QString& b,
                                              bool includeLower, bool includeUpper, bool caseSensitive) const
{
    const Resolved r = resolve(*_schema, *_offsets, _stringElement, property);
    // List elements resolve to type String with offset -1 and pass this test. The number, bool,
    // object and list conditions refuse them, which keeps evaluate from reading a null object.
    if (r.type != IsarType::String || r.isKey)
        wrongType(*_schema, property, "a string");
    auto n = makeNode(Node::StringCondition);
    n->propertyId = r.id;
    n->offset = r.offset;
    n->type = IsarType::String;
    n->op = op;
    n->includeLower = includeLower;
    n->includeUpper = includeUpper;
    n->caseSensitive = caseSensitive;
    n->bytes1 = Utf8::encode(a);
    n->bytes2 = Utf8::encode(b);
    if (!caseSensitive) {
        n->folded1 = a.toLower();
        n->folded2 = b.toLower();
    }
    return n;
}

IsarFilterPtr IsarFilterCore::longCondition(const QString& property, int op, qint64 a, qint64 b, bool includeLower,
                                            bool includeUpper, IsarType expected) const
{
    const Resolved r = resolve(*_schema, *_offsets, _stringElement, property);
    // Integers and date-times are both read as 64-bit values, but the declared type must still be
    // the expected one. The key accepts integer conditions only.
    if (r.isKey ? expected != IsarType::Long : r.type != expected)
        wrongType(*_schema, property, expected == IsarType::Long ? "a 64-bit integer" : "a date-time");
    auto n = makeNode(r.isKey ? Node::KeyCondition : Node::LongCondition);
    n->propertyId = r.id;
    n->offset = r.offset;
    n->type = r.type;
    n->op = op;
    n->includeLower = includeLower;
    n->includeUpper = includeUpper;
    n->long1 = a;
    n->long2 = b;
    return n;
}

IsarFilterPtr IsarFilterCore::doubleCondition(const QString& property, int op, double a, double b, bool includeLower,
                                              bool includeUpper, double epsilon) const
{
    const Resolved r = resolve(*_schema, *_offsets, _stringElement, property);
    if (r.type != IsarType::Double || r.isKey)
        wrongType(*_schema, property, "a double");
    auto n = makeNode(Node::DoubleCondition);
    n->propertyId = r.id;
    n->offset = r.offset;
    n->type = r.type;
    n->op = op;
    n->includeLower = includeLower;
    n->includeUpper = includeUpper;
    n->double1 = a;
    n->double2 = b;
    n->epsilon = epsilon;
    return n;
}

IsarFilterPtr IsarFilterCore::boolCondition(const QString& property, bool value) const
{
    const Resolved r = resolve(*_schema, *_offsets, _stringElement, property);
    if (r.type != IsarType::Bool || r.isKey)
        wrongType(*_schema, property, "a bool");
    auto n = makeNode(Node::BoolCondition);
    n->propertyId = r.id;
    n->offset = r.offset;
    n->type = r.type;
    n->boolValue = value;
    return n;
}

IsarFilterPtr IsarFilterCore::nullCondition(const QString& property, bool isNull) const
{
    const Resolved r = resolve(*_schema, *_offsets, _stringElement, property);
    if (r.isKey)
        throw IsarError("The key always holds a value");
    auto n = makeNode(Node::NullCondition);
    n->propertyId = r.id;
    n->offset = r.offset;
    // isNullAt picks the form of null to look for by this type.
    n->type = r.type;
    n->isNull = isNull;
    return n;
}

// inner runs before this returns and is not stored, so what it captures by reference need not
// outlive the call.
IsarFilterPtr IsarFilterCore::objectCondition(const QString& property,
                                              const std::function<void(IsarFilterBuilder&)>& inner) const
{
    const Resolved r = resolve(*_schema, *_offsets, _stringElement, property);
    if (r.type != IsarType::Object || r.isKey || r.isElement)
        wrongType(*_schema, property, "an embedded object");
    IsarFilterBuilder builder(*_schema->property(r.id).targetSchema(), *_offsets);
    if (inner)
        inner(builder);
    auto n = makeNode(Node::Object);
    n->propertyId = r.id;
    n->offset = r.offset;
    n->type = r.type;
    // May be a null pointer when inner added nothing; evaluateChild takes that as a match.
    n->children.push_back(builder.filter());
    return n;
}

IsarFilterPtr IsarFilterCore::elementCondition(const QString& property,
                                               const std::function<void(IsarFilterBuilder&)>& inner) const
{
    const Resolved r = resolve(*_schema, *_offsets, _stringElement, property);
    if ((r.type != IsarType::ObjectList && r.type != IsarType::StringList) || r.isKey || r.isElement)
        wrongType(*_schema, property, "a list");
    IsarFilterPtr sub;
    if (r.type == IsarType::StringList) {
        // Strings have no schema of their own, so the owner's is passed on together with the flag
        // that makes resolve accept only the empty name.
        IsarFilterBuilder builder(*_schema, *_offsets, true);
        if (inner)
            inner(builder);
        sub = builder.filter();
    } else {
        IsarFilterBuilder builder(*_schema->property(r.id).targetSchema(), *_offsets);
        if (inner)
            inner(builder);
        sub = builder.filter();
    }
    auto n = makeNode(Node::Element);
    n->propertyId = r.id;
    n->offset = r.offset;
    n->type = r.type;
    n->children.push_back(std::move(sub));
    return n;
}

// Builds a subtree on the same schema and element mode, which add() then joins as a single
// condition. Gives null when inner adds nothing.
IsarFilterPtr IsarFilterCore::groupCondition(const std::function<void(IsarFilterBuilder&)>& inner) const
{
    IsarFilterBuilder builder(*_schema, *_offsets, _stringElement);
    if (inner)
        inner(builder);
    return builder.filter();
}
