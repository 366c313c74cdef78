#pragma once
// The shell on real stores: a box store and the object database in a
// temporary folder, the process's state container fed to the screens, a
// shown 1440 x 1024 window whose AppRouter::open wraps pages in the
// activity wrapper, and the services slots restored after each test.

#include "controllers/order_controller.h"
#include "core/database/app_state_database.h"
#include "core/database/box/box_store.h"
#include "core/database/employee_database.h"
#include "core/database/isar_database.h"
#include "core/services/logger_service.h"
#include "core/services/order_sync_service.h"
#include "core/services/secret_store.h"
#include "core/utils/pin_hash.h"
#include "providers/app_state_provider.h"
#include "providers/employee_provider.h"
#include "ui/app_services.h"
#include "ui/app_startup.h"
#include "ui/config/app_router.h"
#include "ui/widgets/activity_wrapper.h"
#include "ui/widgets/app_state_wrapper.h"
#include "ui/widgets/provider_app_state.h"
#include "ui/widgets/show_toast.h"

#include "support/await_task.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

#include "ui/support/user_input.h"
#include "ui/support/window_click.h"

#include <gtest/gtest.h>

#include <algorithm>

class ShellTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        BoxStore::init(dir.filePath("database"));
        IsarDatabase::instance().open(dir.path(), IsarDatabase::collectionSchemas());
        _iterations = PinHash::defaultIterations();
        PinHash::setDefaultIterations(1000);
        AppServices::reset();
        SecretStore::setProcess(std::make_shared<FileSecretStore>(dir.filePath("secrets")));
        installSessionSources();
        if (!hasGlobalContainer())
            createGlobalContainer();
        resetCells();
        state = new ProviderAppState(globalContainer());
        AppStateSource::setCurrent(state);
        AppRouter::setPageWrapper([](QWidget* page) -> QWidget* { return new ActivityWrapper(page); });
        navigator = new AppNavigator;
        AppNavigator::setRoot(navigator);
        navigator->resize(1440, 1024);
        navigator->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(navigator));
    }

    void TearDown() override
    {
        delete navigator;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        AppRouter::setPageWrapper({});
        AppStateSource::setCurrent(nullptr);
        delete state;
        resetCells();
        Employees::setSessionPin(QString());
        TerminalSession::setAddressSource({});
        TerminalSession::setPinSource({});
        AppStateHooks::setKeyboardSwitch({});
        AppStateHooks::setCloudTokenSource({});
        OrderSyncService::instance().setRefreshHook({});
        OrderController::setInvoiceStarter({});
        SecretStore::setProcess({});
        AppServices::reset();
        PinHash::setDefaultIterations(_iterations);
        IsarDatabase::instance().close();
        BoxStore::reset();
    }

    static void resetCells()
    {
        ProviderContainer& c = globalContainer();
        c.invalidate(appStateProvider);
        c.invalidate(employeeProvider);
        c.invalidate(savedEmployeeProvider);
        c.invalidate(currentEmployeeProvider);
    }

    // Stores the settings record and lets the screens see it.
    void saveSettings(const AppModel& model)
    {
        test::awaitTask(AppStateDatabase().updateApp(model));
        globalContainer().invalidate(appStateProvider);
        waitUntil([] {
            const auto s = AppStateSource::current()->snapshot();
            return s.status == AppStateSource::Status::data && s.model;
        });
    }
    AppModel settings() { return test::awaitTask(AppStateDatabase().getApp()); }

    Employee addEmployee(const QString& name, const QString& role, const QString& pin,
                         const QString& roleId = QStringLiteral("r1"))
    {
        Employee e;
        e.fullname = name;
        e.roleName = role;
        e.roleId = roleId;
        e.pincode = pin;
        e.createdDate = QStringLiteral("2026-12-01T09:00:00.000");
        return test::awaitTask(EmployeeDatabase().set(e));
    }

    // Runs the event loop until `done` holds (at most `ms`).
    template <typename F>
    static bool waitUntil(F done, int ms = 30000)
    {
        return test::waitFor(std::move(done), ms);
    }

    QString topRoute() const { return navigator->top() ? navigator->top()->name() : QString(); }
    QStringList toasts() const
    {
        QStringList texts;
        for (Toast* t : ShowToast::shown(navigator))
            texts << t->message();
        return texts;
    }
    // "action logType fullname" of each audit entry, oldest first.
    QStringList audit()
    {
        QList<AuditLogIsar> logs = test::awaitTask(LoggerService::getLogs(0, {.limit = 100}));
        QStringList lines;
        for (auto it = logs.crbegin(); it != logs.crend(); ++it)
            lines << it->actionType.value_or(QString()) + QLatin1Char(' ') + it->logType.value_or(QString())
                         + QLatin1Char(' ') + (it->employee ? it->employee->fullname : QString());
        return lines;
    }

    template <typename T = QWidget>
    T* find(const QString& name) const
    {
        return test::findShown<T>(navigator, name);
    }
    // A click on the shown window where `w` lies (test::click). A control
    // just built into a shown screen is drawn on the next turn of the event
    // loop: the tap waits for it to show, as a person does (one that never
    // shows fails the tap).
    static void tap(QWidget* w)
    {
        QPointer<QWidget> control(w);
        if (control && !control->isVisible())
            waitUntil([&] { return !control || control->isVisible(); }, 30000);
        test::tap(control);
    }
    // Closes the toasts shown by their close buttons, as a person clears
    // them off a control they lie over. A toast also ends by its own timer,
    // which a busy machine may run while the pointer moves: each button is
    // checked and pressed with no turn of the event loop in between, and
    // one already gone is left alone.
    void closeToasts()
    {
        test::waitForRouteTransitions(navigator, 5000);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QList<QPointer<Toast>> shown;
        for (Toast* t : ShowToast::shown(navigator))
            shown << t;
        for (const QPointer<Toast>& t : shown) {
            if (!t || t->isHidden())
                continue;
            QWidget* close = t->closeButton();
            const QPoint centre = close->rect().center();
            if (!test::reaches(close, centre))
                continue;
            QWidget* window = close->window();
            QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, close->mapTo(window, centre));
        }
        waitUntil([&] { return ShowToast::shown(navigator).isEmpty(); }, 10'000);
    }
    // Holds a press on `w` until `done` holds (a long press has fired), then
    // lets go. A busy machine can deliver the long-press timer late, so the
    // hold is not a fixed time.
    template <typename F>
    static bool holdUntil(QWidget* w, F done, int ms = 30000)
    {
        if (!w)
            return false;
        QPointer<QWidget> held(w);
        test::pressAt(w);
        const bool ok = waitUntil(done, ms);
        if (held)
            test::releaseAt(held);
        return ok;
    }

    QTemporaryDir dir;
    AppNavigator* navigator = nullptr;
    ProviderAppState* state = nullptr;
    // Types the answers into the real save dialog when an export opens it.
    test::SaveDialogAnswers saveDialogs;

private:
    int _iterations = 0;
};
