// The synchronisation engine against a fake cloud: batches, back-off, what
// leaves the outbox and what stays, the initial upload and the
// reconciliation.

#include "cloud_fixture.h"

#include "core/cloud/local_changes.h"
#include "core/cloud/tavrix_cloud_controller.h"
#include "core/database/customer_database.h"
#include "core/database/employee_database.h"
#include "core/database/isar_database.h"
#include "core/database/product_database.h"
#include "support/log_capture.h"

#include <QFile>

namespace {

using test::awaitTask;
using Answer = FakePeerServer::Answer;

const QString kIngest = QStringLiteral("/api/v1/pos/events/ingest");
const QString kReconcile = QStringLiteral("/api/v1/pos/events/reconcile");

// A test puts changes into the outbox, runs the controller against the fake cloud, then compares
// the requests received with what is left in the outbox. The database and LocalChanges are
// singletons, so the controller and the helpers here see the same data. Time moves only when a
// test adds to nowSeconds.
class CloudSyncTest : public test::CloudFixture {
protected:
    // The base class goes first because the folder, the cloud and the secrets used here come from
    // it. The token times are 30 and 60 days in seconds, well beyond the two days a test moves the
    // clock at most.
    void SetUp() override
    {
        CloudFixture::SetUp();
        IsarDatabase::instance().open(dir.path(), IsarDatabase::collectionSchemas());
        storeToken(86400 * 30, 86400 * 60);
        controller = std::make_unique<TavrixCloudController>(
            TavrixCloudServices::Options{cloud.baseUrl(), TavrixCloudServices::idleTimeouts(), secrets});
    }
    // The reverse of SetUp: the controller goes while the database it works on is still open.
    void TearDown() override
    {
        controller.reset();
        IsarDatabase::instance().close();
        CloudFixture::TearDown();
    }

    // Marks the initial upload as done. Otherwise the first sync would record a change for each
    // stored record and add to the entries a test has set up.
    void skipInitialUpload() { awaitTask(MigrationStatus().saveStatus(true)); }
    // Writes the change straight into the outbox without touching the entity's own store, so the
    // id may name a record that does not exist.
    void record(Entity e, const EntityEvent& ev, const QString& id, std::optional<QString> image = std::nullopt)
    {
        awaitTask(LocalChanges::instance().saveChange(e, ev, id, image));
    }
    // Customers read by a stand-in reader: {"id": id}.
    void readCustomersAsIds()
    {
        // This reader finds a record for any id, so customer changes are not removed as stale
        // although no customer was stored.
        controller->setReader(Entity::CUSTOMER, [](QString id) -> QCoro::Task<std::optional<Json>> {
            co_return Json{{"id", id}};
        });
    }
    QList<Change> outbox() { return awaitTask(LocalChanges::instance().entries()); }
    // Counts attempts, not successes: an ingest request answered with 503 is listed too. The list
    // starts anew after cloud.clearRequests().
    QList<Json> batches() const
    {
        QList<Json> out;
        for (const auto& r : cloud.requestsTo("POST", kIngest))
            out << r.json();
        return out;
    }
    // The accepted list holds entity ids, not sequence numbers.
    static Answer ackAll(const Json& batch, std::optional<qint64> serverSeq = std::nullopt)
    {
        Json ids = Json::array();
        for (const Json& e : batch["events"])
            ids.push_back(e["entityId"]);
        Json body{{"status", "ACKED"}, {"acceptedEventIds", ids}};
        if (serverSeq)
            body["serverSeq"] = *serverSeq;
        return Answer::json(body);
    }
    // Answers each ingest by acknowledging every event of it.
    void acknowledgeEverything()
    {
        // The answer is built from the request just received, because the ids to acknowledge are
        // not known earlier. The cloud is both sender and context object, which lets a test remove
        // this slot with a single disconnect.
        QObject::connect(&cloud, &FakePeerServer::requestReceived, &cloud, [this](const FakePeerServer::Request& r) {
            if (r.path == kIngest)
                cloud.enqueue("POST", kIngest, ackAll(r.json()));
        });
    }

    std::unique_ptr<TavrixCloudController> controller;
};

} // namespace

TEST_F(CloudSyncTest, BacksOffTenTwentyFortyEightyThenOneHundredSixtySeconds)
{
    QList<int> pauses;
    // The pause starts at 10 and doubles with each failure: n = 5 gives 160, and n = 6 stays at
    // 160 where doubling would give 320.
    for (int n = 1; n <= 6; ++n)
        pauses << TavrixCloudController::backoffSeconds(n);
    EXPECT_EQ(pauses, (QList<int>{10, 20, 40, 80, 160, 160}));

    skipInitialUpload();
    readCustomersAsIds();
    record(Entity::CUSTOMER, CustomerEvent::CUSTOMER_CREATED, "u1");
    // A route answer holds for every ingest until it is cleared, so the retries below fail as
    // well.
    cloud.setRouteAnswer("POST", kIngest, Answer::text("down", 503));
    LogCapture log;
    awaitTask(controller->sync());
    EXPECT_EQ(controller->failureCount(), 1);
    EXPECT_EQ(log.matching("Sync failed (attempt 1), retry after 10s").size(), 1);
    EXPECT_EQ(outbox().size(), 1);

    // Nine seconds into a pause of ten the sync returns without sending; one second later it goes
    // ahead.
    nowSeconds += 9;
    awaitTask(controller->sync());
    EXPECT_EQ(batches().size(), 1); // skipped
    nowSeconds += 1;
    awaitTask(controller->sync());
    EXPECT_EQ(batches().size(), 2); // went ahead, failed again
    EXPECT_EQ(controller->failureCount(), 2);
    EXPECT_EQ(log.matching("Sync failed (attempt 2), retry after 20s").size(), 1);
    // The new pause of 20 seconds counts from the second failure, so 19 seconds are still too few.
    nowSeconds += 19;
    awaitTask(controller->sync());
    EXPECT_EQ(batches().size(), 2);

    // The next good batch resets the count; the entry leaves the outbox.
    nowSeconds += 1;
    cloud.clearRouteAnswer("POST", kIngest);
    cloud.enqueue("POST", kIngest, Answer::json(Json{{"status", "ACKED"}, {"acceptedEventIds", {"u1"}}}));
    awaitTask(controller->sync());
    EXPECT_EQ(controller->failureCount(), 0);
    EXPECT_TRUE(outbox().isEmpty());
}

TEST_F(CloudSyncTest, SendsAtMostTwoHundredEntriesABatchAndTwentyBatchesARun)
{
    skipInitialUpload();
    readCustomersAsIds();
    // Each change has its own id, since the cloud acknowledges by entity id. 230 entries make one
    // full batch of 200 and a second one of 30.
    for (int i = 0; i < 230; ++i)
        record(Entity::CUSTOMER, CustomerEvent::CUSTOMER_CREATED, QStringLiteral("u%1").arg(i));
    acknowledgeEverything();
    awaitTask(controller->sync());
    ASSERT_EQ(batches().size(), 2);
    EXPECT_EQ(batches()[0]["events"].size(), 200u);
    EXPECT_EQ(batches()[1]["events"].size(), 30u);
    EXPECT_TRUE(outbox().isEmpty());

    // Entries the cloud never lists as taken go again in every batch of
    // the run, and the run stops after twenty.
    QObject::disconnect(&cloud, nullptr, &cloud, nullptr);
    // With the earlier requests forgotten, batches() counts only the run below.
    cloud.clearRequests();
    record(Entity::CUSTOMER, CustomerEvent::CUSTOMER_UPDATED, "u1");
    // A proper acknowledgement that names no entry. It is not a failure, so no pause starts and
    // the run goes straight on to its next batch with the same entry.
    cloud.setRouteAnswer("POST", kIngest, Answer::json(Json{{"status", "ACKED"}, {"acceptedEventIds", Json::array()}}));
    LogCapture log;
    awaitTask(controller->sync());
    EXPECT_EQ(batches().size(), TavrixCloudController::kMaxBatchesPerRun);
    EXPECT_EQ(outbox().size(), 1);
    // One line per batch, which also pins the limit constant compared above to 20.
    EXPECT_EQ(log.matching("Event not acked, will retry: u1").size(), 20);

}

TEST_F(CloudSyncTest, KeepsTheCloudsSequenceMarkForTheNextRun)
{
    skipInitialUpload();
    readCustomersAsIds();
    record(Entity::CUSTOMER, CustomerEvent::CUSTOMER_CREATED, "u1");
    // The gaps are given out of order and logged in ascending order. Neither number belongs to an
    // entry still in the outbox, so both count as lost.
    cloud.enqueue("POST", kIngest,
                  Answer::json(Json{{"status", "ACKED"}, {"acceptedEventIds", {"u1"}}, {"serverSeq", 57}, {"gaps", {12, 1}}}));
    LogCapture log;
    awaitTask(controller->sync());
    EXPECT_EQ(awaitTask(ChangeVersionsDB().getLastAckedSeq()), 57);
    // The batch carries the mark as it stood before its own answer, so the first one sends 0 and
    // the 57 shows up only in the next run.
    EXPECT_EQ(batches()[0]["lastAckedSeq"], 0);
    EXPECT_EQ(log.matching("Cloud 2 ta gap aniqladi").size(), 1);
    EXPECT_EQ(log.matching("Warning: 2 ta event lost (not in outbox): [1, 12]").size(), 1);

    record(Entity::CUSTOMER, CustomerEvent::CUSTOMER_UPDATED, "u1");
    cloud.enqueue("POST", kIngest, Answer::json(Json{{"status", "ACKED"}, {"acceptedEventIds", {"u1"}}}));
    awaitTask(controller->sync());
    ASSERT_EQ(batches().size(), 2);
    EXPECT_EQ(batches()[1]["lastAckedSeq"], 57);
    const Json event = batches()[1]["events"][0];
    // The keys are compared in the order they are sent, not sorted, so a reordered event fails
    // here as well as one with a missing or extra field.
    QStringList keys;
    for (const auto& [k, v] : event.items())
        keys << QString::fromStdString(k);
    EXPECT_EQ(keys, (QStringList{"entityType", "eventType", "entityId", "entityVersion", "payloadVersion", "data",
                                 "deviceTimestamp", "eventSeq", "id"}));
    // The version goes on counting per entity although the entry of the first change has already
    // left the outbox.
    EXPECT_EQ(event["entityVersion"], 2);
    EXPECT_EQ(event["payloadVersion"], "1.0.0");
}

TEST_F(CloudSyncTest, StaleEntriesGoDeletionsCarryNoDataAndImagesUploadAfterTheAck)
{
    skipInitialUpload();
    Product kept;
    kept.id = QStringLiteral("p1");
    kept.name = QStringLiteral("Lag'mon");
    // The amount is deliberately not 0, so that the 0 expected in the event can only come from the
    // unlimited flag.
    kept.unlimited = true;
    kept.amount = 12;
    awaitTask(ProductDatabase().set(kept));
    {
        QFile f(imagesFolder() + "/photo.webp");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("webp");
    }
    awaitTask(LocalChanges::instance().deleteChange(outbox().value(0).id)); // the store's own entry
    record(Entity::PRODUCT, ProductEvent::PRODUCT_UPDATED, "p1", imagesFolder() + "/photo.webp");
    // An update needs its record to build the data. There is no product "gone", so the entry is
    // removed instead of sent; the transaction m1 below goes the same way. The deletion of
    // "gone-too" needs no record and is sent. Four entries thus make two events.
    record(Entity::PRODUCT, ProductEvent::PRODUCT_UPDATED, "gone");
    record(Entity::PRODUCT, ProductEvent::PRODUCT_DELETED, "gone-too");
    record(Entity::INGREDIENT_TRANSACTION, IngredientTransactionEvent::INGREDIENT_TRANSACTION_CREATED, "m1");
    acknowledgeEverything();
    // Only the image route fails. The events themselves are acknowledged, which separates an
    // accepted event from a finished entry.
    cloud.setRouteAnswer("POST", "/api/v1/pos/products/p1/image", Answer::text("no", 500));
    LogCapture log;
    awaitTask(controller->sync());

    // Only the first batch is examined, because p1 stays in the outbox and is sent again in the
    // later ones.
    const Json events = batches().value(0)["events"];
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]["entityId"], "p1");
    EXPECT_EQ(events[0]["data"]["amount"], 0); // unlimited stock goes as 0
    EXPECT_EQ(events[1]["eventType"], "PRODUCT_DELETED");
    EXPECT_EQ(events[1]["data"], Json::object());
    EXPECT_EQ(log.matching("Removed stale change: PRODUCT gone").size(), 1);
    EXPECT_EQ(log.matching("Removed stale change: INGREDIENT_TRANSACTION m1").size(), 1);
    // The refused upload keeps p1's entry (each batch of the run tries it
    // again); a later run uploads it.
    EXPECT_FALSE(log.matching("Image upload failed for p1, will retry").isEmpty());
    ASSERT_EQ(outbox().size(), 1);
    EXPECT_EQ(outbox()[0].entityId, QStringLiteral("p1"));
    cloud.setRouteAnswer("POST", "/api/v1/pos/products/p1/image", Answer::json(Json{{"ok", true}}));
    // Drops the refused uploads of the first run, so that the count below is that of the
    // successful run alone.
    cloud.clearRequests();
    awaitTask(controller->sync());
    EXPECT_TRUE(outbox().isEmpty());
    const auto uploads = cloud.requestsTo("POST", "/api/v1/pos/products/p1/image");
    ASSERT_EQ(uploads.size(), 1);
    // The uploaded file is named after the product id and keeps the extension: photo.webp goes out
    // as p1.webp.
    EXPECT_TRUE(uploads[0].body.contains("filename=\"p1.webp\""));

    // An image that no longer exists is no upload: the entry just goes.
    record(Entity::PRODUCT, ProductEvent::PRODUCT_UPDATED, "p1", imagesFolder() + "/removed.png");
    awaitTask(controller->sync());
    EXPECT_TRUE(outbox().isEmpty());
    // Still the one upload from the run before.
    EXPECT_EQ(cloud.requestsTo("POST", "/api/v1/pos/products/p1/image").size(), 1);
}

TEST_F(CloudSyncTest, AnEntryLargerThanAnyBatchIsPassedOverNotBlocking)
{
    skipInitialUpload();
    controller->setReader(Entity::CUSTOMER, [](QString id) -> QCoro::Task<std::optional<Json>> {
        // The note alone is as long as the largest request allowed, so with its other fields this
        // event cannot fit even into a batch of its own.
        if (id == QLatin1String("huge"))
            co_return Json{{"id", id}, {"note", std::string(TavrixCloudServices::kMaxRequestBytes, 'x')}};
        co_return Json{{"id", id}};
    });
    // Recorded ahead of u2 on purpose: a run that stopped at the oversized entry would never reach
    // the small one.
    record(Entity::CUSTOMER, CustomerEvent::CUSTOMER_CREATED, "huge");
    record(Entity::CUSTOMER, CustomerEvent::CUSTOMER_CREATED, "u2");
    acknowledgeEverything();
    LogCapture log;
    awaitTask(controller->sync());
    ASSERT_EQ(batches().size(), 1);
    EXPECT_EQ(batches()[0]["events"].size(), 1u);
    EXPECT_EQ(batches()[0]["events"][0]["entityId"], "u2");
    EXPECT_FALSE(log.matching("Change too large for one batch, passed over: CUSTOMER huge").isEmpty());
    // The large entry stays in the outbox, yet being passed over is not a failure and starts no
    // back-off.
    ASSERT_EQ(outbox().size(), 1);
    EXPECT_EQ(controller->failureCount(), 0);
}

TEST_F(CloudSyncTest, TheFirstRunRecordsEveryRecordOnceAndAnOfflineTillDoesNothing)
{
    Customer c;
    c.name = QStringLiteral("Ali");
    // The stored copy is kept because its id is needed for the comparison below.
    c = awaitTask(CustomerDatabase().set(c));
    Product p;
    p.id = QStringLiteral("p9");
    p.name = QStringLiteral("Somsa");
    p.images = QStringList{imagesFolder() + "/somsa.png"};
    awaitTask(ProductDatabase().set(p));
    // Storing a record makes an outbox entry of its own. These are removed so that whatever
    // appears later comes from the first run. The loop walks over a copy of the list, so deleting
    // entries does not disturb it.
    for (const Change& ch : outbox())
        awaitTask(LocalChanges::instance().deleteChange(ch.id));

    setOffline(true);
    awaitTask(controller->sync());
    EXPECT_TRUE(outbox().isEmpty());
    // The status must stay false while offline, or the initial upload would be skipped once the
    // till is online again.
    EXPECT_FALSE(awaitTask(MigrationStatus().getStatus()));
    EXPECT_TRUE(cloud.requests().isEmpty());

    setOffline(false);
    // A failing cloud keeps the recorded entries in the outbox, where they can be inspected. The
    // initial upload still counts as done, because that depends on recording the changes and not
    // on delivering them.
    cloud.setRouteAnswer("POST", kIngest, Answer::text("down", 503));
    awaitTask(controller->sync());
    EXPECT_TRUE(awaitTask(MigrationStatus().getStatus()));
    QStringList recorded;
    for (const Change& ch : outbox())
        recorded << ch.eventType.name() + " " + ch.entityId + " " + ch.imagePath.value_or("-");
    // Products come before customers although the customer was stored first. The product's image
    // path travels with its entry, and "-" stands for none.
    EXPECT_EQ(recorded, (QStringList{"PRODUCT_CREATED p9 " + imagesFolder() + "/somsa.png", "CUSTOMER_CREATED " + c.id + " -"}));

    // Not a second time.
    nowSeconds += 10;
    // The 10 seconds added above end the pause after the failure, so this sync really runs instead
    // of being skipped.
    awaitTask(controller->sync());
    EXPECT_EQ(outbox().size(), 2);
}

TEST_F(CloudSyncTest, ReconcilesOnceADayFromTheLastReconciledMark)
{
    // Works on the same stored marks as the controller, so the test can set them before a run and
    // read them afterwards.
    ChangeVersionsDB marks;
    LogCapture log;
    // Nothing acknowledged yet: nothing asked, no time stored.
    awaitTask(controller->reconcile());
    EXPECT_FALSE(awaitTask(marks.getLastReconciledAt()));

    // Already reconciled up to the acknowledged mark: the time is stored.
    awaitTask(marks.setLastAckedSeq(40));
    // Both marks are 40, so the range from 41 to 40 is empty: no request is made, but the day
    // still counts as reconciled.
    awaitTask(marks.setLastReconciledSeq(40));
    awaitTask(controller->reconcile());
    EXPECT_TRUE(awaitTask(marks.getLastReconciledAt()));
    EXPECT_TRUE(cloud.requests().isEmpty());

    // A day later, with 17 new numbers: 41..57 are asked; 44 is still in
    // the outbox, 50 is lost.
    nowSeconds += 86400;
    awaitTask(marks.setLastAckedSeq(57));
    // The outbox numbers its entries from 1, so 44 changes are just enough for the last to hold
    // number 44. With fewer, 44 would be reported as lost along with 50.
    for (int i = 0; i < 44; ++i)
        record(Entity::CUSTOMER, CustomerEvent::CUSTOMER_UPDATED, QStringLiteral("u%1").arg(i));
    cloud.enqueue("GET", kReconcile, Answer::json(Json{{"missingSeqs", {44, 50}}}));
    awaitTask(controller->reconcile());
    ASSERT_EQ(cloud.requests().size(), 1);
    // The range starts one above the last reconciled mark, 40 + 1, and includes the acknowledged
    // mark itself.
    EXPECT_EQ(cloud.requests()[0].query.queryItemValue("fromSeq"), "41");
    EXPECT_EQ(cloud.requests()[0].query.queryItemValue("toSeq"), "57");
    EXPECT_EQ(log.matching("Warning: 1 ta event reconcile da lost: [50]").size(), 1);
    EXPECT_EQ(awaitTask(marks.getLastReconciledSeq()), 57);

    // Within the day nothing more is asked; a failure stores nothing.
    awaitTask(controller->reconcile());
    EXPECT_EQ(cloud.requests().size(), 1);
    // Another full day, since a call within the day sends nothing and could not fail.
    nowSeconds += 86400;
    awaitTask(marks.setLastAckedSeq(60));
    cloud.enqueue("GET", kReconcile, Answer::text("down", 503));
    awaitTask(controller->reconcile());
    // With the mark left at 57, the numbers 58 to 60 are not taken as checked.
    EXPECT_EQ(awaitTask(marks.getLastReconciledSeq()), 57);
    EXPECT_EQ(log.matching("Reconcile failed: down").size(), 1);
}

TEST_F(CloudSyncTest, AnIngestAnsweredWithAnythingButTheCloudsAcknowledgementKeepsTheBatch)
{
    skipInitialUpload();
    readCustomersAsIds();
    record(Entity::CUSTOMER, CustomerEvent::CUSTOMER_CREATED, "u1");
    record(Entity::CUSTOMER, CustomerEvent::CUSTOMER_CREATED, "u2");
    // A captive portal answers every request with its login page; a proxy
    // or a gateway answers 2xx JSON of its own. Only the cloud's
    // acknowledgement takes entries out.
    const QList<Answer> notTheCloud{
        Answer::text("<html><body>Wi-Fi login</body></html>", 200, "text/html"),
        Answer::text(QByteArray(), 200, "text/html"),
        Answer::text("[\"not the answer\"]", 200, "text/html"),
        Answer::json(Json::object()),
        Answer::json(Json{{"status", "ok"}}),
        Answer::json(Json{{"status", "OK"}}),
        Answer::json(Json{{"error", "upstream timeout"}}),
        Answer::json(Json{{"acceptedEventIds", {"u1", "u2"}}}),
    };
    for (const Answer& answer : notTheCloud) {
        SCOPED_TRACE(answer.body.constData());
        cloud.setRouteAnswer("POST", kIngest, answer);
        awaitTask(controller->sync());
        EXPECT_EQ(outbox().size(), 2);
        // Each answer costs one batch and adds one failure, so the two counts rise together from 1
        // to 8. A run that went on after a bad answer would break this.
        EXPECT_EQ(controller->failureCount(), batches().size());
        // More than the longest pause of 160 seconds, so the next answer is really tried.
        nowSeconds += 200;
    }
    cloud.clearRouteAnswer("POST", kIngest);
    acknowledgeEverything();
    awaitTask(controller->sync());
    EXPECT_TRUE(outbox().isEmpty());
    EXPECT_EQ(controller->failureCount(), 0);
}

TEST_F(CloudSyncTest, NoPinNorItsHashLeavesWithTheCloudEvents)
{
    skipInitialUpload();
    // Capturing starts before the first PIN is stored, so lines logged while saving employees are
    // searched as well.
    LogCapture log;
    EmployeeDatabase employees;
    Employee ali;
    ali.fullname = QStringLiteral("Ali");
    ali.roleName = QStringLiteral("admin");
    ali.pincode = QStringLiteral("4826");
    ali = awaitTask(employees.set(ali));
    Employee vali = ali;
    vali.fullname = QStringLiteral("Vali");
    vali.pincode = QStringLiteral("5937");
    vali = awaitTask(employees.set(vali));
    // Ali's first PIN is replaced before anything is sent, which gives three PINs to look for: the
    // old one, the new one and Vali's.
    ali.pincode = QStringLiteral("7148");
    awaitTask(employees.update(ali, ali.id));
    // Read from the box itself, because this is the stored form of the PIN. The check below makes
    // sure that it is a hash, so the search further down looks for something that exists.
    const QString hash = json::stringOr(awaitTask(BoxStore::instance().open(EmployeeDatabase::kBoxName))->getJson(ali.id),
                                        "pincode");
    ASSERT_TRUE(hash.startsWith(QLatin1String("pbkdf2")));
    acknowledgeEverything();
    awaitTask(controller->sync());
    ASSERT_TRUE(outbox().isEmpty());

    // All requests are collected here, not just the ingest batches, so a PIN sent on another route
    // would be found too.
    QList<QByteArray> sent;
    for (const auto& r : cloud.requests())
        sent << r.body;
    // With nothing sent, the searches below would pass without having checked a thing.
    ASSERT_FALSE(sent.isEmpty());
    const QList<Json> all = batches();
    qsizetype employeeEvents = 0;
    for (const Json& batch : all)
        for (const Json& e : batch["events"])
            if (e["entityType"] == "EMPLOYEE") {
                ++employeeEvents;
                // The field is still sent, but empty.
                EXPECT_EQ(e["data"]["pincode"], "") << json::dump(e).constData();
            }
    // One entry per employee; Ali's carries the record with the new PIN.
    EXPECT_EQ(employeeEvents, 2);
    // The part after the last "$" is searched for on its own, so that a hash sent without its
    // "pbkdf2" prefix is noticed too.
    const QStringList secrets = {QStringLiteral("4826"), QStringLiteral("5937"), QStringLiteral("7148"),
                                 QStringLiteral("pbkdf2"), hash.section(QLatin1Char('$'), -1)};
    for (const QString& secret : secrets) {
        for (const QByteArray& body : sent)
            EXPECT_FALSE(body.contains(secret.toUtf8())) << secret.toStdString();
        EXPECT_FALSE(log.text().contains(secret)) << secret.toStdString();
    }
}
