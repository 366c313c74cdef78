/*
 * Checks the application settings record on its way between memory, JSON and the box store. The
 * AppModel tests cover the conversion alone: key order, defaults, required keys, accepted kinds
 * and values derived on reading. The AppStateTest cases add storage, where AppStateDatabase keeps
 * the whole record as one JSON text under "data" in the "app" box, and they also cover the small
 * screen and URL stores. Each of those cases opens BoxStore on its own temporary directory and
 * resets it at the end, and awaitTask waits for the asynchronous calls.
 */
#include "core/database/app_state_database.h"
#include "core/database/box/box_store.h"
#include "core/database/screen_database.h"
#include "core/database/url_database.h"
#include "core/model/app_model.h"
#include "core/utils/pin_hash.h"

#include "support/await_task.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The fresh record, as its JSON text: every key, in order, with its kind.
const char* const kFreshJson =
    R"({"after":true,"canCahierDecrease":false,"isDark":false,"token":"","role":"admin","data":"",)"
    R"("refresh":"","orderCount":0,"locale":"uz","isMe":false,"notificationCount":0,"currentWarehouse":null,)"
    R"("shopName":null,"checkHeight":null,"checkWidth":null,"orderWidth":null,"orderHeight":null,"pincode":"",)"
    R"("shopAddress":null,"imagePath":null,"byeText":null,"printPhone":null,"isServerApp":false,"baseUrl":"",)"
    R"("apiUrl":null,"offline":true,"allowCancelOrder":false,"generalPrintName":null,"generalPrintUrl":null,)"
    R"("firstDecrease":false,"allowCloseWaiter":true,"useTax":false,"feePackage":null,"feeMxik":null,)"
    R"("useFiscal":false,"fiscalType":"qpos","fiscalDriveUrl":null,"shopInn":null,"fiscalSerialNumber":null,)"
    R"("latitude":null,"longitude":null,"rahmatTerminalId":null,"rahmatShiftId":null,"rahmatShiftClosedAt":null,)"
    R"("lastOfdSyncTime":null,"vatValue":12.0,"maxDiscountPercent":50.0,"printMxik":false,"receiptWidth":72.0,)"
    R"("receiptFontSize":9.0,"receiptBoldSize":9.0,"receiptHeaderSize":16.0,"receiptTotalSize":18.0,)"
    R"("receiptOrderNumSize":12.0,"receiptSmallSize":7.5,"receiptRowSpacing":4.0,"badgePrint":false,)"
    R"("badgeWidth":null,"badgeHeight":null,"canWaiterDecrease":false,"showVirtualKeyboard":true,)"
    R"("noCutCategoryPrint":false,"kitchenFontSize":10.0,"kitchenBoldSize":12.0,"kitchenShowPrice":false,)"
    R"("cancelReasons":[],"itemComments":[],"freeTableColor":null,"busyTableColor":null,)"
    R"("usePaymentTerminal":false,"terminalComPort":null,"terminalBaudRate":115200,"telegramBotToken":null,)"
    R"("telegramUserIds":[],"telegramNotifyOrderClose":true,"telegramNotifyOrderCancel":true,)"
    R"("telegramNotifyItemDelete":false,"telegramNotifyLowStock":false,"telegramNotifyEmployeeLogin":false,)"
    R"("telegramNotifyLargeOrder":false,"telegramLargeOrderThreshold":1000000.0,"telegramLowStockThreshold":5.0,)"
    R"("useLocalPrint":false,"localServerPort":8080})";

// Every key set away from its default.
Json everyKeySet()
{
    // The round-trip test compares dumped text, so the keys must stay in the order AppModel writes
    // them and real-valued fields need their decimal point, as in 15.0. isServerApp has to be true
    // because apiUrl is present; reading recomputes it, and false would not survive the round
    // trip.
    return Json::parse(R"({"after":false,"canCahierDecrease":true,"isDark":true,"token":"ipp://printer/1",
        "role":"cashier","data":"d","refresh":"Receipt printer","orderCount":17,"locale":"ru_RU","isMe":true,
        "notificationCount":3,"currentWarehouse":2,"shopName":"Choyxona","checkHeight":"200","checkWidth":"72",
        "orderWidth":"80","orderHeight":"120","pincode":"4321","shopAddress":"Toshkent","imagePath":"/logo.png",
        "byeText":"Rahmat!","printPhone":"+998 90 123 45 67","isServerApp":true,"baseUrl":"http://x",
        "apiUrl":"192.168.1.10","offline":false,"allowCancelOrder":true,"generalPrintName":"General",
        "generalPrintUrl":"ipp://general","firstDecrease":true,"allowCloseWaiter":false,"useTax":true,
        "feePackage":"1500","feeMxik":"10399002001000000","useFiscal":true,"fiscalType":"fds",
        "fiscalDriveUrl":"http://127.0.0.1:3449","shopInn":"123456789","fiscalSerialNumber":"UZ1700",
        "latitude":41.3111,"longitude":69.2797,"rahmatTerminalId":"T1","rahmatShiftId":"S9",
        "rahmatShiftClosedAt":"2024-05-01T23:00:00.000","lastOfdSyncTime":"2024-05-02T08:00:00.000",
        "vatValue":15.0,"maxDiscountPercent":30.5,"printMxik":true,"receiptWidth":58.0,"receiptFontSize":8.0,
        "receiptBoldSize":8.5,"receiptHeaderSize":14.0,"receiptTotalSize":16.0,"receiptOrderNumSize":11.0,
        "receiptSmallSize":6.5,"receiptRowSpacing":3.0,"badgePrint":true,"badgeWidth":58.0,"badgeHeight":30.0,
        "canWaiterDecrease":true,"showVirtualKeyboard":false,"noCutCategoryPrint":true,"kitchenFontSize":11.0,
        "kitchenBoldSize":13.0,"kitchenShowPrice":true,"cancelReasons":["Mijoz voz kechdi","Xato"],
        "itemComments":["Achchiq"],"freeTableColor":"00FF00","busyTableColor":"FF0000",
        "usePaymentTerminal":true,"terminalComPort":"COM3","terminalBaudRate":9600,
        "telegramBotToken":"123456:ABC","telegramUserIds":["111","222"],"telegramNotifyOrderClose":false,
        "telegramNotifyOrderCancel":false,"telegramNotifyItemDelete":true,"telegramNotifyLowStock":true,
        "telegramNotifyEmployeeLogin":true,"telegramNotifyLargeOrder":true,
        "telegramLargeOrderThreshold":2500000.0,"telegramLowStockThreshold":2.5,"useLocalPrint":true,
        "localServerPort":9090})");
}

// Holds just the six keys that fromJson refuses to do without. Tests add a key or remove one, so
// whatever changes in the result comes from that single edit.
Json requiredOnly()
{
    return Json::parse(R"({"token":"","role":"admin","data":"","refresh":"","orderCount":0,"notificationCount":0})");
}

class AppStateTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so every case starts with an empty store. As
    // a member, the directory outlives TearDown, and the store is reset before its files are
    // removed.
    QTemporaryDir dir;
    void SetUp() override { BoxStore::init(dir.path()); }
    void TearDown() override { BoxStore::reset(); }
    std::shared_ptr<KeyValueBox> appBox() { return test::awaitTask(BoxStore::instance().open("app")); }
};

} // namespace

TEST(AppModel, FreshRecordWritesAllKeysInOrder)
{
    const AppModel fresh;
    // Comparing the dumped bytes also catches a moved key or a number written in another form,
    // such as 12 in place of 12.0.
    EXPECT_EQ(json::dump(fresh.toJson()), QByteArray(kFreshJson));
    const Json j = fresh.toJson();
    QStringList keys;
    for (auto it = j.begin(); it != j.end(); ++it)
        keys << QString::fromStdString(it.key());
    // A new field changes this count, the one in AllKeysRoundTrip, and both sample records above.
    EXPECT_EQ(keys.size(), 84);
    EXPECT_EQ(keys, AppModel::jsonKeys());
}

TEST(AppModel, MissingKeysTakeTheirReadingDefaults)
{
    const AppModel m = AppModel::fromJson(requiredOnly());
    Json expected = Json::parse(kFreshJson);
    // Where reading a missing key differs from the fresh record.
    for (const char* key : {"shopAddress", "imagePath", "byeText", "printPhone"})
        expected[key] = "";
    EXPECT_EQ(m.toJson(), expected);
    // The optional must hold a value here: an absent one would not equal QString(). A
    // default-constructed model, by contrast, has no byeText at all.
    EXPECT_EQ(m.byeText, QString());
    EXPECT_FALSE(AppModel().byeText.has_value());

    // Null reads like missing.
    Json nulls = requiredOnly();
    for (const QString& key : AppModel::jsonKeys()) {
        // The six required keys keep their values, since null in one of them rejects the whole
        // record.
        if (!nulls.contains(key.toStdString()))
            nulls[key.toStdString()] = nullptr;
    }
    EXPECT_EQ(AppModel::fromJson(nulls).toJson(), expected);
}

TEST(AppModel, RequiredKeysAndWrongKindsRejectTheRecord)
{
    for (const char* key : {"role", "token", "refresh", "data", "orderCount", "notificationCount"}) {
        Json j = requiredOnly();
        j.erase(key);
        EXPECT_THROW(AppModel::fromJson(j), JsonReadError) << key;
        // A required key set to null has to fail just like one that is missing.
        j[key] = nullptr;
        EXPECT_THROW(AppModel::fromJson(j), JsonReadError) << key;
    }
    // No value is converted between kinds: 1 is not a bool and "2" is not a number. Integer fields
    // refuse even a whole real such as 115200.0, and one bad list element rejects the whole
    // record.
    const std::vector<std::pair<const char*, Json>> wrong{
        {"isDark", 1},
        {"offline", "true"},
        {"terminalBaudRate", 115200.5},
        {"terminalBaudRate", 115200.0},
        {"orderCount", 1.0},
        {"currentWarehouse", "2"},
        {"shopName", 5},
        {"vatValue", "12"},
        {"cancelReasons", Json::array({"ok", 3})},
        {"telegramUserIds", "111"},
        {"localServerPort", "8080"},
    };
    for (const auto& [key, value] : wrong) {
        // Starting from a valid record each time leaves the wrong value as the only reason to
        // throw.
        Json j = requiredOnly();
        j[key] = value;
        EXPECT_THROW(AppModel::fromJson(j), JsonReadError) << key << " " << value.dump();
    }
    EXPECT_THROW(AppModel::fromJson(Json::array()), JsonReadError);
}

TEST(AppModel, NumbersWidenAndThePortDropsItsFraction)
{
    Json j = requiredOnly();
    // Unlike the other integers tested, the port accepts a real number and cuts it: 8081.9 gives
    // 8081, where rounding would give 8082.
    j["localServerPort"] = 8081.0;
    j["vatValue"] = 15;
    j["latitude"] = 41;
    const AppModel m = AppModel::fromJson(j);
    EXPECT_EQ(m.localServerPort, 8081);
    EXPECT_EQ(m.vatValue, 15.0);
    EXPECT_EQ(m.latitude, 41.0);
    // An integer read into a real field is written back as a real, so a stored 15 becomes 15.0 on
    // the next save.
    EXPECT_EQ(json::dump(m.toJson()["vatValue"]), QByteArray("15.0"));
    j["localServerPort"] = 8081.9;
    EXPECT_EQ(AppModel::fromJson(j).localServerPort, 8081);
}

TEST(AppModel, IsServerAppFollowsApiUrl)
{
    Json j = requiredOnly();
    j["apiUrl"] = "";
    // The stored flag has no say: with apiUrl present, false is read as true, and with the key
    // gone, true is read as false.
    j["isServerApp"] = false;
    AppModel m = AppModel::fromJson(j);
    EXPECT_TRUE(m.isServerApp);
    EXPECT_EQ(m.toJson()["isServerApp"], true);

    j.erase("apiUrl");
    j["isServerApp"] = true;
    EXPECT_FALSE(AppModel::fromJson(j).isServerApp);
}

TEST(AppModel, TerminalModeStartsAtSevenCharacters)
{
    const std::vector<std::pair<std::optional<QString>, bool>> cases{
        {std::nullopt, false}, {QString(), false}, {"1.1.1.", false}, {"1.1.1.1", true}, {"192.168.1.10", true},
    };
    for (const auto& [apiUrl, terminal] : cases) {
        AppModel m;
        m.apiUrl = apiUrl;
        EXPECT_EQ(m.alwaysWaiter(), terminal) << apiUrl.value_or("<absent>").toStdString();
    }
}

TEST(AppModel, AllKeysRoundTrip)
{
    const Json stored = everyKeySet();
    // Stops the test if the sample misses a key, because the round trip would then leave that
    // field unchecked.
    ASSERT_EQ(stored.size(), 84u);
    const AppModel m = AppModel::fromJson(stored);
    EXPECT_EQ(m.toJson(), stored);
    // Stricter than comparing the values, since the text also shows key order and number format.
    EXPECT_EQ(json::dump(m.toJson()), json::dump(stored));
    EXPECT_EQ(AppModel::fromJson(m.toJson()), m);
    EXPECT_EQ(m.cancelReasons, (QStringList{"Mijoz voz kechdi", "Xato"}));
    EXPECT_EQ(m.currentWarehouse, 2);
    EXPECT_TRUE(m.alwaysWaiter());
}

TEST_F(AppStateTest, AnEmptyBoxGivesTheFreshRecord)
{
    const AppModel m = test::awaitTask(AppStateDatabase().getApp());
    EXPECT_EQ(m.locale, "uz");
    EXPECT_EQ(m.role, "admin");
    EXPECT_EQ(m.pincode, "");
    EXPECT_EQ(m.localServerPort, 8080);
    EXPECT_EQ(m.fiscalType, "qpos");
    EXPECT_EQ(m.vatValue, 12);
    EXPECT_EQ(m.receiptWidth, 72);
    EXPECT_TRUE(m.offline);
    EXPECT_TRUE(m.showVirtualKeyboard);
    // An empty box yields the default-constructed model, not the result of reading an empty
    // record, where a missing shopAddress would come back as a present text.
    EXPECT_FALSE(m.shopAddress.has_value());
    EXPECT_FALSE(appBox()->containsKey("data")); // reading stores nothing
}

TEST_F(AppStateTest, UpdateAppStoresTheWholeRecordAsJsonText)
{
    // The administrator PIN as a save writes it: hashed (a PIN in clear
    // would be hashed on the way, so the text would differ there).
    Json record = everyKeySet();
    record["pincode"] = PinHash::hash(QStringLiteral("4321"), {QByteArray("0123456789abcdef"), 1000});
    AppModel m = AppModel::fromJson(record);
    test::awaitTask(AppStateDatabase().updateApp(m));
    const BoxValue stored = appBox()->get("data");
    ASSERT_EQ(stored.kind(), BoxValue::Kind::String);
    EXPECT_EQ(stored.toString().toUtf8(), json::dump(record));

    AppModel first = test::awaitTask(AppStateDatabase().getApp());
    const AppModel second = test::awaitTask(AppStateDatabase().getApp());
    // Both models were loaded before this change, so second keeping its old name shows that the
    // loads share no state.
    first.shopName = QStringLiteral("changed in place");
    EXPECT_EQ(second.shopName, QStringLiteral("Choyxona"));
    EXPECT_EQ(second, m);

    // The box was closed behind the store's back: it is opened again.
    test::awaitTask(appBox()->close());
    EXPECT_EQ(test::awaitTask(AppStateDatabase().getApp()), m);

    // The address comes from the record saved above, so it must carry that record's apiUrl and
    // port.
    const TerminalSession::Address address = test::awaitTask(AppStateDatabase::terminalAddress());
    EXPECT_EQ(address.apiUrl, "192.168.1.10");
    EXPECT_EQ(address.localServerPort, 9090);
}

TEST_F(AppStateTest, AStoredRecordThatCannotBeReadFailsTheLoad)
{
    Json noRole = everyKeySet();
    noRole.erase("role");
    // Three stages can fail: the box value is not a string, the text is cut off and does not
    // parse, or it parses but lacks a required key. Each must surface as JsonReadError and not
    // fall back to a fresh record.
    const std::vector<std::pair<const char*, BoxValue>> broken{
        {"not a text", BoxValue(42)},
        {"not JSON", BoxValue(QStringLiteral(R"({"pincode":"4321","telegramBotToken":"123456:ABC)"))},
        {"no role", BoxValue(json::dumpString(noRole))},
    };
    for (const auto& [what, value] : broken) {
        test::awaitTask(appBox()->put("data", value));
        try {
            test::awaitTask(AppStateDatabase().getApp());
            // Reached only when the load did not throw. The try block takes the place of
            // EXPECT_THROW because the message itself is examined next.
            ADD_FAILURE() << what;
        } catch (const JsonReadError& e) {
            const std::string message = e.what();
            // The error text must not quote the stored record: both searched strings are PIN and
            // token fragments from the broken inputs above.
            EXPECT_EQ(message.find("4321"), std::string::npos) << message;
            EXPECT_EQ(message.find("ABC"), std::string::npos) << message;
        }
    }
}

TEST_F(AppStateTest, ScreenFlagToggles)
{
    ScreenDatabase screen;
    EXPECT_FALSE(test::awaitTask(screen.get()));
    // set takes no value and flips the stored flag, which reads as false until the first call; two
    // calls lead back to false.
    test::awaitTask(screen.set());
    EXPECT_TRUE(test::awaitTask(screen.get()));
    test::awaitTask(screen.set());
    EXPECT_FALSE(test::awaitTask(screen.get()));
}

TEST_F(AppStateTest, StoredLocalServerUrl)
{
    UrlDatabase urls;
    EXPECT_FALSE(test::awaitTask(urls.get()).has_value());
    auto box = test::awaitTask(BoxStore::instance().open(UrlDatabase::kBoxName));
    // Writing straight to the box fixes the key that UrlDatabase reads, so renaming "url" there
    // would fail this test.
    test::awaitTask(box->put("url", QStringLiteral("http://10.0.0.2:8080")));
    EXPECT_EQ(test::awaitTask(urls.get()), QStringLiteral("http://10.0.0.2:8080"));
}
