/*
 * Builds the main window with its print-failure panel, and hands start-up the callback that shows
 * the root screen in it. The constructor's hooks run for as long as the window or this object
 * lives.
 */
#include "ui/app_program.h"

#include "core/services/crash_log_service.h"
#include "core/utils/async.h"
#include "ui/app_root.h"
#include "ui/app_window.h"
#include "ui/config/app_router.h"
#include "ui/widgets/activity_wrapper.h"
#include "ui/widgets/print_failures_panel.h"

#include <QPointer>

AppProgram::AppProgram() : _window(std::make_unique<AppWindow>())
{
    // Kitchen tickets and badges that did not print stay listed over it.
    _printFailures = new PrintFailuresPanel(_window.get());
    // The route in front, for the crash log's entries.
    AppNavigator* navigator = _window->navigator();
    QObject::connect(navigator, &AppNavigator::routesChanged, _window.get(), [navigator] {
        if (Route* top = navigator->top())
            CrashLogService::setCurrentRouteName(top->name());
    });
    AppRouter::setPageWrapper([](QWidget* page) -> QWidget* { return new ActivityWrapper(page); });
}

AppProgram::~AppProgram()
{
    // The wrapper is set on AppRouter, not on this object, so it would otherwise stay in force
    // after the window is gone.
    AppRouter::setPageWrapper({});
}

StartupOptions AppProgram::startupOptions(StartupOptions options)
{
    // The returned options may outlive this object; the guarded pointer turns null with the
    // window, and the step then does nothing.
    QPointer<AppWindow> window(_window.get());
    options.showRootView = [window](ProviderContainer& container) {
        if (!window)
            return;
        AppRoot::showIn(window->navigator(), container);
        Async::unawaited(window->showAsStored(), QStringLiteral("window"));
    };
    return options;
}
