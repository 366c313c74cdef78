// The place colour dialog in a low window: the dialog scrolls, and its
// buttons keep a finger's height instead of being squeezed to a line.

#include "ui/pages/shell_fixture.h"

#include "ui/pages/places_pages/place_color_dialog.h"
#include "ui/support/widget_grab.h"

#include <QScrollArea>
#include <QScrollBar>

TEST_F(ShellTest, TheColourDialogsButtonsKeepTheirHeightInALowWindow)
{
    for (const QSize size : {QSize(700, 420), QSize(390, 844), QSize(1440, 1024)}) {
        SCOPED_TRACE(size.width());
        navigator->resize(size);
        bool saved = false;
        openPlaceColorDialog(navigator, QStringLiteral("Bo'sh stol rangi"), QColor(Qt::red),
                             [&](const QColor&) { saved = true; });
        QWidget* save = nullptr;
        QWidget* cancel = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            save = find(QStringLiteral("colorSaveButton"));
            cancel = find(QStringLiteral("colorCancelButton"));
            return save && cancel && save->isVisible() && topRoute() == "PlaceColorDialog";
        }));
        test::waitForRouteTransitions(navigator);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        EXPECT_GE(save->height(), 40);
        EXPECT_GE(cancel->height(), 40);
        grabWidgetToPng(navigator, QStringLiteral("colour_dialog_%1x%2").arg(size.width()).arg(size.height()));
        // Scrolled to its foot, the dialog's save is tapped as shown.
        auto* scroll = navigator->findChild<QScrollArea*>(QStringLiteral("colorDialogScroll"));
        ASSERT_NE(scroll, nullptr);
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        tap(save);
        ASSERT_TRUE(waitUntil([&] { return saved; }));
    }
}
