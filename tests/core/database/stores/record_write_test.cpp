// A write that spans boxes and the object database, ended by its process
// after its box writes and before its last transaction, is put back by the
// next start: each key it named as it stood, of the very same kind, or
// absent again; keys it did not name keep what they hold since; a write
// that stood is left alone.

#include "store_fixture.h"

#include "core/database/box/key_value_box.h"
#include "core/database/box_write_journal.h"
#include "core/database/record_write.h"

#include <optional>

namespace {

using RecordWrite::BoxWriteJournal;

QCoro::Task<> spanInBox(RecordWrite::Spanning& write, const QString& name, QList<std::pair<BoxKey, BoxValue>> values)
{
    std::shared_ptr<KeyValueBox> box = co_await BoxStore::instance().open(name);
    QList<BoxKey> keys;
    for (const auto& [key, value] : values)
        keys.append(key);
    KeyValueBox* b = box.get();
    std::function<QCoro::Task<>()> put = [b, values]() -> QCoro::Task<> { co_await b->putAll(values); };
    co_await write.inBox(box, std::move(keys), std::move(put));
}

std::optional<BoxValue> spannedBoxValue(const QString& name, const BoxKey& key)
{
    return test::awaitTask(BoxStore::instance().open(name))->find(key);
}

} // namespace

TEST_F(StoreTest, ASpanningWriteCutOffBeforeItsLastStepIsPutBackKeyByKeyOfTheSameKinds)
{
    struct Row {
        const char* name;
        BoxKey key;
        std::optional<BoxValue> before;
        BoxValue written;
    };
    const Row rows[] = {
        {"an integer written as a real", "count", BoxValue(3), BoxValue(3.0)},
        {"a real under an integer key", 7, BoxValue(2.5), BoxValue(2)},
        {"a map in its own order", "map", BoxValue::map({{"b", 1}, {"a", 2.0}}), BoxValue::map({{"a", 1}})},
        {"a list of mixed values", "list", BoxValue::list({BoxValue(), true, "x", 1}), BoxValue::intList({1})},
        {"typed lists", "typed",
         BoxValue::list({BoxValue::doubleList({1.0, 2.5}), BoxValue::stringList({"s"}), BoxValue::bigInt("-12")}),
         BoxValue("text")},
        {"a date", "date", BoxValue::date(DateTime::now()), BoxValue()},
        {"a key that was absent", "added", std::nullopt, BoxValue::stringList({"n"})},
    };
    const QString first = QStringLiteral("first");
    const QString second = QStringLiteral("second");
    QList<std::pair<BoxKey, BoxValue>> stored{{"kept", BoxValue("before")}};
    QList<std::pair<BoxKey, BoxValue>> written;
    for (const Row& row : rows) {
        if (row.before)
            stored.append({row.key, *row.before});
        written.append({row.key, row.written});
    }
    test::awaitTask(test::awaitTask(BoxStore::instance().open(first))->putAll(stored));
    test::awaitTask(test::awaitTask(BoxStore::instance().open(second))->put("stock", 10));
    Isar& db = IsarDatabase::instance().isar();

    // A write that stands.
    {
        RecordWrite::Spanning write;
        test::awaitTask(spanInBox(write, first, {{"stood", BoxValue(1)}}));
        test::awaitTask(write.commit(db, [] {}));
    }
    // The write the process ends in: two boxes, one key of the second
    // written twice.
    {
        RecordWrite::Spanning write;
        test::awaitTask(spanInBox(write, first, written));
        test::awaitTask(spanInBox(write, second, {{"stock", BoxValue(11)}}));
        test::awaitTask(spanInBox(write, second, {{"stock", BoxValue(12)}}));
        BoxWriteJournal::endBeforeLastStep = true;
        EXPECT_THROW(test::awaitTask(write.commit(db, [] {})), BoxWriteJournal::ProcessEnds);
        BoxWriteJournal::endBeforeLastStep = false;
    }
    ASSERT_EQ(spannedBoxValue(first, "count"), BoxValue(3.0));
    // A key the write did not name, written after it.
    test::awaitTask(test::awaitTask(BoxStore::instance().open(first))->put("kept", "after"));

    reopenBoxes();
    EXPECT_EQ(test::awaitTask(BoxWriteJournal::undoUnfinished(db)), 1);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::optional<BoxValue> now = spannedBoxValue(first, row.key);
        EXPECT_EQ(now.has_value(), row.before.has_value());
        if (now && row.before) {
            EXPECT_EQ(int(now->kind()), int(row.before->kind()));
            EXPECT_TRUE(*now == *row.before);
        }
    }
    EXPECT_EQ(spannedBoxValue(second, "stock"), BoxValue(10));
    EXPECT_EQ(spannedBoxValue(first, "kept"), BoxValue("after"));
    EXPECT_EQ(spannedBoxValue(first, "stood"), BoxValue(1));
    // Nothing is left for a later start.
    reopenBoxes();
    EXPECT_EQ(test::awaitTask(BoxWriteJournal::undoUnfinished(db)), 0);
    EXPECT_EQ(spannedBoxValue(first, "count"), BoxValue(3));
}
