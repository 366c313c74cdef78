// A settings sheet saved while scrolled down: the sheet is built again from
// the stored record and stays where its reader had scrolled to.

#include "ui/pages/settings_fixture.h"

#include "ui/support/user_input.h"

#include <QScrollArea>
#include <QScrollBar>

namespace {

// Finds the first visible scroll area in a settings section that has something to scroll. A
// maximum of 0 means the content fits, so such an area is passed over; null means no match yet.
QScrollArea* shownSheetScroll(QWidget* navigator)
{
    for (auto* section : navigator->findChildren<GeneralSettingsSection*>())
        for (auto* area : section->findChildren<QScrollArea*>())
            if (area->isVisible() && area->verticalScrollBar()->maximum() > 0)
                return area;
    return nullptr;
}

} // namespace

TEST_F(SettingsPageTest, TheGeneralSheetStaysScrolledWhereItWasAfterSave)
{
    // The window is kept low so that the sheet overflows; otherwise the helper would find nothing
    // to scroll.
    navigator->resize(1280, 560);
    openHub();
    ASSERT_NE(openTile<GeneralSettingsSection>(QStringLiteral("general")), nullptr);
    QScrollArea* scroll = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (scroll = shownSheetScroll(navigator)) != nullptr; }));
    test::wheel(scroll->viewport(), 30);
    ASSERT_TRUE(waitUntil([&] { return scroll->verticalScrollBar()->value() == scroll->verticalScrollBar()->maximum(); }));
    const int was = scroll->verticalScrollBar()->value();
    ASSERT_GT(was, 0);
    // A QPointer turns null when the widget is deleted, so the wait after the save can test the
    // old area without touching freed memory.
    QPointer<QScrollArea> old(scroll);

    tapSave();
    ASSERT_TRUE(waitUntil([&] { return toasts().contains(appText(QStringLiteral("savedSuccessfully"))); }));
    ASSERT_TRUE(waitUntil([&] { return old.isNull() || !old->isVisible(); })) << "the sheet was built again";
    // The area is looked up again on each poll because the rebuild replaces it.
    ASSERT_TRUE(waitUntil([&] {
        QScrollArea* now = shownSheetScroll(navigator);
        return now && now->verticalScrollBar()->value() == was;
    })) << "the sheet went back to its top";
    grabWidgetToPng(navigator, QStringLiteral("general_settings_after_save"));
}
