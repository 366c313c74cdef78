/*
 * Frames a page and runs background jobs for as long as the frame lives. The first show event
 * starts them all: fonts, the repeating cloud pass, one delayed reconciliation, the fiscal
 * synchronisation and the focus listener. Each job is a coroutine launched without being awaited,
 * so it catches its own errors; all but the touch keyboard's log them. Timing and the keyboard
 * factory are shared by all wrappers and read in the constructor, so they must be set before a
 * wrapper is made.
 */
#include "ui/widgets/activity_wrapper.h"

#include "core/config/font_utils.h"
#include "core/database/screen_database.h"
#include "core/utils/async.h"
#include "core/utils/platform_session.h"
#include "core/utils/timers.h"
#include "providers/app_state_provider.h"
#include "ui/app_services.h"

#include <QApplication>
#include <QDebug>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

namespace {

ActivityWrapper::Timing& sharedTiming()
{
    static ActivityWrapper::Timing t;
    return t;
}

// An empty function, the starting state, means the platform's own keyboard is used.
std::function<std::unique_ptr<TouchKeyboard>()>& touchKeyboardFactory()
{
    static std::function<std::unique_ptr<TouchKeyboard>()> f;
    return f;
}

// Call it only inside a catch block, since it describes the exception being handled there.
QString errorText()
{
    return Async::describeCurrentException();
}

// Every new wrapper runs this, so fonts that are already loaded are not loaded again. A failure is
// only logged and the page goes on.
QCoro::Task<> initFonts()
{
    try {
        if (!FontUtils::instance().isReady())
            co_await FontUtils::instance().init();
    } catch (...) {
        qDebug().noquote() << "fonts error: " + errorText();
    }
}

// Takes the jobs by value: the coroutine's own share keeps them alive if the wrapper is deleted
// during the await.
QCoro::Task<> runReconcile(std::shared_ptr<AppServices::CloudJobs> cloud)
{
    try {
        co_await cloud->reconcile();
    } catch (...) {
        qDebug().noquote() << "reconcile error: " + errorText();
    }
}

// Looks at the state once, when the wrapper starts. Without a container, without a loaded state or
// with `useFiscal` off it ends quietly.
QCoro::Task<> syncFiscalReceipts()
{
    if (!hasGlobalContainer())
        co_return;
    const AsyncValue<AppModel> state = globalContainer().read(appStateProvider);
    if (!state.hasValue() || !state.value()->useFiscal)
        co_return;
    try {
        co_await AppServices::slots().fiscalStartupSync(*state.value());
    } catch (...) {
        qDebug().noquote() << "Fiscal: Startup sync error: " + errorText();
    }
}

// Climbs from the focused widget through its parents, since the focus may sit on a part inside an
// editor. The nearest editor decides, and a read-only one answers false.
bool isTextEditor(QWidget* w)
{
    for (; w; w = w->parentWidget()) {
        if (qobject_cast<QLineEdit*>(w) || qobject_cast<QPlainTextEdit*>(w) || qobject_cast<QTextEdit*>(w))
            return !w->property("readOnly").toBool();
    }
    return false;
}

// The keyboard belongs to the wrapper, which may be deleted while the setting is read. `self` must
// therefore be tested after the await, before the raw pointer is used.
QCoro::Task<> startTouchKeyboard(QPointer<ActivityWrapper> self, TouchKeyboard* keyboard)
{
    bool fullScreen = false;
    try {
        fullScreen = co_await ScreenDatabase().get();
    } catch (...) {
        // When the setting cannot be read, the keyboard is not started.
        co_return;
    }
    if (!self || !fullScreen || !keyboard)
        co_return;
    keyboard->start();
}

} // namespace

void ActivityWrapper::setTiming(Timing timing)
{
    sharedTiming() = timing;
}

ActivityWrapper::Timing ActivityWrapper::timing()
{
    return sharedTiming();
}

void ActivityWrapper::setTouchKeyboardFactory(std::function<std::unique_ptr<TouchKeyboard>()> factory)
{
    touchKeyboardFactory() = std::move(factory);
}

ActivityWrapper::ActivityWrapper(QWidget* child, QWidget* parent)
    : QWidget(parent)
    , _child(child)
    , _timing(sharedTiming())
{
    setObjectName(QStringLiteral("activityWrapper"));
    // The page's own route name wins; without one its class name serves.
    if (child && child->property("routeName").isValid())
        setProperty("routeName", child->property("routeName"));
    else if (child)
        setProperty("routeName", QString::fromLatin1(child->metaObject()->className()));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (child)
        layout->addWidget(child);
    // With no factory in the slot `_cloud` stays null, and both the reconciliation and the sync
    // passes are skipped.
    if (AppServices::slots().makeCloudJobs)
        _cloud = AppServices::slots().makeCloudJobs();
    _touchKeyboard = touchKeyboardFactory() ? touchKeyboardFactory()() : TouchKeyboard::forPlatform();
}

// The timers and the focus listener go with the wrapper; a pass already
// running ends on its own. The focus listener is let go first: the pages
// inside give up the focus as they are deleted, after this wrapper has
// stopped being one.
ActivityWrapper::~ActivityWrapper()
{
    disconnect(_focusListener);
}

// A widget gets a show event each time it is shown again, so the flag keeps the jobs from starting
// twice.
void ActivityWrapper::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!_started) {
        _started = true;
        start();
    }
}

void ActivityWrapper::start()
{
    Async::unawaited(initFonts(), QStringLiteral("activity"));
    syncUpdates();
    if (_cloud) {
        Timers::singleShot(int(_timing.reconcileDelay.count()), this, [this] {
            Async::unawaited(runReconcile(_cloud), QStringLiteral("activity"));
        });
    }
    Async::unawaited(syncFiscalReceipts(), QStringLiteral("activity"));
    // The signal covers the whole application, so a field in another window, such as a dialog,
    // counts too. The connection is kept for the destructor to cut.
    _focusListener =
        connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { onFocusChange(now); });
}

// The flag allows a single chain of timers per wrapper; a second chain would double the passes.
void ActivityWrapper::syncUpdates()
{
    if (_syncActive)
        return;
    _syncActive = true;
    scheduleSync();
}

void ActivityWrapper::scheduleSync()
{
    // Ends with the wrapper: the timer is bound to it.
    Timers::singleShot(int(_timing.syncInterval.count()), this, [this] {
        // The next timer is set before the pass begins, so neither a slow nor a failed pass breaks
        // the chain. With 10000 ms, passes begin about 10, 20 and 30 seconds after the start.
        scheduleSync();
        if (!_cloud)
            return;
        // The jobs go in as a parameter, not a capture: parameters are copied into the coroutine's
        // frame, while captures would die with this temporary lambda at the first suspension.
        Async::unawaited(
            [](std::shared_ptr<AppServices::CloudJobs> cloud) -> QCoro::Task<> {
                try {
                    co_await cloud->sync();
                } catch (...) {
                    qDebug().noquote() << "sync error: " + errorText();
                }
            }(_cloud),
            QStringLiteral("activity"));
    });
}

// `now` is null when the focus leaves the application's widgets.
void ActivityWrapper::onFocusChange(QWidget* now)
{
    if (!now || !isTextEditor(now))
        return;
    Async::unawaited(startTouchKeyboard(this, _touchKeyboard.get()), QStringLiteral("activity"));
}

// Takes the route name from the child's class alone, without asking for a "routeName" property as
// ActivityWrapper does. A null child leaves an empty frame.
RemoteSyncWrapper::RemoteSyncWrapper(QWidget* child, QWidget* parent)
    : QWidget(parent)
    , _child(child)
{
    setObjectName(QStringLiteral("remoteSyncWrapper"));
    if (child)
        setProperty("routeName", QString::fromLatin1(child->metaObject()->className()));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (child)
        layout->addWidget(child);
}
