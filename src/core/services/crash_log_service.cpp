/*
 * Turns reported errors into text blocks and appends them to hourly files. The reporting methods
 * meet in log, which stamps time and number; submit then holds the entry in _pending while
 * _logsDir is unset, or passes it to _writeQueue once the folder is known. A zero timer empties
 * that queue through drainWrites, writeEntry and formatBlock, so the writes need a running event
 * loop. init opens the log: it sets _logsDir, collects the fixed system lines and moves the held
 * entries over. Timer callbacks look at _alive before they touch the object.
 */
#include "core/services/crash_log_service.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHostInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QSysInfo>
#include <QThread>
#include <QTimer>

namespace {

// Kept in a function rather than in the service because the setter and getter are static: the name
// can be set before any service exists, and all instances share it.
std::optional<QString>& routeName()
{
    static std::optional<QString> name;
    return name;
}

std::optional<QString> defaultAppSupportDir()
{
    // Qt gives an empty path when it cannot determine the location; as nullopt it makes init leave
    // the log closed instead of creating "logs" relative to the working directory.
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (dir.isEmpty())
        return std::nullopt;
    return dir;
}

// Pads to at least two digits and cuts nothing off: 7 gives "07", 123 stays "123".
QString twoDigits(qint64 v)
{
    return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0'));
}

QString rstrip(const QString& text)
{
    qsizetype end = text.size();
    while (end > 0 && text.at(end - 1).isSpace())
        --end;
    return text.left(end);
}

// Memory of the machine in megabytes, from the kernel's table; none when it
// cannot be read.
std::optional<qint64> systemMemoryMb()
{
    // On a system without this file the open fails and the device line shows "?" for the memory.
    QFile file(QStringLiteral("/proc/meminfo"));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QString text = QString::fromLatin1(file.readAll());
    // The multiline option lets ^ match at the start of any line, so the entry is found wherever
    // it stands in the table.
    static const QRegularExpression total(QStringLiteral("^MemTotal:\\s+(\\d+)\\s*kB"),
                                          QRegularExpression::MultilineOption);
    const auto m = total.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    // The table counts in kB: 16384000 kB gives 16000.
    return m.captured(1).toLongLong() / 1024;
}

} // namespace

// Allocated and not deleted, so the service stays usable for errors reported while other static
// objects are being destroyed at exit.
CrashLogService& CrashLogService::instance()
{
    static CrashLogService* service = new CrashLogService();
    return *service;
}

// Fills in the default folder lookup, so init can call it without a check; a missing clock is
// handled in now() instead. The start time is taken last, through the chosen clock, and is the
// zero point of the uptime in every block.
CrashLogService::CrashLogService(Options options)
    : _options(std::move(options))
    , _alive(std::make_shared<bool>(true))
{
    if (!_options.appSupportDir)
        _options.appSupportDir = defaultAppSupportDir;
    _startedAt = now();
}

CrashLogService::~CrashLogService()
{
    *_alive = false;
    // Another service may have been installed as the sink since; it is taken out only when it is
    // this one.
    if (Async::crashSink() == this)
        Async::setCrashSink(nullptr);
}

DateTime CrashLogService::now() const
{
    return _options.now ? _options.now() : DateTime::now();
}

void CrashLogService::setCurrentRouteName(const QString& name)
{
    routeName() = name;
}

std::optional<QString> CrashLogService::currentRouteName()
{
    return routeName();
}

// Opens the log. When no folder is found or made, _logsDir stays unset and the held entries stay
// in _pending, so a later call can try again.
QCoro::Task<> CrashLogService::init()
{
    if (_logsDir || _initializing)
        co_return;
    _initializing = true;
    // Must be set before collectAppInfo, which reads it.
    _appVersion = kAppVersion;
    try {
        const std::optional<QString> base = _options.appSupportDir();
        if (base) {
            const QString logs = QDir(*base).filePath(QStringLiteral("logs"));
            if (QDir().mkpath(logs)) {
                // From here on submit queues new entries for writing instead of holding them.
                _logsDir = logs;
                collectAppInfo();
                collectDeviceInfo();
                // The removal of old days runs beside the writes.
                std::weak_ptr<bool> alive = _alive;
                QTimer::singleShot(0, [this, alive] {
                    if (auto a = alive.lock(); a && *a)
                        purgeOld();
                });
                // The held entries are swapped out first and queued in their old order, ahead of
                // anything reported after init.
                std::deque<PendingEntry> held;
                held.swap(_pending);
                for (PendingEntry& e : held)
                    enqueueWrite(std::move(e));
            }
        }
    } catch (...) {
        // The log stays closed; held entries wait for a later init.
    }
    _initializing = false;
}

void CrashLogService::log(const QString& source, const Error& error, const QString& stackTrace,
                          const Context& context, const QString& diagnostics)
{
    // Time and number are fixed at the moment of reporting, so an entry that waits for init still
    // shows when it happened and lands in the file of that hour.
    PendingEntry entry;
    entry.time = now();
    entry.number = ++_counter;
    entry.source = source;
    entry.error = error;
    entry.stackTrace = stackTrace;
    entry.context = context;
    entry.diagnostics = diagnostics;
    submit(std::move(entry));
}

// Builds the context in a fixed order: library, errorContext, silent. An empty library and a false
// silent flag are left out; errorContext is written even when empty.
void CrashLogService::logToolkitError(const ToolkitReport& report)
{
    Context context;
    if (!report.library.isEmpty())
        context.append({QStringLiteral("library"), report.library});
    context.append({QStringLiteral("errorContext"), report.errorContext});
    if (report.silent)
        context.append({QStringLiteral("silent"), true});
    log(kToolkitSource, report.error, report.stackTrace, context, rstrip(report.diagnostics));
}

// The sink interface carries a message without a type or stack trace, so the type name is always
// "Exception" and the block has no stack section. QVariantMap iterates by key, which puts the
// context lines in key order.
void CrashLogService::report(const QString& source, const QString& message, const QVariantMap& context)
{
    Context ordered;
    for (auto it = context.cbegin(); it != context.cend(); ++it)
        ordered.append({it.key(), it.value()});
    log(source, Error{QStringLiteral("Exception"), message}, {}, ordered);
}

void CrashLogService::submit(PendingEntry entry)
{
    if (!_logsDir) {
        // When the limit is reached the newcomer is dropped and the earliest errors are kept.
        if (int(_pending.size()) < kMaxPending)
            _pending.push_back(std::move(entry));
        return;
    }
    enqueueWrite(std::move(entry));
}

void CrashLogService::enqueueWrite(PendingEntry entry)
{
    _writeQueue.push_back(std::move(entry));
    // One timer serves the whole queue: entries added before it fires, or while drainWrites is
    // looping, are taken by the same run.
    if (_writeScheduled)
        return;
    _writeScheduled = true;
    // The timer may fire after the service is gone. The weak pointer then fails to lock, and the
    // callback returns without using this.
    std::weak_ptr<bool> alive = _alive;
    QTimer::singleShot(0, [this, alive] {
        if (auto a = alive.lock(); a && *a)
            drainWrites();
    });
}

void CrashLogService::drainWrites()
{
    // One write at a time, in the order of queueing; a failed write loses
    // only its own entry.
    while (!_writeQueue.empty()) {
        // Taken off the queue before the write, so an entry whose write throws is not tried again
        // and cannot block those behind it.
        const PendingEntry entry = std::move(_writeQueue.front());
        _writeQueue.pop_front();
        try {
            writeEntry(entry);
        } catch (...) {
        }
    }
    // Cleared after the loop; the next entry then starts a new timer, and isWriting turns false.
    _writeScheduled = false;
}

void CrashLogService::writeEntry(const PendingEntry& entry) const
{
    if (!_logsDir)
        return;
    // The path follows the entry's own time, not the time of writing. An entry of 4 March 2026,
    // 09:15, goes to 2026-03-04/hour9.txt; the hour is not padded.
    const QString dayDir = QDir(*_logsDir).filePath(formatDay(entry.time));
    if (!QDir().mkpath(dayDir))
        return;
    QFile file(QDir(dayDir).filePath(QStringLiteral("hour%1.txt").arg(entry.time.hour())));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    file.write(formatBlock(entry).toUtf8());
}

// Lays out one block: a header between two rules, the five bracketed lines, then the stack,
// diagnostics and context sections, each left out when empty. Time and number come from the entry,
// while the route and the system lines are those known when the block is formatted.
QString CrashLogService::formatBlock(const PendingEntry& e) const
{
    const QString rule(80, QLatin1Char('='));
    QString out;
    auto line = [&out](const QString& text) {
        out += text;
        out += QLatin1Char('\n');
    };
    line(rule);
    // The number is padded to four digits, 7 giving "0007", and simply grows beyond 9999. Time and
    // source go in through one two-argument call, so a "%" sequence inside the first is not
    // replaced by the second.
    line(QStringLiteral("ERROR #%1 | %2 | %3")
             .arg(e.number, 4, 10, QLatin1Char('0'))
             .arg(e.time.toIso8601(), e.source));
    line(e.error.typeName + QStringLiteral(": ") + e.error.text);
    line(rule);
    line(QStringLiteral("[App] ") + _appInfo);
    line(QStringLiteral("[OS]  ") + _osInfo);
    line(QStringLiteral("[Dev] ") + _deviceInfo);
    line(QStringLiteral("[Loc] route=") + routeName().value_or(QStringLiteral("unknown")));
    line(QStringLiteral("[Run] uptime=%1 | pid=%2 | locale=%3 | mode=release")
             .arg(formatDuration(e.time.microsecondsSinceEpoch() - _startedAt.microsecondsSinceEpoch()))
             .arg(QCoreApplication::applicationPid())
             .arg(QLocale::system().name()));
    const QString stack = rstrip(e.stackTrace);
    if (!stack.isEmpty()) {
        line(QString());
        line(QStringLiteral("--- Stack trace ---"));
        line(stack);
    }
    if (!e.diagnostics.isEmpty()) {
        line(QString());
        line(QStringLiteral("--- Diagnostics ---"));
        line(e.diagnostics);
    }
    if (!e.context.isEmpty()) {
        line(QString());
        line(QStringLiteral("--- Context ---"));
        for (const auto& [key, value] : e.context)
            line(key + QStringLiteral(": ") + safeToString(value));
    }
    // The empty line separates this block from the next one appended to the file.
    line(QString());
    return out;
}

// Whole seconds, with fractions cut off; hours are not wrapped into days. For example 3725000000
// microseconds are 3725 seconds, 62 minutes and 1 hour, which gives "01:02:05".
QString CrashLogService::formatDuration(qint64 micros)
{
    const qint64 seconds = micros / 1000000;
    const qint64 minutes = seconds / 60;
    const qint64 hours = minutes / 60;
    return twoDigits(hours) + QLatin1Char(':') + twoDigits(minutes - 60 * hours) + QLatin1Char(':')
           + twoDigits(seconds - 60 * minutes);
}

QString CrashLogService::formatDay(const DateTime& time)
{
    return QStringLiteral("%1-%2-%3")
        .arg(time.year(), 4, 10, QLatin1Char('0'))
        .arg(twoDigits(time.month()), twoDigits(time.day()));
}

QString CrashLogService::safeToString(const QVariant& value)
{
    if (!value.isValid() || value.isNull())
        return QStringLiteral("null");
    if (value.metaType() == QMetaType::fromType<bool>())
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    if (value.canConvert<QString>())
        return value.toString();
    if (value.canConvert<QStringList>())
        return value.toStringList().join(QStringLiteral(", "));
    // A type that converts neither to a string nor to a string list gets this fixed marker, so one
    // odd context value does not cost the block.
    return QStringLiteral("<toString threw>");
}

std::optional<DateTime> CrashLogService::dayFolderDate(const QString& name)
{
    static const QRegularExpression pattern(QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})$"));
    const auto m = pattern.match(name);
    if (!m.hasMatch())
        return std::nullopt;
    return DateTime::local(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
}

void CrashLogService::purgeOld()
{
    if (!_logsDir)
        return;
    try {
        // 864000 seconds are ten days. The limit is then cut to local midnight so that whole days
        // are compared: on 20 May at 15:00 the cutoff is 10 May 00:00, the folder of 10 May stays
        // and that of 9 May goes.
        const DateTime limit = DateTime::fromMicrosecondsSinceEpoch(now().microsecondsSinceEpoch()
                                                                    - qint64(864000) * 1000000);
        const DateTime cutoff = DateTime::local(limit.year(), limit.month(), limit.day());
        const QDir logs(*_logsDir);
        for (const QString& name : logs.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            const std::optional<DateTime> day = dayFolderDate(name);
            // Folders whose name is not a date are not the log's day folders and are left alone.
            if (!day || day->microsecondsSinceEpoch() >= cutoff.microsecondsSinceEpoch())
                continue;
            QDir(logs.filePath(name)).removeRecursively(); // a failure leaves it
        }
    } catch (...) {
    }
}

// Picks the first version that is not empty: the one set by init, then the application's, then
// "unknown".
void CrashLogService::collectAppInfo()
{
    QString name = QCoreApplication::applicationName();
    if (name.isEmpty())
        name = QStringLiteral("Tavrix");
    QString version = _appVersion.value_or(QString());
    if (version.isEmpty())
        version = QCoreApplication::applicationVersion();
    if (version.isEmpty())
        version = QStringLiteral("unknown");
    _appInfo = name + QLatin1Char(' ') + version + QStringLiteral(" (build ?)");
}

// Read once when the log opens and reused for each block, so writing an error does not query the
// system again. Missing parts get a placeholder, as in "unknown | cores=8 | ram=?MB".
void CrashLogService::collectDeviceInfo()
{
    const QString product = QSysInfo::prettyProductName();
    _osInfo = product.isEmpty() ? QSysInfo::productType()
                                : product + QStringLiteral(" (") + QSysInfo::kernelType() + QLatin1Char(' ')
                                      + QSysInfo::kernelVersion() + QLatin1Char(')');
    QString host = QHostInfo::localHostName();
    if (host.isEmpty())
        host = QStringLiteral("unknown");
    const std::optional<qint64> ram = systemMemoryMb();
    _deviceInfo = host + QStringLiteral(" | cores=") + QString::number(QThread::idealThreadCount())
                  + QStringLiteral(" | ram=") + (ram ? QString::number(*ram) : QStringLiteral("?"))
                  + QStringLiteral("MB");
}
