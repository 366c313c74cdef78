#pragma once
// The process-wide error log.
//
// Any part of the till reports an error with a short source word ("zone",
// "platform", "qt", "server", ...), the error, where known its stack trace,
// and an optional map of context values. The log appends one text block per
// error to logs/<year-month-day>/hour<H>.txt under the application-support
// folder and removes day folders older than ten days when it opens.
//
// Reporting never waits and never fails: `log` only builds the entry; the
// formatting and the append run later, one at a time and in the order of
// reporting. Entries reported before `init` has found the folder are held
// (at most 500, later ones dropped with their number used up) and written
// once it is open. A failed append loses that entry only.
//
// The log is the crash sink of Async (core/utils/async.h): start-up installs
// it, and from then on every error that escapes an unawaited task or that a
// part reports through Async::reportError lands here.

#include "core/utils/async.h"
#include "core/utils/date_time.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>

#include <qcoro/qcorotask.h>

#include <deque>
#include <functional>
#include <optional>

class CrashLogService : public CrashSink {
public:
    // What was thrown or reported: the name of its type and its text.
    struct Error {
        QString typeName;
        QString text;
    };
    // Context values in the order given.
    using Context = QList<QPair<QString, QVariant>>;

    struct Options {
        // The application-support folder; none when it cannot be found. By
        // default the platform's application data folder.
        std::function<std::optional<QString>()> appSupportDir;
        // The local time now; by default the till's clock.
        std::function<DateTime()> now;
    };

    static inline const QString kAppVersion = QStringLiteral("2.8.210");
    static constexpr int kMaxPending = 500;
    // The source word of the user-interface toolkit's reports.
    static inline const QString kToolkitSource = QStringLiteral("qt");

    // The one service of the process (made at first use).
    static CrashLogService& instance();

    explicit CrashLogService(Options options = {});
    ~CrashLogService() override;

    // Finds or makes the folder "logs", reads the application and system
    // lines, starts the removal of old days and queues the held entries.
    // Never fails; a second call while open or opening does nothing.
    QCoro::Task<> init();

    void log(const QString& source, const Error& error, const QString& stackTrace = {},
             const Context& context = {}, const QString& diagnostics = {});

    // A report of the user-interface toolkit.
    struct ToolkitReport {
        Error error;
        QString stackTrace;
        QString library;
        QString errorContext;
        bool silent = false;
        QString diagnostics;
    };
    void logToolkitError(const ToolkitReport& report);

    // CrashSink: an error that a part of the till reports.
    void report(const QString& source, const QString& message, const QVariantMap& context = {}) override;

    // The folder "logs"; none before init has set it.
    std::optional<QString> logsRootPath() const { return _logsDir; }

    // The name of the screen in front, written into every entry.
    static void setCurrentRouteName(const QString& name);
    static std::optional<QString> currentRouteName();

    // Number of entries held until the log opens.
    int pendingCount() const { return int(_pending.size()); }
    // Whether writes are still queued (tests wait for this to end).
    bool isWriting() const { return !_writeQueue.empty() || _writeScheduled; }

    // Pieces of the block format, public for their tests.
    static QString formatDuration(qint64 micros);
    static QString formatDay(const DateTime& time);
    static QString safeToString(const QVariant& value);
    // True for a name of four digits, a hyphen, two digits, a hyphen, two
    // digits; gives local midnight of that date, with the calendar's
    // roll-over (2026-13-45 is 14 February 2027).
    static std::optional<DateTime> dayFolderDate(const QString& name);

private:
    struct PendingEntry {
        QString source;
        Error error;
        QString stackTrace;
        Context context;
        QString diagnostics;
        DateTime time;
        qint64 number = 0;
    };

    void submit(PendingEntry entry);
    void enqueueWrite(PendingEntry entry);
    void drainWrites();
    void writeEntry(const PendingEntry& entry) const;
    QString formatBlock(const PendingEntry& entry) const;
    void purgeOld();
    void collectAppInfo();
    void collectDeviceInfo();
    DateTime now() const;

    Options _options;
    std::optional<QString> _logsDir;
    bool _initializing = false;
    qint64 _counter = 0;
    DateTime _startedAt;
    std::deque<PendingEntry> _pending;
    std::deque<PendingEntry> _writeQueue;
    bool _writeScheduled = false;
    QString _appInfo = QStringLiteral("unknown");
    QString _osInfo = QStringLiteral("unknown");
    QString _deviceInfo = QStringLiteral("unknown");
    std::optional<QString> _appVersion;
    std::shared_ptr<bool> _alive;
};
