// The classifier's barcode lookup against a fake classifier on loopback:
// the request it sends, the answers it accepts, and what each caller gets.

#include "core/tax/tasnif_lookup.h"
#include "core/tax/tax_controller.h"

#include "support/await_task.h"
#include "support/fake_peer_server.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using Answer = FakePeerServer::Answer;

namespace {

// The https test expects the same path on the default address, so only the host part may differ
// between the fake and the real service.
const QString kGtin = QStringLiteral("/api/cls-api/mxik/search/by-params");

// Wraps a hit the way the classifier does, under data.content, and adds a second entry. Callers
// must take the first, so a result of "second" would reveal a wrong choice.
Json hitAnswer(Json hit)
{
    return Json{{"success", true}, {"data", Json{{"content", Json::array({hit, Json{{"mxikCode", "second"}}})}}}};
}

// The lookup takes its address and timeouts from static settings of TaxController, which outlive a
// single test. SetUp points them at the fake service and TearDown restores the defaults, so later
// tests in the same process are not left with a closed port.
class TasnifLookupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TaxController::setServiceAddress(service.baseUrl());
        TaxController::setTimeouts(PeerHttp::Timeouts{2000ms, 2000ms, 2000ms});
    }
    void TearDown() override
    {
        TaxController::setServiceAddress(TaxController::kDefaultServiceAddress);
        TaxController::setTimeouts(TaxController::defaultTimeouts());
    }
    FakePeerServer service;
};

TEST_F(TasnifLookupTest, SendsOneGetWithTheBarcodeAsGiven)
{
    service.setRouteAnswer("GET", kGtin, Answer::json(hitAnswer(Json{{"mxikCode", "02202001001000000"}})));
    // Both lookups go through the same request. The leading zeros must survive, so the barcode has
    // to stay text throughout.
    test::awaitTask(TasnifLookup::searchTasnifByGtin(QStringLiteral("0047800000001")));
    test::awaitTask(TasnifLookup::searchByGtin(QStringLiteral("12&lang=ru x")));
    const auto requests = service.requestsTo("GET", kGtin);
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests[0].target, QByteArray("/api/cls-api/mxik/search/by-params?gtin=0047800000001&size=15&page=0&lang=uz"));
    EXPECT_TRUE(requests[0].body.isEmpty());
    // Outside text stays one value of "gtin": it cannot add or change a key.
    const QUrlQuery odd = requests[1].query;
    EXPECT_EQ(odd.queryItemValue("gtin", QUrl::FullyDecoded), QStringLiteral("12&lang=ru x"));
    EXPECT_EQ(odd.allQueryItemValues("lang"), QStringList{"uz"});
    // Four keys: gtin, size, page and lang. A barcode sent without escaping would have brought in
    // a second "lang".
    EXPECT_EQ(odd.queryItems().size(), 4);
}

TEST_F(TasnifLookupTest, TheServiceIsReachedOverHttps)
{
    // Replaces the loopback address from SetUp. The test only builds the URL and sends nothing, so
    // the real service is not contacted.
    TaxController::setServiceAddress(TaxController::kDefaultServiceAddress);
    const QUrl url = TasnifLookup::gtinSearchUrl(QStringLiteral("4780000000013"));
    EXPECT_EQ(url.scheme(), QStringLiteral("https"));
    EXPECT_EQ(url.path(), kGtin);
}

TEST_F(TasnifLookupTest, OnlyASuccessfulAnswerWithContentGivesAHit)
{
    struct Case {
        const char* name;
        Answer answer;
        bool hit;
    };
    const Json good = hitAnswer(Json{{"mxikCode", "0101"}, {"mxikName", "Suv"}, {"label", 3}});
    // The refused statuses carry the good body, and "success false" carries the good data, so it
    // is the status or the flag alone that rejects them. Even 201 is refused. A dropped connection
    // ends as no hit, like the others, not as an exception.
    const Case cases[] = {
        {"accepted", Answer::json(good), true},
        {"success false", Answer::json(Json{{"success", false}, {"data", good["data"]}}), false},
        {"empty content", Answer::json(Json{{"success", true}, {"data", Json{{"content", Json::array()}}}}), false},
        {"no data", Answer::json(Json{{"success", true}}), false},
        {"status 500", Answer::json(good, 500), false},
        {"status 201", Answer::json(good, 201), false},
        {"not JSON", Answer::text("<html>", 200), false},
        {"no answer", Answer::drop(), false},
    };
    for (const Case& c : cases) {
        service.setRouteAnswer("GET", kGtin, c.answer);
        const std::optional<Json> hit = test::awaitTask(TasnifLookup::searchTasnifByGtin("4780000000013"));
        const std::optional<TasnifResult> result = test::awaitTask(TasnifLookup::searchByGtin("4780000000013"));
        EXPECT_EQ(hit.has_value(), c.hit) << c.name;
        EXPECT_EQ(result.has_value(), c.hit) << c.name;
        // The hit and the result are tested again because EXPECT does not stop the test, and
        // reading an empty optional would be undefined.
        if (c.hit && hit && result) {
            EXPECT_EQ((*hit)["mxikCode"], "0101") << c.name;
            EXPECT_EQ(result->mxikCode, QStringLiteral("0101"));
            EXPECT_EQ(result->mxikName, QStringLiteral("Suv"));
            // No brand in the hit: an empty brand.
            EXPECT_EQ(result->brandName, QString());
        }
    }
}

TEST_F(TasnifLookupTest, ALabelThatIsNoWholeNumberFailsOnlyTheRecordReading)
{
    // The raw lookup hands the hit on unread, so a label of "x" does not matter there. The record
    // needs a whole number and gives no result at all, not one with label 0.
    service.setRouteAnswer("GET", kGtin, Answer::json(hitAnswer(Json{{"mxikCode", "0101"}, {"label", "x"}})));
    EXPECT_TRUE(test::awaitTask(TasnifLookup::searchTasnifByGtin("4780000000013")).has_value());
    EXPECT_FALSE(test::awaitTask(TasnifLookup::searchByGtin("4780000000013")).has_value());
}

} // namespace
