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
// goes on. Every step is a replaceable function so tests can run the order
// without a real database or window.

#include "core/utils/startup_support.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>

class CrashLogService;
class ProviderContainer;

struct StartupOptions {
    Startup::Console console = Startup::stdoutConsole();
    // The application-support folder (made when missing); none: the start
    // ends at step 2.
    std::function<std::optional<QString>()> appSupportDir;
    // Step 3: the key-value store on <appDir>/database.
    std::function<void(QString databaseFolder)> initBoxStore;
    // Step 4: the object database in <appDir> and the one-time migrations.
    std::function<QCoro::Task<>(QString appDir)> initObjectDatabase;
    // Step 6.
    std::function<QCoro::Task<>()> enableLaunchAtStartup;
    // Step 8: the localisation layer reading the preferences file.
    std::function<QCoro::Task<>(QString preferencesFile)> initLocalization;
    std::chrono::milliseconds localizationLimit{5000};
    // Step 9.
    std::function<ProviderContainer&()> createContainer;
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
