// Byte form of stored objects: golden bytes, reading defaults, estimates.

#include "isar_test_types.h"

#include <QRandomGenerator>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

namespace {

// The schema lists s first, yet ids follow the sorted names, so offsets and golden bytes start
// with o.
struct StrObj {
    QString s;
    std::optional<QString> o;
    static const IsarSchema<StrObj>& schema()
    {
        static const auto x = isarEmbeddedSchema<StrObj>("StrObj", {
            isarProperty("s", &StrObj::s),
            isarProperty("o", &StrObj::o),
        });
        return x;
    }
};

struct ListObj {
    QStringList req;
    std::optional<QStringList> opt;
    static const IsarSchema<ListObj>& schema()
    {
        static const auto x = isarEmbeddedSchema<ListObj>("ListObj", {
            isarProperty("req", &ListObj::req),
            isarProperty("opt", &ListObj::opt),
        });
        return x;
    }
};

// Both an element type and a small object of its own. The tests compare whole elements with the
// defaulted operator==, under which an element with a NaN amount would equal nothing, not even
// itself.
struct Elem {
    double amount = 0;
    QString name;
    bool operator==(const Elem&) const = default;
    static const IsarSchema<Elem>& schema()
    {
        static const auto x = isarEmbeddedSchema<Elem>("Elem", {
            isarProperty("amount", &Elem::amount),
            isarProperty("name", &Elem::name),
        });
        return x;
    }
};

struct Holder {
    QList<Elem> items;
    static const IsarSchema<Holder>& schema()
    {
        static const auto x = isarEmbeddedSchema<Holder>("Holder", {isarProperty("items", &Holder::items)});
        return x;
    }
};

// One test fills this type by position, so the order of the fields here matters to it. The stored
// order is another one, sorted by name.
struct Numbers {
    double req = 0;
    std::optional<double> opt;
    qint64 reqLong = 0;
    std::optional<qint64> optLong;
    bool flag = false;
    std::optional<bool> optFlag;
    std::optional<DateTime> at;
    static const IsarSchema<Numbers>& schema()
    {
        static const auto x = isarEmbeddedSchema<Numbers>("Numbers", {
            isarProperty("req", &Numbers::req),
            isarProperty("opt", &Numbers::opt),
            isarProperty("reqLong", &Numbers::reqLong),
            isarProperty("optLong", &Numbers::optLong),
            isarProperty("flag", &Numbers::flag),
            isarProperty("optFlag", &Numbers::optFlag),
            isarProperty("at", &Numbers::at),
        });
        return x;
    }
};

struct LateObj {
    Late<QString> id;
    static const IsarSchema<LateObj>& schema()
    {
        static const auto x = isarEmbeddedSchema<LateObj>("LateObj", {isarProperty("id", &LateObj::id)});
        return x;
    }
};

// Serializes one object alone, in the two steps the format needs: estimateSize gives the capacity
// of the buffer, then serialize fills it. The last entry of the offsets is the static size, the
// part before the first variable-length record.
template <class T>
QByteArray write(const T& object, const IsarOffsetTable& table)
{
    const IsarSchema<T>& schema = T::schema();
    const IsarOffsets& own = table.of(schema);
    const qint64 estimate = schema.estimateSize(object, own, table);
    // The filler is not zero, so a byte the writer counts as used but never sets shows up in the
    // golden comparisons instead of passing for a zero.
    QByteArray buffer(estimate, '\xAA');
    IsarObjectWriter writer(reinterpret_cast<quint8*>(buffer.data()), estimate, own.back());
    schema.serialize(object, writer, own, table);
    // The estimate may exceed what was written, so the unused tail is cut off.
    buffer.truncate(writer.usedSize());
    return buffer;
}

// Counterpart of write. The reader points into bytes without owning them, so bytes must outlive
// the call.
template <class T>
T read(const QByteArray& bytes, const IsarOffsetTable& table)
{
    const IsarSchema<T>& schema = T::schema();
    const IsarObjectReader reader(reinterpret_cast<const quint8*>(bytes.constData()), bytes.size());
    return schema.deserialize(0, reader, table.of(schema), table);
}

template <class T>
qint64 estimate(const T& object, const IsarOffsetTable& table)
{
    return T::schema().estimateSize(object, table.of(T::schema()), table);
}

QByteArray hex(const char* text)
{
    return QByteArray::fromHex(text);
}

} // namespace

TEST(IsarObject, StringRecordsAndTheirSlots)
{
    // Properties by name: o (id 0) at 2, s (id 1) at 5, S = 8.
    const auto table = isarPackedOffsetTable({&StrObj::schema()});
    EXPECT_EQ(table.of(StrObj::schema()), (IsarOffsets{2, 5, 8}));

    // Numbers are little-endian: static size 8, slot 0 for the absent o, then a slot for s that
    // points to byte 8. There a 3-byte length of 3 stands before the text.
    EXPECT_EQ(write(StrObj{"abc", std::nullopt}, table), hex("0800" "000000" "080000" "030000616263"));
    // The empty string is present: a record of length 0 behind a non-zero slot.
    EXPECT_EQ(write(StrObj{"", std::nullopt}, table), hex("0800" "000000" "080000" "000000"));
    // Records follow in id order: o before s.
    EXPECT_EQ(write(StrObj{"b", QString("a")}, table), hex("0800" "080000" "0c0000" "010000" "61" "010000" "62"));

    const StrObj empty = read<StrObj>(write(StrObj{"", std::nullopt}, table), table);
    EXPECT_EQ(empty.s, "");
    EXPECT_FALSE(empty.o.has_value());
    const StrObj both = read<StrObj>(write(StrObj{"", QString("")}, table), table);
    ASSERT_TRUE(both.o.has_value());
    EXPECT_EQ(*both.o, "");
}

// The estimate allows 3 bytes for each UTF-16 unit without looking at the text. That is enough:
// one unit of the basic plane needs at most 3 bytes, a surrogate pair needs 4 of its 6, and U+FFFD
// for an unpaired half needs exactly 3.
TEST(IsarObject, Utf8FormAndEstimate)
{
    const auto table = isarPackedOffsetTable({&StrObj::schema()});
    struct Case {
        QString text;
        QByteArray utf8;
        qint64 estimatedChars;
    };
    const Case cases[] = {
        {QString(QChar(0xE9)), hex("c3a9"), 1},                       // é: 2 bytes, 3 in the estimate
        {QString::fromUtf8("\xF0\x9F\x98\x80"), hex("f09f9880"), 2}, // outside the basic plane: 4 bytes, 6
        {QString(QChar(0x4E2D)), hex("e4b8ad"), 1},
        // Unpaired surrogates are stored as U+FFFD.
        {QString(QChar(0xD800)) + "b", hex("efbfbd62"), 2},
        {"a" + QString(QChar(0xDC00)), hex("61efbfbd"), 2},
        {"a" + QString(QChar(0xD83D)), hex("61efbfbd"), 2},
    };
    for (const Case& c : cases) {
        const QByteArray bytes = write(StrObj{c.text, std::nullopt}, table);
        // Skips the static part of 8 bytes and the 3-byte length, leaving the text alone.
        EXPECT_EQ(bytes.mid(8 + 3), c.utf8) << c.text.toStdString();
        // For é this is 8 + 3 + 3 = 14, one more than the 13 bytes stored.
        EXPECT_EQ(estimate(StrObj{c.text, std::nullopt}, table), 8 + 3 + 3 * c.estimatedChars);
        const QString back = read<StrObj>(bytes, table).s;
        EXPECT_EQ(back, QString::fromUtf8(c.utf8));
    }
}

TEST(IsarObject, InvalidUtf8FailsTheRead)
{
    const auto table = isarPackedOffsetTable({&StrObj::schema()});
    // In turn: an overlong form of NUL, an encoded surrogate, a byte that UTF-8 never uses, a
    // three-byte sequence cut after two, and a code point above U+10FFFF.
    for (const char* bad : {"c080", "eda080", "ff", "e4b8", "f4908080"}) {
        QByteArray bytes = hex("0800" "000000" "080000");
        const QByteArray payload = hex(bad);
        // Each payload has at most 4 bytes, so its length fits the low byte and the other two
        // bytes of the length are zero.
        bytes += char(payload.size());
        bytes += hex("0000") + payload;
        EXPECT_THROW(read<StrObj>(bytes, table), IsarError) << bad;
    }
}

TEST(IsarObject, ListsEmptyAbsentAndRequiredWithoutValue)
{
    // opt (id 0) at 2, req (id 1) at 5, S = 8.
    const auto table = isarPackedOffsetTable({&ListObj::schema()});
    // The empty list still gets a record, with a count of 0, and that keeps it apart from an
    // absent one, whose slot is 0.
    EXPECT_EQ(write(ListObj{{}, std::nullopt}, table), hex("0800" "000000" "080000" "000000"));
    // A list record holds the count, one 3-byte entry per element, then the contents. An entry is
    // the length plus 1: 3 for "ab" and 1 for the empty string, which leaves 0 for an element
    // without value.
    EXPECT_EQ(write(ListObj{{"ab", ""}, std::nullopt}, table),
              hex("0800" "000000" "080000" "020000" "030000" "010000" "6162"));

    const ListObj absent = read<ListObj>(hex("0800" "000000" "000000"), table);
    EXPECT_TRUE(absent.req.isEmpty()); // required list without value: a new empty list
    EXPECT_FALSE(absent.opt.has_value());

    const ListObj present = read<ListObj>(write(ListObj{{}, QStringList{}}, table), table);
    ASSERT_TRUE(present.opt.has_value());
    EXPECT_TRUE(present.opt->isEmpty());

    // A string element without value reads as the empty string.
    const ListObj gap = read<ListObj>(hex("0800" "000000" "080000" "030000" "020000" "000000" "020000" "61" "62"),
                                      table);
    EXPECT_EQ(gap.req, (QStringList{"a", "", "b"}));
}

// The middle element has no value, a state that a QList<Elem> can't express, so the list is put
// together by hand from elements written alone.
TEST(IsarObject, ObjectListElementWithoutValueReadsAsDefault)
{
    const auto table = isarPackedOffsetTable({&Holder::schema()});
    // Elem: amount at 2, name at 10, S = 13. Holder: items at 2, S = 5.
    const QByteArray first = write(Elem{1.5, "x"}, table);
    const QByteArray third = write(Elem{3.0, "zz"}, table);
    // Static size 5, the items slot pointing to byte 5, and a count of 3.
    QByteArray bytes = hex("0500" "050000" "030000");
    auto entry = [](qint64 v) {
        const char b[3] = {char(v), char(v >> 8), char(v >> 16)};
        return QByteArray(b, 3);
    };
    // The first element has 13 + 3 + 1 = 17 bytes and the third 18, so the entries are 18, 0 and
    // 19. The zero entry adds no bytes of its own, and third follows first directly.
    bytes += entry(first.size() + 1) + entry(0) + entry(third.size() + 1) + first + third;

    const Holder h = read<Holder>(bytes, table);
    ASSERT_EQ(h.items.size(), 3);
    EXPECT_EQ(h.items[0], (Elem{1.5, "x"}));
    // An element without value is a default Elem with amount 0. A double whose own slot is not
    // stored reads as NaN instead.
    EXPECT_EQ(h.items[1], Elem{});
    EXPECT_EQ(h.items[2], (Elem{3.0, "zz"}));

    // What the writer makes for three present elements reads back the same.
    const Holder written = read<Holder>(write(Holder{{Elem{1, "a"}, Elem{2, "b"}}}, table), table);
    EXPECT_EQ(written.items, (QList<Elem>{Elem{1, "a"}, Elem{2, "b"}}));
}

// Numbers have no separate mark for absence: certain values stand for it. A required field gives
// such a value back as it is, while an optional one takes it for no value.
TEST(IsarObject, NumbersAndTheirFormsOfNoValue)
{
    const auto table = isarPackedOffsetTable({&Numbers::schema()});
    const IsarOffsets& o = table.of(Numbers::schema()); // at, flag, opt, optFlag, optLong, req, reqLong
    Numbers n;
    n.req = std::nan("");
    n.opt = std::nan("");
    n.reqLong = 7;
    // This value and the NaN in opt are the marks for no value, so they can't survive the round
    // trip in optional fields.
    n.optLong = std::numeric_limits<qint64>::min();
    n.flag = true;
    n.optFlag = false;
    n.at = DateTime::utc(2024, 5, 1, 9, 30, 0, 0, 5);
    const QByteArray bytes = write(n, table);
    const IsarObjectReader r(reinterpret_cast<const quint8*>(bytes.constData()), bytes.size());
    // Dates are stored as a count of microseconds since the epoch, without a note of UTC or local
    // time.
    EXPECT_EQ(r.rawLong(o[0]), n.at->microsecondsSinceEpoch());
    // In the byte of a bool, true is 2 and false is 1, which leaves 0 for no value.
    EXPECT_EQ(quint8(bytes[o[1]]), 2);
    EXPECT_EQ(quint8(bytes[o[3]]), 1);

    const Numbers back = read<Numbers>(bytes, table);
    EXPECT_TRUE(std::isnan(back.req));    // required NaN stays NaN
    EXPECT_FALSE(back.opt.has_value());   // optional NaN reads absent
    EXPECT_FALSE(back.optLong.has_value()); // the smallest integer reads absent
    EXPECT_EQ(back.reqLong, 7);
    EXPECT_TRUE(back.flag);
    EXPECT_EQ(back.optFlag, std::optional<bool>(false));
    ASSERT_TRUE(back.at.has_value());
    EXPECT_EQ(back.at->microsecondsSinceEpoch(), n.at->microsecondsSinceEpoch());
    EXPECT_FALSE(back.at->isUtc()); // given back in local time

    // Forms of no value: optional bool 0, optional double NaN F8FF, integers the smallest.
    const QByteArray none = write(Numbers{}, table);
    EXPECT_EQ(quint8(none[o[3]]), 0);
    // Read from the last byte back this is FFF8000000000000, a quiet NaN with the sign bit set.
    // The two checks below see 8000000000000000, the smallest qint64, also used for an absent
    // date.
    EXPECT_EQ(none.mid(o[2], 8), hex("000000000000f8ff"));
    EXPECT_EQ(none.mid(o[4], 8), hex("0000000000000080"));
    EXPECT_EQ(none.mid(o[0], 8), hex("0000000000000080"));
}

namespace {

// The stored type before it gained properties. It shares the schema name "Shape" with NewShape,
// and the test writes with this one and reads with the other.
struct OldShape {
    QString name;
    static const IsarSchema<OldShape>& schema()
    {
        static const auto x = isarEmbeddedSchema<OldShape>("Shape", {isarProperty("name", &OldShape::name)});
        return x;
    }
};

// The later form of the type. Each initial value differs from what the test expects back, so a
// field that the reader left untouched would be noticed.
struct NewShape {
    double amount = 0;
    bool done = true;
    QString label = "start";
    QString name;
    std::optional<qint64> seq = 5;
    std::optional<Elem> elem = Elem{};
    QList<Elem> elems{Elem{}};
    static const IsarSchema<NewShape>& schema()
    {
        static const auto x = isarEmbeddedSchema<NewShape>("Shape", {
            isarProperty("amount", &NewShape::amount),
            isarProperty("done", &NewShape::done),
            isarProperty("label", &NewShape::label),
            isarProperty("name", &NewShape::name),
            isarProperty("seq", &NewShape::seq),
            isarProperty("elem", &NewShape::elem),
            isarProperty("elems", &NewShape::elems),
        });
        return x;
    }
};

} // namespace

TEST(IsarObject, SlotsBeyondTheStoredStaticSizeReadAsNotStored)
{
    // name lies at 2 and the static size is 5. The object written below has 12 bytes: 2 for the
    // size, 3 for the slot, 3 for the length and 4 for "kept".
    IsarOffsetTable oldTable;
    oldTable.set(OldShape::schema(), {2, 5});
    // The type gained properties; its old slot stays, the new ones come after.
    IsarOffsetTable newTable;
    // amount, done, elem, elems, label, name, seq
    newTable.set(NewShape::schema(), {5, 13, 14, 17, 20, 2, 23, 31});
    newTable.set(Elem::schema(), isarPackedOffsets(Elem::schema()));

    const NewShape n = read<NewShape>(write(OldShape{"kept"}, oldTable), newTable);
    EXPECT_EQ(n.name, "kept");
    // The initial values of NewShape don't come through either: each property that was not stored
    // gets the reader's own form of no value.
    EXPECT_TRUE(std::isnan(n.amount)); // not 0
    EXPECT_FALSE(n.done);
    EXPECT_EQ(n.label, "");
    EXPECT_FALSE(n.seq.has_value());
    EXPECT_FALSE(n.elem.has_value());
    EXPECT_TRUE(n.elems.isEmpty());
}

// The in-place reads that sum stored objects without decoding them: a
// record or slot that ends on the object's last byte is read, and the same
// bytes cut short by any length are refused as damaged, never read past.
TEST(IsarObject, InPlaceReadsReachTheLastByteAndRefuseBytesCutShort)
{
    const auto table = isarPackedOffsetTable({&StrObj::schema(), &Holder::schema(), &Numbers::schema()});
    // Offsets are indexed by property id, that is by the sorted names noted beside these lines,
    // not by the order of declaration.
    const int sAt = table.of(StrObj::schema())[1]; // o, s
    const int itemsAt = table.of(Holder::schema())[0];
    const int amountAt = table.of(Elem::schema())[0]; // amount, name
    const int nameAt = table.of(Elem::schema())[1];
    const int reqLongAt = table.of(Numbers::schema())[6]; // at, flag, opt, optFlag, optLong, req, reqLong
    const auto text = [](const IsarObjectReader::Span& span) {
        return QByteArray(reinterpret_cast<const char*>(span.data), span.size);
    };
    // What each read gives of the first `size` bytes, as text.
    struct Case {
        const char* name;
        QByteArray bytes;
        std::function<QByteArray(const IsarObjectReader&)> read;
        QByteArray whole;
    };
    // In each case the value read last ends exactly at the end of the object. The text case has 8
    // + 3 + 3 = 14 bytes. The number case has no records at all: reqLong, last by name, fills
    // bytes 36 to 43 of 44.
    const std::vector<Case> cases{
        {"text as the last record", write(StrObj{"abc", std::nullopt}, table),
         [&](const IsarObjectReader& r) { return text(*r.stringBytes(sAt)); }, "abc"},
        {"list of embedded objects as the last record", write(Holder{{Elem{2.5, "x"}, Elem{4, "yz"}}}, table),
         [&](const IsarObjectReader& r) {
             QByteArray out;
             // The span of an element is an object of its own, so nested gives a reader whose
             // offsets count from the first byte of that element. Returning true carries on with
             // the next element.
             r.forEachListElement(itemsAt, [&](qint64, const std::optional<IsarObjectReader::Span>& e) {
                 const IsarObjectReader element = r.nested(*e);
                 out += QByteArray::number(element.readDoubleOrNull(amountAt).value_or(-1)) + ":"
                        + text(*element.stringBytes(nameAt)) + ";";
                 return true;
             });
             return out;
         },
         "2.5:x;4:yz;"},
        {"number in the last slot", write(Numbers{0, std::nullopt, 77, std::nullopt, false, std::nullopt, std::nullopt}, table),
         [&](const IsarObjectReader& r) { return QByteArray::number(r.readLong(reqLongAt)); }, "77"},
    };
    for (const Case& c : cases) {
        const auto* data = reinterpret_cast<const quint8*>(c.bytes.constData());
        EXPECT_EQ(c.read(IsarObjectReader(data, c.bytes.size())), c.whole) << c.name;
        // Goes down to 0 bytes, where even the static size is missing. The index has to be signed,
        // or size >= 0 would hold forever.
        for (qsizetype size = c.bytes.size() - 1; size >= 0; --size) {
            // Cut short into a copy of its own: a read past it is caught by
            // the sanitizers, not only by the refusal.
            const QByteArray cut = c.bytes.left(size);
            const auto* bytes = reinterpret_cast<const quint8*>(cut.constData());
            EXPECT_THROW(c.read(IsarObjectReader(bytes, size)), IsarError) << c.name << ", " << size << " bytes";
        }
    }
}

// Slots in an embedded object count from that object's first byte, not from the outer one. Its
// bytes are therefore the same alone and at any depth, which the test shows by finding the
// separately written bytes inside the larger object.
TEST(IsarObject, EmbeddedObjectsAreLaidOutFromTheirOwnFirstByte)
{
    // Naming ItemIsar is enough: the table also takes in the types embedded in it, and the writes
    // of inner and box below rely on that.
    const auto table = isarPackedOffsetTable({&ItemIsar::schema()});
    TagIsar leaf{"leaf", 2.5, std::nullopt};
    TagIsar inner{"inner", std::nullopt, QList<TagIsar>{leaf}};
    BoxIsar box{"box", {inner}, TagIsar{"main", 1.0, QList<TagIsar>{}}};
    const QByteArray innerBytes = write(inner, table);
    const QByteArray boxBytes = write(box, table);
    ItemIsar item;
    item.code = "c";
    item.box = box;
    const QByteArray itemBytes = write(item, table);

    EXPECT_GE(boxBytes.indexOf(innerBytes), 0);
    const qsizetype boxAt = itemBytes.indexOf(boxBytes);
    // The 3 bytes before the box are read next as its length, so they have to exist.
    ASSERT_GE(boxAt, 3);
    // The box record: its length, then exactly the bytes the box has alone.
    const auto* len = reinterpret_cast<const quint8*>(itemBytes.constData() + boxAt - 3);
    EXPECT_EQ(len[0] | (len[1] << 8) | (len[2] << 16), boxBytes.size());

    const ItemIsar back = read<ItemIsar>(itemBytes, table);
    ASSERT_TRUE(back.box.has_value());
    ASSERT_EQ(back.box->tags.size(), 1);
    ASSERT_TRUE(back.box->tags[0].children.has_value());
    EXPECT_EQ(back.box->tags[0].children->at(0).name, "leaf");
    EXPECT_EQ(back.box->tags[0].children->at(0).weight, 2.5);
    // The children of main were written as an empty list, which must not come back as absent.
    ASSERT_TRUE(back.box->main->children.has_value());
    EXPECT_TRUE(back.box->main->children->isEmpty());
}

TEST(IsarObject, PerPropertyReaderAndUnknownIds)
{
    const auto table = isarPackedOffsetTable({&Elem::schema()});
    const QByteArray bytes = write(Elem{4.25, "n"}, table);
    const IsarObjectReader r(reinterpret_cast<const quint8*>(bytes.constData()), bytes.size());
    const IsarOffsets& o = table.of(Elem::schema());
    const auto& schema = Elem::schema();
    // The value comes wrapped in std::any, and any_cast demands the exact type: a float or an
    // optional<double> here would throw.
    EXPECT_EQ(std::any_cast<double>(schema.deserializeProp(r, 0, o[0], table)), 4.25);
    EXPECT_EQ(std::any_cast<QString>(schema.deserializeProp(r, 1, o[1], table)), "n");
    // One id just past the last property and one below the first. FAIL catches a call that returns
    // without throwing, which would otherwise go unnoticed.
    for (int id : {2, -1}) {
        try {
            schema.deserializeProp(r, id, 2, table);
            FAIL() << id;
        } catch (const IsarError& e) {
            EXPECT_EQ(QString::fromUtf8(e.what()), "Unknown property with id " + QString::number(id));
        }
    }
}

TEST(IsarObject, UnsetLateFieldFailsTheWrite)
{
    const auto table = isarPackedOffsetTable({&LateObj::schema()});
    // A Late field that was never set has no stored form, so the write throws instead of putting
    // down an empty string.
    EXPECT_THROW(write(LateObj{}, table), LateInitializationError);
    LateObj set;
    set.id = "x";
    EXPECT_EQ(read<LateObj>(write(set, table), table).id.get(), "x");
}

namespace {

// Up to 11 UTF-16 units, possibly none. The pool holds halves of surrogate pairs and each unit is
// drawn alone, so a text can contain whole pairs as well as unpaired halves.
QString randomText(QRandomGenerator& g)
{
    static const char16_t pool[] = {u'a', u'Z', u'%', u'_', 0xE9, 0x4E2D, 0xFFFD, 0xD83D, 0xDE00, 0xDC00};
    QString s;
    const int n = g.bounded(12);
    for (int i = 0; i < n; ++i)
        s.append(QChar(pool[g.bounded(int(std::size(pool)))]));
    return s;
}

// Each level passes on depth - 1 and at 0 no children are added, which ends the recursion.
// Children may also be present but empty, a case stored differently from absent ones.
TagIsar randomTag(QRandomGenerator& g, int depth)
{
    TagIsar t{randomText(g), std::nullopt, std::nullopt};
    if (g.bounded(2))
        t.weight = g.generateDouble();
    if (depth > 0 && g.bounded(2)) {
        QList<TagIsar> children;
        for (int i = g.bounded(3); i > 0; --i)
            children.append(randomTag(g, depth - 1));
        t.children = children;
    }
    return t;
}

} // namespace

// write uses the estimate as the size of its buffer, so an estimate that is too low would leave
// the writer without room. Random nesting, lists and texts look for such a case.
TEST(IsarObject, EstimateIsNeverBelowTheStoredLength)
{
    const auto table = isarPackedOffsetTable({&ItemIsar::schema()});
    // The fixed seed gives the same items on each run, so the round printed by a failure can be
    // reproduced.
    QRandomGenerator g(42);
    for (int round = 0; round < 300; ++round) {
        ItemIsar item;
        item.code = randomText(g);
        if (g.bounded(2))
            item.note = randomText(g);
        item.createdDate = randomText(g);
        for (int i = g.bounded(4); i > 0; --i)
            item.images.append(randomText(g));
        if (g.bounded(2))
            item.aliases = QStringList{randomText(g)};
        if (g.bounded(2)) {
            BoxIsar box{randomText(g), {}, std::nullopt};
            for (int i = g.bounded(3); i > 0; --i)
                box.tags.append(randomTag(g, 3));
            if (g.bounded(2))
                box.main = randomTag(g, 2);
            item.box = box;
        }
        for (int i = g.bounded(3); i > 0; --i)
            item.tags.append(randomTag(g, 2));
        const QByteArray bytes = write(item, table);
        ASSERT_LE(bytes.size(), estimate(item, table)) << round;
        // And it reads back (strings with unpaired surrogates as U+FFFD).
        const ItemIsar back = read<ItemIsar>(bytes, table);
        // Compared in encoded form because the original may hold unpaired surrogates. Both sides
        // then carry U+FFFD at those places, while the plain strings would differ.
        EXPECT_EQ(Utf8::encode(back.code.get()), Utf8::encode(item.code.get()));
        EXPECT_EQ(back.tags.size(), item.tags.size());
        EXPECT_EQ(back.images.size(), item.images.size());
    }
}
