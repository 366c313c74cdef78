// The updater against a fake update service on loopback: the version rule,
// the newest-record check, the download into a private folder, and the
// install flow that never starts a file that failed its check.

#include "controllers/app_updater_controller.h"
#include "core/database/box/box_store.h"
#include "core/release/app_updater.h"

#include "support/await_task.h"
#include "support/fake_peer_server.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <functional>

#include <gtest/gtest.h>

namespace {

// A whole record as the service sends it; only the version differs between tests. The collection
// id, record id and file name are the parts of the download path below.
Json updateRecord(const QString& version)
{
    return Json{{"id", "rec1"},          {"file", "till setup.exe"}, {"text", "notes"},
                {"version", version},     {"size", 54.25},            {"created", "2026-11-30 10:00:00.000Z"},
                {"updated", "2026-11-30 10:00:00.000Z"}, {"demo", false}, {"fastfood", false},
                {"collectionId", "col9"}};
}

// The path without its query: the fake service is asked for requests by path, and the query is
// checked on its own.
const QString kListPath = QStringLiteral("/api/collections/updates/records/");
const QString kFilePath = QStringLiteral("/api/files/col9/rec1/till setup.exe");

class UpdaterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // Each test gets a store in a folder of its own, so a version saved by one test is not
        // found by the next.
        BoxStore::init(dir.filePath("database"));
    }
    // Runs before the members of the fixture are destroyed, so the store is let go before its
    // folder is removed.
    void TearDown() override { BoxStore::reset(); }

    std::shared_ptr<AppUpdater> updater()
    {
        AppUpdater::Options o;
        // Ends in a slash on purpose: joined with the path it must still give a single one, as the
        // check of the request target shows.
        o.serviceUrl = peer.baseUrl() + "/";
        // Two levels that do not exist yet; the updater has to create them.
        o.downloadFolder = dir.filePath("private/updates");
        o.idleTimeout = std::chrono::milliseconds(2000);
        return std::make_shared<AppUpdater>(o);
    }

    QTemporaryDir dir;
    FakePeerServer peer;
};

} // namespace

TEST(AppVersionOrder, ComparesNumberByNumber)
{
    struct Case {
        const char* latest;
        const char* current;
        bool newer;
    };
    const Case cases[] = {
        {"2.8.211", "2.8.210", true},  {"2.9", "2.8.999", true},   {"2.8.210.1", "2.8.210", true},
        {"2.8", "2.8.0", false},       {"2.8.210", "2.8.210", false}, {"2.8.9", "2.8.10", false},
        {"10.0", "9.99", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AppUpdater::isNewerVersion(c.latest, c.current), c.newer) << c.latest << " vs " << c.current;
    // A part that is no number is an error for the caller to handle, not an answer of "not newer".
    EXPECT_THROW(AppUpdater::isNewerVersion("2.8.x", "2.8.210"), std::invalid_argument);
}

TEST(AppVersionRecord, ReadsAndWritesItsKeys)
{
    const AppVersion v = AppVersion::fromJson(updateRecord("2.8.211"));
    EXPECT_EQ(v.collectionId, "col9");
    EXPECT_DOUBLE_EQ(v.size, 54.25);
    // Compared as text, so a key lost or changed on the way through the object shows up.
    EXPECT_EQ(json::dump(v.toJson()), json::dump(updateRecord("2.8.211")));
    Json missing = updateRecord("1");
    missing.erase("collectionId");
    EXPECT_THROW(AppVersion::fromJson(missing), JsonReadError);
    Json wrongType = updateRecord("1");
    // The right number, but as text: reading does not convert it.
    wrongType["size"] = "54";
    EXPECT_THROW(AppVersion::fromJson(wrongType), JsonReadError);
}

TEST_F(UpdaterTest, InstalledVersionStartsAtTheReleaseVersion)
{
    auto u = updater();
    // Nothing has been saved in this store yet, so the built-in version is the answer.
    EXPECT_EQ(test::awaitTask(u->getAppVersion()), "2.8.210");
    test::awaitTask(u->saveAppVersion("2.8.300"));
    EXPECT_EQ(test::awaitTask(u->getAppVersion()), "2.8.300");
}

TEST_F(UpdaterTest, CheckOffersOnlyANewerReadableRecord)
{
    struct Case {
        FakePeerServer::Answer answer;
        std::optional<QString> offered;
    };
    // In order: the installed version, a newer one, a version that cannot be compared, an empty
    // list, a list that is null, a record without its keys, a newer version under an error status,
    // and text that is no JSON. Only the second may be offered.
    const Case cases[] = {
        {FakePeerServer::Answer::json({{"items", Json::array({updateRecord("2.8.210")})}}), std::nullopt},
        {FakePeerServer::Answer::json({{"items", Json::array({updateRecord("2.8.210.1")})}}), QString("2.8.210.1")},
        {FakePeerServer::Answer::json({{"items", Json::array({updateRecord("2.8.x")})}}), std::nullopt},
        {FakePeerServer::Answer::json({{"items", Json::array()}}), std::nullopt},
        {FakePeerServer::Answer::json({{"items", nullptr}}), std::nullopt},
        {FakePeerServer::Answer::json({{"items", Json::array({Json{{"id", "x"}}})}}), std::nullopt},
        {FakePeerServer::Answer::json({{"items", Json::array({updateRecord("9.0")})}}, 500), std::nullopt},
        {FakePeerServer::Answer::text("not json"), std::nullopt},
    };
    auto u = updater();
    for (const Case& c : cases) {
        // One answer per check, with the same updater throughout, so a bad answer must not disturb
        // the check after it.
        peer.enqueue("GET", kListPath, c.answer);
        const auto found = test::awaitTask(u->checkForUpdates());
        EXPECT_EQ(found ? std::optional<QString>(found->version) : std::nullopt, c.offered);
    }
    const auto request = peer.requestsTo("GET", kListPath).front();
    // The service does the choosing: sorted by creation, newest first, and limited to one record.
    EXPECT_EQ(request.target, "/api/collections/updates/records/?filter=fastfood=false&sort=-created&perPage=1");

    peer.close();
    // With the service gone the check still ends normally, with nothing to offer; no exception
    // reaches the caller.
    EXPECT_FALSE(test::awaitTask(u->checkForUpdates()).has_value());
}

TEST_F(UpdaterTest, ACheckThatCouldNotBeMadeIsNoNewsOfTheLatestVersion)
{
    // Asked and answered: nothing newer, and nothing failed.
    auto u = updater();
    peer.enqueue("GET", kListPath, FakePeerServer::Answer::json({{"items", Json::array({updateRecord("2.8.210")})}}));
    // Gives two separate facts, the newer version and the reason for a failure. Both empty means
    // that the question was answered and there is nothing new.
    AppUpdater::Check upToDate = test::awaitTask(u->check());
    EXPECT_FALSE(upToDate.version.has_value());
    EXPECT_FALSE(upToDate.failure.has_value());
    peer.enqueue("GET", kListPath, FakePeerServer::Answer::json({{"items", Json::array()}}));
    EXPECT_FALSE(test::awaitTask(u->check()).failure.has_value());

    // No service set, a service that never answers, an error status, an
    // unreadable record, a service that is gone: each says why.
    struct Case {
        const char* name;
        // A function, so that each case builds its own updater, with its own options, only when
        // its turn comes.
        std::function<std::shared_ptr<AppUpdater>()> make;
        std::optional<FakePeerServer::Answer> answer;
        QString failure;
    };
    const auto quiet = [this] {
        AppUpdater::Options o;
        o.serviceUrl = peer.baseUrl();
        // Short, because the case that is never answered has to wait for the whole of it.
        o.idleTimeout = std::chrono::milliseconds(150);
        return std::make_shared<AppUpdater>(o);
    };
    const Case cases[] = {
        {"no service", [] { return std::make_shared<AppUpdater>(AppUpdater::Options{}); }, std::nullopt,
         "updateServiceNotSet"},
        {"never answers", quiet, FakePeerServer::Answer::stall(), "serverDidNotAnswer: 127.0.0.1"},
        {"error status", [this] { return updater(); }, FakePeerServer::Answer::json({{"error", "down"}}, 503),
         "serverAnsweredError (HTTP 503)"},
        {"unreadable record", [this] { return updater(); },
         FakePeerServer::Answer::json({{"items", Json::array({Json{{"id", "x"}}})}}), "updateAnswerUnreadable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case without a service sends no request, so no answer is queued for it.
        if (c.answer)
            peer.enqueue("GET", kListPath, *c.answer);
        const AppUpdater::Check result = test::awaitTask(c.make()->check());
        EXPECT_FALSE(result.version.has_value());
        EXPECT_EQ(result.failure, c.failure);
    }
    // The request held open by the stalled case is let go before the server closes.
    peer.releaseStalled();
    peer.close();
    // This updater had its questions answered earlier; now the connection itself is refused, which
    // is told apart from a server that stays silent.
    const AppUpdater::Check gone = test::awaitTask(u->check());
    EXPECT_EQ(gone.failure, "connectionRefused: 127.0.0.1");
}

TEST_F(UpdaterTest, DownloadGoesToAPrivateFolderAndCancelStopsIt)
{
    const QByteArray body(300 * 1024, 'x');
    peer.setRouteAnswer("GET", kFilePath, FakePeerServer::Answer::text(body, 200, "application/octet-stream"));
    auto u = updater();
    UpdateProgress progress;
    const auto path = test::awaitTask(u->downloadUpdate(&progress, AppVersion::fromJson(updateRecord("2.8.211"))));
    ASSERT_TRUE(path.has_value());
    // A fixed name. The one in the record, "till setup.exe", is used for the request only.
    EXPECT_EQ(QFileInfo(*path).fileName(), "update_installer.exe");
    EXPECT_TRUE(path->startsWith(dir.filePath("private/updates")));
    QFile file(*path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), body);
    EXPECT_DOUBLE_EQ(progress.value(), 100.0);
    // Masks the read rights of the group and of others; nothing may be left, so the folder is
    // readable by its owner alone.
    EXPECT_EQ(QFileInfo(dir.filePath("private/updates")).permissions() & (QFile::ReadOther | QFile::ReadGroup),
              QFile::Permissions());

    UpdateProgress cancelled;
    // Marked before the download starts, so it has to be noticed without any progress being made.
    cancelled.setValue(UpdateProgress::cancelled);
    EXPECT_FALSE(test::awaitTask(u->downloadUpdate(&cancelled, AppVersion::fromJson(updateRecord("2.8.211")))));
    // The file from the first download is gone as well: a cancelled run leaves no earlier
    // installer behind to be taken for its own.
    EXPECT_FALSE(QFile::exists(*path));

    peer.setRouteAnswer("GET", kFilePath, FakePeerServer::Answer::json({{"error", "gone"}}, 404));
    UpdateProgress fresh;
    // An error status gives no path, even though the answer has a body that could have been saved.
    EXPECT_FALSE(test::awaitTask(u->downloadUpdate(&fresh, AppVersion::fromJson(updateRecord("2.8.211")))));
}

TEST_F(UpdaterTest, ADownloadCutOffHalfWayIsAFailedDownload)
{
    // The service announces the whole installer and the connection ends
    // after a third of it: nothing is kept and the update is told as failed,
    // before any check of the file.
    FakePeerServer::Answer cut = FakePeerServer::Answer::text(QByteArray(300 * 1024, 'x'), 200,
                                                              "application/octet-stream");
    // 100 KiB arrive of the 300 KiB announced, so the end of the connection must not be taken for
    // the end of the file.
    cut.cutAfter = 100 * 1024;
    peer.setRouteAnswer("GET", kFilePath, cut);
    auto u = updater();
    UpdateProgress progress;
    EXPECT_FALSE(test::awaitTask(u->downloadUpdate(&progress, AppVersion::fromJson(updateRecord("2.8.211")))));
    EXPECT_FALSE(QFile::exists(u->downloadFolder() + "/update_installer.exe"));
}

namespace {

// Plays both the verifier and the launcher and writes into one list, so the order between the two
// can be checked along with the screen's events.
struct Recorder : InstallerVerifier, InstallerLauncher {
    bool accept = false;
    bool starts = true;
    // Not owned: the list belongs to the test and has to outlive the recorder.
    QStringList* events;
    explicit Recorder(QStringList* e) : events(e) {}
    bool verify(const QString& path) override
    {
        *events << "verify " + QFileInfo(path).fileName();
        return accept;
    }
    bool launch(const QString& path) override
    {
        *events << "launch " + QFileInfo(path).fileName();
        return starts;
    }
};

} // namespace

TEST_F(UpdaterTest, InstallFlowStartsOnlyACheckedInstallerAndThenSavesTheVersion)
{
    // Set for the route and not queued, so every case below downloads the same file.
    peer.setRouteAnswer("GET", kFilePath, FakePeerServer::Answer::text("MZ...", 200, "application/octet-stream"));
    struct Case {
        bool accept;
        bool starts;
        QStringList events;
        QString versionAfter;
    };
    // A rejected file is never launched. A launch that fails ends like a rejection, with the
    // dialog closed, an error shown and the version unchanged. Only a started installer leads to
    // the exit, and then the dialog is not closed first. The cases share one store, so the one
    // that saves a version comes last.
    const Case cases[] = {
        {false, true, {"dialog", "verify update_installer.exe", "close", "toast updateAppError"}, "2.8.210"},
        {true, false, {"dialog", "verify update_installer.exe", "launch update_installer.exe", "close",
                       "toast updateAppError"}, "2.8.210"},
        {true, true, {"dialog", "verify update_installer.exe", "launch update_installer.exe", "exit 0"}, "2.8.211"},
    };
    for (const Case& c : cases) {
        QStringList events;
        auto recorder = std::make_shared<Recorder>(&events);
        recorder->accept = c.accept;
        recorder->starts = c.starts;
        AppUpdaterController::Screen screen;
        screen.showUpdateDialog = [&](UpdateProgress*) { events << "dialog"; };
        screen.closeTop = [&] { events << "close"; };
        screen.showError = [&](const QString& key) { events << "toast " + key; };
        AppUpdaterController::Platform platform;
        platform.verifier = recorder;
        platform.launcher = recorder;
        // Records the exit code, so the test process goes on and can check what was saved before
        // it.
        platform.exit = [&](int code) { events << "exit " + QString::number(code); };
        // Keeps the pause of the install flow from slowing the test.
        platform.installDelay = std::chrono::milliseconds(1);
        auto u = updater();
        AppUpdaterController controller(screen, AppVersion::fromJson(updateRecord("2.8.211")), u, platform);
        test::awaitTask(controller.updateApp());
        EXPECT_EQ(events, c.events);
        EXPECT_EQ(test::awaitTask(u->getAppVersion()), c.versionAfter);
        // A rejected installer does not stay on disk.
        if (!c.accept) {
            EXPECT_FALSE(QFile::exists(u->downloadFolder() + "/update_installer.exe"));
        }
    }
}

TEST(PlatformInstallerCheck, AcceptsNothingOnThisSystem)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("update_installer.exe");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("MZ");
    // Closed before the check, so the bytes are written out and the verifier finds a complete
    // file.
    f.close();
    // The file exists and can be read, so the refusal does not come from a missing file.
    EXPECT_FALSE(platformInstallerVerifier()->verify(path));
}
