// The product classifier lookup against a fake classifier service on
// loopback.

#include "core/tax/tax_controller.h"

#include "support/await_task.h"
#include "support/fake_peer_server.h"
#include "support/log_capture.h"

#include <QTest>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using Answer = FakePeerServer::Answer;

namespace {

// Text search and the follow-up search for a barcode's codes both use this path, so tests tell
// them apart by order and by the "search" and "size" values.
const QString kSearch = QStringLiteral("/api/cls-api/elasticsearch/search");
const QString kBarcode = QStringLiteral("/api/cl-api/integration-mxik/barcode");
const QString kPackages = QStringLiteral("/api/cl-api/integration-mxik/get/package");

// Makes a search answer with one entry per code, in the order given; the tests use that order to
// check how lists are merged.
Json hits(std::initializer_list<const char*> codes)
{
    Json data = Json::array();
    for (const char* code : codes)
        data.push_back(Json{{"mxikCode", code}, {"positionName", std::string("Pos ") + code}});
    return Json{{"data", data}};
}

// Address and timeouts are static in TaxController and shared by the whole process, hence the
// reset in TearDown. The short timeouts keep a request that gets no answer from holding up the
// run.
class TaxControllerTest : public ::testing::Test {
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
    static QStringList codesOf(const QList<TaxProduct>& products)
    {
        QStringList out;
        for (const auto& p : products)
            out << p.mxikCode;
        return out;
    }

    FakePeerServer service;
};

TEST_F(TaxControllerTest, DigitQueriesAlsoSearchByBarcode)
{
    struct Case {
        const char* query;
        bool barcode;
        QString search;
    };
    // The query is trimmed before it is judged. Eight and thirteen digits also ask the barcode
    // service; seven, fifteen, or digits with a letter search by text alone.
    const Case cases[] = {
        {" 4780000000013 ", true, "4780000000013"},
        {"12345678", true, "12345678"},
        {"1234567", false, "1234567"},
        {"123456789012345", false, "123456789012345"},
        {"12345678a", false, "12345678a"},
        {"suv gazli", false, "suv gazli"},
    };
    service.setRouteAnswer("GET", kSearch, Answer::json(hits({"01"})));
    // An empty barcode answer adds no codes, so in each case the result is the one text hit and
    // exactly one search is sent.
    service.setRouteAnswer("POST", kBarcode, Answer::json(Json{{"data", Json::array()}}));
    for (const auto& c : cases) {
        service.clearRequests();
        const auto result = test::awaitTask(TaxController::onUniversalSearch("uz_latn", c.query));
        EXPECT_EQ(codesOf(result), QStringList{"01"}) << c.query;
        const auto searches = service.requestsTo("GET", kSearch);
        ASSERT_EQ(searches.size(), 1) << c.query;
        // QUrlQuery does not turn "+" back into a blank, so the test does it before comparing.
        EXPECT_EQ(searches[0].query.queryItemValue("search", QUrl::FullyDecoded).replace('+', ' '), c.search) << c.query;
        EXPECT_EQ(searches[0].query.queryItemValue("size"), "20") << c.query;
        EXPECT_EQ(searches[0].query.queryItemValue("lang"), "uz_latn") << c.query;
        const auto barcodes = service.requestsTo("POST", kBarcode);
        EXPECT_EQ(barcodes.size(), c.barcode ? 1 : 0) << c.query;
        if (c.barcode) {
            // The barcode service takes a JSON array even for one barcode, and the trimmed text is
            // sent as a string, not as a number.
            EXPECT_EQ(barcodes[0].json(), Json::array({json::toUtf8(c.search)})) << c.query;
        }
    }
    // A blank query asks nothing.
    service.clearRequests();
    EXPECT_TRUE(test::awaitTask(TaxController::onUniversalSearch("ru", "   ")).isEmpty());
    EXPECT_TRUE(service.requests().isEmpty());
    // Blanks travel as "+".
    test::awaitTask(TaxController::onUniversalSearch("ru", "suv gazli"));
    EXPECT_TRUE(service.requests().last().target.contains("search=suv+gazli"));
}

TEST_F(TaxControllerTest, NewBarcodeCodesAreSearchedTooAndComeFirst)
{
    // The text search and the barcode lookup run together; then one search
    // of page size 5 per new code.
    service.enqueue("GET", kSearch, Answer::json(hits({"A", "T"})));
    // Second in the queue, so it answers the follow-up search for code B.
    service.enqueue("GET", kSearch, Answer::json(hits({"B", "B2"})));
    // Of the four entries only B leads to another search: A is already among the text hits, the
    // second B is a repeat and the last code is empty.
    service.setRouteAnswer("POST", kBarcode,
                           Answer::json(Json{{"data", Json::array({Json{{"barcode", "1"}, {"mxikCode", "A"}},
                                                                   Json{{"barcode", "1"}, {"mxikCode", "B"}},
                                                                   Json{{"barcode", "1"}, {"mxikCode", "B"}},
                                                                   Json{{"barcode", "1"}, {"mxikCode", ""}}})}}));
    const auto result = test::awaitTask(TaxController::onUniversalSearch("ru", "47800000"));
    // The follow-up hits go in front as a whole, B2 included, and the text hits keep their order
    // behind them.
    EXPECT_EQ(codesOf(result), (QStringList{"B", "B2", "A", "T"}));
    const auto searches = service.requestsTo("GET", kSearch);
    ASSERT_EQ(searches.size(), 2);
    EXPECT_EQ(searches[1].query.queryItemValue("search"), "B");
    EXPECT_EQ(searches[1].query.queryItemValue("size"), "5");

    // A barcode hit already among the text hits adds nothing.
    service.clearRequests();
    service.enqueue("GET", kSearch, Answer::json(hits({"A"})));
    service.enqueue("POST", kBarcode, Answer::json(Json{{"data", Json::array({Json{{"mxikCode", "A"}}})}}));
    EXPECT_EQ(codesOf(test::awaitTask(TaxController::onUniversalSearch("ru", "47800000"))), QStringList{"A"});
    EXPECT_EQ(service.requestsTo("GET", kSearch).size(), 1);
}

TEST_F(TaxControllerTest, HitsReadLeniently)
{
    struct Case {
        Json label;
        qint64 expected;
    };
    // A label is read as a whole number where possible: "7" gives 7 and 7.9 is cut to 7. Text
    // without a number and a missing label both give 0 and do not reject the hit.
    const Case labels[] = {{"7", 7}, {7.9, 7}, {"x", 0}, {Json(), 0}, {12, 12}};
    for (const auto& c : labels) {
        Json hit{{"mxikCode", "1"}};
        // A null in the table means that the key is left out altogether.
        if (!c.label.is_null())
            hit["label"] = c.label;
        EXPECT_EQ(TaxProduct::fromJson(hit).label, c.expected) << c.label.dump();
    }

    // The display name skips the blank attribute name and the empty sub-position, takes the
    // trimmed position name and adds the brand: "Suv · Acme". The numeric code is read as the text
    // "123".
    TaxProduct p = TaxProduct::fromJson(
        Json{{"mxikCode", 123}, {"attributeName", "   "}, {"subPositionName", ""}, {"positionName", " Suv "},
             {"brandName", "Acme"}, {"unitCode", 5}});
    EXPECT_EQ(p.mxikCode, "123");
    EXPECT_EQ(p.displayName(), "Suv · Acme");
    EXPECT_EQ(p.toJson()["unitCode"], 5);
    // Sixteen keys come out although six went in, so fields that were absent are written as well.
    EXPECT_EQ(p.toJson().size(), 16u);
    // With no name left the code stands alone; the brand is not added to it.
    p.positionName.clear();
    EXPECT_EQ(p.displayName(), "123");

    const Json full{{"code", 1}, {"mxikCode", "01"}, {"nameUz", "dona"}, {"packageType", "1"}, {"nameRu", "шт"},
                    {"nameLat", "dona"}};
    // Packages are stricter than products: an entry without nameLat is dropped, while the complete
    // entries around it stay, even though they are identical.
    Json partial = full;
    partial.erase("nameLat");
    service.enqueue("GET", kPackages, Answer::json(Json{{"data", Json::array({full, partial, full})}}));
    const auto packages = test::awaitTask(TaxController::onProductPackages("0101&x=1"));
    EXPECT_EQ(packages.size(), 2);
    const auto& request = service.requests().last();
    // The "&" must be escaped; otherwise "x=1" would become a parameter of its own.
    EXPECT_EQ(request.query.queryItemValue("mxikCode", QUrl::FullyDecoded), "0101&x=1");
    EXPECT_EQ(request.query.queryItemValue("check_user"), "0");
    EXPECT_EQ(request.query.queryItemValue("pagesize"), "50");
}

TEST_F(TaxControllerTest, FailuresGiveEmptyListsAndCancelIsSilent)
{
    LogCapture log;
    service.enqueue("GET", kSearch, Answer::text("boom", 500));
    EXPECT_TRUE(test::awaitTask(TaxController::onSearchProduct({}, "ru", 20, "x")).isEmpty());
    EXPECT_EQ(log.matching("tasnif search non-2xx: status=500 body=boom").size(), 1);
    // Status 200 with no hits also gives an empty list, but it has its own log line, so a failing
    // service and an unknown product can be told apart in the log.
    service.enqueue("GET", kSearch, Answer::json(Json{{"data", Json::array()}, {"reason", "none"}}));
    EXPECT_TRUE(test::awaitTask(TaxController::onSearchProduct({}, "ru", 20, "x")).isEmpty());
    EXPECT_EQ(log.matching("tasnif search empty: status=200").size(), 1);
    service.enqueue("GET", kPackages, Answer::text("no", 404));
    EXPECT_TRUE(test::awaitTask(TaxController::onProductPackages("01")).isEmpty());
    EXPECT_EQ(log.matching("error on fetch tax_package: no").size(), 1);

    // Cancelling ends every request of one search; nothing is written.
    log.clear();
    // Stalled answers keep both requests open, so the cancel meets a search that is really
    // waiting.
    service.setRouteAnswer("GET", kSearch, Answer::stall());
    service.setRouteAnswer("POST", kBarcode, Answer::stall());
    auto token = CancelToken::create();
    // Tells a search that ended with an empty list from one that has not ended, which a plain
    // empty list could not.
    std::optional<QList<TaxProduct>> result;
    // The coroutine reads its captures through this lambda object, so the lambda has to be a named
    // variable that lives until the search ends.
    auto search = [&]() -> QCoro::Task<> { result = co_await TaxController::onUniversalSearch("ru", "47800000", token); };
    auto running = search();
    // Waits for the text search and the barcode lookup to arrive; cancelling earlier could leave
    // one of them unsent and prove less. Earlier requests are still counted, hence the sum.
    ASSERT_TRUE(service.waitForRequests(service.requests().size() + 2));
    token->cancel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 5000));
    EXPECT_TRUE(result->isEmpty());
    // A cancel is the caller's wish, not a failure, so neither of the two ended requests may leave
    // a line.
    EXPECT_TRUE(log.lines().isEmpty());
}

} // namespace
