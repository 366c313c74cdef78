/*
 * Tests what opens over a page: confirmation and loading dialogs, side sheets, toasts, the popup
 * menu and the reorder sheet. Most checks read the navigator's depth, where the home page alone is
 * 1 and an open dialog, sheet or menu adds one. A caller that awaits a dialog is started as a
 * coroutine, stays suspended while the route is open and goes on once it closes, so the tests call
 * settle() before they look at its result. Slides are moved by setting the transition's time and
 * toasts by manual timers, which keeps exact moments testable. Some save callbacks park their
 * coroutine, so that the test decides when a save ends.
 */
#include "ui/support/screen_fixture.h"

#include "core/utils/async.h"
#include "support/manual_timers.h"
#include "ui/config/scroll_behavior.h"
#include "ui/widgets/app_buttons.h"
#include "ui/widgets/app_dialogs.h"
#include "ui/widgets/box.h"
#include "ui/widgets/custom_popup_menu.h"
#include "ui/widgets/record_list.h"
#include "ui/widgets/reorder_dialog.h"
#include "ui/widgets/show_toast.h"

#include <QScrollArea>
#include <QScroller>
#include <QVariantAnimation>

using DialogsTest = ScreenTest;

TEST_F(DialogsTest, ConfirmDialogAnswers)
{
    struct Case {
        const char* what;
        QString tap; // button name, or "" for a tap outside
        bool confirmed;
    };
    for (const Case& c : {Case{"yes", "confirmYesButton", true}, Case{"no", "confirmNoButton", false},
                          Case{"outside", "", false}}) {
        int confirmed = 0;
        bool closed = false;
        // The coroutine reads its captures from this closure, not from its own frame, so the
        // closure needs a name and must live until the dialog has closed.
        auto ask = [&]() -> QCoro::Task<> {
            co_await showConfirmDialog(home, [&] { ++confirmed; }, "Delete the order?");
            closed = true;
        };
        Async::unawaited(ask(), "test");
        // QCoro tasks run at once up to their first suspension, so the dialog is already on the
        // stack without settle().
        ASSERT_EQ(navigator->depth(), 2) << c.what;
        EXPECT_EQ(find<QLabel>("confirmQuestion")->text(), "Delete the order?");
        // An empty name means a click near the frame's corner, which is outside the dialog's
        // content.
        if (c.tap.isEmpty())
            QTest::mouseClick(navigator->top()->frame(), Qt::LeftButton, {}, QPoint(5, 5));
        else
            tap(find(c.tap));
        settle();
        EXPECT_EQ(navigator->depth(), 1) << c.what;
        EXPECT_EQ(confirmed, c.confirmed ? 1 : 0) << c.what;
        // The awaiting caller goes on in all three cases, so it cannot tell from that alone
        // whether the answer was yes.
        EXPECT_TRUE(closed) << c.what;
    }
}

TEST_F(DialogsTest, YesClosesTheDialogBeforeItsActionRuns)
{
    // The action opens a loading dialog; closing the confirmation must not
    // take it away.
    Async::unawaited(showConfirmDialog(home, [&] { showAppLoadingDialog(home); }, "Close the shift?"), "test");
    tap(find("confirmYesButton"));
    settle();
    ASSERT_EQ(navigator->depth(), 2);
    // The depth alone would not prove the order: had the action run first, closing the top route
    // would have removed the loading dialog and left the confirmation, also at depth 2.
    EXPECT_EQ(navigator->top()->name(), "AppLoadingDialog");
}

TEST_F(DialogsTest, LoadingDialogIgnoresTapsOutsideAndClosesAsTheTopRoute)
{
    showAppLoadingDialog(home);
    QTest::mouseClick(navigator->top()->frame(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(navigator->depth(), 2);
    // The page given here only serves to find the navigator; the route that closes is the top one,
    // not the page's own.
    AppRouter::close(home);
    EXPECT_EQ(navigator->depth(), 1);
}

TEST_F(DialogsTest, SideSheetWidthHeightAndSlide)
{
    Route* half = pushDesktopModal(new QLabel("form"), home);
    ASSERT_NE(half, nullptr);
    ASSERT_NE(half->transition(), nullptr);
    EXPECT_EQ(half->transition()->duration(), 300);
    QWidget* sheet = half->content();
    // It starts just beyond the window's right edge, its own width from its
    // place, and slides to it: its edge shows from the first frames on.
    half->transition()->setCurrentTime(0);
    // The window is 1440 wide, so the half-width sheet belongs at 720 and starts another 720
    // further right, exactly at the window's edge.
    EXPECT_EQ(sheet->x(), 720 + 720) << "its own width to the right of its place";
    half->transition()->setCurrentTime(30);
    EXPECT_LT(sheet->x(), 1440);
    half->transition()->setCurrentTime(225);
    // At 225 of 300 ms the sheet must be between start and place; the bounds are loose, so the
    // test does not depend on the easing curve.
    EXPECT_GT(sheet->x(), 720);
    EXPECT_LT(sheet->x(), 1440);
    half->transition()->setCurrentTime(300);
    EXPECT_EQ(sheet->geometry(), QRect(720, 0, 720, 1024)) << "half the window wide, the window high";

    Route* fixed = pushDesktopModal(new QLabel("keypad"), home, 600.0);
    fixed->transition()->setCurrentTime(30);
    EXPECT_LT(fixed->content()->x(), 1440) << "a narrow sheet shows at once too";
    fixed->transition()->setCurrentTime(300);
    // A width of 600 puts the left edge at 1440 - 600 = 840.
    EXPECT_EQ(fixed->content()->geometry(), QRect(840, 0, 600, 1024));
    // White panel rounded on the left only.
    auto* panel = fixed->content()->findChild<Box*>("sideSheetPanel");
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->fill(), QColor(Qt::white));

    // A tap outside closes the top sheet only.
    QTest::mouseClick(fixed->frame(), Qt::LeftButton, {}, QPoint(100, 500));
    // The click at x = 100 lies left of both sheets, which start at 720 and 840, yet the depth
    // falls just from 3 to 2.
    EXPECT_EQ(navigator->depth(), 2);
}

TEST_F(DialogsTest, SideSheetCompletesWithItsValue)
{
    QVariant result;
    bool done = false;
    auto* content = new QLabel("picker");
    auto open = [&]() -> QCoro::Task<> {
        result = co_await showDesktopModal(content, home, 500.0);
        done = true;
    };
    Async::unawaited(open(), "test");
    // The value given here becomes the result of the co_await above; the route is found through
    // the content widget, which is why the test keeps a pointer to it.
    closeRouteOf(content, QStringLiteral("chosen"));
    settle();
    EXPECT_TRUE(done);
    EXPECT_EQ(result.toString(), "chosen");
}

TEST_F(DialogsTest, ToastsOfEachKindCloseAfterThreeSeconds)
{
    // Created before the toasts, so that their closing timers already run on manual time.
    ManualTimers timers;
    ShowToast::error(home, "e");
    ShowToast::success(home, "s");
    ShowToast::warning(home, "w");
    ShowToast::info(home, "i");
    QList<Toast*> shown = ShowToast::shown(home);
    ASSERT_EQ(shown.size(), 4);
    EXPECT_EQ(shown[0]->kind(), ToastKind::error);
    // rgba() puts the alpha byte first, so the leading FF means fully opaque.
    EXPECT_EQ(Toast::colorOf(ToastKind::error).rgba(), 0xFFFF3A30u);
    EXPECT_EQ(Toast::colorOf(ToastKind::success).rgba(), 0xFF32BC32u);
    EXPECT_EQ(Toast::colorOf(ToastKind::warning).rgba(), 0xFFFFB600u);
    EXPECT_EQ(Toast::colorOf(ToastKind::info).rgba(), 0xFF47AFFFu);
    EXPECT_TRUE(shown[0]->isVisible());
    EXPECT_EQ(shown[0]->findChild<QLabel*>("toastTitle")->text(), "e");

    timers.advance(2999);
    EXPECT_EQ(ShowToast::shown(home).size(), 4);
    timers.advance(1);
    EXPECT_EQ(ShowToast::shown(home).size(), 0);
}

TEST_F(DialogsTest, ToastCloseButtonEndsItEarly)
{
    ManualTimers timers;
    Toast* toast = ShowToast::info(home, "saved");
    tap(toast->closeButton());
    EXPECT_TRUE(ShowToast::shown(home).isEmpty());
    // Deletes the closed toast now, so the advance below would expose a timer that still acts on
    // it; the toast pointer must not be used from here on.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    timers.advance(3000); // its timer finds nothing to close
    EXPECT_EQ(timers.pendingCount(), 0u);
}

TEST_F(DialogsTest, PopupMenuEntriesInOrderAndMenuClosesBeforeTheAction)
{
    QStringList ran;
    QList<CustomPopupItem> items;
    // The action notes the depth at the moment it runs: 1 means the menu's route had already gone,
    // while 2 would mean it was still open.
    items << CustomPopupItem{"Edit", AppIcon::check, [&] { ran << "edit:" + QString::number(navigator->depth()); }, {}};
    items << CustomPopupItem{"Delete", std::nullopt, [&] { ran << "delete"; }, AppColors::warning()};
    auto* menu = new CustomPopupMenu(new QLabel("more"), AppColors(), items, home);
    home->layout()->addWidget(menu);
    settle();
    tap(menu);
    ASSERT_EQ(navigator->depth(), 2);
    auto* first = find("popupItem0");
    auto* second = find("popupItem1");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->height(), 48);
    // Both positions are mapped to the navigator, because y() values are comparable only within
    // the same coordinate system.
    EXPECT_LT(first->mapTo(navigator, QPoint()).y(), second->mapTo(navigator, QPoint()).y());
    EXPECT_NE(first->findChild<QLabel*>("popupItemIcon"), nullptr);
    EXPECT_EQ(second->findChild<QLabel*>("popupItemIcon"), nullptr) << "no icon, no gap";
    tap(first);
    EXPECT_EQ(ran, QStringList{"edit:1"});
    EXPECT_EQ(navigator->depth(), 1);
}

class ReorderTest : public ScreenTest {
protected:
    // Opens the dialog as a 500 wide sheet. Without a callback, each save adds the complete order
    // to saved; a callback passed in replaces that, and saved stays empty.
    ReorderDialog* open(QStringList items, std::function<QCoro::Task<>(QList<QString>)> onSave = {})
    {
        if (!onSave)
            onSave = [this](QList<QString> order) -> QCoro::Task<> {
                saved << order;
                co_return;
            };
        auto* dialog = ReorderDialog::create<QString>(AppColors(), "Order", items, [](const QString& s) { return s; },
                                                      onSave);
        Route* route = pushDesktopModal(dialog, home, 500.0);
        // Jumps to the end of the slide, so that positions worked out for mouse events are final.
        route->transition()->setCurrentTime(300);
        settle();
        return dialog;
    }
    QList<QList<QString>> saved;
};

TEST_F(ReorderTest, MovesByReportedPosition)
{
    struct Case {
        int from;
        int to;
        QStringList expected;
    };
    // The target is a gap counted before the row is taken out, so a move down lands one place
    // earlier. From 0 to 3, the row is removed and put in at index 2, the end; from 1 to 2 it goes
    // back to index 1 and nothing changes. A move up, such as 2 to 0, uses the target as it is.
    for (const Case& c : {Case{0, 3, {"second", "third", "first"}}, Case{2, 0, {"third", "first", "second"}},
                          Case{1, 1, {"first", "second", "third"}}, Case{1, 2, {"first", "second", "third"}},
                          Case{0, 2, {"second", "first", "third"}}}) {
        ReorderDialog dialog(AppColors(), "t", {"first", "second", "third"}, [](QList<int>) -> QCoro::Task<> { co_return; });
        dialog.moveItem(c.from, c.to);
        EXPECT_EQ(dialog.workingLabels(), c.expected) << c.from << "->" << c.to;
    }
}

TEST_F(ReorderTest, DragByTheHandleAndSave)
{
    ReorderDialog* dialog = open({"first", "second", "third"});
    EXPECT_EQ(find<QLabel>("reorderCount")->text(), "3");
    // Drag the first row by its handle to below the last one.
    QWidget* viewport = dialog->list()->viewport();
    // The handle's centre is in the dialog's coordinates, but the mouse events go to the list's
    // viewport.
    const QPoint handle = viewport->mapFrom(dialog, dialog->handleCenter(0));
    const QRect last = dialog->list()->visualRect(dialog->model()->index(2));
    const QPoint below(last.center().x(), last.bottom() + 4);
    QTest::mousePress(viewport, Qt::LeftButton, {}, handle);
    // Built by hand to say that the left button is held during the move; NoButton is right for the
    // first of the two, since a move changes no button.
    QMouseEvent move(QEvent::MouseMove, QPointF(below), viewport->mapToGlobal(QPointF(below)), Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(viewport, &move);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, below);
    EXPECT_EQ(dialog->workingLabels(), (QStringList{"second", "third", "first"}));
    // The model is what the list shows.
    QAbstractItemModel* model = dialog->model();
    EXPECT_EQ(model->index(0, 0).data(RecordRoles::Title).toString(), "second");
    EXPECT_EQ(model->index(2, 0).data(RecordRoles::Title).toString(), "first");
    // The leading number follows the row's position, not the item: the first item now shows 3.
    EXPECT_EQ(model->index(2, 0).data(RecordRoles::Leading).toString(), "3");

    // Pressing a row away from its handle scrolls instead of dragging.
    QTest::mousePress(viewport, Qt::LeftButton, {}, QPoint(viewport->width() - 20, handle.y()));
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, QPoint(viewport->width() - 20, last.bottom() + 4));
    EXPECT_EQ(dialog->workingLabels(), (QStringList{"second", "third", "first"}));

    tap(dialog->saveButton());
    settle();
    ASSERT_EQ(saved.size(), 1);
    EXPECT_EQ(saved[0], (QList<QString>{"second", "third", "first"}));
    EXPECT_EQ(navigator->depth(), 1) << "the sheet closes after saving";
}

TEST_F(ReorderTest, EmptyListAndSecondTapWhileSaving)
{
    std::vector<std::coroutine_handle<>> pending;
    int calls = 0;
    // Always suspends the save and stores its handle in the test's list. Each handle must be
    // resumed exactly once, and the list has to outlive the gate, which holds a bare pointer to
    // it.
    struct Gate {
        std::vector<std::coroutine_handle<>>* list;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h) { list->push_back(h); }
        void await_resume() const noexcept {}
    };
    ReorderDialog* dialog = open({}, [&](QList<QString> order) -> QCoro::Task<> {
        ++calls;
        EXPECT_TRUE(order.isEmpty());
        Gate gate{&pending};
        co_await gate;
    });
    EXPECT_EQ(find<QLabel>("reorderCount")->text(), "0");
    tap(dialog->saveButton());
    EXPECT_TRUE(dialog->isSaving());
    tap(dialog->saveButton());
    EXPECT_EQ(calls, 1) << "a second tap while saving does nothing";
    // Guards the access below, and shows that the second tap did not start another save.
    ASSERT_EQ(pending.size(), 1u);
    // Runs the save from its gate to its end, after which the dialog can close its sheet.
    pending[0].resume();
    settle();
    EXPECT_EQ(navigator->depth(), 1);
}

TEST_F(ReorderTest, ClosingTheSheetWhileItSavesKeepsTheSaveAlive)
{
    std::vector<std::coroutine_handle<>> pending;
    struct Gate {
        std::vector<std::coroutine_handle<>>* list;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h) { list->push_back(h); }
        void await_resume() const noexcept {}
    };
    QList<QString> got;
    // The order is a parameter and so is copied into the coroutine's frame, but pending and got
    // are reached through the closure. The closure therefore has to stay alive after the sheet is
    // gone, until the save ends.
    ReorderDialog* dialog = open({"tea", "bread"}, [&](QList<QString> order) -> QCoro::Task<> {
        Gate gate{&pending};
        co_await gate;
        got = order;
    });
    dialog->moveItem(1, 0);
    tap(dialog->saveButton());
    ASSERT_EQ(pending.size(), 1u);
    // The sheet goes while the save waits; what the save captured stays.
    navigator->pop();
    settle();
    EXPECT_EQ(navigator->depth(), 1);
    // The sheet has closed by now, so the dialog pointer is not used any more; the result is read
    // from got.
    pending[0].resume();
    settle();
    EXPECT_EQ(got, (QList<QString>{"bread", "tea"}));
}

TEST_F(ReorderTest, FailedSaveLeavesTheSheetOpenAndInactive)
{
    ReorderDialog* dialog = open({"a", "b"}, [](QList<QString>) -> QCoro::Task<> {
        throw std::runtime_error("disk full");
        // Never reached, but it makes the lambda a coroutine, so the exception ends up in the
        // task; without it the call itself would throw before any task existed.
        co_return;
    });
    tap(dialog->saveButton());
    settle();
    EXPECT_EQ(navigator->depth(), 2);
    EXPECT_TRUE(dialog->isSaving());
    // A tap outside still closes it.
    QTest::mouseClick(navigator->top()->frame(), Qt::LeftButton, {}, QPoint(50, 50));
    EXPECT_EQ(navigator->depth(), 1);
}

TEST_F(DialogsTest, ListsScrollByDragging)
{
    QScrollArea area;
    HorizontalScrollBehavior::install(&area);
    EXPECT_TRUE(QScroller::hasScroller(area.viewport()));
    // A scroller reacts to dragging only once a gesture is grabbed for it, so its mere existence
    // is not enough.
    EXPECT_NE(QScroller::grabbedGesture(area.viewport()), Qt::GestureType(0));
}
