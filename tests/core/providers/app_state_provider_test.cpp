/*
 * Runs the app state cell on a real box store in a temporary directory, with the keyboard switch,
 * the cloud sign-in and the terminal address supplied through replaceable hooks. Loading the cell
 * reads the stored record, adds the server URL and the sign-in, passes the keyboard setting to the
 * hook and stores the record. The tests change the store directly and then invalidate the cell,
 * because it keeps its value until then. The hooks and the box store are shared by the whole
 * process, so the fixture sets them up before each test and clears them afterwards.
 */
#include "core/database/app_state_database.h"
#include "core/database/box/box_store.h"
#include "core/database/url_database.h"
#include "core/utils/pin_hash.h"
#include "providers/app_state_provider.h"

#include "support/await_task.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The fixture owns the directory under the box store and a fresh container for each test. The
// directory is declared first and so is removed last, after the container is gone.
class AppStateProviderTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    ProviderContainer container;
    // Every value passed to the keyboard switch, in order, so tests can count the calls as well as
    // check the last value.
    QList<bool> keyboard;

    void SetUp() override
    {
        BoxStore::init(dir.path());
        // The hook holds a pointer to this fixture, so TearDown has to clear it before the fixture
        // is destroyed.
        AppStateHooks::setKeyboardSwitch([this](bool on) { keyboard << on; });
    }
    void TearDown() override
    {
        AppStateHooks::setKeyboardSwitch({});
        AppStateHooks::setCloudTokenSource({});
        TerminalSession::setAddressSource({});
        BoxStore::reset();
    }
    // Awaits the cell, so a failed load is rethrown here. Repeated calls return the kept value
    // until the cell is invalidated.
    AppModel load() { return test::awaitTask(container.future(appStateProvider)); }
    std::shared_ptr<KeyValueBox> box(const QString& name) { return test::awaitTask(BoxStore::instance().open(name)); }
};

} // namespace

TEST_F(AppStateProviderTest, LoadsTheRecordAndWritesItBackOnce)
{
    const AppModel m = load();
    EXPECT_EQ(m.baseUrl, QString());
    EXPECT_EQ(m.role, QStringLiteral("admin"));
    EXPECT_EQ(m.cloudToken, nullptr);
    EXPECT_EQ(keyboard, QList<bool>{true});
    // The fresh record is now stored.
    EXPECT_EQ(box("app")->get("data").kind(), BoxValue::Kind::String);

    // Cached until invalidated.
    AppModel changed = m;
    changed.showVirtualKeyboard = false;
    changed.shopName = QStringLiteral("Choyxona");
    // The save goes through the database and not the cell, which therefore still shows no shop
    // name in the next check.
    test::awaitTask(AppStateDatabase().updateApp(changed));
    EXPECT_FALSE(container.read(appStateProvider).value()->shopName.has_value());
    container.invalidate(appStateProvider);
    const AppModel again = load();
    EXPECT_EQ(again.shopName, QStringLiteral("Choyxona"));
    // One entry for each real load: the cached read in between did not call the switch.
    EXPECT_EQ(keyboard, (QList<bool>{true, false}));
}

TEST_F(AppStateProviderTest, TakesTheStoredServerUrlAndTheCloudSignIn)
{
    test::awaitTask(box(UrlDatabase::kBoxName)->put("url", QStringLiteral("http://10.0.0.5:8080")));
    // Only the address matters. The shared pointer is built with an empty owner, so it points at
    // marker without owning or deleting it, and the token must be compared but never dereferenced.
    static const int marker = 0;
    const std::shared_ptr<const CloudToken> token(std::shared_ptr<void>(),
                                                  reinterpret_cast<const CloudToken*>(&marker));
    AppStateHooks::setCloudTokenSource([token]() -> QCoro::Task<std::shared_ptr<const CloudToken>> {
        co_return std::shared_ptr<const CloudToken>(token);
    });
    const AppModel m = load();
    EXPECT_EQ(m.baseUrl, QStringLiteral("http://10.0.0.5:8080"));
    EXPECT_EQ(m.cloudToken.get(), token.get());
    // The URL came from its own box, yet it is now found in the stored record too: the load wrote
    // it back.
    EXPECT_EQ(test::awaitTask(AppStateDatabase().getApp()).baseUrl, QStringLiteral("http://10.0.0.5:8080"));

    // A failing sign-in store gives no sign-in, not a failed record.
    AppStateHooks::setCloudTokenSource([]() -> QCoro::Task<std::shared_ptr<const CloudToken>> {
        throw std::runtime_error("token store broken");
        // Never reached, but a co_return is what makes this lambda a coroutine. The exception is
        // therefore raised when the task is awaited, not when the hook is called.
        co_return std::shared_ptr<const CloudToken>();
    });
    container.invalidate(appStateProvider);
    EXPECT_EQ(load().cloudToken, nullptr);
}

TEST_F(AppStateProviderTest, AnUnreadableRecordFailsTheCell)
{
    // The JSON is cut off after the key, so the record cannot be parsed. The error reaches the
    // caller, stays in the cell, and the keyboard switch is not called.
    test::awaitTask(box("app")->put("data", QStringLiteral("{\"role\":")));
    EXPECT_THROW(load(), JsonReadError);
    const AsyncValue<AppModel> value = container.read(appStateProvider);
    EXPECT_TRUE(value.hasError());
    EXPECT_TRUE(keyboard.isEmpty());
}

TEST_F(AppStateProviderTest, PictureAddressesOnlyOnATerminal)
{
    TerminalSession::setAddressSource(AppStateDatabase::terminalAddress);
    // The stored record has no apiUrl yet, so there is no till to fetch the picture from.
    EXPECT_EQ(test::awaitTask(container.future(appImageProvider(QStringLiteral("tea.png")))), std::nullopt);

    AppModel m;
    m.apiUrl = QStringLiteral("192.168.1.10");
    m.localServerPort = 9090;
    test::awaitTask(AppStateDatabase().updateApp(m));
    EXPECT_EQ(test::awaitTask(container.future(appImageProvider(QStringLiteral("green tea.png")))),
              QStringLiteral("http://192.168.1.10:9090/api/v2/image/green%20tea.png"));
}

TEST_F(AppStateProviderTest, AnAdministratorPinKeptInClearIsHashedByTheNextSave)
{
    // The iteration count is a process-wide setting. It is lowered to keep hashing quick and put
    // back at the end of the test.
    const int iterations = PinHash::defaultIterations();
    PinHash::setDefaultIterations(1000);
    // Written by an older version: the administrator PIN in clear.
    Json old = AppModel().toJson();
    // Put straight into the box, because updateApp would hash the PIN on the way in.
    old["pincode"] = "4590";
    test::awaitTask(box("app")->put("data", json::dumpString(old)));

    AppModel m = test::awaitTask(AppStateDatabase().getApp());
    ASSERT_EQ(m.pincode, QStringLiteral("4590")); // still accepted as it is
    m.shopName = QStringLiteral("Choyxona");
    test::awaitTask(AppStateDatabase().updateApp(m));

    // Looks at the raw stored text, so a clear PIN left in any field would be found.
    const QString stored = box("app")->get("data").toString();
    EXPECT_FALSE(stored.contains(QLatin1String("4590"))) << stored.toStdString();
    const AppModel saved = test::awaitTask(AppStateDatabase().getApp());
    EXPECT_TRUE(PinHash::isTagged(saved.pincode));
    EXPECT_TRUE(PinHash::matches(saved.pincode, QStringLiteral("4590")));
    EXPECT_EQ(saved.shopName, QStringLiteral("Choyxona"));
    // A hashed PIN is kept as it is by later saves.
    test::awaitTask(AppStateDatabase().updateApp(saved));
    // Hashing the tagged value once more would change the string, and the PIN would no longer
    // match it.
    EXPECT_EQ(test::awaitTask(AppStateDatabase().getApp()).pincode, saved.pincode);
    PinHash::setDefaultIterations(iterations);
}
