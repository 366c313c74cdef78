// The audit log on a real object database: the actor, paging newest first,
// exact filters, and the colours of the actions.

#include "core/services/logger_service.h"

#include "../database/stores/store_fixture.h"

#include "core/database/employee_database.h"
#include "core/utils/async.h"

#include "support/crash_capture.h"

#include <sqlite3.h>

using test::awaitTask;

namespace {

// Saves audit entries through LoggerService and reads them back from the database that the store
// fixture provides. An entry's actor is settled when it is saved: the one given, else the employee
// marked as current, else a built-in administrator. Reads return pages with the newest entry
// first, so index 0 is the last save. Failures on either path are watched through a CrashCapture,
// which has to exist before the call that fails.
Employee loggedEmployee(const QString& name, const QString& pin)
{
    Employee e;
    e.fullname = name;
    e.createdDate = QStringLiteral("2024-05-01T08:00:00.000");
    e.phone = QStringLiteral("+998900000000");
    e.roleId = QStringLiteral("r1");
    e.roleName = QStringLiteral("Cashier");
    e.pincode = pin;
    return e;
}

QList<AuditLogIsar> allEntries()
{
    // The limit replaces the default page of 20, so that page 0 holds all the few entries of the
    // tests using this.
    return awaitTask(LoggerService::getLogs(0, {.limit = 1000}));
}

} // namespace

using LoggerServiceTest = StoreTest;

TEST_F(LoggerServiceTest, TheActorIsTheGivenOneElseTheLoggedInOneElseTheBuiltInAdmin)
{
    // Nobody logged in.
    awaitTask(LoggerService::save(ActionType::enter, LogType::app));
    // The administrator's marker names no stored employee.
    awaitTask(EmployeeDatabase::saveCurrent("employee.id"));
    awaitTask(LoggerService::save(ActionType::fail, LogType::app));

    EmployeeDatabase employees;
    // The stored record is what set() returns, and its id is the one that saveCurrent() needs to
    // mark Ali as logged in.
    const Employee ali = awaitTask(employees.set(loggedEmployee("Ali", "1234")));
    const Employee vali = awaitTask(employees.set(loggedEmployee("Vali", "5678")));
    awaitTask(EmployeeDatabase::saveCurrent(ali.id));
    awaitTask(LoggerService::save(ActionType::update, LogType::product,
                                  {.itemId = "p1", .oldValue = "{\"a\":1}", .newValue = "{\"a\":2}"}));
    awaitTask(LoggerService::save(ActionType::delete_, LogType::employee, {.actor = vali, .itemId = "e9"}));

    const QList<AuditLogIsar> entries = allEntries(); // newest first
    // The entries are indexed directly below, so a wrong number must end the test here.
    ASSERT_EQ(entries.size(), 4);

    // The first of the four saves is the last in the list: enter is at 3, fail at 2, update at 1
    // and delete at 0.
    const AuditLogIsar& first = entries[3];
    EXPECT_EQ(first.actionType, std::optional<QString>("enter"));
    EXPECT_EQ(first.logType, std::optional<QString>("app"));
    ASSERT_TRUE(first.employee);
    EXPECT_EQ(first.employee->fullname, "Admin");
    EXPECT_EQ(first.employee->roleId, "-1");
    EXPECT_EQ(first.employee->roleName, "admin");
    EXPECT_EQ(first.employee->id, "");
    EXPECT_EQ(first.employee->phone, std::nullopt);
    EXPECT_EQ(first.employee->description, std::nullopt);
    EXPECT_FALSE(first.itemId || first.oldValue || first.newValue);
    EXPECT_EQ(entries[2].employee->fullname, "Admin");

    EXPECT_EQ(entries[1].employee->id, ali.id);
    EXPECT_EQ(entries[1].itemId, std::optional<QString>("p1"));
    EXPECT_EQ(entries[1].oldValue, std::optional<QString>("{\"a\":1}"));
    EXPECT_EQ(entries[1].newValue, std::optional<QString>("{\"a\":2}"));
    EXPECT_EQ(entries[0].actionType, std::optional<QString>("delete"));
    EXPECT_EQ(entries[0].employee->fullname, "Vali"); // given, though Ali is logged in

    // No entry's actor holds a PIN, hashed or not.
    for (const AuditLogIsar& e : entries)
        EXPECT_EQ(e.employee->pincode, "");

    // The time of the save, in local time.
    ASSERT_TRUE(first.createdDate);
    EXPECT_FALSE(first.createdDate->isUtc());
    // The comparison is strict, so the first and the fourth save must carry different times.
    EXPECT_LT(*first.createdDate, *entries[0].createdDate);
}

TEST_F(LoggerServiceTest, PagesRunNewestFirst)
{
    // The item ids run from 0 to 44 in the order saved, so an id tells an entry's place: newest
    // first, the entry at position n has the id 44 - n.
    for (int i = 0; i < 45; ++i)
        awaitTask(LoggerService::save(ActionType::create, LogType::order, {.itemId = QString::number(i)}));

    const auto itemIds = [](const QList<AuditLogIsar>& page) {
        QStringList ids;
        for (const AuditLogIsar& e : page)
            ids << e.itemId.value_or("?");
        return ids;
    };
    const QList<AuditLogIsar> page0 = awaitTask(LoggerService::getLogs(0));
    ASSERT_EQ(page0.size(), 20);
    EXPECT_EQ(page0.first().itemId, std::optional<QString>("44"));
    // Page 0 holds the ids 44 down to 25 and page 1 those from 24 down to 5, which leaves five for
    // page 2.
    EXPECT_EQ(page0.last().itemId, std::optional<QString>("25"));
    EXPECT_EQ(itemIds(awaitTask(LoggerService::getLogs(2))), QStringList({"4", "3", "2", "1", "0"}));
    EXPECT_TRUE(awaitTask(LoggerService::getLogs(3)).isEmpty());
    // The page number counts in units of the limit: page 4 of 10 skips 40 entries and reaches the
    // same last five as page 2 of 20.
    EXPECT_EQ(itemIds(awaitTask(LoggerService::getLogs(4, {.limit = 10}))), QStringList({"4", "3", "2", "1", "0"}));
    EXPECT_EQ(awaitTask(LoggerService::getLogsCount()), 45);
}

TEST_F(LoggerServiceTest, APageReadsOnlyItsOwnEntries)
{
    for (int i = 0; i < 45; ++i)
        awaitTask(LoggerService::save(ActionType::create, LogType::order, {.itemId = QString::number(i)}));
    {
        // The oldest entry damaged: only a page that holds it may notice.
        sqlite3* db = nullptr;
        // A second connection to the same file changes the row behind the service's back; it is
        // closed again before the pages are read.
        ASSERT_EQ(sqlite3_open(IsarDatabase::instance().isar().path().toUtf8().constData(), &db), SQLITE_OK);
        // EXPECT lets the test go on to sqlite3_close() when the update fails; ASSERT would return
        // and leave the connection open.
        EXPECT_EQ(sqlite3_exec(db,
                               "UPDATE c_AuditLogIsar SET data = x'ff00' "
                               "WHERE id = (SELECT min(id) FROM c_AuditLogIsar)",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    // Created only now, so that it collects nothing but what the page reads report.
    CrashCapture crashLog;
    EXPECT_EQ(awaitTask(LoggerService::getLogs(0)).size(), 20);
    EXPECT_EQ(awaitTask(LoggerService::getLogs(1)).size(), 20);
    EXPECT_TRUE(crashLog.lines.isEmpty());
    // The page covers the ids 4 down to 0. The damaged entry 0 is left out and reported once, and
    // the other four still come back.
    EXPECT_EQ(awaitTask(LoggerService::getLogs(2)).size(), 4);
    EXPECT_EQ(crashLog.lines.size(), 1);
}

TEST_F(LoggerServiceTest, FiltersAreExactAndAnEmptyOneIsNone)
{
    awaitTask(LoggerService::save(ActionType::cancel, LogType::order, {.itemId = "o1"}));
    awaitTask(LoggerService::save(ActionType::create, LogType::order, {.itemId = "o2"}));
    awaitTask(LoggerService::save(ActionType::cancel, LogType::product, {.itemId = "p1"}));
    awaitTask(LoggerService::save(ActionType::update, LogType::app, {.itemId = "app_settings"}));

    // Reads the first page under a filter and reduces it to item ids; the four entries of this
    // test fit on it.
    const auto items = [](LoggerService::PageFilter f) {
        QStringList ids;
        for (const AuditLogIsar& e : awaitTask(LoggerService::getLogs(0, f)))
            ids << e.itemId.value_or("?");
        return ids;
    };
    // Both filters must match: o2 shares the log type and p1 the action, but only o1 has both.
    EXPECT_EQ(items({.logType = "order", .actionType = "cancel"}), QStringList({"o1"}));
    EXPECT_EQ(items({.logType = "order"}), QStringList({"o2", "o1"}));
    EXPECT_EQ(items({.logType = "", .actionType = "cancel"}), QStringList({"p1", "o1"}));
    EXPECT_EQ(items({.logType = "Order"}), QStringList()); // case counts
    EXPECT_EQ(items({}).size(), 4);
    // The count takes no filter and covers the whole log.
    EXPECT_EQ(awaitTask(LoggerService::getLogsCount()), 4);
}

TEST_F(LoggerServiceTest, PinsAndTheBotTokenNeverReachAnEntry)
{
    // The settings record is saved whole: it holds the administrator PIN and
    // the bot token.
    const QString settings =
        R"({"shopName":"Kafe","pincode":"4826","telegramBotToken":"123:ABC","staff":[{"pin":"1111","pincode":""}]})";
    // Passed as the old value in each case below, to show that text which cannot be parsed comes
    // back unchanged beside a new value that is altered.
    const QString plain = QStringLiteral("{id: o1, note: table 4}"); // not JSON: kept as given
    // The price is written as 12000.0 on purpose: passing through JSON must not turn it into
    // 12000.
    const QString order = R"({"id":"o1","price":12000.0,"employee":{"fullname":"Ali","pincode":""}})";
    struct Case {
        const char* what;
        QString value;
        bool withJson; // given as JSON instead of text
        QString stored;
    };
    // Secrets are found by key at any depth, as in the staff list, and the key itself stays. A
    // text that held one is written anew, which is why the blank after the opening bracket is gone
    // in the list of records.
    const QList<Case> cases = {
        {"settings as text", settings, false,
         R"({"shopName":"Kafe","pincode":"","telegramBotToken":"","staff":[{"pin":"","pincode":""}]})"},
        {"settings with its JSON", settings, true,
         R"({"shopName":"Kafe","pincode":"","telegramBotToken":"","staff":[{"pin":"","pincode":""}]})"},
        {"no secret, as text", order, false, order},
        {"no secret, with its JSON", order, true, order},
        // JSON text opening with blanks, and lists of every kind of value.
        {"settings after blanks", " \r\n\t" + settings, false,
         R"({"shopName":"Kafe","pincode":"","telegramBotToken":"","staff":[{"pin":"","pincode":""}]})"},
        {"a list of records", R"([ {"pincode":"1"}])", false, R"([{"pincode":""}])"},
        {"a list opening with a number", R"([-1,{"pin":"2"}])", false, R"([-1,{"pin":""}])"},
        {"a list opening with a word", R"([null,{"pin":"3"}])", false, R"([null,{"pin":""}])"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoggerService::Entry given{.itemId = "app_settings", .oldValue = plain};
        // A value can arrive as parsed JSON or as text, and both ways must store the same text.
        if (c.withJson)
            given.newJson = json::parse(c.value);
        else
            given.newValue = c.value;
        awaitTask(LoggerService::save(ActionType::update, LogType::app, given));
        // The entries of earlier cases stay in the database, so the one just saved is the first.
        // It is copied because the list is a temporary.
        const AuditLogIsar entry = allEntries().first(); // newest first
        EXPECT_EQ(entry.newValue, std::optional<QString>(c.stored));
        EXPECT_EQ(entry.oldValue, std::optional<QString>(plain));
    }
}

TEST_F(LoggerServiceTest, AFailedWriteGoesToTheCrashLogNotToTheCaller)
{
    CrashCapture sink;
    IsarDatabase::instance().close(); // the database is gone
    // save() catches the failure itself: a lost audit entry must not break the action that was
    // being logged.
    EXPECT_NO_THROW(awaitTask(LoggerService::save(ActionType::enter, LogType::app)));
    EXPECT_EQ(sink.sources, QStringList({"LoggerService.save"}));
}

// Needs no database, so it is a plain TEST. Its suite name differs from LoggerServiceTest because
// GoogleTest does not allow TEST and TEST_F in one suite.
TEST(LoggerService, NamesAndColoursOfActions)
{
    QStringList actions;
    for (ActionType a : allActionTypes())
        actions << actionTypeName(a);
    // The order of the list is checked as well as the names. The action delete_ carries an
    // underscore since delete is a C++ keyword, but its stored name has none.
    EXPECT_EQ(actions, QStringList({"enter", "delete", "create", "update", "view", "close", "fail", "open", "cancel"}));
    QStringList logs;
    for (LogType l : allLogTypes())
        logs << logTypeName(l);
    EXPECT_EQ(logs, QStringList({"order", "product", "employee", "app", "transaction", "place", "percent", "recipe",
                                 "ingredient", "printer", "other"}));

    // A QColor made from a single number is opaque. Names that are not known get black with an
    // alpha of 0x1F, 31 of 255, so Enter with a capital differs from enter, and fail is the only
    // action in solid black.
    const struct {
        const char* name;
        QColor colour;
    } cases[] = {
        {"enter", QColor(0x2196F3)}, {"view", QColor(0x2196F3)},   {"create", QColor(0x4CAF50)},
        {"open", QColor(0x4CAF50)},  {"update", QColor(0xFF9800)}, {"close", QColor(0xFF9800)},
        {"delete", QColor(0xF44336)}, {"cancel", QColor(0xF44336)}, {"fail", QColor(0, 0, 0)},
        {"", QColor(0, 0, 0, 0x1F)}, {"Enter", QColor(0, 0, 0, 0x1F)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(getActionColor(c.name), c.colour) << c.name;
}
