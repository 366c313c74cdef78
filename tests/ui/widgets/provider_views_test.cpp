/*
 * Checks that widgets built on provider cells follow them from loading to a value, into failure
 * and back, and which text each form of the failure shows. The tests steer an asynchronous cell
 * through `next`, set before the computation reads it; invalidate() makes the cell compute again
 * and settle() lets it finish. The last test reads a stored app model from a temporary directory
 * instead, and puts the global source and box store back at its end.
 */
#include "ui/support/screen_fixture.h"

#include "core/database/app_state_database.h"
#include "core/database/box/box_store.h"
#include "providers/app_state_provider.h"
#include "support/await_task.h"
#include "support/log_capture.h"
#include "ui/widgets/provider_app_state.h"
#include "ui/widgets/provider_views.h"
#include "ui/widgets/state_views.h"

#include <QTemporaryDir>
#include <QTimer>

#include <qcoro/qcorotimer.h>

namespace {

// A cell whose next computation gives `next`, or fails when it is empty,
// one turn of the event loop after it starts.
std::optional<int> next;

QCoro::Task<int> computeCount(Ref)
{
    QTimer turn;
    turn.setSingleShot(true);
    turn.start(0);
    // Without this suspension the value could be there at once, and the loading state could not be
    // observed.
    co_await turn;
    // Read after the wait, so what counts is the value `next` has when the computation resumes.
    if (!next)
        throw std::runtime_error("boom");
    co_return int(*next);
}

const FutureProvider<int> countProvider{QStringLiteral("countProvider"), computeCount};

// Reduces the view's present content to a string; the placeholder for other widgets avoids a null
// label and keeps a failed comparison readable.
QString shown(const ProviderDataView* view)
{
    if (qobject_cast<AppLoadingScreen*>(view->content()))
        return QStringLiteral("<loading>");
    auto* label = qobject_cast<QLabel*>(view->content());
    return label ? label->text() : QStringLiteral("<other>");
}

using ProviderViewsTest = ScreenTest;

} // namespace

TEST_F(ProviderViewsTest, ShowsLoadingThenTheValueKeepsItWhileReloadingAndFailsWithTheUnknownErrorText)
{
    ProviderContainer container;
    LogCapture log;
    next = 5;
    auto builder = [](int n) { return new QLabel(QString::number(n)); };
    auto* view = AppModelUi::whenProviderData(builder, countProvider, container);
    home->layout()->addWidget(view);
    // The event loop has not run yet, so the computation is still waiting on its timer.
    EXPECT_EQ(shown(view), "<loading>");
    settle();
    EXPECT_EQ(shown(view), "5");

    next.reset();
    container.invalidate(countProvider);
    settle();
    // The failure takes the place of the old 5. The exception's own words go to the log and not to
    // the screen.
    EXPECT_EQ(shown(view), "An Unknown Error: ");
    EXPECT_EQ(log.matching("countProvider error: boom").size(), 1);

    // A failure is not final: the next computation that succeeds brings the value back.
    next = 7;
    container.invalidate(countProvider);
    settle();
    EXPECT_EQ(shown(view), "7");
}

TEST_F(ProviderViewsTest, SliverAndScreenFormsOfTheFailure)
{
    ProviderContainer container;
    LogCapture log;
    next.reset();
    auto builder = [](int n) { return new QLabel(QString::number(n)); };
    auto* sliver = AppModelUi::whenProviderDataSliver(builder, countProvider, container);
    auto* quiet = ProviderUi::whenProviderData(container, builder, countProvider);
    home->layout()->addWidget(sliver);
    home->layout()->addWidget(quiet);
    settle();
    EXPECT_EQ(shown(sliver), "An Unknown Error");
    EXPECT_EQ(shown(quiet), "An Unknown Error: ");
    // Both views watch one cell in one container; if the quiet form logged too, there would be two
    // lines.
    EXPECT_EQ(log.matching("countProvider error").size(), 1) << "only the sliver form logs";
}

TEST_F(ProviderViewsTest, WrappersFollowTheSettingsCell)
{
    QTemporaryDir dir;
    BoxStore::init(dir.path());
    AppModel stored;
    stored.isDark = true;
    stored.shopName = QStringLiteral("Choyxona");
    // Stored before the container exists, so the cell's first read finds it.
    test::awaitTask(AppStateDatabase().updateApp(stored));

    ProviderContainer container;
    ProviderAppState source(container);
    AppStateSource::setCurrent(&source);
    QList<const AppModel*> built;
    auto* wrapper = new AppStateWrapper([&](const AppColors&, const AppModel* model) {
        // Records each build, so the last entry is the model now shown; it may be null, which the
        // label allows for.
        built << model;
        return new QLabel(model ? model->shopName.value_or(QString()) : QString());
    });
    home->layout()->addWidget(wrapper);
    settle();
    ASSERT_FALSE(built.isEmpty());
    ASSERT_NE(built.last(), nullptr);
    EXPECT_EQ(built.last()->shopName, QStringLiteral("Choyxona"));
    EXPECT_EQ(built.last()->providerRef, &container);
    EXPECT_TRUE(wrapper->colors().isDark());

    auto app = test::awaitTask(BoxStore::instance().open("app"));
    // Spoils the stored record behind the cell's back; invalidating makes the cell read it again
    // and fail.
    test::awaitTask(app->put("data", QStringLiteral("not json")));
    container.invalidate(appStateProvider);
    settle();
    EXPECT_EQ(source.snapshot().status, AppStateSource::Status::error);

    // `source` is a local, so the global pointer must be cleared before it is destroyed.
    AppStateSource::setCurrent(nullptr);
    BoxStore::reset();
}
