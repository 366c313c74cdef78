#pragma once
// The start of the till, in its fixed order. Each step prints a console line
// that begins "[BOOT] step" and its number, so a start that stops can be
// read off the console:
//
//   error hooks, crash log opened
//   1  platform setup            9   the one state container
//   2  application-support folder 10-12 catalogue loads deferred
//   3  key-value store           13  terminal WebSocket client (scheduled)
//   4  object database, migrations 14 chat bot (scheduled)
//   5  action channel            15  the root view is shown
//   6  start with the session    16  shown; then the background loads
//   7  local server (scheduled)
//      preferences file repaired
//   8  localisation (5 s limit, one retry)
//
// A failure in steps 2 to 4 ends the start (it reaches the zone hook: the
// crash log and a console block); everything else is logged and the start
// goes on. A full disk in steps 2 to 4 (the folder's lock file, the
// folder of the key-value store, the check for work before the object
// database and its opening) is told in a window and waited out (the step
// runs again once there is room). Two things come before the first
// screen that the owner sees in windows of their own: after step 2, a till already running on the same
// folder (this start says so and ends); before step 4, a long fill of new
// indexes after an update (shown with its progress, after a check of the
// free disk it needs: when short, the start says how much to free and
// ends). Every step is a replaceable function so tests can run the order
// without a real database or window.

#include "core/utils/startup_support.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>

class CrashLogService;
class ProviderContainer;

// The start ended on purpose after telling the owner why, in a window they
// closed: another till runs on the same folder, or the disk has too little
// room for the work before the first screen. Nothing was changed.
class StartupStopped : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct StartupOptions {
    Startup::Console console = Startup::stdoutConsole();
    // The application-support folder (made when missing); none: the start
    // ends at step 2.
    std::function<std::optional<QString>()> appSupportDir;
    // Before step 3: makes this start the one till of <appDir> for the life
    // of the process; false while another till holds the folder: the start
    // says so in a window and, once it is closed, ends (StartupStopped).
    std::function<bool(QString appDir)> holdInstance;
    // Before step 4: the work the object database's opening has to do
    // first, shown (prepareObjectDatabase below); throws StartupStopped.
    std::function<QCoro::Task<>(QString appDir)> prepareObjectDatabase;
    // Step 3: the key-value store on <appDir>/database.
    std::function<void(QString databaseFolder)> initBoxStore;
    // Step 4: the object database in <appDir> and the one-time migrations.
    // A disk without room for them (DiskFullFailure) does not end the
    // start: a window tells the owner, in the words the till's doors answer
    // a full disk with, and the step is tried again at this interval until
    // there is room; then the window closes and the start goes on.
    std::function<QCoro::Task<>(QString appDir)> initObjectDatabase;
    std::chrono::milliseconds diskRoomRetry{3000};
    // Step 6.
    std::function<QCoro::Task<>()> enableLaunchAtStartup;
    // Step 8: the localisation layer reading the preferences file.
    std::function<QCoro::Task<>(QString preferencesFile)> initLocalization;
    std::chrono::milliseconds localizationLimit{5000};
    // Step 9.
    std::function<ProviderContainer&()> createContainer;
    // After step 9, whatever the first page: loads the document fonts (a
    // kitchen ticket may print before anyone logs in) and settles the
    // printouts an earlier run left under way. May be empty.
    std::function<QCoro::Task<>()> startPrinting;
    // Step 13: the settings record's `apiUrl`, read when the step runs.
    std::function<QCoro::Task<std::optional<QString>>()> loadApiUrl;
    // Step 15: shows the root view in the window.
    std::function<void(ProviderContainer&)> showRootView;
    // After step 16.
    std::function<void(ProviderContainer&)> warmup;
};

// The options of the real program: the platform's folders, the real stores,
// the localisation layer and the process's services (AppServices).
StartupOptions defaultStartupOptions();

// Runs the sequence; throws what ended it.
QCoro::Task<> runStartup(StartupOptions options);

// Work that opening the object database in <appDir> has to do first and
// that takes long on a large store (indexes a new version adds, filled from
// years of records) runs on a worker behind a window that says what the
// till does and how far it is, in the owner's language; the window closes
// when it is done. Before it the free disk it needs is checked: when short,
// the window tells how much to free, nothing is changed, and once the owner
// has closed it this throws StartupStopped. Nothing to do: no window.
struct DatabasePreparation {
    // Bytes free for the till on the disk holding `folder`.
    std::function<qint64(QString folder)> freeBytes;
    Startup::Console console = Startup::stdoutConsole();
};
QCoro::Task<> prepareObjectDatabase(QString appDir, DatabasePreparation how);

// The one-till lock of <appDir>, held until the process ends; false when
// another process holds it.
bool holdTillFolder(const QString& appDir);

// Wires what the stores and the settings cell reach beyond the core: the
// terminal session's address (the settings record) and PIN (the last
// login's), the on-screen keyboard switch, and the online invoice of a close
// paid online (with its checkout sheet).
void installSessionSources();

// The hooks installed before anything else: errors escaping unawaited tasks
// and reports of the toolkit go to `crashLog` (scanner noise dropped), and
// debug messages containing "Unable to parse JSON message" are dropped.
void installErrorHooks(CrashLogService& crashLog);

// The zone hook: an error that ended the start (or escaped it), unless it
// is scanner noise, goes to the crash log with source "zone" and prints the
// five-line console block.
void reportZoneError(const std::exception_ptr& error, CrashLogService& crashLog,
                     const Startup::Console& console = Startup::stdoutConsole());
