// Qt's own menus of a text field speak our texts, not Qt's English, and
// every language has a text for each of them.

#include "ui/config/qt_stock_texts.h"

#include "core/config/app_text.h"
#include "core/config/asset_paths.h"
#include "core/config/localization.h"
#include "ui/widgets/app_state_wrapper.h"
#include "ui/widgets/qt_menu_theme.h"

#include "ui/support/widget_grab.h"
#include "ui/support/window_input.h"

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

namespace {

// The titles of a menu's actions, without their shortcuts.
QStringList titles(QMenu* menu)
{
    QStringList out;
    // Separators are left out so that the list lines up one to one with the expected keys. "Copy",
    // a tab and "Ctrl+C" gives "Copy"; a text without a tab is kept whole.
    for (QAction* a : menu->actions())
        if (!a->isSeparator())
            out << a->text().section(QLatin1Char('\t'), 0, 0);
    return out;
}

// The keys are looked up in the locale of the moment, so a comparison with a menu holds in
// whichever language the tests run.
QStringList texts(const QStringList& keys)
{
    QStringList out;
    for (const QString& k : keys)
        out << appText(k);
    return out;
}

TEST(QtStockTexts, TheEditMenusOfTextFieldsShowOurTexts)
{
    // Qt translates the action texts while it builds the menu, so our texts must be installed
    // before the menus are created.
    QtStockTexts::install();
    QLineEdit line(QStringLiteral("text"));
    // The caller owns the menu that Qt returns. Declared after its field, it is destroyed first,
    // while the field still exists.
    std::unique_ptr<QMenu> lineMenu(line.createStandardContextMenu());
    EXPECT_EQ(titles(lineMenu.get()),
              texts({"qtUndo", "qtRedo", "qtCut", "qtCopy", "qtPaste", "qtDelete", "qtSelectAll"}));

    QPlainTextEdit area(QStringLiteral("text"));
    std::unique_ptr<QMenu> areaMenu(area.createStandardContextMenu());
    EXPECT_EQ(titles(areaMenu.get()),
              texts({"qtUndo", "qtRedo", "qtCut", "qtCopy", "qtPaste", "qtDelete", "qtSelectAll"}));

    // A text it does not know stays Qt's.
    EXPECT_EQ(QCoreApplication::translate("QLineEdit", "Something else"), QStringLiteral("Something else"));
    EXPECT_EQ(QtStockTexts::keyFor("QScrollBar", "Scroll here"), QStringLiteral("qtScrollHere"));
}

TEST(QtStockTexts, EveryLanguageHasATextForEachKey)
{
    Localization tables;
    tables.setTranslationsFolder(AssetPaths::file(QStringLiteral("translations")));
    tables.initialize();
    for (const AppLocale& locale : Localization::supportedLocales()) {
        // A lookup that gives back the key itself counts as missing. The keys are gathered per
        // language, so one failure names all that the language lacks.
        QStringList missing;
        for (const QString& key : QtStockTexts::keys())
            if (tables.text(key, locale) == key)
                missing << key;
        EXPECT_TRUE(missing.isEmpty()) << locale.tag().toStdString() << " lacks " << missing.join(", ").toStdString();
    }
    // The loop would also accept a text from the wrong language, so one Russian word is compared
    // literally.
    EXPECT_EQ(tables.text(QStringLiteral("qtCopy"), AppLocale{QStringLiteral("ru"), QStringLiteral("RU")}),
              QStringLiteral("Копировать"));
}

// The edit menu of a text field, opened by a right click on the window, is
// drawn in the theme of the screen: the card colour behind its rows, the
// text colour on the rows that can be chosen, the secondary colour on those
// that cannot (nothing to undo).
TEST(QtStockTexts, TheEditMenuOfATextFieldTakesTheThemesColours)
{
    QtStockTexts::install();
    QtMenuTheme::install();
    StaticAppState state;
    // The source is given a pointer to a local object, which is why it is set back to null at the
    // end of the test.
    AppStateSource::setCurrent(&state);
    for (const bool dark : {false, true}) {
        state.setDark(dark);
        const AppColors colors(dark);
        QLineEdit* field = nullptr;
        // The line edit is made inside the builder and handed out through the captured pointer, so
        // field is usable only after the wrapper has built its body.
        AppStateWrapper window([&field](const AppColors&, const AppModel*) {
            auto* body = new QWidget;
            auto* row = new QVBoxLayout(body);
            field = new QLineEdit(QStringLiteral("choy"));
            row->addWidget(field);
            row->addStretch(1);
            return body;
        });
        window.resize(400, 300);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        QPoint at;
        ASSERT_TRUE(test::windowPointOf(field, at));
        // The click goes to the native window, not to the field, so it takes the path of a real
        // right click; that needs the window exposed first.
        QTest::mouseClick(window.windowHandle(), Qt::RightButton, {}, at);
        QMenu* menu = nullptr;
        ASSERT_TRUE(test::waitFor([&] { return (menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())); }));
        // The condition never comes true, so this is a plain wait of 50 ms before the picture is
        // taken.
        test::waitFor([] { return false; }, 50);
        const QImage shown = menu->grab().toImage();
        grabWidgetToPng(menu, QStringLiteral("text_field_menu_") + (dark ? QStringLiteral("dark") : QStringLiteral("light")));
        // Action geometry is in logical pixels and the image in device pixels: at a ratio of 2 a
        // row that starts at 10 starts at 20 in the image.
        const qreal ratio = shown.devicePixelRatio();
        // How many pixels of a row are near a colour.
        const auto near = [&](QAction* action, const QColor& colour) {
            const QRect row = menu->actionGeometry(action);
            int count = 0;
            for (int y = int(row.top() * ratio); y < int(row.bottom() * ratio); ++y)
                for (int x = int(row.left() * ratio); x < int(row.right() * ratio); ++x) {
                    const QColor c = shown.pixelColor(x, y);
                    // The differences of the three channels are added up: 20 + 20 + 19 = 59 still
                    // counts as near, 20 + 20 + 20 = 60 does not. This lets in pixels slightly
                    // blended by smoothing.
                    if (std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green())
                            + std::abs(c.blue() - colour.blue()) < 60)
                        ++count;
                }
            return count;
        };
        QAction* undo = nullptr;
        QAction* selectAll = nullptr;
        // The actions are matched by the start of their text, since a shortcut may follow it.
        for (QAction* a : menu->actions()) {
            if (a->text().startsWith(appText(QStringLiteral("qtUndo"))))
                undo = a;
            if (a->text().startsWith(appText(QStringLiteral("qtSelectAll"))))
                selectAll = a;
        }
        ASSERT_NE(undo, nullptr);
        ASSERT_NE(selectAll, nullptr);
        // The field was never edited, so there is nothing to undo. The colour checks on this row
        // mean something only while it is disabled.
        ASSERT_FALSE(undo->isEnabled());
        const QRect row = menu->actionGeometry(selectAll);
        // More than half of the row's device pixels must be background: a row of 200 x 30 at a
        // ratio of 2 has 24000, so over 12000 are needed. The glyphs are thin, hence the low limit
        // of 10 for the text colours.
        EXPECT_GT(near(selectAll, colors.cardColor()), row.width() * row.height() * ratio * ratio / 2) << dark;
        EXPECT_GT(near(selectAll, colors.textColor()), 10) << dark;
        EXPECT_GT(near(undo, colors.secondaryColor()), 10) << dark;
        EXPECT_EQ(near(undo, colors.textColor()), 0) << dark;
        menu->close();
        // The next pass takes whatever popup is active as its menu, so the old one must be gone
        // first.
        test::waitFor([] { return QApplication::activePopupWidget() == nullptr; }, 1000);
    }
    AppStateSource::setCurrent(nullptr);
}

} // namespace

