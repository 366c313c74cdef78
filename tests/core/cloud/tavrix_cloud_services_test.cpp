/*
 * Runs the cloud client against a scripted fake server and checks what it sends, how it reads the
 * answers and what it keeps. A typical test stores a token, scripts an answer for a route, calls
 * the client, runs the returned task to its end with awaitTask, and then looks at both the result
 * and the recorded requests. The clock nowSeconds, the stored token and the request list carry
 * over from one step of a test to the next, so the order of steps matters: an answer has to be
 * scripted before the call that uses it.
 */
#include "cloud_fixture.h"

#include "core/database/app_database.h"
#include "core/database/box/key_value_box.h"
#include "support/log_capture.h"

#include <QFile>

namespace {

using test::awaitTask;
using test::jwt;
using Answer = FakePeerServer::Answer;

class CloudClientTest : public test::CloudFixture {
protected:
    // Both tokens are dated from nowSeconds, so they stay valid after a test has moved the clock.
    // The extra text given to jwt sets them apart from the stored pair, which the comparison of
    // old and new token needs. There is no branchId in this answer, so a branch id found after a
    // renewal must come from the old token.
    Json renewalAnswer(qint64 accessIn = 3600)
    {
        return Json{{"accessToken", jwt(nowSeconds + accessIn, QStringLiteral("new-access"))},
                    {"refreshToken", jwt(nowSeconds + 86400, QStringLiteral("new-refresh"))},
                    {"expiresIn", 3600}};
    }

    // Numbers the events from 0 in their ids and from 1 in eventSeq: batchOf(3) gives entities p0
    // to p2, ids c0 to c2 and sequence numbers 1 to 3. The batch id and lastAckedSeq are fixed,
    // and the ingest test compares against that 12. Zero events give a batch with an empty list.
    CloudEventIngestion batchOf(int events)
    {
        CloudEventIngestion b;
        b.batchId = QStringLiteral("batch-1");
        b.lastAckedSeq = 12;
        for (int i = 0; i < events; ++i) {
            CloudEvent e;
            e.entityType = QStringLiteral("PRODUCT");
            e.eventType = QStringLiteral("PRODUCT_UPDATED");
            e.entityId = QStringLiteral("p%1").arg(i);
            e.entityVersion = 1;
            e.data = Json{{"id", e.entityId.toStdString()}};
            e.deviceTimestamp = QStringLiteral("2025-12-06T10:00:00.000");
            e.eventSeq = i + 1;
            e.id = QStringLiteral("c%1").arg(i);
            b.events.push_back(e.toJson());
        }
        return b;
    }

    // ASSERT_TRUE needs a void function, and on failure it leaves only this helper: the test is
    // marked as failed but carries on without the image.
    void writeImage(const QString& path, const QByteArray& bytes = "RIFF-image-bytes")
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
};

TEST_F(CloudClientTest, UsesAValidAccessTokenAndRenewsAnExpiredOne)
{
    // One second before expiry the stored token is used as it is.
    const CloudToken stored = storeToken(1);
    // The token expires at nowSeconds + 1, so the remaining second is enough for it to be used
    // without any request.
    auto services = client();
    std::optional<CloudToken> got = awaitTask(services.getTokenData());
    ASSERT_TRUE(got);
    EXPECT_EQ(got->token, stored.token);
    EXPECT_TRUE(cloud.requests().isEmpty());

    // At expiry it is renewed without an authorisation header, and the
    // renewal keeps the branch id.
    nowSeconds += 1;
    // The clock now equals the expiry time, which already counts as expired: a token is valid only
    // while now is less than its expiry.
    cloud.enqueue("POST", "/api/v1/pos/auth/refresh", Answer::json(renewalAnswer()));
    got = awaitTask(services.getTokenData());
    ASSERT_TRUE(got);
    const auto renewals = cloud.requestsTo("POST", "/api/v1/pos/auth/refresh");
    ASSERT_EQ(renewals.size(), 1);
    // The whole body is compared, so any field sent beside the refresh token would fail here.
    EXPECT_EQ(renewals[0].json(), (Json{{"refreshToken", stored.refresh}}));
    EXPECT_FALSE(renewals[0].hasHeader("Authorization"));
    EXPECT_EQ(got->branchId, QStringLiteral("branch-7"));
    EXPECT_NE(got->token, stored.token);
    // The renewed token must be written back as well as returned, otherwise the next read would
    // find the expired one again.
    EXPECT_EQ(storedToken()->token, got->token);
}

TEST_F(CloudClientTest, NoUsableTokenMeansUnauthorizedAndNothingSent)
{
    // One way to have no usable token. arrange brings the store into that state, and logLine is
    // the text the log must then contain; a null logLine means that the log is not checked.
    struct Case {
        const char* name;
        std::function<void()> arrange;
        const char* logLine;
    };
    // The cases share one store and run in this order. "nothing stored" has to stay first, because
    // each later case leaves a token behind that the next one overwrites. In the last two the
    // refresh token is good for another 100 seconds, yet nothing may be sent: an access token
    // whose expiry cannot be read is not renewed.
    const QList<Case> cases{
        {"nothing stored", [] {}, nullptr},
        {"refresh expired", [this] { storeToken(-10, -1); }, "refresh expired"},
        {"access token not a JWT",
         [this] {
             awaitTask(CloudTokenDB(secrets).saveToken(
                 CloudToken{QStringLiteral("opaque"), jwt(nowSeconds + 100), QStringLiteral("b"), 1}));
         },
         "error on refresh token:"},
        {"unreadable payload",
         [this] {
             awaitTask(CloudTokenDB(secrets).saveToken(
                 CloudToken{QStringLiteral("a.!!!.c"), jwt(nowSeconds + 100), QStringLiteral("b"), 1}));
         },
         "error on refresh token:"},
    };
    // The image has to exist, because an upload of a missing file answers true. With a real file
    // in the folder, the false expected below can come only from the token.
    writeImage(imagesFolder() + "/x.png");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        // A new capture for each case keeps out the lines of the one before. The last two cases
        // expect the same text, so a shared capture would let the first of them satisfy the
        // second.
        LogCapture log;
        auto services = client();
        const CloudResponse ingest = awaitTask(services.ingestEvent(batchOf(1)));
        EXPECT_TRUE(ingest.unauthorized);
        EXPECT_FALSE(ingest.success);
        const CloudResponse rec = awaitTask(services.reconcile(1, 5));
        EXPECT_TRUE(rec.unauthorized);
        EXPECT_FALSE(awaitTask(services.uploadProductImage(imagesFolder() + "/x.png", "p1")));
        // Checked after all three calls, so it also covers a renewal request that one of them
        // might have tried.
        EXPECT_TRUE(cloud.requests().isEmpty());
        if (c.logLine) {
            EXPECT_FALSE(log.matching(QString::fromLatin1(c.logLine)).isEmpty());
        }
    }
}

// A renewal replaces the stored token only when the answer is complete. The access token is five
// seconds past its expiry, so each call to getTokenData asks for a renewal, and since no round
// changes the store, the next one starts from the same state.
TEST_F(CloudClientTest, AFailedRenewalKeepsTheStoredToken)
{
    const CloudToken stored = storeToken(-5);
    auto services = client();
    struct Case {
        const char* name;
        Answer answer;
    };
    // The first answer has status 200 and two valid tokens and lacks only expiresIn, which is
    // enough to reject it. The others cover a refusal by status and a body that cannot be parsed.
    const QList<Case> cases{
        {"no expiresIn", Answer::json(Json{{"accessToken", jwt(nowSeconds + 100)}, {"refreshToken", jwt(nowSeconds + 100)}})},
        {"refused", Answer::json(Json{{"error", "expired"}}, 401)},
        {"not JSON", Answer::text("oops")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cloud.enqueue("POST", "/api/v1/pos/auth/refresh", c.answer);
        EXPECT_FALSE(awaitTask(services.getTokenData()));
        EXPECT_EQ(storedToken()->token, stored.token);
    }
}

TEST_F(CloudClientTest, SignInStoresTheCredentialsProtectedAndNeverLogsThem)
{
    // The capture starts before the first sign-in and lasts to the end of the test, so the search
    // for secrets at the bottom covers the accepted sign-in, the refused one and the ingest call.
    LogCapture log;
    const QString access = jwt(nowSeconds + 600, QStringLiteral("secret-access"));
    const QString refresh = jwt(nowSeconds + 6000, QStringLiteral("secret-refresh"));
    cloud.enqueue("POST", "/api/v1/pos/auth/login",
                  Answer::json(Json{{"accessToken", access}, {"refreshToken", refresh}, {"expiresIn", 600},
                                    {"branchId", "branch-42"}}));
    auto services = client();
    const CloudResponse ok = awaitTask(services.signIn(QStringLiteral("pa55word"), QStringLiteral("owner")));
    EXPECT_TRUE(ok.success);
    EXPECT_FALSE(ok.error);
    const auto logins = cloud.requestsTo("POST", "/api/v1/pos/auth/login");
    ASSERT_EQ(logins.size(), 1);
    EXPECT_EQ(logins[0].json(), (Json{{"username", "owner"}, {"password", "pa55word"}}));
    EXPECT_EQ(logins[0].header("Content-Type"), "application/json");

    const std::optional<CloudToken> token = storedToken();
    ASSERT_TRUE(token);
    EXPECT_EQ(token->branchId, QStringLiteral("branch-42"));
    EXPECT_EQ(token->token, access);
    EXPECT_EQ(token->expires, 600);
    // Kept in the secret store, not in clear in the box.
    EXPECT_TRUE(awaitTask(secrets->read(CloudTokenDB::kSecretName)));
    // A null value under the box key shows that the record was not written there a second time in
    // plain form.
    EXPECT_TRUE(awaitTask(AppDatabase::openBox(CloudTokenDB::kBoxName))->getJson(CloudTokenDB::kKey).is_null());

    // A refused sign-in gives the service's error text; the stored token stays.
    cloud.enqueue("POST", "/api/v1/pos/auth/login", Answer::json(Json{{"error", "Invalid credentials"}}, 401));
    const CloudResponse refused = awaitTask(services.signIn(QStringLiteral("wrong-pa55"), QStringLiteral("owner")));
    EXPECT_FALSE(refused.success);
    EXPECT_EQ(refused.error, QStringLiteral("Invalid credentials"));
    EXPECT_EQ(storedToken()->token, access);
    // The failure has to be logged, which gives the search below something to look through: the
    // line must be there, but without the password that was tried.
    EXPECT_FALSE(log.matching(QStringLiteral("Error on sign in client: ")).isEmpty());

    // Tokens move through the ingest path too.
    cloud.enqueue("POST", "/api/v1/pos/events/ingest", Answer::json(Json{{"status", "OK"}}));
    awaitTask(services.ingestEvent(batchOf(1)));
    for (const QString& secret : {QStringLiteral("pa55word"), QStringLiteral("wrong-pa55"), access, refresh})
        EXPECT_FALSE(log.text().contains(secret)) << secret.toStdString();
}

// Reading is what moves the record: the first storedToken call finds the plain one in the box,
// writes it to the secret store and removes it from the box.
TEST_F(CloudClientTest, APlainStoredRecordIsReadAndMovedIntoTheSecretStore)
{
    const CloudToken t{jwt(nowSeconds + 60), jwt(nowSeconds + 600), QStringLiteral("legacy-branch"), 60};
    auto box = awaitTask(AppDatabase::openBox(CloudTokenDB::kBoxName));
    awaitTask(box->putJson(CloudTokenDB::kKey, t.toJson()));

    const std::optional<CloudToken> read = storedToken();
    ASSERT_TRUE(read);
    EXPECT_EQ(read->branchId, QStringLiteral("legacy-branch"));
    EXPECT_TRUE(box->getJson(CloudTokenDB::kKey).is_null());
    EXPECT_TRUE(awaitTask(secrets->read(CloudTokenDB::kSecretName)));
    // The box is empty by now, so this second read can be answered only from the secret store.
    EXPECT_EQ(storedToken()->token, t.token);

    // A record that does not read gives none and says why without the value.
    LogCapture log;
    // The broken record carries a recognisable piece of text. If the log quoted the input along
    // with the parse error, that piece would show up in it.
    awaitTask(secrets->write(CloudTokenDB::kSecretName, "{not json eyJsecret"));
    EXPECT_FALSE(storedToken());
    ASSERT_EQ(log.matching(QStringLiteral("error on get token: ")).size(), 1);
    EXPECT_FALSE(log.text().contains(QStringLiteral("eyJsecret")));
}

TEST_F(CloudClientTest, ReadsTheIngestAnswers)
{
    const CloudToken token = storeToken();
    auto services = client();
    // An answer and the response expected from it. The three flags come first, then the id lists,
    // then serverSeq and the missing numbers, in the same order as the values in the table.
    struct Case {
        const char* name;
        Answer answer;
        bool success, acked, unauthorized;
        QStringList accepted, duplicate, rejected;
        std::optional<qint64> serverSeq;
        QList<qint64> missing;
    };
    // Only the status ACKED sets acked and fills in the details. The plain OK case shows this: its
    // answer holds serverSeq 9, yet the expected value is nullopt. Fields absent from an ACKED
    // answer give empty lists and no serverSeq. Of the two failures, only the 401 sets
    // unauthorized.
    const QList<Case> cases{
        {"acked with everything",
         Answer::json(Json{{"status", "ACKED"},
                           {"acceptedEventIds", {"p0"}},
                           {"duplicateEventIds", {"p1"}},
                           {"rejectedEventIds", {"p2"}},
                           {"serverSeq", 57},
                           {"gaps", {3, 4}}}),
         true, true, false, {"p0"}, {"p1"}, {"p2"}, 57, {3, 4}},
        {"acked without gaps and serverSeq", Answer::json(Json{{"status", "ACKED"}, {"acceptedEventIds", {"p0"}}}),
         true, true, false, {"p0"}, {}, {}, std::nullopt, {}},
        {"plain OK", Answer::json(Json{{"status", "OK"}, {"serverSeq", 9}}), true, false, false, {}, {}, {},
         std::nullopt, {}},
        {"refused token", Answer::json(Json{{"error", "unauthorized"}}, 401), false, false, true, {}, {}, {},
         std::nullopt, {}},
        {"server error", Answer::text("boom", 500), false, false, false, {}, {}, {}, std::nullopt, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the count of one request below would hold for the first case only.
        cloud.clearRequests();
        cloud.enqueue("POST", "/api/v1/pos/events/ingest", c.answer);
        const CloudResponse r = awaitTask(services.ingestEvent(batchOf(3)));
        EXPECT_EQ(r.success, c.success);
        EXPECT_EQ(r.acked, c.acked);
        EXPECT_EQ(r.unauthorized, c.unauthorized);
        EXPECT_EQ(r.acceptedEventIds, c.accepted);
        EXPECT_EQ(r.duplicateEventIds, c.duplicate);
        EXPECT_EQ(r.rejectedEventIds, c.rejected);
        EXPECT_EQ(r.serverSeq, c.serverSeq);
        EXPECT_EQ(r.missingSeqs, c.missing);
        // A failure that the server answered carries an error text, even when the body is not
        // JSON, as with "boom". A time-out or an oversized batch fails without one.
        EXPECT_EQ(r.error.has_value(), !c.success);
        ASSERT_EQ(cloud.requests().size(), 1);
        const auto& sent = cloud.requests()[0];
        EXPECT_EQ(sent.header("Authorization"), "Bearer " + token.token.toUtf8());
        const Json body = sent.json();
        QStringList keys;
        for (const auto& [k, v] : body.items())
            keys << QString::fromStdString(k);
        // The comparison includes the order of the keys, which is not alphabetical, so it also
        // pins the order in which the batch writes its fields.
        EXPECT_EQ(keys, (QStringList{"batchId", "ack", "lastAckedSeq", "events"}));
        EXPECT_EQ(body["lastAckedSeq"], 12);
        EXPECT_EQ(body["events"].size(), 3u);
    }
    // A 401 leaves the stored token as it was.
    EXPECT_EQ(storedToken()->token, token.token);
}

TEST_F(CloudClientTest, SendsABatchOfExactlyTheLimitAndRefusesOneByteMore)
{
    storeToken();
    auto services = client();
    CloudEventIngestion batch = batchOf(1);
    // The empty pad is added before measuring, so base already counts the key, its quotes and the
    // comma. After that each x adds exactly one byte: with a base of 300, a pad of limit - 300
    // characters ends right on the limit.
    batch.events[0]["data"]["pad"] = "";
    const qint64 base = qint64(json::dump(batch.toJson()).size());
    batch.events[0]["data"]["pad"] = std::string(size_t(TavrixCloudServices::kMaxRequestBytes - base), 'x');
    ASSERT_EQ(qint64(json::dump(batch.toJson()).size()), TavrixCloudServices::kMaxRequestBytes);

    cloud.setRouteAnswer("POST", "/api/v1/pos/events/ingest", Answer::json(Json{{"status", "OK"}}));
    EXPECT_TRUE(awaitTask(services.ingestEvent(batch)).success);
    EXPECT_EQ(cloud.requests().size(), 1);

    // One character more gives limit + 1 bytes. The batch is refused before sending, so the
    // request count stays at 1, and the response has neither unauthorized nor an error text to
    // tell the caller why.
    batch.events[0]["data"]["pad"] = std::string(size_t(TavrixCloudServices::kMaxRequestBytes - base + 1), 'x');
    const CloudResponse tooLarge = awaitTask(services.ingestEvent(batch));
    EXPECT_FALSE(tooLarge.success);
    EXPECT_FALSE(tooLarge.unauthorized);
    EXPECT_FALSE(tooLarge.error);
    EXPECT_EQ(cloud.requests().size(), 1);
}

TEST_F(CloudClientTest, ReadsTheReconcileAnswers)
{
    storeToken();
    auto services = client();
    cloud.enqueue("GET", "/api/v1/pos/events/reconcile", Answer::json(Json{{"missingSeqs", {41, 44}}}));
    CloudResponse r = awaitTask(services.reconcile(41, 57));
    EXPECT_TRUE(r.success);
    EXPECT_EQ(r.missingSeqs, (QList<qint64>{41, 44}));
    ASSERT_EQ(cloud.requests().size(), 1);
    EXPECT_EQ(cloud.requests()[0].query.queryItemValue("fromSeq"), QStringLiteral("41"));
    EXPECT_EQ(cloud.requests()[0].query.queryItemValue("toSeq"), QStringLiteral("57"));

    // An answer that is an array instead of an object still counts as success, but its numbers are
    // not taken as missing ones.
    cloud.enqueue("GET", "/api/v1/pos/events/reconcile", Answer::json(Json::array({1, 2})));
    r = awaitTask(services.reconcile(1, 2));
    EXPECT_TRUE(r.success);
    EXPECT_TRUE(r.missingSeqs.isEmpty());

    cloud.enqueue("GET", "/api/v1/pos/events/reconcile", Answer::json(Json{{"error", "no"}}, 401));
    r = awaitTask(services.reconcile(1, 2));
    EXPECT_FALSE(r.success);
    EXPECT_TRUE(r.unauthorized);
}

TEST_F(CloudClientTest, UploadsOnlyImagesOfTheImageFolder)
{
    storeToken();
    auto services = client();
    // This answer stays in place for the route, so both uploads below are served by it.
    cloud.setRouteAnswer("POST", "/api/v1/pos/products/p1/image", Answer::json(Json{{"ok", true}}));
    writeImage(imagesFolder() + "/photo.webp", "webp-bytes");
    writeImage(imagesFolder() + "/scan.zzqq", "other-bytes");
    writeImage(dir.filePath("outside.webp"));

    EXPECT_TRUE(awaitTask(services.uploadProductImage(imagesFolder() + "/photo.webp", "p1")));
    EXPECT_TRUE(awaitTask(services.uploadProductImage(imagesFolder() + "/scan.zzqq", "p1")));
    ASSERT_EQ(cloud.requests().size(), 2);
    struct Expect {
        QByteArray filename, type, bytes;
    };
    // The file is sent under the product id with the suffix of the local file, so photo.webp for
    // p1 becomes p1.webp. A suffix without a known type, such as zzqq, is sent as
    // application/octet-stream.
    const QList<Expect> expected{{"p1.webp", "image/webp", "webp-bytes"},
                                 {"p1.zzqq", "application/octet-stream", "other-bytes"}};
    for (int i = 0; i < 2; ++i) {
        const auto& req = cloud.requests()[i];
        EXPECT_TRUE(req.header("Content-Type").startsWith("multipart/form-data; boundary="));
        EXPECT_TRUE(req.header("Authorization").startsWith("Bearer "));
        EXPECT_TRUE(req.body.contains("name=\"file\"; filename=\"" + expected[i].filename + "\""));
        EXPECT_TRUE(req.body.contains("Content-Type: " + expected[i].type + "\r\n\r\n" + expected[i].bytes + "\r\n"));
    }

    // Missing files and files outside the image folder count as no file.
    for (const QString& path : {imagesFolder() + "/gone.webp", dir.filePath("outside.webp"),
                                imagesFolder() + "/../outside.webp", QStringLiteral("/etc/passwd")})
        EXPECT_TRUE(awaitTask(services.uploadProductImage(path, "p1"))) << path.toStdString();
    // The calls above answered true without sending anything, so the count is still that of the
    // two real uploads. The path with /../ begins with the image folder as text, so comparing only
    // the start of the path would not stop it.
    EXPECT_EQ(cloud.requests().size(), 2);

    // A refused upload is false.
    cloud.setRouteAnswer("POST", "/api/v1/pos/products/p1/image", Answer::text("no", 500));
    EXPECT_FALSE(awaitTask(services.uploadProductImage(imagesFolder() + "/photo.webp", "p1")));
    // The id is escaped as a single path segment: the slash becomes %2F and the space %20, so an
    // id cannot change the route.
    EXPECT_EQ(TavrixCloudServices::uploadImage("a/b c"), QStringLiteral("/api/v1/pos/products/a%2Fb%20c/image"));
}

TEST_F(CloudClientTest, AHungCloudEndsAtTheIdleTimeOut)
{
    storeToken();
    // The server accepts the request and never answers, so only this limit of 100 ms ends the
    // call.
    auto services = client(std::chrono::milliseconds(100));
    cloud.setRouteAnswer("POST", "/api/v1/pos/events/ingest", Answer::stall());
    const CloudResponse r = awaitTask(services.ingestEvent(batchOf(1)));
    EXPECT_FALSE(r.success);
    EXPECT_FALSE(r.error);
}

// Both conditions are needed. Each is switched off while the other one holds, so neither false
// result can be put down to the wrong cause.
TEST_F(CloudClientTest, TheCloudIsUsedOnlyOnlineWithTheSwitchOff)
{
    EXPECT_TRUE(awaitTask(TavrixCloudServices::hasConnection()));
    internet = false;
    EXPECT_FALSE(awaitTask(TavrixCloudServices::hasConnection()));
    internet = true;
    setOffline(true);
    EXPECT_FALSE(awaitTask(TavrixCloudServices::hasConnection()));
}

} // namespace
