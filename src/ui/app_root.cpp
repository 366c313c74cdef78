/*
 * Chooses the root screen from the current app state and swaps it when the state or the window's
 * width changes. showIn() sets the state source before it makes the root, because the constructor
 * connects to that source and reads it at once. Both state changes and resizes end in refresh(),
 * which shows a loading or error view until there is a model, then takes the screen from
 * chooseRoot().
 */
#include "ui/app_root.h"

#include "core/config/localization.h"
#include "core/model/app_model.h"
#include "core/network/terminal_session.h"
#include "ui/config/app_theme.h"
#include "ui/pages/login_page.h"
#include "ui/pages/onboard_page.h"
#include "ui/widgets/activity_wrapper.h"
#include "ui/widgets/app_state_wrapper.h"
#include "ui/widgets/provider_app_state.h"
#include "ui/config/app_router.h"
#include "ui/widgets/state_views.h"

#include <QApplication>
#include <QVBoxLayout>

namespace {
// One flag for the whole process, returned by reference so that callers can set it: a second
// AppRoot does not restore the locale again.
bool& localeRestored()
{
    static bool restored = false;
    return restored;
}
} // namespace

// Width and terminal address are tested before the PIN: at 599 wide an empty PIN still gives
// remoteOnboard, while at 600 without a terminal address it gives adminPin.
RootChoice chooseRoot(const std::optional<QString>& apiUrl, double windowWidth, const QString& pincode)
{
    const bool terminal = apiUrl && TerminalSession::isTerminal(*apiUrl);
    if (windowWidth < 600 || terminal)
        return RootChoice::remoteOnboard;
    return pincode.isEmpty() ? RootChoice::adminPin : RootChoice::onboard;
}

void AppRoot::restoreLocale(const AppModel& model)
{
    if (localeRestored())
        return;
    // Set before the checks below, so a malformed or failing locale is not tried again on each
    // refresh.
    localeRestored() = true;
    const QStringList parts = model.locale.split(QLatin1Char('_'));
    if (model.locale.isEmpty() || parts.size() != 2 || parts[0].isEmpty())
        return;
    const AppLocale locale{parts[0], parts[1]};
    Localization& l10n = Localization::instance();
    if (l10n.locale() == locale)
        return;
    try {
        l10n.setLocale(locale);
    } catch (...) {
        // The choice could not be kept; the texts stay as they are.
    }
}

void AppRoot::resetLocaleRestoredForTests()
{
    localeRestored() = false;
}

AppRoot::AppRoot(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("appRoot"));
    setProperty("routeName", QStringLiteral("MyApp"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    connect(AppStateSource::current(), &AppStateSource::changed, this, &AppRoot::refresh);
    refresh();
}

void AppRoot::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    refresh();
}

void AppRoot::replace(QWidget* next)
{
    if (_content) {
        layout()->removeWidget(_content);
        _content->hide();
        // Deletion waits for the event loop, since the old screen may still be handling the event
        // that led here.
        _content->deleteLater();
    }
    _content = next;
    layout()->addWidget(next);
}

void AppRoot::refresh()
{
    const AppStateSource::Snapshot snap = AppStateSource::current()->snapshot();
    const int status = int(snap.status);
    if (snap.status != AppStateSource::Status::data || !snap.model) {
        if (status == _status && _content)
            return;
        _status = status;
        _choice.reset();
        const AppColors colors(snap.isDark);
        if (snap.status == AppStateSource::Status::error) {
            // What went wrong is in the developer log; the user reads the
            // record again once it is mended.
            replace(AppStateWrapper::errorView(colors));
            applyAppTheme(this, colors);
        } else {
            replace(new AppLoadingScreen());
        }
        return;
    }
    const AppModel& model = *snap.model;
    // Comes before any screen is built from the model, so that its texts start in the restored
    // language.
    restoreLocale(model);
    // Inside the constructor the root is its own hidden window with no real width yet; 1440 counts
    // as wide until a resize decides again.
    const double width = window()->isVisible() || window() != this ? window()->width() : 1440;
    const RootChoice choice = chooseRoot(model.apiUrl, width, model.pincode);
    // Going from 1000 to 900 wide keeps the choice and so the screen with its state; only a new
    // choice, status or theme rebuilds it.
    if (_choice == choice && _status == status && _dark == model.isDark && _content)
        return;
    _status = status;
    _choice = choice;
    _dark = model.isDark;
    const AppColors colors(model.isDark);
    switch (choice) {
    case RootChoice::remoteOnboard:
        replace(new RemoteSyncWrapper(new OnboardPage));
        break;
    case RootChoice::onboard:
        replace(new ActivityWrapper(new OnboardPage));
        break;
    case RootChoice::adminPin:
        replace(new ActivityWrapper(new LoginPageHarom(model, colors, true)));
        break;
    }
}

AppRoot* AppRoot::showIn(AppNavigator* navigator, ProviderContainer& container)
{
    // Outlives the window, whose screens listen to it until they go.
    auto* state = new ProviderAppState(container, qApp);
    AppStateSource::setCurrent(state);
    auto* root = new AppRoot;
    Route::Options route;
    route.name = QStringLiteral("MyApp");
    navigator->replaceAll(root, route);
    return root;
}
