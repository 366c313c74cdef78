/*
 * Drives a key-value store that keeps each box in an append-only file of checksummed frames, using
 * real files in a temporary folder. The fixture opens boxes through one store, waits for the
 * coroutine tasks, and replaces the store to see what was written to disk. Other tests build
 * frames by hand, cut or flip bytes, or make the file system fail, then compare the box with the
 * last intact state. Opening the same name through two stores exercises the lock file, since a box
 * is shared only within one store. The largest boxes are there for the reads done off the event
 * loop, where a gate in the file system fixes the order of events.
 */
#include "core/database/app_database.h"
#include "core/database/box/box_codec.h"
#include "core/database/box/box_file.h"
#include "core/database/box/box_store.h"
#include "core/database/box/crc32.h"
#include "core/utils/uuid.h"

#include "support/await_task.h"
#include "support/crash_capture.h"
#include "support/fail_device_fs.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <random>

// Stands outside the anonymous namespace because gtest finds PrintTo in the namespace of the
// printed type. Text keys are quoted so that a failure message tells the integer 10 from the text
// "10".
void PrintTo(const BoxKey& key, std::ostream* os)
{
    *os << (key.isInt() ? "" : "\"") << key.toString().toStdString() << (key.isInt() ? "" : "\"");
}

// The kind number comes first because different kinds can have the same JSON: an integer list and
// a general list holding 1 both print as [1].
void PrintTo(const BoxValue& value, std::ostream* os)
{
    *os << int(value.kind()) << ":" << json::dump(value.toJson()).toStdString();
}

namespace {

// A file that cannot be opened and an empty one both give an empty array, so a test that cares
// about the difference has to check QFile::exists as well.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile::remove(path); // a fresh file: truncating one in place makes ext4 flush at close
    QFile f(path);
    // ASSERT_TRUE returns from this helper only; the calling test runs on with no file written.
    // The file is flushed and closed when f goes out of scope, before the caller opens a box on
    // it.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// The keys of the frames of a data file, in file order.
QStringList frameKeys(const QByteArray& data)
{
    QStringList keys;
    // parseFrames returns -1 when it reaches the end with no damaged frame, otherwise the offset
    // of the first bad one. A deletion shows as "-" before its key, so putting and then deleting a
    // gives "a", "-a".
    const qsizetype bad = BoxCodec::parseFrames(data.constData(), data.size(), [&](const BoxCodec::Frame& f) {
        keys << (f.deletion ? QStringLiteral("-") : QString()) + f.key.toString();
    });
    EXPECT_EQ(bad, -1);
    return keys;
}

// A frame with a valid checksum around arbitrary bytes.
QByteArray rawFrame(const QByteArray& body)
{
    // Four zero bytes hold the place of the length, which counts itself and the checksum too. A
    // body of 4 bytes gives 4 + 4 + 4 = 12, stored low byte first as 0C 00 00 00.
    QByteArray frame(4, '\0');
    frame += body;
    const quint32 length = quint32(frame.size() + 4);
    for (int i = 0; i < 4; ++i)
        frame[i] = char((length >> (8 * i)) & 0xFF);
    // Computed after the length is filled in, because the checksum covers the length field as well
    // as the body.
    const quint32 crc = Crc32::compute(frame.constData(), size_t(frame.size()));
    for (int i = 0; i < 4; ++i)
        frame += char((crc >> (8 * i)) & 0xFF);
    return frame;
}

QByteArray textKey(const char* key)
{
    // A key is a type byte, a one-byte length and the text: "k" becomes 01 01 6B. The single
    // length byte limits this to 255 bytes.
    return QByteArray("\x01", 1) + char(qstrlen(key)) + QByteArray(key);
}

// Opens a box and notes whether `flag` was already set when the open ended.
QCoro::Task<> openNoting(BoxStore* store, QString name, std::shared_ptr<KeyValueBox>* into,
                         const bool* flag = nullptr, bool* setBeforeOpen = nullptr)
{
    *into = co_await store->open(name);
    // Read as soon as the awaited open resumes, before control goes back to the test, so it tells
    // what had happened by the time the open ended and not afterwards. The pointers must outlive
    // the task; the name is taken by value because a reference could dangle while the coroutine is
    // suspended.
    if (flag)
        *setBeforeOpen = *flag;
}

// Each test gets its own folder and store. Members are destroyed in reverse order, so the store is
// gone before dir removes the folder under it.
class BoxStoreTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    std::unique_ptr<BoxStore> store = std::make_unique<BoxStore>(dir.path());

    // Runs the open to its end before returning. A BoxError thrown by the open comes out of this
    // call, which the tests of failing opens rely on.
    std::shared_ptr<KeyValueBox> open(const QString& name) { return test::awaitTask(store->open(name)); }
    QString path(const QString& file) const { return dir.path() + QLatin1Char('/') + file; }
    void reopenStore(std::shared_ptr<BoxFileSystem> fs = {})
    {
        // The old store goes first, so that two stores never stand over the folder here. Tests
        // often still hold a box of the old store at this point, so destroying the store has to
        // release the lock files, or the next open of the same name would fail.
        store.reset();
        store = std::make_unique<BoxStore>(dir.path(), std::move(fs));
    }
    // A closed box whose data file is large enough to be read off the loop.
    static constexpr int kBigEntries = 300;
    // Keys are 0 to 299 and each value is 4,000 times one letter. A frame takes 4 + 5 + 4,005 + 4
    // = 4,018 bytes, which makes a file of 1,205,400 bytes.
    void writeBigBox(const QString& name)
    {
        auto box = open(name);
        QList<std::pair<BoxKey, BoxValue>> entries;
        for (int i = 0; i < kBigEntries; ++i)
            entries.append({i, QString(4000, QLatin1Char('a' + i % 26))});
        test::awaitTask(box->putAll(entries));
        test::awaitTask(box->close());
        // Guards the tests built on this helper: with a file below the limit they would pass
        // without reaching the worker at all.
        ASSERT_GE(QFileInfo(path(name + ".box")).size(), BoxStore::kReadOnWorkerFrom);
    }
};

} // namespace

TEST_F(BoxStoreTest, WritesTheWorkedFramesByteForByte)
{
    auto box = open(QStringLiteral("menu_mode"));
    test::awaitTask(box->put("key", true));
    // The length 0F is 15: 4 bytes of length, 5 of key (type 01, length 03, "key"), 2 of value
    // (type 03, then 01 for true) and 4 of checksum.
    const QByteArray put = QByteArray::fromHex("0F000000" "01036B6579" "0301" "D74D8C3D");
    EXPECT_EQ(readFile(path("menu_mode.box")), put);

    test::awaitTask(box->deleteKey("key"));
    // A deletion is a frame with a key and no value, 4 + 5 + 4 = 13 bytes or 0D. It is appended,
    // so the put before it stays in the file unchanged.
    EXPECT_EQ(readFile(path("menu_mode.box")), put + QByteArray::fromHex("0D000000" "01036B6579" "1C07424D"));
    EXPECT_FALSE(box->containsKey("key"));
    // Two frames are in the file and no key is live, yet the count is 1: the put that was deleted
    // is dead, while the deletion frame itself does not add to the count.
    EXPECT_EQ(box->deadFrames(), 1);
}

TEST_F(BoxStoreTest, EmptyAndMissingDataFilesOpenEmpty)
{
    writeFile(path("empty.box"), {});
    auto empty = open(QStringLiteral("empty"));
    EXPECT_EQ(empty->length(), 0);

    auto fresh = open(QStringLiteral("fresh"));
    EXPECT_EQ(fresh->length(), 0);
    EXPECT_TRUE(QFile::exists(path("fresh.box")));
    EXPECT_TRUE(QFile::exists(path("fresh.lock")));
    // The lock file lives only as long as the box is open; the empty data file stays behind.
    test::awaitTask(fresh->close());
    EXPECT_FALSE(QFile::exists(path("fresh.lock")));
}

TEST_F(BoxStoreTest, FileCutInsideItsLastFrameOpensWithoutItAndTheNextPutAppendsAtTheCut)
{
    auto box = open(QStringLiteral("cut"));
    test::awaitTask(box->put("a", 1));
    test::awaitTask(box->put("b", QStringLiteral("two")));
    // The frames of a and b take 20 and 19 bytes, so this is 39, and the 20 bytes of c bring the
    // whole file to 59.
    const qint64 goodEnd = box->endOfFile();
    test::awaitTask(box->put("c", 3.5));
    const QByteArray whole = readFile(path("cut.box"));
    reopenStore();

    // The cuts run from 40 to 58. A cut at 39 would leave two whole frames and one at 59 would
    // leave three, so neither is damage.
    for (qint64 cut = goodEnd + 1; cut < whole.size(); ++cut) {
        writeFile(path("cut.box"), whole.left(cut));
        auto reopened = open(QStringLiteral("cut"));
        EXPECT_EQ(reopened->keys(), (QList<BoxKey>{"a", "b"})) << cut;
        EXPECT_EQ(reopened->endOfFile(), goodEnd);
        // The open itself shortens the file, before any write. Otherwise the remains of c would
        // stand in front of the next appended frame and hide it from later opens.
        EXPECT_EQ(readFile(path("cut.box")).size(), goodEnd);
        // The box must let go before the next round, which replaces the data file and opens the
        // name again.
        test::awaitTask(reopened->close());
    }

    auto reopened = open(QStringLiteral("cut"));
    test::awaitTask(reopened->put("d", false));
    const QByteArray after = readFile(path("cut.box"));
    EXPECT_EQ(after.left(goodEnd), whole.left(goodEnd));
    EXPECT_EQ(frameKeys(after), (QStringList{"a", "b", "d"}));
}

TEST_F(BoxStoreTest, OverwritesCountDeadFramesAndTheLastValueWins)
{
    auto box = open(QStringLiteral("dead"));
    for (int i = 1; i <= 3; ++i)
        test::awaitTask(box->put("k", i));
    // Deleting a key that is not there writes no frame, so the count stays at the 2 left by the
    // first two of the three puts. The deleteAll below shows the same for a list by the unchanged
    // end of file.
    test::awaitTask(box->deleteKey("absent"));
    EXPECT_EQ(box->deadFrames(), 2);
    const qint64 end = box->endOfFile();
    test::awaitTask(box->deleteAll({"absent", "other"}));
    EXPECT_EQ(box->endOfFile(), end);
    reopenStore();

    auto reopened = open(QStringLiteral("dead"));
    EXPECT_EQ(reopened->get("k"), BoxValue(3));
    // The count is not stored anywhere in the frames; the reopened box gets it again by walking
    // the file.
    EXPECT_EQ(reopened->deadFrames(), 2);
    EXPECT_EQ(reopened->length(), 1);
}

TEST_F(BoxStoreTest, AddCountsOnFromTheHighestIntegerKeyEverStored)
{
    auto box = open(QStringLiteral("ingredient_categories"));
    EXPECT_EQ(test::awaitTask(box->add(QStringLiteral("first"))), 0u);
    // An integer key put by hand moves the counter too: after 0 and 4 the next add takes 5, not 1.
    // Text keys have no effect on it.
    test::awaitTask(box->put(4, QStringLiteral("four")));
    test::awaitTask(box->put("text", 1));
    EXPECT_EQ(test::awaitTask(box->add(QStringLiteral("five"))), 5u);
    test::awaitTask(box->deleteKey(5));
    reopenStore();

    box = open(QStringLiteral("ingredient_categories"));
    // The value is the highest key used, not the next one. Key 5 is deleted, but its frames are
    // still in the file, so the reopened box counts on from it and does not hand out 5 twice.
    EXPECT_EQ(box->autoIncrement(), 5);
    EXPECT_EQ(test::awaitTask(box->add(QStringLiteral("six"))), 6u);
    // clear returns how many live entries it removed: 0, 4, 6 and "text". It also empties the
    // file, and with the frames goes the memory of the highest key, so the next add starts at 0.
    EXPECT_EQ(test::awaitTask(box->clear()), 4);
    EXPECT_EQ(readFile(path("ingredient_categories.box")).size(), 0);
    EXPECT_EQ(test::awaitTask(box->add(QStringLiteral("again"))), 0u);
    EXPECT_EQ(box->keys(), (QList<BoxKey>{0}));
}

TEST_F(BoxStoreTest, IntegersAndDoublesStayApart)
{
    auto box = open(QStringLiteral("numbers"));
    // Integers are stored as 8-byte doubles under a type id of their own. 9007199254740993 lies
    // halfway between two doubles and comes back as 9007199254740992, while 3 and 3.0 remain
    // distinct through their ids.
    const qint64 big = (qint64(1) << 53) + 1;
    test::awaitTask(box->put("int", 3));
    test::awaitTask(box->put("double", 3.0));
    test::awaitTask(box->put("big", big));
    test::awaitTask(box->putJson("record", Json::parse(R"({"price":5000.0,"amount":5000,"n":null})")));
    reopenStore();

    box = open(QStringLiteral("numbers"));
    EXPECT_EQ(box->get("int").kind(), BoxValue::Kind::Int);
    EXPECT_EQ(box->get("int").toInt(), 3);
    EXPECT_EQ(box->get("double").kind(), BoxValue::Kind::Double);
    EXPECT_EQ(box->get("big").toInt(), big - 1); // the nearest double
    // The dumped text is compared because it shows 5000.0 and 5000 as different, which is the
    // point of the test.
    EXPECT_EQ(json::dump(box->getJson("record")), QByteArray(R"({"price":5000.0,"amount":5000,"n":null})"));
}

TEST_F(BoxStoreTest, RecordMapsKeepTheirKeyOrderAndKinds)
{
    // In "parent" the key z stands before a, so a map that sorted its keys on the way to disk or
    // back would change the dumped text.
    const Json record = Json::parse(R"({"id":"p1","name":"Чай","price":12000.5,"amount":1,
        "unlimited":false,"images":["a.png","b.png"],"sizes":[{"name":"L","price":2.0}],
        "tags":[],"mixed":[1,"x",null],"parent":{"z":1,"a":2}})");
    auto box = open(QStringLiteral("products"));
    test::awaitTask(box->putJson("p1", record));
    reopenStore();

    box = open(QStringLiteral("products"));
    EXPECT_EQ(json::dump(box->getJson("p1")), json::dump(record));
    const BoxValue v = box->get("p1");
    ASSERT_EQ(v.kind(), BoxValue::Kind::Map);
    EXPECT_EQ(v.toMap().first().first, BoxValue("id"));
    // A list made up only of strings gets the compact string list kind; "sizes" holds a map and so
    // needs the general list.
    EXPECT_EQ(v.value("images").kind(), BoxValue::Kind::StringList);
    EXPECT_EQ(v.value("sizes").kind(), BoxValue::Kind::List);
    EXPECT_EQ(v.toJson(), record);
}

TEST_F(BoxStoreTest, KeysPutIntegersFirstAndCompareTextsByUtf16Units)
{
    auto box = open(QStringLiteral("order"));
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80"); // D83D DE00
    const QString highBmp = QString(QChar(0xFFFD));
    QList<std::pair<BoxKey, BoxValue>> entries;
    for (const BoxKey& k : QList<BoxKey>{"a", "9", highBmp, 10, "B", emoji, 2, "10", ""})
        entries.append({k, BoxValue(k.toString())});
    test::awaitTask(box->putAll(entries));

    // Integers come first in numeric order, 2 before 10, while as texts "10" precedes "9". The
    // emoji begins with the unit D83D and so sorts before FFFD, although its code point 1F600 is
    // higher; comparing code points or UTF-8 bytes would swap the two.
    const QList<BoxKey> expected{2, 10, "", "10", "9", "B", "a", emoji, highBmp};
    EXPECT_EQ(box->keys(), expected);
    test::awaitTask(box->put("A", 0)); // inserted into the kept order
    test::awaitTask(box->deleteKey(10));
    EXPECT_EQ(box->keys(), (QList<BoxKey>{2, "", "10", "9", "A", "B", "a", emoji, highBmp}));
    reopenStore();
    EXPECT_EQ(open(QStringLiteral("order"))->keys(), (QList<BoxKey>{2, "", "10", "9", "A", "B", "a", emoji, highBmp}));
}

TEST_F(BoxStoreTest, ValuesOfUuidKeysComeInKeyTextOrder)
{
    auto box = open(QStringLiteral("categories"));
    QStringList ids;
    for (int i = 0; i < 20; ++i) {
        ids << Uuid::v4();
        test::awaitTask(box->put(ids.last(), ids.last()));
    }
    QStringList listed;
    for (const auto& v : box->values())
        listed << v.toString();
    // The ids were put in random order. Sorting the texts gives the order that values() must
    // follow, since each value equals its key.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(listed, ids);
}

TEST_F(BoxStoreTest, BoxNamesIgnoreCase)
{
    auto upper = open(QStringLiteral("Products"));
    auto lower = open(QStringLiteral("products"));
    // Both names have to reach the same box object. Two objects on one file would each keep their
    // own idea of the end of the file and write over each other.
    EXPECT_EQ(upper.get(), lower.get());
    EXPECT_EQ(upper->name(), QStringLiteral("products"));
    test::awaitTask(upper->put("x", 1));
    EXPECT_TRUE(QFile::exists(path("products.box")));
    EXPECT_FALSE(QFile::exists(path("Products.box")));
}

TEST_F(BoxStoreTest, RepairsTheFilePairAtOpen)
{
    auto box = open(QStringLiteral("pair"));
    test::awaitTask(box->put("kept", QStringLiteral("yes")));
    test::awaitTask(box->close());
    // Kept to show that the rename at open moves the compaction file into place without rewriting
    // any of it.
    const QByteArray data = readFile(path("pair.box"));

    // Only the compaction file is left: it becomes the data file.
    ASSERT_TRUE(QFile::rename(path("pair.box"), path("pair.boxc")));
    box = open(QStringLiteral("pair"));
    EXPECT_EQ(box->get("kept"), BoxValue("yes"));
    EXPECT_FALSE(QFile::exists(path("pair.boxc")));
    EXPECT_EQ(readFile(path("pair.box")), data);
    test::awaitTask(box->close());

    // Both present: the data file wins and the leftover goes.
    writeFile(path("pair.boxc"), QByteArray("half a compaction"));
    box = open(QStringLiteral("pair"));
    EXPECT_EQ(box->get("kept"), BoxValue("yes"));
    EXPECT_FALSE(QFile::exists(path("pair.boxc")));
}

TEST_F(BoxStoreTest, CompactionKeepsOneFramePerKeyInTheOldOrder)
{
    auto box = open(QStringLiteral("compact"));
    QList<std::pair<BoxKey, Json>> entries;
    // The keys are padded to k000 to k099, 100 in all, each with one frame.
    for (int i = 0; i < 100; ++i)
        entries.append({QStringLiteral("k%1").arg(i, 3, 10, QLatin1Char('0')), Json{{"n", i}}});
    test::awaitTask(box->putAllJson(entries));
    for (int i = 1; i <= 60; ++i)
        test::awaitTask(box->putJson("k042", Json{{"n", 1000 + i}}));
    // 60 dead frames for 100 keys is a share of 0.6, far above the 0.15 at which a box may
    // compact. What still holds it back is the count, which must exceed 60.
    EXPECT_EQ(box->deadFrames(), 60);
    EXPECT_EQ(frameKeys(readFile(path("compact.box"))).size(), 160);

    test::awaitTask(box->putJson("k042", Json{{"n", 2000}})); // the 61st overwrite
    EXPECT_EQ(box->deadFrames(), 0);
    // The order kept is that of the live frames in the file, not key order. The live frame of k042
    // was written last, so it ends up behind k099.
    QStringList expected;
    for (int i = 0; i < 100; ++i) {
        if (i != 42)
            expected << QStringLiteral("k%1").arg(i, 3, 10, QLatin1Char('0'));
    }
    expected << QStringLiteral("k042");
    const QByteArray data = readFile(path("compact.box"));
    EXPECT_EQ(frameKeys(data), expected);
    EXPECT_EQ(box->endOfFile(), data.size());
    EXPECT_FALSE(QFile::exists(path("compact.boxc")));

    // The new offsets are right: appends and a reopen see every value.
    test::awaitTask(box->putJson("k000", Json{{"n", -1}}));
    // The put before this is appended at the end the box remembers after the rewrite; a stale end
    // would damage the file and show in the values read below.
    reopenStore();
    box = open(QStringLiteral("compact"));
    EXPECT_EQ(box->length(), 100);
    EXPECT_EQ(box->getJson("k042"), (Json{{"n", 2000}}));
    EXPECT_EQ(box->getJson("k000"), (Json{{"n", -1}}));
    EXPECT_EQ(box->getJson("k099"), (Json{{"n", 99}}));
    EXPECT_EQ(box->deadFrames(), 1);
}

// A flush after a compaction pushes the folder too, so that after a power
// cut it names the compacted file with what was flushed since; once.
TEST_F(BoxStoreTest, AFlushAfterACompactionFlushesTheFolderOnce)
{
    auto fs = std::make_shared<FailDeviceFileSystem>();
    reopenStore(fs);
    auto box = open(QStringLiteral("counter"));
    // 62 puts of one key make 61 dead frames, so the last put compacts, and the single rename
    // confirms that it happened once.
    for (int i = 0; i <= 61; ++i)
        test::awaitTask(box->put(QStringLiteral("value"), BoxValue(i)));
    ASSERT_EQ(fs->renames, 1);
    EXPECT_EQ(fs->journal.count("sync folder"), 0); // not on the write's path
    test::awaitTask(box->flush());
    // The second flush has no new rename to make durable and syncs the data file alone, which is
    // why that is the last entry of the journal.
    test::awaitTask(box->flush());
    EXPECT_EQ(fs->journal.count("sync folder"), 1);
    EXPECT_EQ(fs->journal.last(), "sync counter.box");
}

TEST_F(BoxStoreTest, FewDeadFramesAmongManyKeysDoNotCompact)
{
    auto box = open(QStringLiteral("big"));
    QList<std::pair<BoxKey, BoxValue>> entries;
    for (int i = 0; i < 500; ++i)
        entries.append({i, BoxValue(i)});
    test::awaitTask(box->putAll(entries));
    // 70 dead frames are already above the count of 60, so here only the share, 0.14, prevents the
    // compaction.
    for (int i = 0; i < 70; ++i) // 70 / 500 is not above 0.15
        test::awaitTask(box->put(i, BoxValue(-i)));
    EXPECT_EQ(box->deadFrames(), 70);
    // These puts bring the count from 71 to 76. 75 / 500 is exactly 0.15 and not above it. A
    // compaction before the last put would leave the later dead frames counted, so the 0 below
    // ties it to the 76th.
    for (int i = 70; i < 76; ++i)
        test::awaitTask(box->put(i, BoxValue(-i)));
    EXPECT_EQ(box->deadFrames(), 0); // 76 / 500 is
}

TEST_F(BoxStoreTest, AFailedCompactionIsReportedAndTheStoredWriteSucceeds)
{
    auto fs = std::make_shared<FailDeviceFileSystem>();
    reopenStore(fs);
    auto box = open(QStringLiteral("eof"));
    QList<std::pair<BoxKey, BoxValue>> entries;
    for (int i = 0; i < 100; ++i)
        entries.append({i, BoxValue(i)});
    test::awaitTask(box->putAll(entries));
    // Key 7 now has 60 dead frames, one short of a compaction, so the next put sets it off.
    for (int i = 0; i < 60; ++i)
        test::awaitTask(box->put(7, BoxValue(i)));
    const QByteArray before = readFile(path("eof.box"));

    CrashCapture crashLog;
    // The disk has room for the frame of the put, not for the compacted copy.
    fs->writeBudget = 100;
    // The frame of this put takes 22 bytes, 4 + 5 + 9 + 4, while the copy of 100 live entries
    // needs 2,200. The put fits into the budget and the rewrite runs out of it.
    test::awaitTask(box->put(7, BoxValue(-7)));
    ASSERT_EQ(crashLog.lines.size(), 1);
    EXPECT_TRUE(crashLog.lines[0].contains("Compacting box eof failed: No space left")) << crashLog.lines[0].toStdString();
    // The write is on disk and in memory; the file was not rewritten.
    EXPECT_EQ(box->get(7), BoxValue(-7));
    // Only the front part is compared, because the new frame follows the old bytes. A rewrite
    // would have changed that part.
    EXPECT_EQ(readFile(path("eof.box")).left(before.size()), before);
    EXPECT_FALSE(QFile::exists(path("eof.boxc")));
    // Later writes neither fail nor try again at once.
    fs->writeBudget = -1;
    for (int i = 0; i < 10; ++i)
        test::awaitTask(box->put(7, BoxValue(i)));
    EXPECT_EQ(crashLog.lines.size(), 1);

    // A rename that fails is reported the same way.
    fs->failRename = true;
    // The box waits for more dead frames before it tries again, and the test does not fix how
    // many. The loop ends when the next attempt reports its failed rename.
    while (crashLog.lines.size() == 1)
        test::awaitTask(box->put(7, BoxValue(-8)));
    fs->failRename = false;
    EXPECT_TRUE(box->isOpen());
    // Every put of 8 after the first adds a dead frame until an attempt succeeds and brings the
    // count to 0. Keys 7 and 8 already exist, so the length stays 100.
    while (box->deadFrames() > 0)
        test::awaitTask(box->put(8, BoxValue(-9))); // compacts in the end
    reopenStore();
    box = open(QStringLiteral("eof"));
    EXPECT_EQ(box->get(7), BoxValue(-8));
    EXPECT_EQ(box->get(8), BoxValue(-9));
    EXPECT_EQ(box->length(), 100);
}

TEST_F(BoxStoreTest, ALockTakenOnALockFileThatWasDeletedMeanwhileDoesNotCount)
{
    auto box = open(QStringLiteral("raced"));
    // Each store has its own list of open boxes, so further stores on the same folder meet each
    // other only through the lock file, as separate programs would.
    BoxStore second(dir.path());
    BoxStore third(dir.path());
    std::shared_ptr<KeyValueBox> thirdBox;
    bool fired = false;
    // The second opener has the old lock file open when the holder lets go
    // of it (deleting it) and a third opener makes and locks a new one.
    BoxLockTesting::beforeLock = [&] {
        // Opening the box through the third store also passes through this hook. The flag is set
        // on the first call, so the nested one returns at once instead of closing and opening
        // again without end.
        if (std::exchange(fired, true))
            return;
        test::awaitTask(box->close());
        thirdBox = test::awaitTask(third.open(QStringLiteral("raced")));
    };
    // The second store ends up with a lock on a file that no longer has the name. It has to notice
    // this and fail, or two stores would write to one data file.
    EXPECT_THROW(test::awaitTask(second.open(QStringLiteral("raced"))), BoxError);
    // The hook is shared by all stores and refers to locals of this test, so it must be gone
    // before they are.
    BoxLockTesting::beforeLock = {};
    ASSERT_TRUE(thirdBox);
    EXPECT_TRUE(thirdBox->isOpen());
    EXPECT_FALSE(second.isOpen(QStringLiteral("raced")));
}

TEST_F(BoxStoreTest, ABoxOpenElsewhereIsNotDeleted)
{
    auto box = open(QStringLiteral("shared"));
    test::awaitTask(box->put("a", 1));
    BoxStore other(dir.path());
    // The delete has to respect the lock and change nothing, including the lock file, which
    // belongs to the holder.
    EXPECT_THROW(test::awaitTask(other.deleteBoxFromDisk(QStringLiteral("shared"))), BoxError);
    EXPECT_TRUE(QFile::exists(path("shared.box")));
    EXPECT_TRUE(QFile::exists(path("shared.lock")));
    EXPECT_EQ(box->get("a"), BoxValue(1));

    test::awaitTask(box->close());
    // With the lock free the other store can delete a box it never opened, and it leaves no lock
    // file of its own.
    test::awaitTask(other.deleteBoxFromDisk(QStringLiteral("shared")));
    EXPECT_FALSE(QFile::exists(path("shared.box")));
    EXPECT_FALSE(QFile::exists(path("shared.lock")));
}

TEST_F(BoxStoreTest, WhatARepairCutsOffIsKeptBesideTheBox)
{
    auto box = open(QStringLiteral("cut"));
    test::awaitTask(box->put("a", 1));
    const qint64 goodEnd = box->endOfFile();
    test::awaitTask(box->put("b", QStringLiteral("two")));
    test::awaitTask(box->put("c", 3.5));
    const QByteArray whole = readFile(path("cut.box"));
    reopenStore();

    QByteArray damaged = whole;
    // Byte 5 of a frame is the length of its key, so b's own length field stays intact and the
    // checksum alone gives the damage away.
    damaged[int(goodEnd) + 5] = char(damaged[int(goodEnd) + 5] ^ 0x55); // b's checksum fails
    const QByteArray tail = damaged.mid(goodEnd);
    writeFile(path("cut.box"), damaged);
    // c is undamaged, yet it goes too: reading stops at the first bad frame, since nothing behind
    // it can be relied on.
    EXPECT_EQ(open(QStringLiteral("cut"))->keys(), QList<BoxKey>{"a"});
    // The saved tail starts with the damaged frame and includes the good frame of c, so nothing is
    // lost by the repair.
    EXPECT_EQ(readFile(path("cut.box.cut")), tail);

    // A second repair adds its tail after the first.
    reopenStore();
    writeFile(path("cut.box"), damaged);
    open(QStringLiteral("cut"));
    EXPECT_EQ(readFile(path("cut.box.cut")), tail + tail);
}

TEST_F(BoxStoreTest, ASecondOpenOfALockedBoxFails)
{
    auto box = open(QStringLiteral("locked"));
    BoxStore other(dir.path());
    EXPECT_THROW(test::awaitTask(other.open(QStringLiteral("locked"))), BoxError);
    EXPECT_TRUE(QFile::exists(path("locked.lock"))); // the holder keeps its lock file
    test::awaitTask(box->close());
    // The lock is free after the close, and the earlier failure has left nothing in the other
    // store that would block its next open.
    auto reopened = test::awaitTask(other.open(QStringLiteral("locked")));
    EXPECT_TRUE(reopened->isOpen());
}

TEST_F(BoxStoreTest, AClosedBoxRefusesEveryOperation)
{
    auto box = open(QStringLiteral("closed"));
    test::awaitTask(box->put("a", 1));
    test::awaitTask(box->close());
    EXPECT_FALSE(store->isOpen(QStringLiteral("closed")));
    try {
        box->get("a");
        // FAIL returns from the test instead of throwing, so it does not end up in the catch
        // below.
        FAIL();
    } catch (const BoxError& e) {
        EXPECT_STREQ(e.what(), "Box has already been closed.");
    }
    EXPECT_THROW(test::awaitTask(box->put("a", 2)), BoxError);
    EXPECT_THROW(box->values(), BoxError);
    EXPECT_THROW(test::awaitTask(box->clear()), BoxError);
    // A new open of the name gives a new, open box with the data.
    auto again = open(QStringLiteral("closed"));
    // The old box is still held here, so its address cannot have been reused and different
    // pointers do mean different objects.
    EXPECT_NE(again.get(), box.get());
    EXPECT_EQ(again->get("a"), BoxValue(1));
}

TEST_F(BoxStoreTest, DeleteFromDiskRemovesTheFiles)
{
    auto box = open(QStringLiteral("orders_all"));
    test::awaitTask(box->put("a", 1));
    test::awaitTask(box->deleteFromDisk());
    // Deleting closes the box as well, so a held pointer cannot write to a file that is gone. The
    // next open of the name starts from nothing.
    EXPECT_FALSE(box->isOpen());
    EXPECT_FALSE(QFile::exists(path("orders_all.box")));
    EXPECT_FALSE(QFile::exists(path("orders_all.lock")));
    EXPECT_EQ(open(QStringLiteral("orders_all"))->length(), 0);
}

TEST_F(BoxStoreTest, AFailedDiskWriteLeavesMemoryAndFileAsTheyWere)
{
    auto fs = std::make_shared<FailDeviceFileSystem>();
    reopenStore(fs);
    auto box = open(QStringLiteral("full"));
    test::awaitTask(box->put("old", QStringLiteral("kept")));
    test::awaitTask(box->put(3, 3));
    const QByteArray before = readFile(path("full.box"));
    const int dead = box->deadFrames();

    // The first frame of the batch takes 26 bytes and the second 22. Budgets 0, 3 and 10 stop
    // within the first frame, and 40 stops in the second, after one whole frame has been written.
    for (qint64 budget : {0, 3, 10, 40}) {
        fs->writeBudget = budget;
        // The batch replaces a key, adds a text key twice and adds an integer above the highest,
        // so undoing it has to restore values, key order, dead frames and the counter together.
        QList<std::pair<BoxKey, BoxValue>> entries{
            {"old", BoxValue("replaced")}, {"new", BoxValue(1)}, {9, BoxValue(9)}, {"new", BoxValue(2)}};
        EXPECT_THROW(test::awaitTask(box->putAll(entries)), BoxError) << budget;
        EXPECT_EQ(box->get("old"), BoxValue("kept"));
        EXPECT_FALSE(box->containsKey("new"));
        EXPECT_FALSE(box->containsKey(9));
        EXPECT_EQ(box->keys(), (QList<BoxKey>{3, "old"}));
        EXPECT_EQ(box->deadFrames(), dead);
        EXPECT_EQ(box->autoIncrement(), 3);
        // Whatever part of the batch reached the disk is cut off again. With a budget of 40 that
        // includes a complete frame for "old", which a later open would otherwise take as its
        // value.
        EXPECT_EQ(readFile(path("full.box")), before);

        fs->writeBudget = std::min<qint64>(budget, 12); // a deletion frame is 13 bytes
        EXPECT_THROW(test::awaitTask(box->deleteKey("old")), BoxError);
        EXPECT_EQ(box->get("old"), BoxValue("kept"));
    }

    fs->writeBudget = -1;
    box->put("late", true); // not awaited: visible at once all the same
    EXPECT_EQ(box->get("late"), BoxValue(true));
    // The task of the put was dropped without waiting, and the key still has to be in the file
    // once the store has been replaced.
    reopenStore();
    box = open(QStringLiteral("full"));
    EXPECT_EQ(box->keys(), (QList<BoxKey>{3, "late", "old"}));
}

// What a reader that kept a box's values needs to read again.
TEST_F(BoxStoreTest, ChangedSinceNamesTheKeysWrittenAfterARevisionUntilItNoLongerKnows)
{
    auto fs = std::make_shared<FailDeviceFileSystem>();
    reopenStore(fs);
    auto box = open(QStringLiteral("seen"));
    test::awaitTask(box->putAll({{"a", BoxValue(1)}, {"b", BoxValue(2)}, {"c", BoxValue(3)}}));
    const quint64 read = box->revision();
    // An empty list means that nothing changed. No value at all means that the box cannot tell,
    // and the reader must then read everything again.
    EXPECT_EQ(box->changedSince(read), std::optional<QList<BoxKey>>(QList<BoxKey>{}));

    test::awaitTask(box->put("b", BoxValue(20)));
    test::awaitTask(box->deleteKey("c"));
    test::awaitTask(box->put("b", BoxValue(21)));
    test::awaitTask(box->deleteKey("absent")); // writes nothing
    std::optional<QList<BoxKey>> changed = box->changedSince(read);
    ASSERT_TRUE(changed);
    // The list is sorted before comparing, so the test does not depend on its order. b was written
    // twice and is named once; a deleted key counts as changed.
    std::sort(changed->begin(), changed->end());
    EXPECT_EQ(*changed, (QList<BoxKey>{"b", "c"}));

    // After a write that failed and was put back, a clear, a reopen, or more
    // writes than the box remembers, the answer is: read it whole.
    const quint64 beforeFailure = box->revision();
    fs->writeBudget = 0;
    EXPECT_THROW(test::awaitTask(box->put("a", BoxValue(0))), BoxError);
    fs->writeBudget = -1;
    EXPECT_FALSE(box->changedSince(read));
    // Even the revision taken just before the failed write is no longer answered. A put is visible
    // before its task is awaited, so a reader may have seen the value that was later taken back.
    EXPECT_FALSE(box->changedSince(beforeFailure));
    const quint64 afterFailure = box->revision();
    test::awaitTask(box->put("d", BoxValue(4)));
    // The failure only ends what was known before it; from the next revision on the box can name
    // keys again.
    EXPECT_EQ(box->changedSince(afterFailure), std::optional<QList<BoxKey>>(QList<BoxKey>{"d"}));

    const quint64 beforeMany = box->revision();
    // 100 batches of 50 keys are 5,000 writes over the same 50 keys, more than the box remembers.
    for (int i = 0; i < 100; ++i) {
        QList<std::pair<BoxKey, BoxValue>> entries;
        for (int k = 0; k < 50; ++k)
            entries.append({k, BoxValue(i)});
        test::awaitTask(box->putAll(entries));
    }
    EXPECT_FALSE(box->changedSince(beforeMany));
    const quint64 recent = box->revision();
    test::awaitTask(box->put("e", BoxValue(5)));
    EXPECT_EQ(box->changedSince(recent), std::optional<QList<BoxKey>>(QList<BoxKey>{"e"}));

    test::awaitTask(box->clear());
    EXPECT_FALSE(box->changedSince(recent));
    const quint64 cleared = box->revision();
    reopenStore();
    box = open(QStringLiteral("seen"));
    // A revision belongs to one opening of a box. If the new box accepted the old number, a reader
    // would keep values that may no longer match the file.
    EXPECT_FALSE(box->changedSince(cleared));
}

TEST_F(BoxStoreTest, RefusesKeysBeyondTheirLimitsBeforeAnythingChanges)
{
    auto box = open(QStringLiteral("limits"));
    const QString longKey(256, QLatin1Char('x'));
    // A key's length is stored in one byte, so 255 characters fit and 256 do not.
    EXPECT_THROW(test::awaitTask(box->put(longKey, 1)), BoxError);
    // The good key comes first on purpose: the whole batch is checked before anything is stored,
    // so "ok" must not appear in memory or in the file.
    EXPECT_THROW(test::awaitTask(box->putAll({{"ok", BoxValue(1)}, {longKey, BoxValue(2)}})), BoxError);
    EXPECT_EQ(box->length(), 0);
    EXPECT_EQ(box->endOfFile(), 0);
    test::awaitTask(box->put(QString(255, QLatin1Char('y')), 1));
    // Integer keys take 4 bytes without a sign, 0 to 4294967295. The constructor refuses the rest,
    // so such a key never reaches a box.
    EXPECT_THROW(BoxKey(qint64(-1)), BoxError);
    EXPECT_THROW(BoxKey(qint64(1) << 32), BoxError);

    test::awaitTask(box->put(BoxKey(quint32(0xFFFFFFFF)), 1));
    // The highest possible key is in use, so there is no next one to give. The call has to fail
    // rather than wrap round to 0 and overwrite an entry there.
    EXPECT_THROW(test::awaitTask(box->add(2)), BoxError);
    EXPECT_EQ(box->length(), 2);
}

TEST_F(BoxStoreTest, EveryValueKindRoundTrips)
{
    // The byte list needs its explicit size of 3, since its first byte is zero and would end a C
    // string. Empty lists, an empty map, an empty text and dates both in UTC and local time are in
    // here as edge cases.
    const QList<BoxValue> values{
        BoxValue(),
        BoxValue(-42),
        BoxValue(0.1),
        BoxValue(false),
        BoxValue(QString::fromUtf8("Ўзбекча 😀")),
        BoxValue::byteList(QByteArray("\x00\xFF\x10", 3)),
        BoxValue::intList({1, -2, 3}),
        BoxValue::doubleList({1.5, -0.25}),
        BoxValue::boolList({true, false}),
        BoxValue::stringList({"a", "", "ц"}),
        BoxValue::list({BoxValue(), BoxValue(1), BoxValue("x"), BoxValue::list({})}),
        BoxValue::map({{BoxValue(1), BoxValue("int key")}, {BoxValue("s"), BoxValue::map({})}}),
        BoxValue::date(DateTime::utc(2024, 5, 1, 9, 30, 0, 123)),
        BoxValue::date(DateTime::local(2024, 5, 1, 9, 30)),
        BoxValue::bigInt("-123456789012345678901234567890"),
    };
    auto box = open(QStringLiteral("kinds"));
    for (int i = 0; i < values.size(); ++i)
        test::awaitTask(box->put(i, values[i]));
    reopenStore();
    box = open(QStringLiteral("kinds"));
    for (int i = 0; i < values.size(); ++i)
        EXPECT_EQ(box->get(i), values[i]) << i;
    // Link lists can be read but not written, so a put of one is refused.
    EXPECT_THROW(test::awaitTask(box->put(99, BoxValue::links({"other", {1}}))), BoxError);
}

TEST_F(BoxStoreTest, ReadsTheRarerKindsWrittenByOthers)
{
    // The frames are put together by hand because a put would refuse the links and would not write
    // the other odd forms.
    QByteArray file;
    // An object-link list: 2 links into box "orders".
    file += rawFrame(textKey("links") + QByteArray::fromHex("0C" "02000000" "06") + "orders"
                     + QByteArray::fromHex("0005000000") + textKey("x"));
    // A date without the UTC flag (id 16): 0 ms is the epoch, local.
    file += rawFrame(textKey("date") + QByteArray::fromHex("10" "0000000000000000"));
    // Any non-zero byte is true; an integer list read through the general list.
    file += rawFrame(textKey("bool") + QByteArray::fromHex("0307"));
    // After the type id 06 come the count, 1, and the element as an 8-byte double, 1.0, which has
    // to come back as an integer.
    file += rawFrame(textKey("ints") + QByteArray::fromHex("06" "01000000" "000000000000F03F"));
    // A map that repeats a key: the first place, the last value.
    file += rawFrame(textKey("dup") + QByteArray::fromHex("0B" "03000000") + QByteArray::fromHex("0401000000") + "a"
                     + QByteArray::fromHex("01" "000000000000F03F") + QByteArray::fromHex("0401000000") + "b"
                     + QByteArray::fromHex("01" "0000000000000040") + QByteArray::fromHex("0401000000") + "a"
                     + QByteArray::fromHex("01" "0000000000000840"));
    // Bytes after the value and before the checksum are skipped.
    file += rawFrame(textKey("tail") + QByteArray::fromHex("00" "DEADBEEF"));
    writeFile(path("rare.box"), file);

    auto box = open(QStringLiteral("rare"));
    const BoxValue links = box->get("links");
    ASSERT_EQ(links.kind(), BoxValue::Kind::ObjectLinks);
    EXPECT_EQ(links.toLinks().boxName, QStringLiteral("orders"));
    EXPECT_EQ(links.toLinks().keys, (QList<BoxKey>{5, "x"}));
    EXPECT_EQ(box->get("date").toDate(), DateTime::fromMillisecondsSinceEpoch(0, false));
    EXPECT_EQ(box->get("bool"), BoxValue(true));
    EXPECT_EQ(box->get("ints").toList(), (QList<BoxValue>{1}));
    EXPECT_TRUE(box->get("tail").isNull());
    // The stored value is null, so isNull alone does not tell a missing key from a present one;
    // containsKey does.
    EXPECT_TRUE(box->containsKey("tail"));
    EXPECT_EQ(box->getJson("ints"), Json::parse("[1]"));
    // The file lists a = 1, b = 2, a = 3. The repeated key keeps its first place and takes the
    // last value, giving a = 3 and then b = 2.
    EXPECT_EQ(box->get("dup"), BoxValue::map({{BoxValue("a"), BoxValue(3)}, {BoxValue("b"), BoxValue(2)}}));
    EXPECT_EQ(json::dump(box->getJson("dup")), QByteArray(R"({"a":3,"b":2})"));
}

TEST_F(BoxStoreTest, AFrameThatPassesItsChecksumButCannotBeParsedFailsTheOpen)
{
    struct Case {
        const char* name;
        QByteArray body;
        const char* error;
    };
    // FF000000 announces 255 bytes where one follows. 0D is type 13, which the reader does not
    // know. In C3 28 the first byte asks for a continuation byte and 28 is none, so the text is
    // not UTF-8.
    const QList<Case> cases{
        {"keytype", QByteArray::fromHex("02" "00"), "Unsupported key type. Frame might be corrupted."},
        {"short", textKey("k") + QByteArray::fromHex("04" "FF000000" "41"), "Not enough bytes available."},
        {"typeid", textKey("k") + QByteArray::fromHex("0D"), "Cannot read, unknown typeId: 13."},
        {"utf8", textKey("k") + QByteArray::fromHex("04" "02000000" "C328"), "Text is not valid UTF-8."},
        {"keyutf8", QByteArray::fromHex("0101FF" "00"), "Text is not valid UTF-8."},
        // The same inside a map's and a list's elements.
        {"maputf8", textKey("k") + QByteArray::fromHex("0B" "01000000" "04" "01000000" "61" "04" "02000000" "C328"),
         "Text is not valid UTF-8."},
        {"listshort", textKey("k") + QByteArray::fromHex("0A" "02000000" "04" "01000000" "61" "04" "FF000000" "41"),
         "Not enough bytes available."},
        {"listtype", textKey("k") + QByteArray::fromHex("0A" "01000000" "0D"), "Cannot read, unknown typeId: 13."},
    };
    for (const auto& c : cases) {
        // A good frame stands before the bad one. A failed checksum would be cut off and the good
        // frame kept; here the checksum passes, so the whole open fails and the data is not cut.
        writeFile(path(QString::fromLatin1(c.name) + ".box"),
                  rawFrame(textKey("good") + QByteArray::fromHex("0301")) + rawFrame(c.body));
        try {
            open(QString::fromLatin1(c.name));
            // ADD_FAILURE records the problem and goes on, so one case that opens does not hide
            // the results of the others.
            ADD_FAILURE() << c.name;
        } catch (const BoxError& e) {
            EXPECT_STREQ(e.what(), c.error) << c.name;
        }
        EXPECT_FALSE(store->isOpen(QString::fromLatin1(c.name)));
        // An open that fails partway gives its lock back, otherwise the name would stay blocked.
        EXPECT_FALSE(QFile::exists(path(QString::fromLatin1(c.name) + ".lock")));
    }

    // Texts of a map and a list right before other UTF-8 bytes read whole.
    writeFile(path("texts.box"),
              rawFrame(textKey("k") + QByteArray::fromHex("0B" "01000000" "04" "02000000" "6162" "04" "02000000" "C3A9"))
                  + rawFrame(textKey("l") + QByteArray::fromHex("0A" "02000000" "04" "01000000" "78" "04" "03000000" "E282AC")));
    // Text lengths count bytes, not characters: 2 for C3 A9 and 3 for E2 82 AC, each a single
    // character. The bytes that follow a text must not be drawn into it.
    const auto texts = open(QStringLiteral("texts"));
    EXPECT_EQ(texts->getJson("k"), Json::parse("{\"ab\":\"\u00e9\"}"));
    EXPECT_EQ(texts->getJson("l"), Json::parse("[\"x\",\"\u20ac\"]"));
}

// What a walk of the frames of `data` found: each frame's place and key,
// then where the first bad frame stands or the error that stopped it.
template <typename Walk>
QStringList walkedFrames(const QByteArray& data, Walk walk)
{
    // The walk is recorded as text so that two walks can be compared at once, order and stopping
    // point included. A file with a single good frame for a gives "0:a", "bad at -1"; frames found
    // before an error stay in the list.
    QStringList found;
    try {
        const qsizetype bad = walk(data.constData(), data.size(), [&](const BoxCodec::Frame& f) {
            found << QString::number(f.offset) + QLatin1Char(':') + (f.deletion ? QStringLiteral("-") : QString())
                    + f.key.toString();
        });
        found << QStringLiteral("bad at %1").arg(bad);
    } catch (const BoxError& e) {
        found << QStringLiteral("error ") + QString::fromUtf8(e.what());
    }
    return found;
}

// The frames of `data` checked on several threads at once come out as the
// walk on one thread finds them.
void expectSameFramesInParts(const QByteArray& data)
{
    // Wrapped in a generic lambda because the type of the callback is known only inside
    // walkedFrames.
    const auto oneByOne = [](const char* d, qsizetype n, const auto& onFrame) {
        return BoxCodec::parseFrames(d, n, onFrame);
    };
    const QStringList expected = walkedFrames(data, oneByOne);
    // Several part counts put the borders in different places. Empty data and data with less than
    // one frame come through here too, so there can be more parts than frames.
    for (const int parts : {2, 3, 5}) {
        const auto inParts = [parts](const char* d, qsizetype n, const auto& onFrame) {
            return BoxCodec::parseFramesInParts(d, n, parts, onFrame);
        };
        EXPECT_EQ(walkedFrames(data, inParts), expected) << parts << " parts";
    }
}

TEST_F(BoxStoreTest, TheParserSurvivesRandomAndTruncatedFiles)
{
    // A file of good frames of several kinds, then random cuts, flips and
    // noise. The box must hold exactly the frames before the first damaged
    // one, or (only for a frame with a valid checksum) refuse to open.
    QByteArray good;
    QList<qsizetype> ends;
    {
        auto box = open(QStringLiteral("seed"));
        test::awaitTask(box->putJson("record", Json::parse(R"({"a":[1,2.5,"x",{"b":null}],"c":true})")));
        test::awaitTask(box->put(7, BoxValue::stringList({"p", "q"})));
        test::awaitTask(box->deleteKey("record"));
        test::awaitTask(box->put("bytes", BoxValue::byteList("abc")));
        test::awaitTask(box->put(7, BoxValue::date(DateTime::utc(2020))));
        test::awaitTask(box->close());
        good = readFile(path("seed.box"));
        // Notes where each of the five frames ends, which later tells how many of them lie before
        // a given damage.
        BoxCodec::parseFrames(good.constData(), good.size(),
                              [&](const BoxCodec::Frame& f) { ends << f.offset + f.length; });
    }
    auto contents = [](const KeyValueBox& box) {
        QStringList out;
        const auto keys = box.keys();
        const auto values = box.values();
        // keys() and values() follow the same order, so one index pairs them.
        for (qsizetype i = 0; i < keys.size(); ++i)
            out << keys[i].toString() + QLatin1Char('=') + QString::fromUtf8(json::dump(values[i].toJson()));
        return out;
    };
    // The contents after the first k frames.
    QList<QStringList> after;
    // Entry k is what a box shows after k whole frames, from 0 for the empty file up to 5. These
    // openings of undamaged prefixes are the yardstick for the damaged files.
    for (qsizetype k = 0; k <= ends.size(); ++k) {
        writeFile(path("prefix.box"), good.left(k == 0 ? 0 : ends[k - 1]));
        auto box = open(QStringLiteral("prefix"));
        after << contents(*box);
        test::awaitTask(box->close());
    }
    // Checks the yardstick against a known result: the record is deleted, key 7 holds the date
    // that replaced its list, and the integer key comes first.
    ASSERT_EQ(after.last(), (QStringList{"7=\"2020-01-01T00:00:00.000Z\"", "bytes=[97,98,99]"}));

    auto framesWithin = [&](qsizetype intact) {
        qsizetype n = 0;
        // Counts the frames that end at or before the first damaged byte. With ends at 20 and 39,
        // damage at 25 leaves one frame and damage at 39 leaves two.
        while (n < ends.size() && ends[n] <= intact)
            ++n;
        return n;
    };
    int refused = 0;
    // intact is the number of leading bytes known to be unchanged. validTail says that the added
    // bytes carry a correct checksum, the one case in which the box may refuse to open.
    auto check = [&](const QByteArray& bytes, qsizetype intact, bool validTail = false) {
        expectSameFramesInParts(bytes);
        writeFile(path("fuzz.box"), bytes);
        const qsizetype k = framesWithin(intact);
        try {
            auto box = open(QStringLiteral("fuzz"));
            QStringList got = contents(*box);
            if (validTail) // the wrapped frame may stand as key "k"
                got.removeIf([](const QString& e) { return e.startsWith(QLatin1String("k=")); });
            EXPECT_EQ(got, after[k]) << "intact " << intact;
            // Not an exact match, because a wrapped frame that happens to parse is kept and moves
            // the end further back.
            EXPECT_GE(box->endOfFile(), k == 0 ? 0 : ends[k - 1]);
            EXPECT_EQ(readFile(path("fuzz.box")).size(), box->endOfFile());
            test::awaitTask(box->close());
        } catch (const BoxError&) {
            // Damage that the checksum catches must be repaired at open; a refusal there is a
            // failure of the test.
            EXPECT_TRUE(validTail) << "intact " << intact;
            ++refused;
        }
    };

    // Every cut and a flip of every byte (by random bits), then noise: each
    // damaged open also writes the cut end aside and syncs it, which a busy
    // disk makes slow, so each place is damaged once.
    for (qsizetype cut = 0; cut <= good.size(); ++cut)
        check(good.left(cut), cut);
    // The fixed seed gives the same damage on every run, so a failure can be repeated.
    std::mt19937 rng(20240501);
    for (qsizetype at = 0; at < good.size(); ++at) {
        QByteArray bytes = good;
        // The mask lies between 1 and 255. A zero would leave the byte as it was, and the frame
        // would then rightly be read.
        bytes[at] = char(bytes[at] ^ char(1 + rng() % 255));
        check(bytes, at);
    }
    for (int round = 0; round < 60; ++round) {
        QByteArray noise(qsizetype(rng() % 200), '\0');
        for (auto& b : noise)
            b = char(rng());
        check(good + noise, good.size());
        check(noise, 0);
        // Noise wrapped in a valid checksum reaches the value parser.
        check(good + rawFrame(textKey("k") + noise), good.size(), true);
    }
    // Shows that some of the wrapped noise reached the refusing branch; without this the catch
    // above could go unused unnoticed.
    EXPECT_GT(refused, 0);
    // A damaged frame before one that passes its checksum but cannot be
    // read: every walk stops at the damage.
    QByteArray damaged = good;
    // Byte 8 is within the key text of the first frame, where c becomes b, so the checksum of the
    // frame at offset 0 no longer matches.
    damaged[8] = char(damaged[8] ^ 1);
    damaged += rawFrame(textKey("k") + QByteArray::fromHex("0D"));
    expectSameFramesInParts(damaged);
    // A part that starts further on can meet the unreadable last frame before the damage is found.
    // Its error must not come out, because the walk in file order would never get that far.
    EXPECT_EQ(walkedFrames(damaged, [](const char* d, qsizetype n, const auto& onFrame) {
                  return BoxCodec::parseFramesInParts(d, n, 4, onFrame);
              }),
              QStringList{QStringLiteral("bad at 0")});
    // Deep nesting with a valid checksum is refused, not a stack overflow.
    QByteArray deep = textKey("deep");
    // Each 5 bytes open a list with one element, and the final 00 is the innermost null. The data
    // is well formed, so the depth of 100,000 is the only ground for refusing it.
    for (int i = 0; i < 100000; ++i)
        deep += QByteArray::fromHex("0A01000000");
    deep += QByteArray::fromHex("00");
    writeFile(path("deep.box"), rawFrame(deep));
    EXPECT_THROW(open(QStringLiteral("deep")), BoxError);
}

TEST_F(BoxStoreTest, TheLoopKeepsTurningWhileALargeBoxIsRead)
{
    writeBigBox(QStringLiteral("big"));
    auto fs = std::make_shared<FailDeviceFileSystem>();
    fs->gateWholeReads = true;
    reopenStore(fs);

    // Only a turn of the loop opens the gate that the read waits behind.
    bool turned = false;
    bool turnedBeforeOpen = false;
    // The timer can fire only while the event loop runs. If the read blocked the loop's thread,
    // the gate would stay shut and the open would never end.
    QTimer::singleShot(0, [&] {
        turned = true;
        fs->gate.release();
    });
    std::shared_ptr<KeyValueBox> box;
    test::awaitTask(openNoting(store.get(), QStringLiteral("big"), &box, &turned, &turnedBeforeOpen));
    // The flag is set before the gate is released, and the read cannot finish before that, so this
    // does not depend on timing.
    EXPECT_TRUE(turnedBeforeOpen);
    ASSERT_TRUE(box->isOpen());
    EXPECT_EQ(box->length(), kBigEntries);
    EXPECT_EQ(box->get(kBigEntries - 1), BoxValue(QString(4000, QLatin1Char('a' + (kBigEntries - 1) % 26))));
    EXPECT_EQ(box->autoIncrement(), kBigEntries - 1);
}

TEST_F(BoxStoreTest, ABoxOfMegabytesReopensWithEveryValueAsWritten)
{
    // Large enough to be read and checked by several threads at once: each
    // value different, the last ones rewritten so that earlier frames are
    // dead, one deleted.
    constexpr int kEntries = 1200;
    const auto valueOf = [](int i, int round) {
        // The prefix makes every text unique, and the letter changes from one key to the next: key
        // 3 in round 0 gives "3:0:" and then 4,000 times v. A value taken from a neighbouring or
        // older frame would be noticed.
        return QStringLiteral("%1:%2:").arg(i).arg(round) + QString(4000, QLatin1Char('a' + (i * 7 + round) % 26));
    };
    auto box = open(QStringLiteral("megabytes"));
    QList<std::pair<BoxKey, BoxValue>> entries;
    for (int i = 0; i < kEntries; ++i)
        entries.append({i, valueOf(i, 0)});
    test::awaitTask(box->putAll(entries));
    // 50 rewrites and the deletion below leave 51 dead frames, too few for a compaction, so they
    // are still in the file when it is read again.
    for (int i = kEntries - 50; i < kEntries; ++i)
        test::awaitTask(box->put(i, valueOf(i, 1)));
    test::awaitTask(box->deleteKey(7));
    test::awaitTask(box->close());
    ASSERT_GT(QFileInfo(path("megabytes.box")).size(), qint64(4) << 20);

    reopenStore();
    box = open(QStringLiteral("megabytes"));
    ASSERT_EQ(box->length(), kEntries - 1);
    EXPECT_FALSE(box->containsKey(7));
    for (int i = 0; i < kEntries; ++i) {
        // Keys 1150 to 1199 must show round 1, though their round 0 frames come earlier in the
        // file. Frames read in parallel therefore have to be applied in file order.
        if (i != 7)
            ASSERT_EQ(box->get(i), BoxValue(valueOf(i, i >= kEntries - 50 ? 1 : 0))) << i;
    }
}

TEST_F(BoxStoreTest, OpensOfALargeBoxInFlightShareOneOpen)
{
    writeBigBox(QStringLiteral("big"));
    auto fs = std::make_shared<FailDeviceFileSystem>();
    fs->gateWholeReads = true;
    reopenStore(fs);

    std::shared_ptr<KeyValueBox> first, second;
    // A QCoro task starts running when it is called, so both opens are under way here, held up by
    // the gated read, before anything is awaited.
    auto a = openNoting(store.get(), QStringLiteral("big"), &first);
    auto b = openNoting(store.get(), QStringLiteral("BIG"), &second);
    EXPECT_FALSE(store->isOpen(QStringLiteral("big")));
    // The gate has to open before openNow, which does not return until the box is open and would
    // otherwise wait on it forever.
    fs->gate.release();
    const auto now = store->openNow(QStringLiteral("Big"));
    // first and second are filled in when their coroutines resume, so both tasks must be awaited
    // before the pointers are compared.
    test::awaitTask(std::move(a));
    test::awaitTask(std::move(b));
    EXPECT_EQ(first.get(), now.get());
    EXPECT_EQ(second.get(), now.get());
    // One lock for three opens shows that they shared the work; a second attempt at the lock would
    // also have failed.
    EXPECT_EQ(fs->locks, 1);
    EXPECT_EQ(now->length(), kBigEntries);
    test::awaitTask(now->put("after", 1)); // the box takes writes at the end of its file
    test::awaitTask(now->close());
    EXPECT_FALSE(QFile::exists(path("big.lock")));
    reopenStore();
    EXPECT_EQ(open(QStringLiteral("big"))->length(), kBigEntries + 1);
}

TEST_F(BoxStoreTest, AFailedOpenOfALargeBoxFailsEveryOpenSharingIt)
{
    writeBigBox(QStringLiteral("big"));
    QFile data(path("big.box"));
    ASSERT_TRUE(data.open(QIODevice::Append));
    // The added frame has a correct checksum and the unknown type 13, so the open fails instead of
    // cutting it off, and the file is still large enough for the worker.
    data.write(rawFrame(textKey("k") + QByteArray::fromHex("0D")));
    data.close();

    std::shared_ptr<KeyValueBox> first, second;
    auto a = openNoting(store.get(), QStringLiteral("big"), &first);
    auto b = openNoting(store.get(), QStringLiteral("big"), &second);
    for (auto* task : {&a, &b}) {
        try {
            // Each waiting open has to receive the error itself; one left without it would never
            // finish or would hand out an empty box.
            test::awaitTask(std::move(*task));
            ADD_FAILURE() << "the open succeeded";
        } catch (const BoxError& e) {
            EXPECT_STREQ(e.what(), "Cannot read, unknown typeId: 13.");
        }
    }
    EXPECT_FALSE(store->isOpen(QStringLiteral("big")));
    EXPECT_FALSE(QFile::exists(path("big.lock")));
    // The failed open is not remembered as a result. This call reads the file again and meets the
    // same frame.
    EXPECT_THROW(store->openNow(QStringLiteral("big")), BoxError);
}

TEST_F(BoxStoreTest, AppDatabaseCachesOpenBoxesByName)
{
    // Sets up the store shared by the whole process, in a subfolder away from the one the fixture
    // uses.
    BoxStore::init(dir.path() + QStringLiteral("/app"));
    AppDatabase products(QStringLiteral("products"));
    auto first = test::awaitTask(products.box());
    auto second = test::awaitTask(AppDatabase::openBox(QStringLiteral("products")));
    EXPECT_EQ(first.get(), second.get());
    auto viaStore = test::awaitTask(BoxStore::instance().open(QStringLiteral("PRODUCTS")));
    EXPECT_EQ(first.get(), viaStore.get());

    test::awaitTask(first->close());
    // The cached box is closed, so it must be replaced by a new open instead of being handed out
    // again.
    auto reopened = test::awaitTask(products.box());
    EXPECT_TRUE(reopened->isOpen());
    EXPECT_NE(reopened.get(), first.get());

    const QString id = products.generateID();
    // The ids made here are version 1, and 36 characters are 32 hex digits and 4 hyphens.
    EXPECT_EQ(Uuid::version(id), 1);
    EXPECT_EQ(id.size(), 36);
    // The shared store would otherwise outlive this test and keep pointing at a folder that is
    // removed with the fixture.
    BoxStore::reset();
}
