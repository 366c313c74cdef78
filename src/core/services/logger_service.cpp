/*
 * Writes and reads the audit log of who did what to which item. save has entryOf build a record,
 * which finds the acting employee, turns the enums into names and blanks secrets in the old and
 * new values, and then stores it through putInWriteTxn in its own transaction. getLogs reads pages
 * back, newest first, and filters on the same stored names. The name functions therefore define
 * the stored form that the filters and getActionColor compare with.
 */
#include "core/services/logger_service.h"

#include "core/database/employee_database.h"
#include "core/database/isar_converters.h"
#include "core/database/isar_database.h"
#include "core/utils/async.h"

namespace {

// Keys whose values never go into the audit log: employee and administrator
// PINs, and the chat-bot token of the settings record.
bool isSecretKey(const std::string& key)
{
    return key == "pincode" || key == "pin" || key == "telegramBotToken";
}

// Walks objects and lists to any depth and empties secret strings in place. The result tells
// whether anything was changed; a secret that is already empty does not count.
bool blankSecrets(Json& value)
{
    bool changed = false;
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (isSecretKey(it.key())) {
                if (it.value().is_string() && !it.value().get_ref<const std::string&>().empty()) {
                    it.value() = "";
                    changed = true;
                }
            } else {
                // The |= evaluates its right side every time. A short-circuiting || would stop the
                // walk after the first secret and leave later ones in place.
                changed |= blankSecrets(it.value());
            }
        }
    } else if (value.is_array()) {
        for (Json& e : value)
            changed |= blankSecrets(e);
    }
    return changed;
}

// The value text with every secret of its JSON blanked; a text that is not
// JSON, or holds no secret, is kept as it is.
std::optional<QString> withoutSecrets(std::optional<QString> text)
{
    if (!text)
        return text;
    // Not JSON unless it opens an object or a list whose first character
    // after blanks can start its content (the log's plain text of a record,
    // "{isarId: 1, ...}", is read no further).
    const QStringView view(*text);
    qsizetype at = 0;
    const auto skipBlanks = [&] {
        while (at < view.size() && (view[at] == u' ' || view[at] == u'\t' || view[at] == u'\n' || view[at] == u'\r'))
            ++at;
    };
    skipBlanks();
    if (at == view.size() || (view[at] != u'{' && view[at] != u'['))
        return text;
    // The first character after the bracket decides whether a parse is worth trying. An object
    // must go on with a quote or its closing brace; a list may also start with a nested value, a
    // number, or the first letter of true, false or null.
    const bool object = view[at] == u'{';
    ++at;
    skipBlanks();
    if (at < view.size()) {
        const QChar next = view[at];
        const bool canFollow = object ? (next == u'"' || next == u'}')
                                      : (next == u'"' || next == u'{' || next == u'[' || next == u']' || next == u'-'
                                         || next.isDigit() || next == u't' || next == u'f' || next == u'n');
        if (!canFollow)
            return text;
    }
    // The text is rebuilt from the JSON only when something was blanked; otherwise the original
    // goes back with its own spacing. With {"name": "A", "pin": "12"} the pin becomes empty and
    // the name stays. A text that fails to parse falls through to the return below.
    try {
        Json value = json::parse(*text);
        if (blankSecrets(value))
            return json::dumpString(value);
    } catch (const JsonReadError&) {
    }
    return text;
}

} // namespace

// These words are stored in the records. Changing one would leave older entries out of the filters
// and without their colour.
QString actionTypeName(ActionType action)
{
    switch (action) {
    case ActionType::enter: return QStringLiteral("enter");
    case ActionType::delete_: return QStringLiteral("delete");
    case ActionType::create: return QStringLiteral("create");
    case ActionType::update: return QStringLiteral("update");
    case ActionType::view: return QStringLiteral("view");
    case ActionType::close: return QStringLiteral("close");
    case ActionType::fail: return QStringLiteral("fail");
    case ActionType::open: return QStringLiteral("open");
    case ActionType::cancel: return QStringLiteral("cancel");
    }
    // Reached only by a value outside the enum. The switch has no default, so a compiler can warn
    // when a new action has no name.
    return {};
}

// Stored in the logType field and matched by getLogs, so the same care applies as for the action
// names.
QString logTypeName(LogType log)
{
    switch (log) {
    case LogType::order: return QStringLiteral("order");
    case LogType::product: return QStringLiteral("product");
    case LogType::employee: return QStringLiteral("employee");
    case LogType::app: return QStringLiteral("app");
    case LogType::transaction: return QStringLiteral("transaction");
    case LogType::place: return QStringLiteral("place");
    case LogType::percent: return QStringLiteral("percent");
    case LogType::recipe: return QStringLiteral("recipe");
    case LogType::ingredient: return QStringLiteral("ingredient");
    case LogType::printer: return QStringLiteral("printer");
    case LogType::other: return QStringLiteral("other");
    }
    return {};
}

const QList<ActionType>& allActionTypes()
{
    // Listed by hand: a new action has to be added here as well as in actionTypeName.
    static const QList<ActionType> all{ActionType::enter, ActionType::delete_, ActionType::create,
                                       ActionType::update, ActionType::view,    ActionType::close,
                                       ActionType::fail,  ActionType::open,    ActionType::cancel};
    return all;
}

const QList<LogType>& allLogTypes()
{
    // Kept by hand alongside logTypeName; a new log type belongs in both.
    static const QList<LogType> all{LogType::order,   LogType::product,    LogType::employee, LogType::app,
                                    LogType::transaction, LogType::place,  LogType::percent,  LogType::recipe,
                                    LogType::ingredient,  LogType::printer, LogType::other};
    return all;
}

// Stands in as the actor when no employee is given or found, so that a record always names
// someone.
Employee LoggerService::builtInAdmin()
{
    Employee admin;
    admin.fullname = QStringLiteral("Admin");
    admin.roleId = QStringLiteral("-1");
    admin.roleName = QStringLiteral("admin");
    return admin;
}

QCoro::Task<> LoggerService::save(ActionType action, LogType log)
{
    co_await save(action, log, Entry());
}

QCoro::Task<> LoggerService::save(ActionType action, LogType log, Entry entry)
{
    // Built before the transaction opens, because finding the actor may suspend while the
    // transaction's body runs synchronously.
    AuditLogIsar record = co_await entryOf(action, log, std::move(entry));
    // The object database writes synchronously: the entry is stored when
    // save completes. A failed write is the crash log's, not the caller's.
    try {
        Isar& isar = IsarDatabase::instance().isar();
        isar.writeTxn([&] { putInWriteTxn(isar, record); });
    } catch (...) {
        Async::reportError(QStringLiteral("LoggerService.save"), Async::describeCurrentException());
    }
}

// Expects the caller to have a write transaction open, as save does; this lets an entry be stored
// together with other changes. The creation time is set here, on the caller's object, and replaces
// any earlier value, so it is the time of storing.
void LoggerService::putInWriteTxn(Isar& isar, AuditLogIsar& entry)
{
    entry.createdDate = DateTime::now();
    isar.collection<AuditLogIsar>().put(entry);
}

QCoro::Task<AuditLogIsar> LoggerService::entryOf(ActionType action, LogType log, Entry entry)
{
    // The actor is the one given, else the current employee, else the built-in administrator. A
    // given actor saves both database lookups.
    std::optional<Employee> actor = std::move(entry.actor);
    if (!actor) {
        const QString currentId = co_await EmployeeDatabase::getCurrent();
        EmployeeDatabase employees;
        actor = co_await employees.getOne(currentId);
    }
    if (!actor)
        actor = builtInAdmin();

    AuditLogIsar record;
    record.employee = EmployeeToIsar::toIsar(*actor);
    record.actionType = actionTypeName(action);
    record.logType = logTypeName(log);
    record.itemId = std::move(entry.itemId);
    record.oldValue = withoutSecrets(std::move(entry.oldValue));
    // newJson takes precedence: when it is set, newValue is ignored.
    if (entry.newJson) {
        // Given as JSON: its secrets are blanked there, with no text to read back.
        blankSecrets(*entry.newJson);
        record.newValue = json::dumpString(*entry.newJson);
    } else {
        record.newValue = withoutSecrets(std::move(entry.newValue));
    }
    co_return record;
}

QCoro::Task<QList<AuditLogIsar>> LoggerService::getLogs(int page)
{
    co_return co_await getLogs(page, PageFilter());
}

QCoro::Task<QList<AuditLogIsar>> LoggerService::getLogs(int page, PageFilter filter)
{
    auto query = IsarDatabase::instance().isar().collection<AuditLogIsar>().filter();
    // With an empty filter this is the only condition, and it takes in all ids from 0 up.
    query.longGreaterThan(QStringLiteral("id"), -1);
    // An empty name counts as no filter, just like a missing one.
    if (filter.logType && !filter.logType->isEmpty())
        query.stringEqualTo(QStringLiteral("logType"), *filter.logType);
    if (filter.actionType && !filter.actionType->isEmpty())
        query.stringEqualTo(QStringLiteral("actionType"), *filter.actionType);
    if (filter.from)
        query.dateTimeGreaterThan(QStringLiteral("createdDate"), *filter.from, true);
    if (filter.until)
        query.dateTimeLessThan(QStringLiteral("createdDate"), *filter.until, false);
    // Entries made in the same microsecond keep their insertion order.
    query.sortByDesc(QStringLiteral("createdDate")).thenByDesc(QStringLiteral("id"));
    // Pages count from 0: page 2 with a limit of 50 skips 100 entries. The page is widened to 64
    // bits before the multiplication, so a large page number does not overflow int.
    query.offset(qint64(page) * filter.limit).limit(filter.limit);
    co_return query.findAll();
}

QCoro::Task<qint64> LoggerService::getLogsCount()
{
    // Counts the whole log, whatever filter a page was read with.
    co_return IsarDatabase::instance().isar().collection<AuditLogIsar>().count();
}

// Takes the stored name rather than the enum, so records can be coloured directly. Related actions
// share a colour, and only "fail" is solid black. An unknown name gets black at alpha 0x1F, 31 of
// 255 or about 12 percent.
QColor getActionColor(const QString& actionName)
{
    // The standard shades of the named colours.
    if (actionName == QLatin1String("enter") || actionName == QLatin1String("view"))
        return QColor(0x21, 0x96, 0xF3);
    if (actionName == QLatin1String("create") || actionName == QLatin1String("open"))
        return QColor(0x4C, 0xAF, 0x50);
    if (actionName == QLatin1String("update") || actionName == QLatin1String("close"))
        return QColor(0xFF, 0x98, 0x00);
    if (actionName == QLatin1String("delete") || actionName == QLatin1String("cancel"))
        return QColor(0xF4, 0x43, 0x36);
    if (actionName == QLatin1String("fail"))
        return QColor(0, 0, 0);
    return QColor(0, 0, 0, 0x1F);
}
