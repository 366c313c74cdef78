#pragma once
// The till's window as the program makes it, before the start-up runs: the
// window, the bar of documents that did not print over it, the route name
// for the crash log and the page wrapper; and the start-up's last step that
// shows the first screen in it. main() runs it, and a test starts the
// program the same way.

#include "ui/app_startup.h"

#include <memory>

class AppWindow;
class PrintFailuresPanel;

class AppProgram {
public:
    AppProgram();
    ~AppProgram();
    AppProgram(const AppProgram&) = delete;
    AppProgram& operator=(const AppProgram&) = delete;

    AppWindow& window() const { return *_window; }
    PrintFailuresPanel* printFailures() const { return _printFailures; }

    // `options` with the step that shows the first screen in this window,
    // as it was left (full screen or not).
    StartupOptions startupOptions(StartupOptions options);

private:
    std::unique_ptr<AppWindow> _window;
    PrintFailuresPanel* _printFailures = nullptr;
};
