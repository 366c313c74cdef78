/*
 * Opens the update dialog through the screen callbacks made for the updater, feeds it by way of a
 * shared UpdateProgress, and checks that cancelling closes it and reports back through that same
 * object.
 */
#include "ui/support/screen_fixture.h"
#include "ui/support/widget_grab.h"

#include "ui/screens/settings/updater_dialog_screen.h"
#include "ui/widgets/show_toast.h"

using UpdaterDialogTest = ScreenTest;

TEST_F(UpdaterDialogTest, ShowsTheProgressAndCancelClosesThenMarksTheDownload)
{
    UpdateProgress progress;
    const AppUpdaterController::Screen screen = updaterScreenFor(home);
    screen.showUpdateDialog(&progress);
    settle();
    ASSERT_EQ(navigator->depth(), 2);
    progress.setValue(42.5);
    EXPECT_EQ(find<QLabel>("updaterPercent")->text(), "42.50 %");
    grabWidgetToPng(navigator, "updater_dialog");

    // A tap outside leaves it open.
    QTest::mouseClick(navigator->top()->frame(), Qt::LeftButton, {}, QPoint(5, 5));
    settle();
    EXPECT_EQ(navigator->depth(), 2);

    double seenWhenClosed = 0;
    // Cancelling arrives as a special value on the ordinary `changed` signal, so the last value
    // seen tells whether the download was marked.
    QObject::connect(&progress, &UpdateProgress::changed, [&](double v) { seenWhenClosed = v; });
    tap(find("updaterCancelButton"));
    settle();
    EXPECT_EQ(navigator->depth(), 1);
    EXPECT_EQ(seenWhenClosed, UpdateProgress::cancelled);

    screen.showError("updateAppError");
    EXPECT_EQ(ShowToast::shown(home).size(), 1);
}
