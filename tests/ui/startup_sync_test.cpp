// The fiscal synchronisation that every opened page starts (through the
// services slot): what each module is asked and the debug lines it leaves.
// It never shows anything and never changes the settings.

#include "core/database/app_state_database.h"
#include "ui/app_services.h"

#include "core/tax/fiscal_fixture.h"

namespace {

// Runs the start-up sync slot against a scripted fiscal module and compares two traces of it: the
// request paths the module received and the lines caught from the log. Each case queues its
// answers, sets the fiscal type on the shared model and runs the slot to its end. The module's
// request list outlives a case, so it is cleared before the next one.
class StartupSyncTest : public FiscalTest {
protected:
    void SetUp() override
    {
        FiscalTest::SetUp();
        AppServices::reset();
    }
    void TearDown() override
    {
        // The reverse of SetUp: the services are reset while the base fixture still stands.
        AppServices::reset();
        FiscalTest::TearDown();
    }
    // Paths in the order of the request list, so comparing the whole list catches a missing, extra
    // or misplaced request.
    QStringList paths() const
    {
        QStringList out;
        for (const auto& r : module.requests())
            out << r.path;
        return out;
    }
};

} // namespace

TEST_F(StartupSyncTest, EachModuleIsAskedForItsOwnSyncAndOnlyTheDebugLogHearsOfIt)
{
    const Json fm1 = Json::array({Json{{"FactoryID", "FM1"}}});
    struct Case {
        const char* type;
        std::vector<std::tuple<QByteArray, QString, Answer>> answers;
        QStringList paths;
        QString line;
    };
    // An empty drive list ends the sync after one request, while a listed FM1 leads to a second
    // request with that name in its path. An empty type behaves as qpos. The rahmat case must stay
    // last, because the checks after the loop read the last request.
    const Case cases[] = {
        {"fds", {{"POST", "/FiscalDrive/List", Answer::json(Json::array())}}, {"/FiscalDrive/List"},
         "FDS: Startup — FM topilmadi"},
        {"fds",
         {{"POST", "/FiscalDrive/List", Answer::json(fm1)},
          {"POST", "/DataBase/Files/Sync/FullReceipts/FM1", Answer::json(Json::object())}},
         {"/FiscalDrive/List", "/DataBase/Files/Sync/FullReceipts/FM1"},
         "FDS: Startup sinxronlash tugadi"},
        {"fds",
         {{"POST", "/FiscalDrive/List", Answer::json(fm1)},
          {"POST", "/DataBase/Files/Sync/FullReceipts/FM1", Answer::text("busy", 500)}},
         {"/FiscalDrive/List", "/DataBase/Files/Sync/FullReceipts/FM1"},
         "FDS: Startup sinxronlash xato: "},
        {"qpos", {{"POST", "/api", Answer::json(Json{{"code", 5}, {"message", "NO_PAPER"}})}}, {"/api"},
         "QPOS: Startup sinxronlash xato: [5] NO_PAPER"},
        {"", {{"POST", "/api", Answer::json(Json{{"result", nullptr}})}}, {"/api"}, "QPOS: Startup sinxronlash tugadi"},
        {"rahmat",
         {{"POST", "/api/v1/operations", Answer::json(Json{{"success", false}, {"error", "shift closed"}})}},
         {"/api/v1/operations"},
         "Rahmat: Startup X-hisobot xato: "},
    };
    for (const Case& c : cases) {
        module.clearRequests();
        for (const auto& [method, path, answer] : c.answers)
            module.enqueue(method, path, answer);
        model->fiscalType = QString::fromUtf8(c.type);
        // Created anew for each case, after the answers are queued, so the count below covers this
        // run alone.
        LogCapture log;
        run(AppServices::slots().fiscalStartupSync(*model));
        EXPECT_EQ(paths(), c.paths) << c.type;
        // Exactly one line: a silent run fails as well as a repeated message.
        EXPECT_EQ(log.matching(c.line).size(), 1) << c.type << '\n' << log.text().toStdString();
    }
    // The X-report request of the Rahmat module.
    const Json xReport = module.requests().last().json();
    EXPECT_EQ(xReport["module_operation_type"], 7);
    EXPECT_EQ(xReport["receipt_cashier_name"], "Kassir");
    EXPECT_EQ(xReport["receipt_gnk_time"], "2025-01-31 14:05:09");
    // Nothing was written back: the start-up sync keeps no sync time.
    EXPECT_FALSE(run(AppStateDatabase().getApp()).lastOfdSyncTime);
}
