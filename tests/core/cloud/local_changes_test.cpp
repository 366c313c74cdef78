#include "core/cloud/local_changes.h"
#include "core/cloud/outbox_file.h"

#include "core/database/app_database.h"
#include "core/database/box/key_value_box.h"
#include "core/database/box/box_store.h"
#include "core/utils/clock.h"
#include "support/await_task.h"
#include "support/fail_device_fs.h"
#include "support/full_disk_vfs.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class LocalChangesTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    void SetUp() override { BoxStore::init(dir.path()); }
    void TearDown() override
    {
        BoxStore::reset();
        Clock::setNowSource({});
    }

    LocalChanges& outbox() { return LocalChanges::instance(); }

    void save(Entity entity, const EntityEvent& event, const QString& id,
              std::optional<QString> image = std::nullopt)
    {
        test::awaitTask(outbox().saveChange(entity, event, id, image));
    }

    // The box the outbox was kept in by earlier versions (every change
    // under its own id): what a till updated from one of them holds.
    std::shared_ptr<KeyValueBox> formerBox() { return test::awaitTask(AppDatabase::openBox(LocalChanges::kBoxName)); }
    // What the outbox holds, by sequence number.
    QList<Change> stored() { return test::awaitTask(outbox().entries()); }
    OutboxFile file() { return OutboxFile(dir.filePath(LocalChanges::kFileName)); }

    Change change(Entity entity, const EntityEvent& event, const QString& id, qint64 seq)
    {
        Change c;
        c.id = QStringLiteral("c%1").arg(seq);
        c.entityType = entity;
        c.eventType = event;
        c.entityId = id;
        c.eventSeq = seq;
        return c;
    }

    static QStringList describe(const QList<Change>& changes)
    {
        QStringList out;
        for (const auto& c : changes)
            out << QStringLiteral("%1#%2").arg(c.eventType.name()).arg(c.eventSeq);
        return out;
    }
};

TEST_F(LocalChangesTest, NumbersEntriesPerIdAndTillWide)
{
    save(Entity::PRODUCT, ProductEvent::PRODUCT_CREATED, QStringLiteral("p1"), QStringLiteral("/img/p1.png"));
    // The version counter is keyed by id alone, whatever the entity type.
    save(Entity::CATEGORY, CategoryEvent::CATEGORY_CREATED, QStringLiteral("p1"));
    save(Entity::ROLE, RoleEvent::ROLE_CREATED, QStringLiteral("r1"));

    const QList<Change> changes = test::awaitTask(outbox().getChanges());
    ASSERT_EQ(changes.size(), 3);
    QMap<qint64, Change> bySeq;
    for (const auto& c : changes)
        bySeq.insert(c.eventSeq, c);
    EXPECT_EQ(bySeq.keys(), (QList<qint64>{1, 2, 3}));
    EXPECT_EQ(bySeq[1].entityVersion, 1);
    EXPECT_EQ(bySeq[2].entityVersion, 2);
    EXPECT_EQ(bySeq[3].entityVersion, 1);
    EXPECT_EQ(bySeq[1].imagePath, std::optional<QString>(QStringLiteral("/img/p1.png")));
    EXPECT_FALSE(bySeq[2].imagePath.has_value());
    // Roles go before categories before products.
    EXPECT_EQ(describe(changes), (QStringList{"ROLE_CREATED#3", "CATEGORY_CREATED#2", "PRODUCT_CREATED#1"}));
}

// A till that never syncs keeps one entry per record: its latest change.
TEST_F(LocalChangesTest, ARecordKeepsOneEntryWithItsLatestChange)
{
    struct Step {
        const char* what;
        QList<std::pair<const EntityEvent*, std::optional<QString>>> saves;
        bool handOutFirst; // getChanges ran after the first save
        QStringList expected; // "EVENT v<version> #<seq> <image>"
    };
    const QList<Step> steps = {
        {"a creation not sent stays a creation, with the latest version and its image",
         {{&ProductEvent::PRODUCT_CREATED, QStringLiteral("/a.png")}, {&ProductEvent::PRODUCT_UPDATED, {}},
          {&ProductEvent::PRODUCT_UPDATED, {}}},
         false,
         {"PRODUCT_CREATED v3 #1 /a.png"}},
        {"a deletion replaces a creation not sent",
         {{&ProductEvent::PRODUCT_CREATED, {}}, {&ProductEvent::PRODUCT_DELETED, {}}},
         false,
         {"PRODUCT_DELETED v2 #1 -"}},
        {"a change after the entry was handed out takes a new number",
         {{&ProductEvent::PRODUCT_CREATED, {}}, {&ProductEvent::PRODUCT_UPDATED, {}}},
         true,
         {"PRODUCT_UPDATED v2 #2 -"}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        BoxStore::reset();
        QTemporaryDir fresh;
        BoxStore::init(fresh.path());
        for (qsizetype i = 0; i < step.saves.size(); ++i) {
            save(Entity::PRODUCT, *step.saves[i].first, QStringLiteral("p1"), step.saves[i].second);
            if (i == 0 && step.handOutFirst)
                test::awaitTask(outbox().getChanges());
        }
        QStringList entries;
        for (const Change& c : test::awaitTask(outbox().getChanges()))
            entries << QStringLiteral("%1 v%2 #%3 %4")
                           .arg(c.eventType.name())
                           .arg(c.entityVersion)
                           .arg(c.eventSeq)
                           .arg(c.imagePath.value_or(QStringLiteral("-")));
        EXPECT_EQ(entries, step.expected);
        EXPECT_EQ(stored().size(), 1);
        BoxStore::reset();
    }
    BoxStore::init(dir.path());
}

// The cloud confirms what it was sent: a change that replaced the entry
// meanwhile is not deleted with it.
TEST_F(LocalChangesTest, DeletingASentEntryKeepsTheChangeThatReplacedIt)
{
    save(Entity::ORDER, OrderEvent::ORDER_CREATED, QStringLiteral("o1"));
    const QList<Change> sent = test::awaitTask(outbox().getChanges());
    ASSERT_EQ(sent.size(), 1);
    save(Entity::ORDER, OrderEvent::ORDER_UPDATED, QStringLiteral("o1"));
    test::awaitTask(outbox().deleteChange(sent.first().id));
    const QList<Change> left = test::awaitTask(outbox().getChanges());
    ASSERT_EQ(left.size(), 1);
    EXPECT_EQ(left.first().eventType, OrderEvent::ORDER_UPDATED);
    test::awaitTask(outbox().deleteChange(left.first().id));
    EXPECT_TRUE(stored().isEmpty());
}

// A change finds its record's entry as the file holds it now: one deleted
// since the record's last change (through the outbox, or by another
// connection to the file) is not replaced, and the change takes a number
// of its own.
TEST_F(LocalChangesTest, AnEntryDeletedSinceTheLastChangeOfItsRecordIsNotReplaced)
{
    const QList<std::pair<const char*, bool>> cases = {{"deleted through the outbox", true},
                                                       {"deleted by another connection", false}};
    for (const auto& [what, throughOutbox] : cases) {
        SCOPED_TRACE(what);
        BoxStore::reset();
        QTemporaryDir fresh;
        BoxStore::init(fresh.path());
        save(Entity::PRODUCT, ProductEvent::PRODUCT_CREATED, QStringLiteral("p1"));
        const QList<Change> first = stored();
        ASSERT_EQ(first.size(), 1);
        if (throughOutbox)
            test::awaitTask(outbox().deleteChange(first.first().id));
        else
            EXPECT_TRUE(OutboxFile(fresh.filePath(LocalChanges::kFileName)).removeId(first.first().id));
        save(Entity::PRODUCT, ProductEvent::PRODUCT_UPDATED, QStringLiteral("p1"));
        EXPECT_EQ(describe(stored()), (QStringList{"PRODUCT_UPDATED#2"}));
        BoxStore::reset();
    }
    BoxStore::init(dir.path());
}

// The entries of a write that failed after they were stored are taken
// back: each row as their save found it (the entry it replaced back, one it
// added gone), while the entry a later change of a record put in its place
// stays. When the outbox has no room for it, they wait for its next use
// with room and are never handed out meanwhile.
TEST_F(LocalChangesTest, EntriesOfAWriteNotStoredAreTakenBack)
{
    const auto rows = [](const QList<Change>& changes) {
        QStringList out;
        for (const Change& c : changes)
            out << QStringLiteral("%1 %2 v%3").arg(c.eventType.name(), c.entityId).arg(c.entityVersion);
        return out;
    };
    const std::pair<const char*, bool> cases[] = {{"with room", true}, {"on a full disk", false}};
    for (const auto& [what, room] : cases) {
        SCOPED_TRACE(what);
        FullDiskVfs disk; // the outbox opens through it
        BoxStore::reset();
        QTemporaryDir fresh;
        BoxStore::init(fresh.path());
        save(Entity::PRODUCT, ProductEvent::PRODUCT_CREATED, QStringLiteral("p1"));
        save(Entity::CATEGORY, CategoryEvent::CATEGORY_CREATED, QStringLiteral("k1"));
        SavedChanges saved;
        test::awaitTask(outbox().saveChanges({{Entity::PRODUCT, ProductEvent::PRODUCT_UPDATED, QStringLiteral("p1")},
                                              {Entity::ROLE, RoleEvent::ROLE_CREATED, QStringLiteral("r1")},
                                              {Entity::CATEGORY, CategoryEvent::CATEGORY_UPDATED, QStringLiteral("k1")}},
                                             &saved));
        save(Entity::CATEGORY, CategoryEvent::CATEGORY_UPDATED, QStringLiteral("k1"));
        test::awaitTask(outbox().getChanges());

        disk.setFull(!room);
        test::awaitTask(outbox().takeBack(saved));
        const QStringList handedOut = rows(test::awaitTask(outbox().getChanges()));
        EXPECT_EQ(handedOut, room ? QStringList({"CATEGORY_CREATED k1 v3", "PRODUCT_CREATED p1 v1"})
                                  : QStringList({"CATEGORY_CREATED k1 v3"}));
        disk.setFull(false);
        EXPECT_EQ(rows(stored()), QStringList({"PRODUCT_CREATED p1 v1", "CATEGORY_CREATED k1 v3"}));
        BoxStore::reset();
    }
    BoxStore::init(dir.path());
}

// The version of a record id is the file's: one taken by another
// connection to the file since this process last wrote it is not given
// again.
TEST_F(LocalChangesTest, AVersionTakenByAnotherConnectionIsNotGivenAgain)
{
    save(Entity::PRODUCT, ProductEvent::PRODUCT_UPDATED, QStringLiteral("p1"));
    save(Entity::INGREDIENT, IngredientEvent::INGREDIENT_UPDATED, QStringLiteral("i1"));
    file().putAll({}, {{QStringLiteral("p1"), 5}});
    save(Entity::PRODUCT, ProductEvent::PRODUCT_UPDATED, QStringLiteral("p1"));
    save(Entity::INGREDIENT, IngredientEvent::INGREDIENT_UPDATED, QStringLiteral("i1"));
    QStringList versions;
    for (const Change& c : stored())
        versions << QStringLiteral("%1 v%2").arg(c.entityId).arg(c.entityVersion);
    EXPECT_EQ(versions, (QStringList{"p1 v6", "i1 v2"}));
}

// A sale's steps record their entries under ids fixed in advance; done
// again after a kill, they find them stored and take no numbers (also a
// record changed twice in the step: its entry holds the last change), and
// done for the first time after one, they store them once.
TEST_F(LocalChangesTest, AStepDoneAgainAfterAKillKeepsOneEntryAndItsNumbers)
{
    const ChangeBatch sale{{Entity::PRODUCT, ProductEvent::PRODUCT_UPDATED, QStringLiteral("p1"), std::nullopt,
                            QStringLiteral("20261214-0905-8000-8000-000000000001")},
                           {Entity::INGREDIENT_TRANSACTION, IngredientTransactionEvent::INGREDIENT_TRANSACTION_CREATED,
                            QStringLiteral("i1"), std::nullopt, QStringLiteral("20261214-0905-8000-8000-000000000003")},
                           {Entity::ORDER, OrderEvent::ORDER_CLOSED, QStringLiteral("o1"), std::nullopt,
                            QStringLiteral("20261214-0905-8000-8000-000000000002")},
                           {Entity::INGREDIENT_TRANSACTION, IngredientTransactionEvent::INGREDIENT_TRANSACTION_CREATED,
                            QStringLiteral("i1"), std::nullopt, QStringLiteral("20261214-0905-8000-8000-000000000004")}};
    const auto numbered = [this] {
        QStringList out;
        for (const Change& c : stored())
            out << QStringLiteral("%1 %2 v%3 #%4").arg(c.entityId, c.eventType.name()).arg(c.entityVersion).arg(c.eventSeq);
        return out;
    };
    for (const bool storedBeforeTheKill : {true, false}) {
        SCOPED_TRACE(storedBeforeTheKill ? "stored before the kill" : "killed before storing");
        BoxStore::reset();
        QTemporaryDir fresh;
        BoxStore::init(fresh.path());
        save(Entity::PRODUCT, ProductEvent::PRODUCT_CREATED, QStringLiteral("p1"));
        if (storedBeforeTheKill)
            test::awaitTask(outbox().saveChanges(sale));
        // The till starts again and finishes the sale.
        BoxStore::reset();
        BoxStore::init(fresh.path());
        test::awaitTask(outbox().saveChanges(sale));
        test::awaitTask(outbox().saveChanges(sale));
        EXPECT_EQ(numbered(), storedBeforeTheKill
                                  ? (QStringList{"p1 PRODUCT_CREATED v2 #1", "i1 INGREDIENT_TRANSACTION_CREATED v2 #2",
                                                 "o1 ORDER_CLOSED v1 #3"})
                                  : (QStringList{"p1 PRODUCT_UPDATED v2 #2", "i1 INGREDIENT_TRANSACTION_CREATED v2 #3",
                                                 "o1 ORDER_CLOSED v1 #4"}));
        BoxStore::reset();
    }
    BoxStore::init(dir.path());
}

// A till updated from a version that kept every change in a box of its own
// under the change's id: the outbox takes those entries over once and sends
// every one of them in sequence order.
TEST_F(LocalChangesTest, AnOutboxKeptInTheFormerBoxSendsEveryEntryOnce)
{
    {
        const auto box = formerBox();
        QList<std::pair<BoxKey, Json>> entries;
        for (int i = 0; i < 250; ++i) {
            // Five records with fifty changes each, as the box kept them.
            Change c = change(Entity::PRODUCT, i < 5 ? ProductEvent::PRODUCT_CREATED : ProductEvent::PRODUCT_UPDATED,
                              QStringLiteral("p%1").arg(i % 5), i + 1);
            c.entityVersion = i / 5 + 1;
            c.id = QStringLiteral("20261214-0905-8000-8000-%1").arg(i, 12, 10, QLatin1Char('0'));
            entries.append({c.id, c.toJson()});
        }
        test::awaitTask(box->putAllJson(entries));
        test::awaitTask(box->close());
    }
    QList<qint64> sent;
    for (QList<Change> batch = test::awaitTask(outbox().getChanges()); !batch.isEmpty();
         batch = test::awaitTask(outbox().getChanges())) {
        for (const Change& c : batch) {
            sent << c.eventSeq;
            test::awaitTask(outbox().deleteChange(c.id));
        }
        // Opened again, the till does not take the entries over a second time.
        BoxStore::reset();
        BoxStore::init(dir.path());
    }
    QList<qint64> expected;
    for (qint64 n = 1; n <= 250; ++n)
        expected << n;
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ(sent, expected);
    EXPECT_FALSE(QFile::exists(BoxStore::instance().dataPath(LocalChanges::kBoxName)));
    // The counters go on from the numbers the entries held.
    save(Entity::PRODUCT, ProductEvent::PRODUCT_UPDATED, QStringLiteral("p0"));
    ASSERT_EQ(stored().size(), 1);
    EXPECT_EQ(stored().first().eventSeq, 251);
    EXPECT_EQ(stored().first().entityVersion, 51);
}

TEST_F(LocalChangesTest, StoredFormKeepsItsKeysAndReadsBack)
{
    Clock::setNowSource([] { return DateTime::utc(2026, 12, 14, 9, 5, 7, 123).microsecondsSinceEpoch(); });
    save(Entity::ORDER, OrderEvent::ORDER_CLOSED, QStringLiteral("o1"));
    ASSERT_EQ(stored().size(), 1);
    // Stored under its record, with a time-ordered id of its own.
    const std::optional<QByteArray> body = file().bodyOf(QStringLiteral("ORDER/o1"));
    ASSERT_TRUE(body.has_value());
    const Json stored = json::parse(*body);
    const QString id = json::stringOr(stored, "id");
    EXPECT_TRUE(id.startsWith(QStringLiteral("20261214-0905-8"))) << id.toStdString();
    Json expected = Json::object();
    expected["id"] = id;
    expected["entityType"] = "ORDER";
    expected["eventType"] = "ORDER_CLOSED";
    expected["deviceTimestamp"] = "2026-12-14T14:05:07.123";
    expected["entityId"] = "o1";
    expected["entityVersion"] = 1;
    expected["eventSeq"] = 1;
    expected["imagePath"] = nullptr;
    EXPECT_EQ(json::dumpString(stored).toStdString(), json::dumpString(expected).toStdString());
    // Byte for byte what the JSON writer makes of it.
    EXPECT_EQ(body->toStdString(), json::dump(expected).toStdString());
    // The text form of any entry is the JSON writer's text of its tree.
    Change odd = Change::fromJson(expected);
    for (const auto& [entityId, imagePath] : std::initializer_list<std::pair<QString, std::optional<QString>>>{
             {QStringLiteral("say \"hi\"\\ ўзбек 😀\n"), std::nullopt},
             {QStringLiteral("p1"), QStringLiteral("C:\\images\\\"plov\".png")},
             {QString(), QString()}}) {
        odd.entityId = entityId;
        odd.imagePath = imagePath;
        odd.entityVersion = 1234567890123;
        EXPECT_EQ(odd.toText().toStdString(), json::dump(odd.toJson()).toStdString());
    }

    Json unknownEvent = expected;
    unknownEvent["eventType"] = "order_closed";
    EXPECT_EQ(Change::fromJson(unknownEvent).eventType, Unknown::UNKNOWN);
    Json unknownEntity = expected;
    unknownEntity["entityType"] = "WIDGET";
    EXPECT_THROW(Change::fromJson(unknownEntity), JsonReadError);
    Json missing = expected;
    missing.erase("eventSeq");
    EXPECT_THROW(Change::fromJson(missing), JsonReadError);
}

TEST_F(LocalChangesTest, SendOrder)
{
    struct Case {
        const char* name;
        QList<Change> in;
        QStringList out;
    };
    const QList<Case> cases = {
        {"priority first",
         {change(Entity::PRODUCT, ProductEvent::PRODUCT_DELETED, "p", 1),
          change(Entity::ROLE, RoleEvent::ROLE_CREATED, "r", 2)},
         {"ROLE_CREATED#2", "PRODUCT_DELETED#1"}},
        {"creation, change, deletion of one record whatever the numbers",
         {change(Entity::ORDER, OrderEvent::ORDER_CREATED, "o", 7),
          change(Entity::ORDER, OrderEvent::ORDER_UPDATED, "o", 5),
          change(Entity::ORDER, OrderEvent::ORDER_DELETED, "o", 3)},
         {"ORDER_CREATED#7", "ORDER_UPDATED#5", "ORDER_DELETED#3"}},
        {"two updates of one order by sequence",
         {change(Entity::ORDER, OrderEvent::ORDER_UPDATED, "o", 9),
          change(Entity::ORDER, OrderEvent::ORDER_UPDATED, "o", 4)},
         {"ORDER_UPDATED#4", "ORDER_UPDATED#9"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describe(LocalChanges::sortForSending(c.in)), c.out);
    }

    // A comparison that is not transitive still ends with every entry once.
    QList<Change> tangled;
    for (int i = 0; i < 60; ++i) {
        const QString id = QStringLiteral("o%1").arg(i % 5);
        const EntityEvent& event = i % 3 == 0 ? OrderEvent::ORDER_CREATED
                                              : (i % 3 == 1 ? OrderEvent::ORDER_UPDATED : OrderEvent::ORDER_DELETED);
        tangled << change(Entity::ORDER, event, id, 60 - i);
    }
    const QList<Change> sorted = LocalChanges::sortForSending(tangled);
    QList<qint64> seqs;
    for (const auto& c : sorted)
        seqs << c.eventSeq;
    std::sort(seqs.begin(), seqs.end());
    QList<qint64> expected;
    for (int i = 1; i <= 60; ++i)
        expected << i;
    EXPECT_EQ(seqs, expected);
}

TEST_F(LocalChangesTest, BatchOfTwoHundredLeavesTheHighestChangeIdsForLater)
{
    const auto box = formerBox();
    QList<std::pair<BoxKey, Json>> entries;
    for (int i = 0; i < 201; ++i) {
        // Highest id has the lowest priority entity: it still waits.
        Change c = change(i == 200 ? Entity::ROLE : Entity::ORDER,
                          i == 200 ? RoleEvent::ROLE_CREATED : OrderEvent::ORDER_UPDATED,
                          QStringLiteral("o%1").arg(i), i + 1);
        c.id = QStringLiteral("20261214-0905-8000-8000-%1").arg(i, 12, 10, QLatin1Char('0'));
        entries.append({c.id, c.toJson()});
    }
    test::awaitTask(box->putAllJson(entries));
    const QList<Change> batch = test::awaitTask(outbox().getChanges());
    EXPECT_EQ(batch.size(), 200);
    for (const auto& c : batch)
        EXPECT_NE(c.entityType, Entity::ROLE);

    // Deleting is by id; an absent id is no error.
    test::awaitTask(outbox().deleteChange(batch.first().id));
    test::awaitTask(outbox().deleteChange(QStringLiteral("absent")));
    EXPECT_EQ(stored().size(), 200);
}

TEST_F(LocalChangesTest, TheBatchIsCutBySequenceNumberNotByChangeId)
{
    // Change ids that sort against the sequence (a clock set back): the
    // record's creation, numbered first, has the highest id.
    const auto box = formerBox();
    QList<std::pair<BoxKey, Json>> entries;
    for (int i = 0; i < 201; ++i) {
        Change c = change(Entity::ORDER, i == 0 ? OrderEvent::ORDER_CREATED : OrderEvent::ORDER_UPDATED,
                          QStringLiteral("o1"), i + 1);
        c.id = QStringLiteral("20261214-0905-8000-8000-%1").arg(500 - i, 12, 10, QLatin1Char('0'));
        entries.append({c.id, c.toJson()});
    }
    test::awaitTask(box->putAllJson(entries));
    const QList<Change> batch = test::awaitTask(outbox().getChanges());
    ASSERT_EQ(batch.size(), 200);
    EXPECT_EQ(batch.first().eventType, OrderEvent::ORDER_CREATED);
    EXPECT_EQ(batch.first().eventSeq, 1);
    EXPECT_EQ(batch.last().eventSeq, 200);
}

// A number leaves the till only in an entry that getChanges handed out:
// the counters reach the device before that, once for all the numbers
// taken since their last flush.
TEST_F(LocalChangesTest, CountersReachTheDeviceBeforeAnyEntryIsHandedOut)
{
    auto fs = std::make_shared<FailDeviceFileSystem>();
    BoxStore::init(dir.path(), fs);
    save(Entity::ORDER, OrderEvent::ORDER_CREATED, QStringLiteral("o1"));
    save(Entity::ORDER, OrderEvent::ORDER_UPDATED, QStringLiteral("o1"));
    const QStringList& j = fs->journal;
    EXPECT_FALSE(j.join(',').contains("sync")) << j.join(", ").toStdString();

    EXPECT_EQ(test::awaitTask(outbox().getChanges()).size(), 1);
    // (The versions are in the outbox's file, written with their entries.)
    const qsizetype written = j.lastIndexOf(QStringLiteral("write event_seq_box.box"));
    EXPECT_GT(j.indexOf(QStringLiteral("sync event_seq_box.box")), written) << j.join(", ").toStdString();
    // Nothing numbered since: nothing to flush.
    const qsizetype before = j.size();
    test::awaitTask(outbox().getChanges());
    EXPECT_EQ(j.size(), before);
}

// After a power cut the counters' last frames may be lost while entries
// numbered with them were kept: those numbers are not given again.
TEST_F(LocalChangesTest, NumbersOfKeptEntriesAreNotGivenAgainAfterAPowerCut)
{
    for (int i = 0; i < 3; ++i)
        save(Entity::ORDER, OrderEvent::ORDER_UPDATED, QStringLiteral("o"));
    save(Entity::ROLE, RoleEvent::ROLE_CREATED, QStringLiteral("r"));
    // The till starts again with the counters as their first frames left them.
    BoxStore::reset();
    BoxStore::init(dir.path());
    const auto counters = [](const QString& box) { return test::awaitTask(AppDatabase::openBox(box)); };
    test::awaitTask(counters(ChangeVersionsDB::kEventSeqBox)->put(ChangeVersionsDB::kValueKey, BoxValue(qint64(1))));
    // A version counter box an older version left behind lowers nothing.
    test::awaitTask(counters(ChangeVersionsDB::kEntityVersionBox)->put(QStringLiteral("o"), BoxValue(qint64(1))));

    save(Entity::ORDER, OrderEvent::ORDER_UPDATED, QStringLiteral("o"));
    QStringList numbered;
    for (const Change& c : test::awaitTask(outbox().getChanges()))
        numbered << QStringLiteral("%1 v%2 #%3").arg(c.entityId).arg(c.entityVersion).arg(c.eventSeq);
    numbered.sort();
    // The entry of "o" (v3 #1) may have been sent before the cut: its new
    // change takes the next number.
    EXPECT_EQ(numbered, (QStringList{"o v4 #3", "r v1 #2"}));
}

// Several entries recorded as one step get the numbers that one call each
// would give, with one write of each counter box.
TEST_F(LocalChangesTest, ABatchIsNumberedAsSingleCallsWithOneFlushOfTheCounters)
{
    auto fs = std::make_shared<FailDeviceFileSystem>();
    BoxStore::init(dir.path(), fs);
    save(Entity::PRODUCT, ProductEvent::PRODUCT_CREATED, QStringLiteral("p1"));
    fs->journal.clear();
    const ChangeBatch batch{{Entity::PRODUCT, ProductEvent::PRODUCT_UPDATED, QStringLiteral("p1")},
                            {Entity::TRANSACTION, TransactionEvent::TRANSACTION_CREATED, QStringLiteral("t1")},
                            {Entity::PRODUCT, ProductEvent::PRODUCT_UPDATED, QStringLiteral("p1")},
                            {Entity::ORDER, OrderEvent::ORDER_CREATED, QStringLiteral("o1")}};
    test::awaitTask(outbox().saveChanges(batch));

    QStringList numbered;
    for (const Change& c : test::awaitTask(outbox().getChanges()))
        numbered << QStringLiteral("%1 v%2 #%3").arg(c.entityId).arg(c.entityVersion).arg(c.eventSeq);
    numbered.sort();
    // "p1" keeps one entry: the number of its first, the version of its last.
    EXPECT_EQ(numbered, (QStringList{"o1 v1 #3", "p1 v3 #1", "t1 v1 #2"}));

    const QStringList& j = fs->journal;
    EXPECT_EQ(j.count(QStringLiteral("write event_seq_box.box")), 1) << j.join(", ").toStdString();
}

TEST_F(LocalChangesTest, UnreadableEntryIsPassedOverNotBlocking)
{
    test::awaitTask(formerBox()->putJson(QStringLiteral("0-broken"), Json::object({{"id", "0-broken"}})));
    save(Entity::ROLE, RoleEvent::ROLE_CREATED, QStringLiteral("r"));
    const QList<Change> batch = test::awaitTask(outbox().getChanges());
    ASSERT_EQ(batch.size(), 1);
    EXPECT_EQ(batch.first().entityId, QStringLiteral("r"));
    EXPECT_EQ(file().count(), 2);
}

TEST_F(LocalChangesTest, RequeueReportsOnlyNumbersNoEntryHolds)
{
    EXPECT_TRUE(test::awaitTask(outbox().requeueBySeq({})).isEmpty());
    for (int i = 0; i < 4; ++i)
        save(Entity::ORDER, OrderEvent::ORDER_UPDATED, QStringLiteral("o%1").arg(i));
    // Sequence numbers 1..4 are in the outbox.
    EXPECT_EQ(test::awaitTask(outbox().requeueBySeq({9, 4, 12})), (QList<qint64>{9, 12}));
}

TEST_F(LocalChangesTest, OverlappingCallsGetDistinctNumbers)
{
    // All six calls are in flight at once: the first holds the counters
    // while the others queue up behind it.
    auto take = outbox().counterLock().lock();
    ASSERT_TRUE(take.await_ready()); // free: taken at once
    std::optional<AsyncMutex::Lock> held;
    held.emplace(take.await_resume());
    std::vector<QCoro::Task<>> running;
    // One id under six entity types: six entries, one version counter.
    const QList<Entity> types = {Entity::ORDER, Entity::PRODUCT, Entity::CATEGORY,
                                 Entity::ROLE, Entity::PLACE, Entity::CUSTOMER};
    for (Entity type : types)
        running.push_back(outbox().saveChange(type, OrderEvent::ORDER_UPDATED, QStringLiteral("same")));
    for (auto& t : running)
        EXPECT_FALSE(t.isReady());
    EXPECT_TRUE(stored().isEmpty());
    held.reset();
    for (auto& t : running)
        test::awaitTask(std::move(t));
    QList<qint64> seqs;
    for (const auto& c : test::awaitTask(outbox().getChanges())) {
        seqs << c.eventSeq;
        EXPECT_EQ(c.entityVersion, c.eventSeq); // the two counters of one entry go together
    }
    std::sort(seqs.begin(), seqs.end());
    EXPECT_EQ(seqs, (QList<qint64>{1, 2, 3, 4, 5, 6}));
}

TEST_F(LocalChangesTest, CountersOfTheSyncEngine)
{
    ChangeVersionsDB versions;
    EXPECT_EQ(test::awaitTask(versions.getLastAckedSeq()), 0);
    EXPECT_FALSE(test::awaitTask(versions.getLastReconciledAt()).has_value());
    test::awaitTask(versions.setLastAckedSeq(17));
    test::awaitTask(versions.setLastReconciledSeq(12));
    const DateTime at = DateTime::local(2026, 12, 14, 10, 0, 0);
    test::awaitTask(versions.setLastReconciledAt(at));
    ChangeVersionsDB other; // meets the first in the same boxes
    EXPECT_EQ(test::awaitTask(other.getLastAckedSeq()), 17);
    EXPECT_EQ(test::awaitTask(other.getLastReconciledSeq()), 12);
    EXPECT_EQ(test::awaitTask(other.getLastReconciledAt()), std::optional<DateTime>(at));
    const auto box = test::awaitTask(AppDatabase::openBox(ChangeVersionsDB::kEventSeqBox));
    test::awaitTask(box->put(QStringLiteral("last_reconciled_at"), BoxValue(qint64(5))));
    EXPECT_FALSE(test::awaitTask(other.getLastReconciledAt()).has_value());
}

TEST(EntityEvent, ByNameAndKind)
{
    EXPECT_EQ(EntityEvent::byName(QStringLiteral("ORDER_CLOSED")), OrderEvent::ORDER_CLOSED);
    EXPECT_EQ(EntityEvent::byName(QStringLiteral("order_closed")), Unknown::UNKNOWN);
    EXPECT_EQ(OrderEvent::ORDER_CREATED.order(), 0);
    EXPECT_EQ(OrderEvent::ORDER_CLOSED.order(), 1);
    EXPECT_EQ(TransactionEvent::TRANSACTION_DELETED.order(), 2);
    EXPECT_EQ(entityByName(QStringLiteral("INGREDIENT_TRANSACTION")), Entity::INGREDIENT_TRANSACTION);
    EXPECT_FALSE(entityByName(QStringLiteral("order")).has_value());
}

} // namespace
