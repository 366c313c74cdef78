// The object database engine on a real SQLite file.

#include "isar_test_types.h"

#include "core/database/database_upgrade.h"
#include "core/database/isar_database.h"
#include "core/model/ingredient_models/ingredient_transaction.h"
#include "core/model/transaction_model/transaction_isar.h"

#include "support/crash_capture.h"
#include "support/previous_layout_store.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cmath>
#include <thread>

namespace {

// Sets both code and createdDate, which is enough for a put to succeed; a bare ItemIsar() fails
// with LateInitializationError, as a test below checks. Codes must differ within the collection
// because their index is unique, while the default date may be shared by many objects.
ItemIsar item(const QString& code, const QString& createdDate = "2024-05-01T10:00:00.000")
{
    ItemIsar i;
    i.code = code;
    i.createdDate = createdDate;
    return i;
}

// Keeps the order in which the query returned the objects, so comparing the result with an
// expected list checks order as well as membership.
QStringList codes(const QList<ItemIsar>& items)
{
    QStringList out;
    for (const ItemIsar& i : items)
        out.append(i.code.get());
    return out;
}

// Each test starts with its own temporary folder and a new database holding two collections,
// ItemIsar and NoteIsar, so no rows or keys carry over from one test to the next.
class IsarTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed ASSERT leaves SetUp at once, so open() is not tried on a folder that could not
        // be made.
        ASSERT_TRUE(dir.isValid());
        open();
    }
    void open() { isar = Isar::open(dir.path(), {&ItemIsar::schema(), &NoteIsar::schema()}); }
    // Closes the database and opens the same folder again, which shows what really reached the
    // file. The reset has to come first: in a plain assignment the new open would run while the
    // old database still holds the name, and a second open under one name throws.
    void reopen()
    {
        isar.reset();
        open();
    }
    // Asks the current database for the collection on each call, so a test can go on using items()
    // after reopen() has replaced the Isar object.
    IsarCollection<ItemIsar> items() { return isar->collection<ItemIsar>(); }
    // Overload for a named list: the keys given out by the put are written back into the caller's
    // objects, and tests read them afterwards as list[i].isarId.
    void putAll(QList<ItemIsar>& list)
    {
        isar->writeTxn([&] { items().putAll(list); });
    }
    // Overload for temporaries such as putAll({item("a")}), which cannot bind to the reference
    // above. The new keys are lost together with the temporary list.
    void putAll(QList<ItemIsar>&& list)
    {
        isar->writeTxn([&] { items().putAll(list); });
    }

    // Declared before isar, so it is destroyed after it: the database closes its file before the
    // folder is removed.
    QTemporaryDir dir;
    std::unique_ptr<Isar> isar;
};

} // namespace

TEST_F(IsarTest, PutGivesANewKeyAndAPutUnderAKnownKeyReplaces)
{
    ItemIsar a = item("a");
    a.note = "first";
    // writeTxn hands back what the function returns, here the key from put; the same key is also
    // written into the object.
    const qint64 key = isar->writeTxn([&] { return items().put(a); });
    EXPECT_NE(key, isarAutoIncrement);
    EXPECT_EQ(a.isarId, key);

    a.note = "second";
    // The object now carries its key, so this put replaces the row instead of adding one. The
    // unique index on code does not object, since the one holder of "a" is the object being
    // replaced.
    isar->writeTxn([&] { items().put(a); });
    EXPECT_EQ(a.isarId, key);
    EXPECT_EQ(items().count(), 1);
    EXPECT_EQ(items().get(key)->note, QString("second"));
    EXPECT_EQ(items().get(key)->isarId, key);

    ItemIsar b = item("b");
    isar->writeTxn([&] { items().put(b); });
    EXPECT_GT(b.isarId, a.isarId);
    // A key that no object has yields an empty optional, not an exception.
    EXPECT_FALSE(items().get(b.isarId + 100).has_value());
}

TEST_F(IsarTest, KeysAreNeverGivenOutTwice)
{
    QList<ItemIsar> list{item("a"), item("b"), item("c")};
    isar->writeTxn([&] { items().putAll(list); });
    const qint64 last = list[2].isarId;
    // Removing the highest key is the telling case: an engine that took the largest stored key
    // plus one would give c's key to d.
    isar->writeTxn([&] { EXPECT_TRUE(items().remove(last)); });
    ItemIsar d = item("d");
    isar->writeTxn([&] { items().put(d); });
    EXPECT_GT(d.isarId, last);

    // With the table empty and the database reopened, neither the rows nor memory can tell which
    // keys were used. The new key is still greater than d's, so the file itself has to remember
    // it.
    isar->writeTxn([&] { items().clear(); });
    EXPECT_EQ(items().count(), 0);
    reopen();
    ItemIsar e = item("e");
    isar->writeTxn([&] { items().put(e); });
    EXPECT_GT(e.isarId, d.isarId);
}

TEST_F(IsarTest, AKeyIsKnownStoredWhileItsRecordIs)
{
    QList<ItemIsar> list{item("a"), item("b")};
    putAll(list);
    const qint64 kept = list[0].isarId;
    const qint64 gone = list[1].isarId;
    isar->writeTxn([&] { EXPECT_TRUE(items().remove(gone)); });
    EXPECT_TRUE(items().base().contains(kept));
    EXPECT_FALSE(items().base().contains(gone));
    // A key that was never given out gets the same answer as one whose record was removed.
    EXPECT_FALSE(items().base().contains(gone + 100));
}

TEST_F(IsarTest, ABatchThatBreaksAUniqueIndexStoresNothing)
{
    ItemIsar stored = item("taken");
    isar->writeTxn([&] { items().put(stored); });

    // The good object stands before the bad one, so the batch fails after "fresh" has had its
    // turn; the checks below show that it was not kept.
    QList<ItemIsar> batch{item("fresh"), item("taken")};
    EXPECT_THROW(isar->writeTxn([&] { items().putAll(batch); }), IsarUniqueViolationError);
    EXPECT_EQ(items().count(), 1);
    // A failed putAll leaves the objects without keys, so the caller can correct the batch and put
    // it again as new. A single put differs: its object keeps the key even when the transaction is
    // abandoned later.
    EXPECT_EQ(batch[0].isarId, isarAutoIncrement);
    EXPECT_FALSE(items().filter().stringEqualTo("code", "fresh").findFirst().has_value());

    // Two objects of one batch with the same value.
    QList<ItemIsar> twins{item("twin"), item("twin")};
    EXPECT_THROW(isar->writeTxn([&] { items().putAll(twins); }), IsarUniqueViolationError);
    EXPECT_EQ(items().count(), 1);

    // The same value under the stored object's own key is a replacement.
    ItemIsar again = item("taken");
    // Taking over the stored key makes the difference: the same code under a new key would break
    // the unique index.
    again.isarId = stored.isarId;
    again.note = "replaced";
    isar->writeTxn([&] { items().put(again); });
    EXPECT_EQ(items().count(), 1);
    EXPECT_EQ(items().get(stored.isarId)->note, QString("replaced"));
}

TEST_F(IsarTest, AFailedWriteAbandonsTheWholeTransaction)
{
    ItemIsar taken = item("taken");
    isar->writeTxn([&] { items().put(taken); });

    // Even when the caller swallows the failure inside the transaction.
    EXPECT_THROW(isar->writeTxn([&] {
        ItemIsar a = item("a");
        items().put(a);
        try {
            items().put(item("taken"));
        } catch (const IsarError&) {
        }
    }),
                 IsarError);
    EXPECT_EQ(items().count(), 1);

    // A field that was never set fails the put.
    EXPECT_THROW(isar->writeTxn([&] {
        items().put(item("b"));
        items().put(ItemIsar());
    }),
                 LateInitializationError);
    EXPECT_EQ(items().count(), 1);

    // Any exception out of the function abandons it.
    EXPECT_THROW(isar->writeTxn([&] {
        items().put(item("c"));
        throw std::runtime_error("stop");
    }),
                 std::runtime_error);
    EXPECT_EQ(items().count(), 1);

    EXPECT_THROW(items().put(item("d")), IsarError); // outside a transaction
    // Write transactions do not nest: the inner call throws, and the exception passes through the
    // outer one, which is abandoned as well.
    EXPECT_THROW(isar->writeTxn([&] { isar->writeTxn([] {}); }), IsarError);
    EXPECT_EQ(items().count(), 1);
    // After all these failures the database must have left its transaction state, or later writes
    // would be taken for nested ones.
    EXPECT_FALSE(isar->isInWriteTxn());
}

TEST_F(IsarTest, UniqueReplacingIndexTakesThePlaceOfTheOtherObject)
{
    auto notes = isar->collection<NoteIsar>();
    NoteIsar first{isarAutoIncrement, "Key", "one"};
    isar->writeTxn([&] { notes.put(first); });
    NoteIsar second{isarAutoIncrement, "KEY", "two"}; // the index ignores case
    // Where the code index of ItemIsar throws on a duplicate, this index removes the object that
    // holds the value. The newcomer keeps its own new key, so the old key finds nothing; the row
    // is not updated in place.
    isar->writeTxn([&] { notes.put(second); });
    EXPECT_EQ(notes.count(), 1);
    EXPECT_FALSE(notes.get(first.isarId).has_value());
    EXPECT_EQ(notes.get(second.isarId)->text, "two");
}

TEST_F(IsarTest, ContainsIsLiteral)
{
    QList<ItemIsar> list{item("1"), item("2"), item("3"), item("4"), item("5")};
    // The notes come in pairs that differ where a LIKE wildcard would blur them: "50 off" would
    // match the pattern "0%", and "axb" would match "_b" if the underscore stood for any
    // character.
    list[0].note = "50% off";
    list[1].note = "50 off";
    list[2].note = "a_b";
    list[3].note = "axb";
    list[4].note = "it's \"quoted\"";
    putAll(list);
    // Each call starts from a fresh filter, lets the given function add conditions and returns the
    // codes found, so no condition leaks from one check into the next.
    auto notes = [&](auto&& build) { return codes(build(items().filter()).findAll()); };
    // Taken as a wildcard, "%" would match all five notes; taken literally it is found in "50%
    // off" alone.
    EXPECT_EQ(notes([](auto q) { return q.stringContains("note", "%"); }), QStringList{"1"});
    EXPECT_EQ(notes([](auto q) { return q.stringContains("note", "_"); }), QStringList{"3"});
    EXPECT_EQ(notes([](auto q) { return q.stringContains("note", "0%"); }), QStringList{"1"});
    EXPECT_EQ(notes([](auto q) { return q.stringStartsWith("note", "50%"); }), QStringList{"1"});
    EXPECT_EQ(notes([](auto q) { return q.stringEndsWith("note", "_b"); }), QStringList{"3"});
    // Quotes of both kinds within the searched text are plain characters and must not end the text
    // inside the statement.
    EXPECT_EQ(notes([](auto q) { return q.stringContains("note", "'s \""); }), QStringList{"5"});
    EXPECT_EQ(notes([](auto q) { return q.stringContains("note", "OFF"); }), QStringList{});
    // The last argument switches case sensitivity off; it is on by default, which is why the same
    // search above finds nothing.
    EXPECT_EQ(notes([](auto q) { return q.stringContains("note", "OFF", false); }), (QStringList{"1", "2"}));
}

TEST_F(IsarTest, TextConditionsCompareExactly)
{
    // The codes "Ab", "ab" and "ab " can be stored side by side: the unique index on code tells
    // apart both case and a trailing space.
    QList<ItemIsar> list{item("Ab", "2024-05-01T00:00:00.000"), item("ab", "2024-05-01T09:55:00.000"),
                         item("ab ", "2024-05-01T10:05:00.000"), item("b", "2024-05-02T00:00:00.000"),
                         item("c", "2024-05-02T00:00:00.001")};
    list[0].status = "opened";
    list[1].status = "Opened";
    list[2].status = "";
    list[3].status = "refunded";
    putAll(list);
    auto run = [&](auto&& build) { return codes(build(items().filter()).findAll()); };

    EXPECT_EQ(run([](auto q) { return q.stringEqualTo("code", "ab"); }), QStringList{"ab"});
    EXPECT_EQ(run([](auto q) { return q.stringEqualTo("code", "AB", false); }), (QStringList{"Ab", "ab"}));
    // Both bounds included; a day's midnight and the next midnight both match.
    EXPECT_EQ(run([](auto q) { return q.stringBetween("createdDate", "2024-05-01T00:00:00.000",
                                                      "2024-05-02T00:00:00.000"); }),
              (QStringList{"Ab", "ab", "ab ", "b"}));
    // A lower bound above the upper one is an empty range, not an error, and the bounds are not
    // swapped.
    EXPECT_EQ(run([](auto q) { return q.stringBetween("createdDate", "2024-05-02", "2024-05-01"); }),
              QStringList{});
    // Bounds of greater-than and less-than are excluded by default: "b" lies exactly on the bound
    // and stays out, "c" is one millisecond later. The true passed in the next check includes the
    // bound.
    EXPECT_EQ(run([](auto q) { return q.stringGreaterThan("createdDate", "2024-05-02T00:00:00.000"); }),
              QStringList{"c"});
    EXPECT_EQ(run([](auto q) { return q.stringLessThan("createdDate", "2024-05-01T09:55:00.000", true); }),
              (QStringList{"Ab", "ab"}));
    EXPECT_EQ(run([](auto q) { return q.stringStartsWith("createdDate", "2024-05-02"); }), (QStringList{"b", "c"}));
    // A status index that ignores case still answers case-sensitive questions exactly.
    EXPECT_EQ(run([](auto q) { return q.stringEqualTo("status", "opened"); }), QStringList{"Ab"});
    EXPECT_EQ(run([](auto q) { return q.stringEqualTo("status", "OPENED", false); }), (QStringList{"Ab", "ab"}));
    // Presence: the empty text is present.
    EXPECT_EQ(run([](auto q) { return q.isNotNull("status"); }), (QStringList{"Ab", "ab", "ab ", "b"}));
    EXPECT_EQ(run([](auto q) { return q.isNull("status"); }), QStringList{"c"});
    // A negated equality keeps objects without the property.
    EXPECT_EQ(run([](auto q) { return q.not_().stringEqualTo("status", "refunded"); }),
              (QStringList{"Ab", "ab", "ab ", "c"}));
}

// A range on an indexed text is answered by the index alone: it must find
// what comparing the stored UTF-8 bytes finds, for texts that are prefixes of
// a bound, lie past ASCII or hold a zero byte.
TEST_F(IsarTest, AnIndexedTextRangeFindsWhatTheStoredBytesHold)
{
    const QStringList texts{"2024-05-01", "2024-05-01T", "2024-05-01T00", "2024-05-01\u00e9", "2024-05-01\u007f",
                            QStringLiteral("2024-05-01") + QChar(0) + "x", "2024-05-02", "2024-05-0"};
    QList<ItemIsar> list;
    // The code of each object is its position in texts, so expected and found can be compared as
    // lists of numbers.
    for (qsizetype i = 0; i < texts.size(); ++i)
        list.append(item(QString::number(i), texts[i]));
    putAll(list);
    struct Range {
        const char* lower;
        const char* upper;
        bool includeLower, includeUpper;
    };
    // In the second range the lower bound is excluded, yet text 5, which begins with that bound
    // and goes on with a zero byte, must be found: it is longer and so sorts after it. Text 1
    // equals the included upper bound. The expected result is therefore "1" and "5".
    const Range ranges[] = {{"2024-05-01", "2024-05-02", true, false},  {"2024-05-01", "2024-05-01T", false, true},
                            {"2024-05-01T", "2024-05-01\u00ff", true, true}, {"2024-05-0", "2024-05-01", false, false},
                            {"2024-05-01\u007f", "2024-05-01\u00e9", true, true}};
    for (const Range& r : ranges) {
        const QByteArray lower = QByteArray(r.lower), upper = QByteArray(r.upper);
        QStringList expected;
        for (qsizetype i = 0; i < texts.size(); ++i) {
            // The expected list comes from comparing raw UTF-8 bytes, independently of the index.
            // For the first range this gives texts 0 to 5: text 6 equals the excluded upper bound,
            // and text 7 is shorter than the lower bound and sorts before it.
            const QByteArray t = texts[i].toUtf8();
            if ((r.includeLower ? t >= lower : t > lower) && (r.includeUpper ? t <= upper : t < upper))
                expected.append(QString::number(i));
        }
        QStringList found = codes(items()
                                      .filter()
                                      .stringBetween("createdDate", QString::fromUtf8(lower), QString::fromUtf8(upper),
                                                     r.includeLower, r.includeUpper)
                                      .findAll());
        // The check is about which objects are found, not their order. The eight codes have one
        // digit each, so sorting them as text gives the same order as the loop above.
        found.sort();
        EXPECT_EQ(found, expected) << r.lower << " .. " << r.upper;
    }
}

TEST_F(IsarTest, JoinsApplyFromLeftToRightAndGroupsCountAsOne)
{
    QList<ItemIsar> list{item("a", "2024-05-01"), item("b", "2024-05-02"), item("c", "2024-05-03"),
                         item("d", "2024-05-04")};
    putAll(list);
    auto run = [&](auto&& build) { return codes(build(items().filter()).findAll()); };
    // (a or b) and date >= 2024-05-02
    EXPECT_EQ(run([](auto q) {
                  // SQL would bind "and" tighter than "or" and read this as a or (b and date),
                  // which also finds "a". Joined from left to right, the date applies to both, and
                  // "a" of 1 May drops out.
                  return q.stringEqualTo("code", "a").or_().stringEqualTo("code", "b").stringGreaterThan(
                      "createdDate", "2024-05-02", true);
              }),
              QStringList{"b"});
    // a or (c and date >= ...)
    EXPECT_EQ(run([](auto q) {
                  // The group keeps the date condition away from "a", which matches although its
                  // date is too early. Without the group the result would be "c" alone.
                  return q.stringEqualTo("code", "a").or_().group([](IsarFilterBuilder& g) {
                      g.stringEqualTo("code", "c").stringGreaterThan("createdDate", "2024-05-02", true);
                  });
              }),
              (QStringList{"a", "c"}));
    EXPECT_EQ(run([](auto q) {
                  // The negation covers the whole group. If it took in the first condition only,
                  // (not a) or d would also find "d".
                  return q.not_().group([](IsarFilterBuilder& g) {
                      g.stringEqualTo("code", "a").or_().stringEqualTo("code", "d");
                  });
              }),
              (QStringList{"b", "c"}));
    // With false the inner function adds nothing and the filter stays empty, which matches every
    // object; with true, in the next check, its condition counts as if written directly.
    EXPECT_EQ(run([](auto q) { return q.optional(false, [](auto& x) { x.stringEqualTo("code", "a"); }); }),
              (QStringList{"a", "b", "c", "d"}));
    EXPECT_EQ(run([](auto q) { return q.optional(true, [](auto& x) { x.stringEqualTo("code", "a"); }); }),
              QStringList{"a"});
}

TEST_F(IsarTest, ConditionsOnEmbeddedObjectsAndListElements)
{
    QList<ItemIsar> list{item("none"), item("box"), item("tags"), item("images")};
    // The tag "inner" sits inside the box, not in the object's own tags, so the nested search
    // below has to go through the box to reach it.
    list[1].box = BoxIsar{"crate", {TagIsar{"inner", 1.0, std::nullopt}}, std::nullopt};
    // The two tags are chosen so that "cash" is the heavy one and "debt" the light one; the checks
    // on name and weight together depend on this.
    list[2].tags = {TagIsar{"cash", 10.0, std::nullopt}, TagIsar{"debt", 5.0, std::nullopt}};
    list[3].tags = {TagIsar{"Debt", 1.0, std::nullopt}};
    list[3].images = {"x.png", ""};
    putAll(list);
    auto run = [&](auto&& build) { return codes(build(items().filter()).findAll()); };

    EXPECT_EQ(run([](auto q) { return q.object("box", [](IsarFilterBuilder& f) { f.stringEqualTo("label", "crate"); }); }),
              QStringList{"box"});
    // An absent object never matches, whatever the inner conditions.
    EXPECT_EQ(run([](auto q) { return q.object("box", [](IsarFilterBuilder& f) { f.not_().stringEqualTo("label", "x"); }); }),
              QStringList{"box"});
    EXPECT_EQ(run([](auto q) {
                  return q.object("box", [](IsarFilterBuilder& f) {
                      f.anyElement("tags", [](IsarFilterBuilder& t) { t.stringEqualTo("name", "inner"); });
                  });
              }),
              QStringList{"box"});
    // The second element matches; a capital letter does not.
    EXPECT_EQ(run([](auto q) { return q.anyElement("tags", [](IsarFilterBuilder& f) { f.stringEqualTo("name", "debt"); }); }),
              QStringList{"tags"});
    EXPECT_EQ(run([](auto q) {
                  return q.anyElement("tags", [](IsarFilterBuilder& f) {
                      f.stringEqualTo("name", "cash").doubleGreaterThan("weight", 9.0);
                  });
              }),
              QStringList{"tags"});
    // All conditions must hold for one and the same element.
    EXPECT_EQ(run([](auto q) {
                  // "debt" weighs 5 and "cash" weighs 10, so each condition holds for some element
                  // but no element meets both. Two separate searches over the list would wrongly
                  // find this object.
                  return q.anyElement("tags", [](IsarFilterBuilder& f) {
                      f.stringEqualTo("name", "debt").doubleGreaterThan("weight", 9.0);
                  });
              }),
              QStringList{});
    // The elements of this list are plain texts, so the condition is put to the element itself.
    // One matching element is enough: the empty second image does no harm.
    EXPECT_EQ(run([](auto q) { return q.anyElement("images", [](IsarFilterBuilder& f) { f.stringEndsWith("", ".png"); }); }),
              QStringList{"images"});
    // Both calls throw while the filter is being built, before any query runs: the first names an
    // unknown property, the second asks a text property for a number.
    EXPECT_THROW(items().filter().stringEqualTo("nope", "x"), IsarError);
    EXPECT_THROW(items().filter().longEqualTo("code", 1), IsarError);
}

TEST_F(IsarTest, NumbersFlagsDatesAndKeys)
{
    // Each object leaves some fields unset on purpose of the checks below: "d" gets no discount
    // and no seq, and must stay out of the comparisons on them.
    QList<ItemIsar> list{item("a"), item("b"), item("c"), item("d")};
    list[0].discount = 0.0;
    list[1].discount = 0.000001;
    list[2].discount = 12.5;
    list[0].seq = 7;
    list[1].seq = 8;
    list[2].seq = 9;
    list[1].active = true;
    list[2].flag = false;
    list[0].at = DateTime::local(2024, 5, 1, 12);
    list[1].at = DateTime::local(2024, 5, 2, 12);
    putAll(list);
    auto run = [&](auto&& build) { return codes(build(items().filter()).findAll()); };

    // Greater than 0 with a tolerance: 0, a rounding crumb and no value stay out.
    EXPECT_EQ(run([](auto q) { return q.doubleGreaterThan("discount", 0); }), QStringList{"c"});
    EXPECT_EQ(run([](auto q) { return q.longEqualTo("seq", 8); }), QStringList{"b"});
    EXPECT_EQ(run([](auto q) { return q.longBetween("seq", 8, 9); }), (QStringList{"b", "c"}));
    EXPECT_EQ(run([](auto q) { return q.longLessThan("seq", 8); }), QStringList{"a"});
    EXPECT_EQ(run([](auto q) { return q.boolEqualTo("active", true); }), QStringList{"b"});
    EXPECT_EQ(run([](auto q) { return q.boolEqualTo("flag", false); }), QStringList{"c"});
    // "c" holds false and is therefore not null; an unset flag and a false one are different
    // answers.
    EXPECT_EQ(run([](auto q) { return q.isNull("flag"); }), (QStringList{"a", "b", "d"}));
    EXPECT_EQ(run([](auto q) {
                  // The bounds mix local time and UTC and are compared as instants. Local noon of
                  // 2 May is no later than midnight UTC of 3 May for any offset down to minus
                  // twelve hours, so the result does not hang on the machine's time zone.
                  return q.dateTimeBetween("at", DateTime::local(2024, 5, 2), DateTime::utc(2024, 5, 3));
              }),
              QStringList{"b"});
    // The key can be used in conditions under its own name, like a stored property; a bound of -1
    // lies below the keys given out, so all four match.
    EXPECT_EQ(run([&](auto q) { return q.longGreaterThan("isarId", list[1].isarId); }), (QStringList{"c", "d"}));
    EXPECT_EQ(run([&](auto q) { return q.longGreaterThan("isarId", -1); }).size(), 4);
}

TEST_F(IsarTest, SortsOffsetLimitAndKeyOrder)
{
    QList<ItemIsar> list{item("x", "2024-05-01T10:05:00.000"), item("y", "2024-05-01T09:55:00.000"),
                         item("z", "2024-05-01T10:05:00.000"), item("w", "2024-04-30T23:00:00.000")};
    list[0].price = 3;
    list[1].price = 1;
    list[2].price = 2;
    // NaN stands for a price without a value and sorts before every number, so "w" comes first in
    // the ascending order by price.
    list[3].price = std::nan("");
    putAll(list);

    EXPECT_EQ(codes(items().filter().findAll()), (QStringList{"x", "y", "z", "w"})); // key order
    // "x" and "z" share the same date. A descending sort turns the dates round but not the ties,
    // which stay in key order.
    EXPECT_EQ(codes(items().filter().sortByDesc("createdDate").findAll()), (QStringList{"x", "z", "y", "w"}));
    // The second sort decides between equal dates only: "z" comes before "x", while "w" and "y"
    // keep the places their dates give them.
    EXPECT_EQ(codes(items().filter().sortBy("createdDate").thenByDesc("code").findAll()),
              (QStringList{"w", "y", "z", "x"}));
    EXPECT_EQ(codes(items().filter().sortBy("price").findAll()), (QStringList{"w", "y", "z", "x"}));
    // The sort is applied first, then the offset skips "x", then the limit takes two. Cutting the
    // page before sorting would give other objects.
    EXPECT_EQ(codes(items().filter().sortByDesc("createdDate").offset(1).limit(2).findAll()), (QStringList{"z", "y"}));
    // A limit reaching past the end returns what is left, and an offset equal to the number of
    // objects returns an empty list.
    EXPECT_EQ(codes(items().filter().offset(3).limit(30).findAll()), QStringList{"w"});
    EXPECT_EQ(codes(items().filter().offset(4).findAll()), QStringList{});
    EXPECT_EQ(items().filter().findFirst()->code.get(), "x");
    EXPECT_EQ(items().filter().sortBy("createdDate").findFirst()->code.get(), "w");
    EXPECT_FALSE(items().filter().stringEqualTo("code", "none").findFirst().has_value());
    EXPECT_EQ(items().filter().stringStartsWith("createdDate", "2024-05-01").count(), 3);
    // count() respects offset and limit: of four objects one is skipped and two are counted.
    EXPECT_EQ(items().filter().offset(1).limit(2).count(), 2);
}

TEST_F(IsarTest, AnIndexRangeComesInKeyOrderWhetherItsKeysLieCloseOrFarApart)
{
    // Twelve objects; the day asked for holds keys written among others of
    // other days (close together: every other key) and, after a run of
    // other days, one far apart. Each way is read in key order, the rows
    // between passed over, with offsets and limits.
    QList<ItemIsar> list;
    for (int i = 0; i < 12; ++i) {
        // Picks c0, c2, c4 and c11.
        const bool asked = (i < 6 && i % 2 == 0) || i == 11;
        // The hour falls as the key grows: c0 is at 23:00, c2 at 21:00, c4 at 19:00 and c11 at
        // 12:00. Index order is thus the reverse of key order, and a query that returned rows as
        // the index holds them would fail. The other objects lie on 1 and 3 May, one day to each
        // side.
        list.append(item(QStringLiteral("c%1").arg(i),
                         asked ? QStringLiteral("2024-05-02T%1:00:00.000").arg(23 - i, 2, 10, QLatin1Char('0'))
                               : QStringLiteral("2024-05-0%1T12:00:00.000").arg(i < 6 ? 1 : 3)));
    }
    putAll(list);
    const auto day = [&] {
        // As text, "2024-05-03" sorts after every time of 2 May and before the noon of 3 May, so
        // the included upper bound lets in nothing of the next day.
        return items().filter().stringBetween("createdDate", "2024-05-02", "2024-05-03");
    };
    // An offset of 0 and a limit of -1 mean that the loop leaves that call out, so the query is
    // also run without them.
    struct Case {
        qint64 offset;
        qint64 limit;
        QStringList expected;
    };
    const Case cases[] = {
        {0, -1, {"c0", "c2", "c4", "c11"}},
        {1, 2, {"c2", "c4"}},
        {3, -1, {"c11"}},
        {0, 1, {"c0"}},
    };
    for (const Case& c : cases) {
        auto q = day();
        if (c.offset > 0)
            q.offset(c.offset);
        if (c.limit >= 0)
            q.limit(c.limit);
        EXPECT_EQ(codes(q.findAll()), c.expected) << c.offset << ' ' << c.limit;
    }
    // Close together only: the first three.
    const auto close = [&] {
        // Starting at 18:00 leaves out c11, which is at 12:00, and keeps c4 at 19:00; what remains
        // is the run of every other key.
        return items().filter().stringBetween("createdDate", "2024-05-02T18", "2024-05-03");
    };
    EXPECT_EQ(codes(close().findAll()), (QStringList{"c0", "c2", "c4"}));
    EXPECT_EQ(codes(close().offset(1).limit(1).findAll()), QStringList{"c2"});
}

TEST_F(IsarTest, PropertyQueriesAndSums)
{
    QList<ItemIsar> list{item("a"), item("b"), item("c")};
    list[0].price = 1.5;
    list[1].price = 2.25;
    // NaN counts as no value: the sum is 1.5 + 2.25 = 3.75, where adding it in would turn the
    // whole sum into NaN. These numbers are exact in binary, so comparing for equality works.
    list[2].price = std::nan("");
    list[0].discount = 1.0;
    list[2].discount = 4.0;
    putAll(list);

    EXPECT_EQ(items().filter().property("price").sum(), 3.75);
    EXPECT_EQ(items().filter().property("discount").sum(), 5.0);
    EXPECT_EQ(items().filter().stringEqualTo("code", "b").property("price").findAll<double>(), QList<double>{2.25});
    // The optional element type keeps an empty place for "b", so the values still line up with the
    // objects; the sum above simply leaves it out.
    EXPECT_EQ(items().filter().property("discount").findAll<std::optional<double>>(),
              (QList<std::optional<double>>{1.0, std::nullopt, 4.0}));
    EXPECT_EQ(items().filter().property("code").findAll<QString>(), (QStringList{"a", "b", "c"}));
    EXPECT_EQ(items().filter().property("isarId").findAll<qint64>(),
              (QList<qint64>{list[0].isarId, list[1].isarId, list[2].isarId}));
    EXPECT_EQ(items().filter().sortByDesc("code").property("code").findFirst<QString>(), QString("c"));
    // Counts the objects, not the values: "c" is included although its price is NaN.
    EXPECT_EQ(items().filter().property("price").count(), 3);
    EXPECT_THROW(items().filter().property("nothing"), IsarError);
}

TEST_F(IsarTest, WatchersHearOfCommittedChangesOnly)
{
    int heard = 0;
    int notesHeard = 0;
    IsarSubscription watch = items().watchLazy([&] { ++heard; });
    IsarSubscription notesWatch = isar->collection<NoteIsar>().watchLazy([&] { ++notesHeard; });

    putAll({item("a")});
    // Pending events are run before each look at the counters, so that a notice queued on the
    // event loop has arrived, and a wrong extra one would show up too.
    QCoreApplication::processEvents();
    EXPECT_EQ(heard, 1);

    EXPECT_THROW(isar->writeTxn([&] {
        items().put(item("b"));
        throw std::runtime_error("no");
    }),
                 std::runtime_error);
    // This transaction commits, but key 999 does not exist and nothing is removed. Together with
    // the abandoned one above, it must leave the counter at 1.
    isar->writeTxn([&] { items().remove(999); }); // nothing changed
    QCoreApplication::processEvents();
    EXPECT_EQ(heard, 1);

    isar->writeTxn([&] { items().clear(); });
    QCoreApplication::processEvents();
    EXPECT_EQ(heard, 2);
    // Watching is per collection: the changes to items are not reported to the watcher of the
    // notes.
    EXPECT_EQ(notesHeard, 0);

    watch.cancel();
    putAll({item("c")});
    QCoreApplication::processEvents();
    EXPECT_EQ(heard, 2);
}

TEST_F(IsarTest, OneOpenPerNameAndProcess)
{
    QTemporaryDir other;
    // The name decides, not the folder: the fixture already holds the default name, so opening it
    // in another folder is refused too.
    EXPECT_THROW(Isar::open(other.path(), {&ItemIsar::schema()}), IsarError);
    Isar::Options named;
    named.name = "second";
    auto second = Isar::open(other.path(), {&ItemIsar::schema()}, named);
    // The chosen name becomes the name of the file.
    EXPECT_TRUE(QFile::exists(other.filePath("second.sqlite")));
    // Closing the fixture's database frees the default name while "second" stays open, so the two
    // do not block each other.
    isar.reset();
    EXPECT_NO_THROW(open());
}

// ---------------------------------------------------------------------------
// A type that gains and loses properties between opens.

namespace {

struct ThingV1 {
    qint64 isarId = isarAutoIncrement;
    QString name;
    double qty = 0;
    static const IsarSchema<ThingV1>& schema()
    {
        // Both structs register under the collection name "Thing", so opening the same folder with
        // one or the other reads the same stored objects.
        static const auto s = isarCollectionSchema<ThingV1>("Thing", "isarId", &ThingV1::isarId, {
            isarProperty("name", &ThingV1::name),
            isarProperty("qty", &ThingV1::qty),
        }, {{.property = "name", .type = IsarIndexType::Hash}});
        return s;
    }
};

// The defaults true, "x", 1 and "y" differ from what a property that was not stored reads as:
// false, empty text, NaN and no value. A reader that left the defaults in place would be caught.
struct ThingV2 {
    qint64 isarId = isarAutoIncrement;
    bool aaa = true; // sorts first: every other property's id moves
    QString label = "x";
    QString name;
    double price = 1;
    double qty = 0;
    std::optional<QString> extra = QString("y");
    static const IsarSchema<ThingV2>& schema()
    {
        static const auto s = isarCollectionSchema<ThingV2>("Thing", "isarId", &ThingV2::isarId, {
            isarProperty("aaa", &ThingV2::aaa),
            isarProperty("label", &ThingV2::label),
            isarProperty("name", &ThingV2::name),
            isarProperty("price", &ThingV2::price),
            isarProperty("qty", &ThingV2::qty),
            isarProperty("extra", &ThingV2::extra),
        }, {{.property = "name", .type = IsarIndexType::Hash}, {.property = "price"}});
        return s;
    }
};

} // namespace

TEST(IsarSchemaChange, ObjectsWrittenBeforeATypeGainedPropertiesReadThemAsNotStored)
{
    QTemporaryDir dir;
    qint64 oldKey = 0;
    {
        // Each stage has its own block, so the database is closed before the next stage opens the
        // folder with another schema; two opens under one name would throw.
        auto isar = Isar::open(dir.path(), {&ThingV1::schema()});
        ThingV1 t{isarAutoIncrement, "old", 2.5};
        isar->writeTxn([&] { isar->collection<ThingV1>().put(t); });
        oldKey = t.isarId;
    }
    qint64 newKey = 0;
    {
        auto isar = Isar::open(dir.path(), {&ThingV2::schema()});
        auto things = isar->collection<ThingV2>();
        const ThingV2 old = *things.get(oldKey);
        EXPECT_EQ(old.name, "old");
        EXPECT_EQ(old.qty, 2.5);
        // The struct starts with true, so false here must have been set by the reader.
        EXPECT_FALSE(old.aaa);
        EXPECT_EQ(old.label, "");
        EXPECT_TRUE(std::isnan(old.price));
        EXPECT_FALSE(old.extra.has_value());
        // The new index was filled from the stored objects.
        EXPECT_EQ(things.filter().stringEqualTo("name", "old").count(), 1);
        // The missing price reads as NaN, which is not greater than 0, so the old object stays out
        // of the new index's range.
        EXPECT_EQ(things.filter().doubleGreaterThan("price", 0).count(), 0);

        ThingV2 fresh;
        fresh.name = "new";
        fresh.price = 9;
        fresh.qty = 1;
        isar->writeTxn([&] { things.put(fresh); });
        newKey = fresh.isarId;
    }
    {
        // Properties removed again: the remaining ones keep their slots.
        auto isar = Isar::open(dir.path(), {&ThingV1::schema()});
        auto things = isar->collection<ThingV1>();
        EXPECT_EQ(things.get(oldKey)->qty, 2.5);
        EXPECT_EQ(things.get(newKey)->name, "new");
        EXPECT_EQ(things.get(newKey)->qty, 1.0);
    }
    {
        auto isar = Isar::open(dir.path(), {&ThingV2::schema()});
        // The values written two opens ago are back, so the open with the smaller schema in
        // between ignored the additional properties without deleting them.
        const ThingV2 fresh = *isar->collection<ThingV2>().get(newKey);
        EXPECT_EQ(fresh.price, 9.0);
        EXPECT_TRUE(fresh.aaa);
        EXPECT_EQ(fresh.extra, QString("y"));
        // The price index works again after an open without it: 9 is found and the old object,
        // which has no price, is not.
        EXPECT_EQ(isar->collection<ThingV2>().filter().doubleGreaterThan("price", 5).count(), 1);
    }
}

// ---------------------------------------------------------------------------
// Faults that must not stop the till.

TEST_F(IsarTest, AKeyHandedOutByAnAbandonedPutIsNeverHandedOutAgain)
{
    ItemIsar first = item("first");
    EXPECT_THROW(isar->writeTxn([&] {
        // The put writes the new key into the object, and the rollback does not take it back out
        // of memory. The caller is left with a key that no row has.
        items().put(first);
        throw std::runtime_error("stop");
    }),
                 std::runtime_error);
    const qint64 seen = first.isarId;
    ASSERT_NE(seen, isarAutoIncrement);

    ItemIsar second = item("second");
    isar->writeTxn([&] { items().put(second); });
    EXPECT_GT(second.isarId, seen);
    // The retried put of the first object replaces nothing.
    isar->writeTxn([&] { items().put(first); });
    EXPECT_EQ(items().count(), 2);
    EXPECT_EQ(items().get(second.isarId)->code.get(), "second");

    // A failed write abandons the transaction too; and the keys stay
    // taken after a restart.
    ItemIsar third = item("third");
    EXPECT_THROW(isar->writeTxn([&] {
        items().put(third);
        // The code "first" is stored by now, so this put fails after third has received its key.
        // The reopen that follows checks that the used key was recorded despite the rollback.
        items().put(item("first"));
    }),
                 IsarUniqueViolationError);
    reopen();
    ItemIsar fourth = item("fourth");
    isar->writeTxn([&] { items().put(fourth); });
    EXPECT_GT(fourth.isarId, third.isarId);
}

TEST(IsarCapacity, NoWriteIsRefusedForTheSizeOfTheFile)
{
    QTemporaryDir dir;
    Isar::Options options;
    options.maxSizeMiB = 1;
    auto isar = Isar::open(dir.path(), {&ItemIsar::schema()}, options);
    QList<ItemIsar> list;
    for (int i = 0; i < 40; ++i) {
        list.append(item(QString::number(i)));
        // Forty notes of 64 Ki characters make 2.5 MiB of text, well over the 1 MiB given as
        // maxSizeMiB. The write has to go through all the same, as the file grows past that
        // figure.
        list.last().note = QString(64 * 1024, QLatin1Char('a' + i % 26));
    }
    EXPECT_NO_THROW(isar->writeTxn([&] { isar->collection<ItemIsar>().putAll(list); }));
    EXPECT_EQ(isar->collection<ItemIsar>().count(), 40);
}

TEST_F(IsarTest, ACorruptRowIsReportedOnceAndPassedOverByQueriesOverManyRows)
{
    QList<ItemIsar> list{item("a", "2024-05-01T10:00:00.000"), item("b", "2024-05-01T11:00:00.000"),
                         item("c", "2024-05-01T12:00:00.000")};
    list[0].price = 1;
    list[1].price = 2;
    list[2].price = 4;
    putAll(list);
    const qint64 damaged = list[1].isarId;
    {
        // Damaged behind the database's back.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(isar->path().toUtf8().constData(), &db), SQLITE_OK);
        // Only the data of the middle row is overwritten. Its key and the index entries stay, so
        // queries still come upon the row and have to pass over it.
        const QByteArray sql = "UPDATE c_ItemIsar SET data = x'ff00' WHERE id = " + QByteArray::number(damaged);
        EXPECT_EQ(sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }

    // Set up before the first query that meets the damaged row, since the report is expected once
    // for all the queries below.
    CrashCapture crashLog;
    const QStringList twoLeft{"a", "c"};
    EXPECT_EQ(codes(items().filter().findAll()), twoLeft);
    EXPECT_EQ(codes(items().filter().sortBy("createdDate").findAll()), twoLeft);      // sorted by SQLite
    EXPECT_EQ(codes(items().filter().sortByDesc("price").findAll()), (QStringList{"c", "a"})); // sorted here
    EXPECT_EQ(codes(items().filter().stringStartsWith("createdDate", "2024-05-01").findAll()), twoLeft);
    // The price condition drops the damaged row before the page is counted: "a" and "c" remain,
    // the offset skips "a", and the page holds "c".
    EXPECT_EQ(codes(items().filter().doubleGreaterThan("price", 0).sortBy("createdDate").offset(1).limit(1).findAll()),
              QStringList{"c"});
    // A page that SQLite counts off (index order, no other condition) keeps
    // the damaged row's place: the page is one short, the rest unchanged.
    EXPECT_EQ(codes(items().filter().sortBy("createdDate").offset(1).limit(2).findAll()), QStringList{"c"});
    EXPECT_EQ(items().filter().property("isarId").findAll<qint64>(), (QList<qint64>{list[0].isarId, list[2].isarId}));
    EXPECT_EQ(items().filter().property("price").sum(), 5.0);
    EXPECT_EQ(items().filter().doubleGreaterThan("price", 0).count(), 2);
    EXPECT_EQ(crashLog.lines.size(), 1);
    EXPECT_TRUE(crashLog.lines.value(0).contains(QString::number(damaged))) << crashLog.lines.value(0).toStdString();
    // Asked for by its key, it is an error.
    EXPECT_THROW(items().get(damaged), IsarError);
}

TEST_F(IsarTest, StoredObjectsNestNoDeeperThanTheLimit)
{
    // Wraps one leaf tag in depth further tags, so the result holds depth + 1 levels: chain(2) is
    // level, level, leaf.
    auto chain = [](int depth) {
        TagIsar tag;
        tag.name = "leaf";
        for (int i = 0; i < depth; ++i) {
            TagIsar parent;
            parent.name = "level";
            parent.children = QList<TagIsar>{std::move(tag)};
            tag = std::move(parent);
        }
        return tag;
    };
    ItemIsar ok = item("ok");
    // isarMaxDepth - 1 wrappers plus the leaf make exactly isarMaxDepth tags, the deepest nesting
    // still accepted; the second object has one more and is refused.
    ok.tags = {chain(isarMaxDepth - 1)};
    isar->writeTxn([&] { items().put(ok); });
    EXPECT_EQ(items().get(ok.isarId)->tags.size(), 1);

    ItemIsar deep = item("deep");
    deep.tags = {chain(isarMaxDepth)};
    EXPECT_THROW(isar->writeTxn([&] { items().put(deep); }), IsarError);
    EXPECT_EQ(items().count(), 1);
}

// The child half of the test below: holds the till's database open in its
// process-wide holder and leaves it open at exit.
TEST(IsarExit, ChildLeavesTheDatabaseOpenAtExit)
{
    // The variable is the switch between the two roles: the parent test sets it for its child, and
    // in an ordinary run it is missing and this test is skipped.
    const QString folder = qEnvironmentVariable("TILL_ISAR_EXIT_DIR");
    if (folder.isEmpty()) {
        GTEST_SKIP() << "runs as the child of ADatabaseLeftOpenClosesCleanlyAtExit";
    }
    // Opened through the process-wide holder and not closed here, so the database is still open
    // when the process begins to shut down.
    Isar& isar = IsarDatabase::instance().open(folder, {&ItemIsar::schema()});
    isar.writeTxn([&] { isar.collection<ItemIsar>().put(item(QString::number(QCoreApplication::applicationPid()))); });
}

TEST(IsarExit, ADatabaseLeftOpenClosesCleanlyAtExit)
{
    QTemporaryDir dir;
    // The children run one after another in the same folder, so each has to open what the one
    // before left behind at exit.
    for (int run = 0; run < 5; ++run) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TILL_ISAR_EXIT_DIR", dir.path());
        child.setProcessEnvironment(env);
        // Starts this same test program again, limited to the child half.
        child.start(QCoreApplication::applicationFilePath(),
                    {"--gtest_filter=IsarExit.ChildLeavesTheDatabaseOpenAtExit"});
        // A child stuck in its shutdown would otherwise block the whole run; it gets a minute. The
        // checks after it tell a crash from an ordinary exit with an error code.
        ASSERT_TRUE(child.waitForFinished(60000)) << "run " << run << " hangs at exit";
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << "run " << run;
        EXPECT_EQ(child.exitCode(), 0) << "run " << run << child.readAllStandardError().toStdString();
    }
    auto isar = Isar::open(dir.path(), {&ItemIsar::schema()});
    // A child that skipped its test would also exit with 0. Five stored objects show that each run
    // really wrote its own and that none was lost.
    EXPECT_EQ(isar->collection<ItemIsar>().count(), 5);
}

// ---------------------------------------------------------------------------
// The work a store of the previous version needs before the till's object
// database opens: found without reading the rows, done on any thread with
// its progress, and refused while the database is open in the process.

TEST(DatabaseUpgrade, AStoreOfThePreviousVersionIsFilledOnAnotherThreadWithItsProgress)
{
    QTemporaryDir dir;
    // The store holds 5000 TransactionIsar and 3000 IngredientTransaction rows, which gives the
    // 8000 expected as pending work and as the final progress total.
    test::makePreviousLayoutStore(dir.path(), 5000, 3000);
    const IsarPendingWork work = DatabaseUpgrade::pendingWork(dir.path());
    EXPECT_EQ(work.indexes, (QStringList{"IngredientTransaction.createdDate", "TransactionIsar.createdDate"}));
    EXPECT_EQ(work.rows, 8000);
    EXPECT_GT(DatabaseUpgrade::bytesNeeded(work), work.storeBytes * 4 / 10);

    QList<std::pair<qint64, qint64>> reports;
    // The callback appends to reports without a lock; that works because nothing reads the list
    // until join() has returned.
    std::thread worker([&] {
        DatabaseUpgrade::prepare(dir.path(), [&](qint64 done, qint64 total) { reports.append({done, total}); });
    });
    worker.join();
    // At least three reports are required, so the progress cannot consist of a start and an end
    // alone. It may stand still between two reports but must not go back.
    ASSERT_GE(reports.size(), 3);
    for (qsizetype i = 1; i < reports.size(); ++i)
        EXPECT_GE(reports[i].first, reports[i - 1].first);
    EXPECT_EQ(reports.last(), std::make_pair(qint64(8000), qint64(8000)));
    EXPECT_TRUE(DatabaseUpgrade::pendingWork(dir.path()).isEmpty());
    // No write-ahead log is left beside the store, so the filled indexes are in the main file once
    // prepare returns.
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("default.sqlite-wal"))));

    Isar& isar = IsarDatabase::instance().open(dir.path(), IsarDatabase::collectionSchemas());
    // The range is answered for rows written by the previous layout, so the ten hits show that the
    // index was filled with them.
    EXPECT_EQ(isar.collection<IngredientTransaction>()
                  .filter()
                  .stringBetween("createdDate", "2023-01-01T08:00:00.000", "2023-01-01T08:09:59.999")
                  .count(),
              10);
    EXPECT_EQ(isar.collection<TransactionIsar>().count(), 5000);
    // Nothing is done twice, and nothing while the database is open here.
    EXPECT_THROW(DatabaseUpgrade::prepare(dir.path(), {}), IsarError);
    // The holder outlives this test. Left open, it would keep the database in use while the folder
    // is removed, and would still be holding it when the next test opens another folder.
    IsarDatabase::instance().close();
}

TEST(DatabaseUpgrade, AFreshFolderOrACurrentStoreHasNothingToDo)
{
    QTemporaryDir dir;
    EXPECT_TRUE(DatabaseUpgrade::pendingWork(dir.path()).isEmpty());
    // prepare on an empty folder does nothing and, as the next check shows, does not create a
    // database file as a side effect.
    DatabaseUpgrade::prepare(dir.path(), {});
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("default.sqlite"))));
    // Opening with the full set of schemas creates a store in the present layout; after closing
    // it, the search for pending work must again come back empty.
    IsarDatabase::instance().open(dir.path(), IsarDatabase::collectionSchemas());
    IsarDatabase::instance().close();
    EXPECT_TRUE(DatabaseUpgrade::pendingWork(dir.path()).isEmpty());
    EXPECT_EQ(DatabaseUpgrade::bytesNeeded(DatabaseUpgrade::pendingWork(dir.path())), 0);
}
