/*
 * Drives the navigator's stack of routes through AppRouter: go puts a page on top and completes
 * when that page is closed, open replaces the stack, and close takes the top route off. The tests
 * start from a stack that holds only HomePage and read it back through depth, routeNames and
 * visibility. Stack changes are often checked at once, while results of a coroutine and focus are
 * read after settle().
 */
#include "ui/support/screen_fixture.h"

#include "core/utils/async.h"
#include "ui/widgets/app_dialogs.h"

#include <QApplication>
#include <QLineEdit>
#include <QVariantAnimation>

// The two pages are empty because only their class names matter: Q_OBJECT gives each its own name
// in the meta-object, which is what routeNames() is compared with.
class ListPage : public QWidget {
    Q_OBJECT
};
class DetailPage : public QWidget {
    Q_OBJECT
};

using AppRouterTest = ScreenTest;

TEST_F(AppRouterTest, OpenReplacesTheStackAndGoStacksByClassName)
{
    EXPECT_EQ(navigator->routeNames(), QStringList{"HomePage"});
    EXPECT_FALSE(AppRouter::canGoBack(home));

    auto* orders = new ListPage;
    // The task ends only when the page is closed, so the test lets it run unawaited. The page is
    // already on the stack when go returns, as the next line relies on.
    Async::unawaited(AppRouter::go(home, orders), "test");
    EXPECT_EQ(navigator->routeNames(), (QStringList{"HomePage", "ListPage"}));
    EXPECT_FALSE(home->isVisible()) << "a page covers the page below it";
    EXPECT_TRUE(AppRouter::canGoBack(orders));

    // After open there is no page to return to.
    AppRouter::open(orders, new DetailPage);
    settle();
    EXPECT_EQ(navigator->depth(), 1);
    // From here the navigator serves as the context, because open has taken the page in orders off
    // the stack.
    EXPECT_FALSE(AppRouter::canGoBack(navigator));
    // A stray close never leaves the window empty.
    AppRouter::close(navigator);
    EXPECT_EQ(navigator->depth(), 1);
}

TEST_F(AppRouterTest, GoCompletesWithTheValueThePageIsClosedWith)
{
    std::vector<QVariant> results;
    // The coroutine reaches results and home through the closure, so wait and results must outlive
    // it. The settle() after each close lets it resume while both are still in scope.
    auto wait = [&](QWidget* page) -> QCoro::Task<> { results.push_back(co_await AppRouter::go(home, page)); };

    auto* detail = new DetailPage;
    Async::unawaited(wait(detail), "test");
    AppRouter::close(detail, 42);
    settle();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].toInt(), 42);
    EXPECT_TRUE(home->isVisible());

    Async::unawaited(wait(new DetailPage), "test");
    AppRouter::close(navigator);
    settle();
    ASSERT_EQ(results.size(), 2u);
    EXPECT_FALSE(results[1].isValid()) << "closed without a value";
}

TEST_F(AppRouterTest, CloseTakesTheTopRouteWhateverItIs)
{
    Async::unawaited(AppRouter::go(home, new DetailPage), "test");
    Route::Options sheet;
    sheet.kind = Route::Kind::modal;
    sheet.name = "Sheet";
    navigator->push(new QWidget, sheet);
    EXPECT_EQ(navigator->depth(), 3);
    EXPECT_TRUE(navigator->routes()[1]->frame()->isVisible()) << "an overlay leaves the page below visible";
    // The context given is the bottom page, yet the sheet is what goes: three routes become two,
    // with DetailPage on top.
    AppRouter::close(home);
    EXPECT_EQ(navigator->top()->kind(), Route::Kind::page);
    EXPECT_EQ(navigator->depth(), 2);
}

TEST_F(AppRouterTest, OpenedPagesGoThroughThePageWrapper)
{
    QStringList wrapped;
    AppRouter::setPageWrapper([&](QWidget* page) {
        wrapped << AppRouter::routeName(page);
        auto* wrapper = new QWidget;
        auto* l = new QVBoxLayout(wrapper);
        l->addWidget(page);
        return wrapper;
    });
    AppRouter::open(home, new DetailPage);
    // The wrapper stays set beyond this test and holds a reference to the local list, so it is
    // cleared before that list goes out of scope.
    AppRouter::setPageWrapper({});
    EXPECT_EQ(wrapped.size(), 1);
    EXPECT_EQ(navigator->routeNames(), QStringList{"DetailPage"});
}

#include "app_router_test.moc"

TEST_F(AppRouterTest, ATapThatNoControlTakesReleasesTheTextFieldAndKeepsASheetOpen)
{
    // A widget has keyboard focus only in the active window, so without this the hasFocus() checks
    // could not hold.
    navigator->activateWindow();
    QApplication::setActiveWindow(navigator);
    auto* field = new QLineEdit;
    auto* blank = new QLabel("blank");
    blank->setMinimumHeight(100);
    home->layout()->addWidget(field);
    home->layout()->addWidget(blank);
    settle();
    field->setFocus();
    ASSERT_TRUE(field->hasFocus());
    tap(blank);
    EXPECT_FALSE(field->hasFocus()) << "a tap beside the field takes its cursor away";

    // Inside a side sheet: a blank part of the sheet keeps the sheet open.
    auto* sheet = new QWidget;
    auto* column = new QVBoxLayout(sheet);
    auto* sheetField = new QLineEdit;
    auto* sheetBlank = new QLabel("sheet");
    sheetBlank->setMinimumHeight(200);
    column->addWidget(sheetField);
    column->addWidget(sheetBlank);
    Route* route = pushDesktopModal(sheet, navigator, 500.0);
    // Moves the slide to its last moment, so the sheet stands at its final place before anything
    // in it is tapped.
    route->transition()->setCurrentTime(sideSheetSlideMs);
    settle();
    sheetField->setFocus();
    ASSERT_TRUE(sheetField->hasFocus());
    tap(sheetBlank);
    settle();
    EXPECT_EQ(navigator->depth(), 2);
    EXPECT_FALSE(sheetField->hasFocus());
    // Beside the sheet it closes.
    QTest::mouseClick(route->frame(), Qt::LeftButton, {}, QPoint(5, 5));
    settle();
    EXPECT_EQ(navigator->depth(), 1);
}
