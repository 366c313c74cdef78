// The start of the till: the console step lines in their order, what the
// start schedules, a start that stops, the choice of the first screen, and
// what a start shows before the till's window exists.

#include "ui/app_root.h"
#include "ui/app_startup.h"
#include "ui/widgets/startup_notice.h"

#include "core/config/localization.h"
#include "core/database/box/box_file.h"
#include "core/database/box/box_store.h"
#include "core/database/database_upgrade.h"
#include "core/database/isar_database.h"
#include "core/model/transaction_model/transaction_isar.h"
#include "core/services/crash_log_service.h"
#include "core/utils/disk_full.h"
#include "core/utils/disk_room.h"
#include "core/utils/startup_support.h"
#include "providers/provider.h"
#include "ui/app_services.h"

#include "support/await_task.h"
#include "support/fail_device_fs.h"
#include "support/full_disk_vfs.h"
#include "support/previous_layout_store.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cmath>

#include <gtest/gtest.h>
#include "core/config/app_text.h"
#include "core/database/app_state_database.h"
#include "providers/app_state_provider.h"
#include "ui/config/app_router.h"
#include "ui/widgets/app_state_wrapper.h"
#include "ui/support/user_input.h"
#include "ui/support/widget_grab.h"
#include <QScopeGuard>

using test::awaitTask;

namespace {

class StartupTest : public ::testing::Test {
protected:
    void SetUp() override { AppServices::reset(); }
    void TearDown() override
    {
        AppServices::reset();
        BoxStore::reset();
    }

    StartupOptions options()
    {
        StartupOptions o;
        o.console = [this](const QString& line) { console << line; };
        o.appSupportDir = [this] { return std::optional<QString>(dir.path()); };
        o.initBoxStore = [this](QString folder) {
            events << "boxes " + QDir(dir.path()).relativeFilePath(folder);
            BoxStore::init(folder);
        };
        o.initObjectDatabase = [this](QString appDir) -> QCoro::Task<> {
            events << (appDir == dir.path() ? "objects appDir" : "objects elsewhere");
            co_return;
        };
        o.enableLaunchAtStartup = [this]() -> QCoro::Task<> {
            events << "launch";
            co_return;
        };
        o.initLocalization = [this](QString preferences) -> QCoro::Task<> {
            events << "l10n " + QFileInfo(preferences).fileName();
            co_return;
        };
        o.createContainer = [this]() -> ProviderContainer& {
            events << "container";
            return container;
        };
        o.loadApiUrl = [this]() -> QCoro::Task<std::optional<QString>> { co_return apiUrl; };
        o.showRootView = [this](ProviderContainer&) { events << "show"; };
        o.warmup = [this](ProviderContainer&) { events << "warmup"; };
        AppServices::slots().startServer = [this]() -> QCoro::Task<> {
            events << "server";
            co_return;
        };
        AppServices::slots().startWsClient = [this](QString url) -> QCoro::Task<> {
            events << "ws " + url;
            co_return;
        };
        AppServices::slots().startTelegramBot = [this]() -> QCoro::Task<> {
            events << "bot";
            co_return;
        };
        return o;
    }

    QTemporaryDir dir;
    ProviderContainer container;
    QStringList console;
    QStringList events;
    std::optional<QString> apiUrl;
};

} // namespace

TEST_F(StartupTest, StepsRunInTheirOrderWithTheirConsoleLines)
{
    apiUrl = QStringLiteral("1.1.1.1");
    awaitTask(runStartup(options()));
    QCoreApplication::processEvents();

    QStringList steps;
    for (const QString& line : console)
        steps << line.section(QLatin1Char(':'), 0, 0);
    EXPECT_EQ(steps, (QStringList{"[BOOT] step 1", "[BOOT] step 2", "[BOOT] step 3", "[BOOT] step 4",
                                  "[BOOT] step 5", "[BOOT] step 6", "[BOOT] step 7", "[BOOT] step 8",
                                  "[BOOT] step 9", "[BOOT] step 10-12", "[BOOT] step 13", "[BOOT] step 14",
                                  "[BOOT] step 15", "[BOOT] step 16"}));
    EXPECT_EQ(console[6], QStringLiteral("[BOOT] step 7: startServer scheduled"));
    // The server, the client and the bot are started, not awaited.
    EXPECT_EQ(events, (QStringList{"boxes database", "objects appDir", "launch", "server",
                                   "l10n shared_preferences.json", "container", "ws 1.1.1.1", "bot", "show",
                                   "warmup"}));
    EXPECT_TRUE(QDir(dir.filePath("database")).exists());
}

TEST_F(StartupTest, AMainTillStartsNoWebSocketClient)
{
    for (const QString& url : {QStringLiteral("1.1.1."), QString()}) {
        events.clear();
        apiUrl = url;
        awaitTask(runStartup(options()));
        QCoreApplication::processEvents();
        EXPECT_FALSE(events.join(',').contains(QStringLiteral("ws "))) << url.toStdString();
    }
}

TEST_F(StartupTest, AStartWithoutItsFoldersStopsAtStepTwoAndReachesTheCrashLog)
{
    StartupOptions o = options();
    o.appSupportDir = [] { return std::optional<QString>(); };
    std::exception_ptr error;
    try {
        awaitTask(runStartup(o));
    } catch (...) {
        error = std::current_exception();
    }
    ASSERT_TRUE(error);
    EXPECT_EQ(console, QStringList{QStringLiteral("[BOOT] step 1: platform setup start")});
    EXPECT_TRUE(events.isEmpty());

    QTemporaryDir logsDir;
    CrashLogService log({.appSupportDir = [&] { return std::optional<QString>(logsDir.path()); }, .now = {}});
    awaitTask(log.init());
    QStringList block;
    reportZoneError(error, log, [&](const QString& l) { block << l; });
    ASSERT_EQ(block.size(), 5);
    EXPECT_EQ(block[0], QStringLiteral("!!! ZONE ERROR !!!"));
    EXPECT_EQ(block[1], QStringLiteral("Type: std::runtime_error"));
    EXPECT_EQ(block[4], QStringLiteral("!!! END ZONE ERROR !!!"));
    for (int i = 0; i < 20 && log.isWriting(); ++i)
        QCoreApplication::processEvents();
    const QStringList days = QDir(*log.logsRootPath()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_EQ(days.size(), 1);

    // Scanner noise reaches neither.
    block.clear();
    reportZoneError(std::make_exception_ptr(Startup::FormatError("Unexpected character (at character 1)")), log,
                    [&](const QString& l) { block << l; });
    EXPECT_TRUE(block.isEmpty());
}

TEST(RootChoice, ByAddressWidthAndAdministratorPin)
{
    struct Case {
        std::optional<QString> apiUrl;
        double width;
        QString pincode;
        RootChoice choice;
    };
    const Case cases[] = {
        {QStringLiteral("1.1.1.1"), 1440, QString(), RootChoice::remoteOnboard}, // 7 characters: terminal
        {QStringLiteral("1.1.1."), 1440, QString(), RootChoice::adminPin},       // 6: a main till
        {QStringLiteral("1.1.1."), 1440, QStringLiteral("1234"), RootChoice::onboard},
        {std::nullopt, 599, QString(), RootChoice::remoteOnboard},
        {std::nullopt, 600, QString(), RootChoice::adminPin},
        {std::nullopt, 600, QStringLiteral("1234"), RootChoice::onboard},
        {QString(), 1440, QStringLiteral("1234"), RootChoice::onboard},
    };
    for (const Case& c : cases)
        EXPECT_EQ(chooseRoot(c.apiUrl, c.width, c.pincode), c.choice)
            << c.apiUrl.value_or("-").toStdString() << " " << c.width;
}

// ---------------------------------------------------------------------------
// What a start shows before the till's window exists: the update of a store
// of the previous version behind a window with its progress, the disk that
// is too small for it, and a second start while the till runs.

namespace {

StartupNotice* shownNotice()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* notice = qobject_cast<StartupNotice*>(w); notice && notice->isVisible())
            return notice;
    }
    return nullptr;
}

QString noticeText(StartupNotice* notice, const char* name)
{
    return notice->findChild<QLabel*>(QString::fromLatin1(name))->text();
}

void pressClose(StartupNotice* notice)
{
    auto* button = notice->findChild<QPushButton*>(QStringLiteral("startupNoticeClose"));
    ASSERT_TRUE(button && button->isVisible());
    QTest::mouseClick(notice->windowHandle(), Qt::LeftButton, {}, button->mapTo(notice, button->rect().center()));
}

// A task started now (tasks run until their first wait) and its end.
struct StartRun {
    bool done = false;
    std::exception_ptr error;
    std::optional<QCoro::Task<>> task;

    void start(std::function<QCoro::Task<>()> work)
    {
        task.emplace([](StartRun* self, std::function<QCoro::Task<>()> work) -> QCoro::Task<> {
            try {
                QCoro::Task<> task = work();
                co_await std::move(task);
            } catch (...) {
                self->error = std::current_exception();
            }
            self->done = true;
        }(this, std::move(work)));
    }
    bool finish() { return QTest::qWaitFor([this] { return done; }, 60000); }
};

QString startupTextIn(const QString& key, const AppLocale& locale)
{
    Localization texts;
    texts.initialize();
    return texts.text(key, locale);
}

class StartupUpgradeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // The owner chose Russian.
        QFile prefs(dir.filePath(QStringLiteral("shared_preferences.json")));
        ASSERT_TRUE(prefs.open(QIODevice::WriteOnly));
        prefs.write(R"({"locale": "ru_RU"})");
    }
    void TearDown() override
    {
        IsarDatabase::instance().close();
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (qobject_cast<StartupNotice*>(w))
                delete w;
        }
    }

    QTemporaryDir dir;
    const AppLocale russian{QStringLiteral("ru"), QStringLiteral("RU")};
};

} // namespace

// The first start after the update: a window says what the till does and
// how far it is while the indexes are filled on a worker, and goes once they
// are; the database then opens at once with its indexes.
TEST_F(StartupUpgradeTest, AStoreOfThePreviousVersionIsUpdatedBehindAWindowWithItsProgress)
{
    test::makePreviousLayoutStore(dir.path(), 6000, 3000);
    ASSERT_EQ(DatabaseUpgrade::pendingWork(dir.path()).indexes,
              (QStringList{"IngredientTransaction.createdDate", "TransactionIsar.createdDate"}));

    DatabasePreparation how;
    how.freeBytes = [](QString) { return qint64(1) << 40; };
    how.console = [](const QString&) {};
    StartRun run;
    run.start([&] { return prepareObjectDatabase(dir.path(), how); });

    StartupNotice* notice = shownNotice();
    ASSERT_TRUE(notice) << "no window while the store is updated";
    EXPECT_EQ(noticeText(notice, "startupNoticeTitle"), startupTextIn(QStringLiteral("startupUpdatingTitle"), russian));
    EXPECT_NE(noticeText(notice, "startupNoticeTitle"), QStringLiteral("startupUpdatingTitle"));
    EXPECT_TRUE(notice->findChild<QProgressBar*>(QStringLiteral("startupNoticeProgress"))->isVisible());
    grabWidgetToPng(notice, QStringLiteral("startup_upgrade_progress"));

    ASSERT_TRUE(run.finish());
    EXPECT_FALSE(run.error);
    QCoreApplication::processEvents();
    EXPECT_FALSE(shownNotice());
    EXPECT_TRUE(DatabaseUpgrade::pendingWork(dir.path()).isEmpty());
    // No log is left beside the file.
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("default.sqlite-wal"))));

    Isar& isar = IsarDatabase::instance().open(dir.path(), IsarDatabase::collectionSchemas());
    EXPECT_EQ(isar.collection<TransactionIsar>()
                  .filter()
                  .stringBetween("createdDate", "2023-01-01T09:00:00.000", "2023-01-01T09:59:59.999")
                  .count(),
              60);
}

// Too little free disk for the update: the window tells how much to free in
// the owner's language, nothing changes, and the start ends once it is
// closed.
TEST_F(StartupUpgradeTest, TooLittleDiskChangesNothingAndSaysHowMuchToFree)
{
    test::makePreviousLayoutStore(dir.path(), 6000, 3000);
    const QByteArray before = test::databaseFilesBytes(dir.path());
    const qint64 needed = DatabaseUpgrade::bytesNeeded(DatabaseUpgrade::pendingWork(dir.path()));
    ASSERT_GT(needed, 0);

    DatabasePreparation how;
    how.freeBytes = [](QString) { return qint64(0); };
    QStringList console;
    how.console = [&](const QString& line) { console << line; };
    StartRun run;
    run.start([&] { return prepareObjectDatabase(dir.path(), how); });

    StartupNotice* notice = shownNotice();
    ASSERT_TRUE(notice);
    EXPECT_EQ(noticeText(notice, "startupNoticeTitle"), startupTextIn(QStringLiteral("startupDiskShortTitle"), russian));
    const QString text = noticeText(notice, "startupNoticeText");
    const QString toFree = QStringLiteral("%1 МБ").arg(qint64(std::ceil(double(needed) / (1024 * 1024))));
    EXPECT_TRUE(text.contains(toFree)) << text.toStdString();
    EXPECT_TRUE(text.contains(QDir::toNativeSeparators(dir.path()))) << text.toStdString();
    grabWidgetToPng(notice, QStringLiteral("startup_disk_short"));
    EXPECT_FALSE(run.done); // the start waits for the owner

    pressClose(notice);
    ASSERT_TRUE(run.finish());
    ASSERT_TRUE(run.error);
    EXPECT_THROW(std::rethrow_exception(run.error), StartupStopped);
    EXPECT_EQ(test::databaseFilesBytes(dir.path()), before);
    EXPECT_FALSE(DatabaseUpgrade::pendingWork(dir.path()).isEmpty());
}

// A second start while a till holds the folder says so and ends before it
// opens anything.
TEST_F(StartupUpgradeTest, ASecondStartWhileTheTillRunsSaysSoAndEnds)
{
    std::unique_ptr<BoxLock> running = BoxFileSystem::native()->lock(dir.filePath(QStringLiteral("till.lock")));
    QStringList events;
    QStringList console;
    ProviderContainer container;
    StartupOptions o;
    o.console = [&](const QString& line) { console << line; };
    o.appSupportDir = [&] { return std::optional<QString>(dir.path()); };
    o.holdInstance = [](QString appDir) { return holdTillFolder(appDir); };
    o.initBoxStore = [&](QString) { events << "boxes"; };
    o.initObjectDatabase = [&](QString) -> QCoro::Task<> {
        events << "objects";
        co_return;
    };
    o.showRootView = [&](ProviderContainer&) { events << "show"; };
    StartRun run;
    run.start([&] { return runStartup(o); });

    StartupNotice* notice = shownNotice();
    ASSERT_TRUE(notice);
    EXPECT_EQ(noticeText(notice, "startupNoticeTitle"),
              startupTextIn(QStringLiteral("startupAlreadyRunningTitle"), russian));
    // Not over the first start's window (its progress stands in the middle
    // of the screen), whose use it asks for.
    StartupNotice first(QStringLiteral("startupUpdatingTitle"), QString());
    EXPECT_NE(notice->geometry(), first.geometry());
    EXPECT_GT(notice->geometry().top(), first.geometry().center().y());
    grabWidgetToPng(notice, QStringLiteral("startup_already_running"));
    pressClose(notice);
    ASSERT_TRUE(run.finish());
    ASSERT_TRUE(run.error);
    EXPECT_THROW(std::rethrow_exception(run.error), StartupStopped);
    EXPECT_TRUE(events.isEmpty()) << events.join(',').toStdString();

    // Once the first till has ended, a start holds the folder.
    running.reset();
    EXPECT_TRUE(holdTillFolder(dir.path()));
}

// The program's own start on a settings record that is not JSON: the first
// screen says so in the language kept in the preferences file, with a
// button that reads the record again; once the record is mended, that
// button opens the start screen. Never a bare line of the reader's English.
TEST(StartupOnABrokenSettingsRecord, ShowsTheErrorViewInTheUsersLanguageAndRecovers)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    {
        QFile preferences(Startup::sharedPreferencesPath(dir.path()));
        ASSERT_TRUE(preferences.open(QIODevice::WriteOnly));
        preferences.write(R"({"locale": "ru_RU"})");
    }
    AppServices::reset();
    AppServices::slots().startServer = []() -> QCoro::Task<> { co_return; };
    AppServices::slots().startTelegramBot = []() -> QCoro::Task<> { co_return; };
    Localization& l10n = Localization::instance();
    const AppLocale localeBefore = l10n.locale();
    AppNavigator window;
    AppNavigator* rootBefore = AppNavigator::root();
    AppNavigator::setRoot(&window);
    const auto restore = qScopeGuard([&] {
        AppStateSource::setCurrent(nullptr);
        AppNavigator::setRoot(rootBefore);
        IsarDatabase::instance().close();
        BoxStore::reset();
        AppServices::reset();
        l10n.setPreferencesFile(QString());
        l10n.setLocale(localeBefore);
    });
    window.resize(1440, 1024);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    StartupOptions o = defaultStartupOptions();
    o.console = [](const QString&) {};
    o.appSupportDir = [&] { return std::optional<QString>(dir.path()); };
    // The record is written into the store the start opens, before the
    // settings are first read.
    o.initBoxStore = [](QString folder) {
        BoxStore::init(folder);
        const std::shared_ptr<KeyValueBox> app = awaitTask(BoxStore::instance().open(AppStateDatabase::kBoxName));
        awaitTask(app->put(AppStateDatabase::kKey, BoxValue(QStringLiteral("{\"shopName\": \"Kafe\", \"isDark\": tru"))));
    };
    o.enableLaunchAtStartup = []() -> QCoro::Task<> { co_return; };
    o.createContainer = []() -> ProviderContainer& {
        if (hasGlobalContainer())
            return globalContainer();
        return createGlobalContainer();
    };
    o.loadApiUrl = []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
    o.showRootView = [&](ProviderContainer& container) { AppRoot::showIn(&window, container); };
    o.warmup = {};
    awaitTask(runStartup(std::move(o)));
    globalContainer().invalidate(appStateProvider);

    QWidget* error = nullptr;
    ASSERT_TRUE(test::waitFor([&] { return (error = test::findShown<QWidget>(&window, QStringLiteral("appStateError")))
                                           && error->isVisible(); }));
    ASSERT_EQ(l10n.locale().languageCode, QStringLiteral("ru"));
    QStringList texts;
    for (QLabel* label : error->findChildren<QLabel*>())
        if (label->isVisible() && !label->text().isEmpty())
            texts << label->text();
    EXPECT_TRUE(texts.contains(appText(QStringLiteral("sorryErrorText")))) << texts.join(" | ").toStdString();
    // What to do, naming the file that holds the record.
    const QString appBox = QDir(dir.filePath(QStringLiteral("database"))).filePath(QStringLiteral("app.box"));
    auto* hint = test::findShown<QLabel>(&window, QStringLiteral("errorHint"));
    ASSERT_NE(hint, nullptr);
    EXPECT_TRUE(hint->text().contains(QDir::toNativeSeparators(appBox))) << hint->text().toStdString();
    EXPECT_TRUE(hint->text().contains(appText(QStringLiteral("tryAgain")))) << hint->text().toStdString();
    EXPECT_NE(appText(QStringLiteral("sorryErrorText")), QStringLiteral("sorryErrorText"));
    for (const QString& text : texts)
        EXPECT_FALSE(text.contains(QStringLiteral("JSON"))) << text.toStdString();
    for (const QSize size : {QSize(1440, 1024), QSize(390, 844)}) {
        window.resize(size);
        test::waitFor([] { return false; }, 100);
        grabWidgetToPng(&window, QStringLiteral("start_settings_unreadable_%1").arg(size.width()));
    }
    window.resize(1440, 1024);

    // Still broken: the view stays. Mended on disk (a good copy of the
    // record's file put in its place): the first screen of a till without
    // an administrator PIN comes.
    test::click(test::findShown<QWidget>(&window, QStringLiteral("tryAgainButton")));
    test::waitFor([] { return false; }, 50);
    EXPECT_NE(test::findShown<QWidget>(&window, QStringLiteral("appStateError")), nullptr);
    QTemporaryDir mended;
    {
        BoxStore good(mended.path());
        const std::shared_ptr<KeyValueBox> app = awaitTask(good.open(AppStateDatabase::kBoxName));
        awaitTask(app->put(AppStateDatabase::kKey, BoxValue(QString::fromStdString(AppModel().toJson().dump()))));
    }
    ASSERT_TRUE(QFile::remove(appBox));
    ASSERT_TRUE(QFile::copy(QDir(mended.path()).filePath(QStringLiteral("app.box")), appBox));
    test::click(test::findShown<QWidget>(&window, QStringLiteral("tryAgainButton")));
    ASSERT_TRUE(test::waitFor([&] { return test::findShown<QWidget>(&window, QStringLiteral("pinKey1")) != nullptr; }));
    EXPECT_EQ(test::findShown<QWidget>(&window, QStringLiteral("appStateError")), nullptr);
}

// A start on a disk without room: it does not end with no window, whatever
// the disk answers first (the object database's "full", a write's I/O error
// with the system's "no space" or "quota exceeded", the log's shared memory
// that cannot be grown or mapped, such an error whose system error was lost
// on a disk with nothing free, a box file that cannot grow). A window tells
// the owner, in their language and in the words the till's doors answer a
// full disk with, and stays while the start waits. Once there is room the
// start goes on to the first screen with what was stored before, its
// pending migration done once. An I/O error that is no lack of room (the
// device's own, or a lost system error on a disk with room) ends the start
// as it is, never told as a full disk.
TEST_F(StartupTest, AStartOnAFullDiskSaysSoAndGoesOnOnceThereIsRoom)
{
    QFile prefs(dir.filePath(QStringLiteral("shared_preferences.json")));
    ASSERT_TRUE(prefs.open(QIODevice::WriteOnly));
    prefs.write(R"({"locale": "ru_RU"})");
    prefs.close();
    const AppLocale russian{QStringLiteral("ru"), QStringLiteral("RU")};
    FullDiskVfs disk;
    std::atomic<qint64> freeBytes{qint64(1) << 40};
    DiskRoomTesting::freeBytes = [&freeBytes](const QString&) { return freeBytes.load(); };
    const auto ownDisk = qScopeGuard([] { DiskRoomTesting::freeBytes = nullptr; });
    using A = FullDiskVfs::Answer;
    enum class Fails { database, boxFile };
    struct Case {
        const char* name;
        Fails fails;
        A answer;
        qint64 freeBytes;
        bool toldFull; // false: the start ends with the error as it is
    };
    const Case cases[] = {
        {"full", Fails::database, A::full, qint64(1) << 40, true},
        {"a write's I/O error, no space", Fails::database, A::writeNoSpace, qint64(1) << 40, true},
        {"a write's I/O error, over quota", Fails::database, A::writeOverQuota, qint64(1) << 40, true},
        {"the shared memory cannot grow", Fails::database, A::sharedMemoryNoSpace, qint64(1) << 40, true},
        {"the shared memory cannot be mapped", Fails::database, A::sharedMemoryMapNoSpace, qint64(1) << 40, true},
        {"an error lost on a disk with nothing free", Fails::database, A::sharedMemoryErrorLost, 0, true},
        {"a box file cannot grow", Fails::boxFile, A::full, qint64(1) << 40, true},
        {"the device's own I/O error", Fails::database, A::writeDeviceError, qint64(1) << 40, false},
        {"an error lost on a disk with room", Fails::database, A::sharedMemoryErrorLost, qint64(1) << 40, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir appDir;
        ASSERT_TRUE(QFile::copy(prefs.fileName(), QDir(appDir.path()).filePath(QStringLiteral("shared_preferences.json"))));
        const auto closeDatabase = qScopeGuard([] { IsarDatabase::instance().close(); });
        // Stored before: a payment its category is still to be given to at
        // the next start (a write of the start's own).
        {
            Isar& isar = IsarDatabase::instance().open(appDir.path(), IsarDatabase::collectionSchemas());
            TransactionIsar paid;
            paid.id = QStringLiteral("t-1");
            paid.createdDate = QStringLiteral("2026-12-01T10:00:00.000");
            paid.paymentType = QStringLiteral("cash");
            paid.note = QStringLiteral("before");
            paid.value = 12000.0;
            isar.writeTxn([&] { isar.collection<TransactionIsar>().put(paid); });
            IsarDatabase::instance().close();
        }
        console.clear();
        events.clear();
        auto boxes = std::make_shared<FailDeviceFileSystem>();
        if (c.fails == Fails::boxFile) {
            boxes->noRoom = true;
        } else {
            disk.setAnswer(c.answer);
            disk.setFull(true);
        }
        freeBytes = c.freeBytes;

        StartupOptions o = options();
        o.appSupportDir = [&appDir] { return std::optional<QString>(appDir.path()); };
        o.initBoxStore = [boxes](QString folder) { BoxStore::init(folder, boxes); };
        o.prepareObjectDatabase = defaultStartupOptions().prepareObjectDatabase;
        o.initObjectDatabase = defaultStartupOptions().initObjectDatabase;
        o.diskRoomRetry = std::chrono::milliseconds(10);
        StartRun run;
        run.start([&] { return runStartup(o); });

        if (!c.toldFull) {
            ASSERT_TRUE(run.finish());
            EXPECT_FALSE(shownNotice()) << "told as a full disk";
            ASSERT_TRUE(run.error) << "the start went on after an I/O error";
            EXPECT_FALSE(isDiskFull(run.error));
            EXPECT_TRUE(Startup::errorText(run.error).contains(QStringLiteral("disk I/O error")))
                << Startup::errorText(run.error).toStdString();
            EXPECT_FALSE(events.contains(QStringLiteral("show")));
            disk.setFull(false);
            continue;
        }
        ASSERT_TRUE(QTest::qWaitFor([&run] { return shownNotice() != nullptr || run.done; }, 10000))
            << "no window on a full disk";
        ASSERT_FALSE(run.done) << "the start ended: " << Startup::errorText(run.error).toStdString();
        StartupNotice* notice = shownNotice();
        EXPECT_EQ(noticeText(notice, "startupNoticeTitle"),
                  startupTextIn(QStringLiteral("startupDiskFullTitle"), russian));
        EXPECT_EQ(noticeText(notice, "startupNoticeText"),
                  startupTextIn(QStringLiteral("startupDiskFullText"), russian)
                      .arg(QDir::toNativeSeparators(appDir.path())));
        if (c.answer == A::full && c.fails == Fails::database)
            grabWidgetToPng(notice, QStringLiteral("startup_disk_full"));
        // Tried again, still no room: the start waits with its window.
        const int triesSeen = console.count();
        QTest::qWait(50);
        EXPECT_FALSE(run.done);
        EXPECT_EQ(console.count(), triesSeen);
        EXPECT_FALSE(events.contains(QStringLiteral("show")));

        disk.setFull(false);
        boxes->noRoom = false;
        freeBytes = qint64(1) << 40;
        ASSERT_TRUE(run.finish());
        EXPECT_FALSE(run.error) << Startup::errorText(run.error).toStdString();
        QCoreApplication::processEvents();
        EXPECT_FALSE(shownNotice());
        EXPECT_TRUE(events.contains(QStringLiteral("show")));
        EXPECT_TRUE(console.contains(QStringLiteral("[BOOT] step 4: IsarDatabase.init done")));
        const QList<TransactionIsar> stored = IsarDatabase::instance().isar().collection<TransactionIsar>().filter().findAll();
        ASSERT_EQ(stored.size(), 1);
        EXPECT_EQ(*stored[0].id, QStringLiteral("t-1"));
        EXPECT_EQ(*stored[0].value, 12000.0);
        EXPECT_EQ(stored[0].category, QStringLiteral("Boshqa"));
    }
}
