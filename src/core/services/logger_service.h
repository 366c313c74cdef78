#pragma once
// The audit log: who did what. One entry per user action in the object
// database's collection AuditLogIsar, written after a successful change and
// read page by page, newest first.
//
//   co_await LoggerService::save(ActionType::update, LogType::product,
//                                {.itemId = product.id, .newValue = json::dumpString(product.toJson())});
//   QList<AuditLogIsar> page = co_await LoggerService::getLogs(0, {.logType = "order"});
//
// An entry never holds a PIN or the chat-bot token: the actor is kept as a
// snapshot without PIN, and in old and new values given as JSON text every
// "pincode", "pin" and "telegramBotToken" text is blanked (the settings
// record, saved whole, holds the administrator PIN and the token). Other
// texts are stored as given.

#include "core/model/audit_log_models/audit_log_isar.h"
#include "core/model/employee_models/employee_model.h"

#include <QColor>
#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class Isar;

// What was done; stored by name. The filters of the audit-log page list
// them in this order.
enum class ActionType { enter, delete_, create, update, view, close, fail, open, cancel };
// What it was done to; stored by name, listed in this order.
enum class LogType { order, product, employee, app, transaction, place, percent, recipe, ingredient, printer, other };

// "enter", "delete", ... The names are also localisation keys.
QString actionTypeName(ActionType action);
QString logTypeName(LogType log);
const QList<ActionType>& allActionTypes();
const QList<LogType>& allLogTypes();

class LoggerService {
public:
    struct Entry {
        // The acting employee; without one, the employee logged in on this
        // device, else the built-in administrator.
        std::optional<Employee> actor;
        std::optional<QString> itemId;
        std::optional<QString> oldValue;
        std::optional<QString> newValue;
        // The new value as JSON, when the caller has it: stored written out
        // in place of newValue, its secrets blanked without reading text back.
        std::optional<Json> newJson = std::nullopt;
    };

    struct PageFilter {
        int limit = 20;
        // Names of a LogType and an ActionType; none or empty: no filter.
        std::optional<QString> logType;
        std::optional<QString> actionType;
        // Entries made in [from, until): one whole day is its 00:00 to the
        // next day's 00:00.
        std::optional<DateTime> from;
        std::optional<DateTime> until;
    };

    // Writes one entry. Errors while finding the actor reach the caller; a
    // failed write of the entry goes to the crash log instead.
    static QCoro::Task<> save(ActionType action, LogType log, Entry entry);
    static QCoro::Task<> save(ActionType action, LogType log);
    // save in two steps, for an entry written in the transaction of the
    // change it records: the entry as save writes it (errors while finding
    // the actor reach the caller), then its write inside a running write
    // transaction (stamped with the time of that write; a failure reaches
    // the caller, whose transaction it abandons).
    static QCoro::Task<AuditLogIsar> entryOf(ActionType action, LogType log, Entry entry);
    static void putInWriteTxn(Isar& isar, AuditLogIsar& entry);
    // Entries sorted newest first, skipping page × limit and giving at most
    // limit, after the exact (case-sensitive) subject and action filters and
    // the time bounds.
    static QCoro::Task<QList<AuditLogIsar>> getLogs(int page, PageFilter filter);
    static QCoro::Task<QList<AuditLogIsar>> getLogs(int page);
    // Every entry, whatever the filters of a page.
    static QCoro::Task<qint64> getLogsCount();

    // The built-in administrator that acts when nobody is logged in.
    static Employee builtInAdmin();
};

// Display colour of an action name: blue for "enter" and "view", green for
// "create" and "open", orange for "update" and "close", red for "delete"
// and "cancel", black for "fail", and black at 12 % opacity for any other
// text.
QColor getActionColor(const QString& actionName);
