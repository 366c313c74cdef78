/*
 * Drives the on-screen letter keyboard and the number keypad by taps, and checks the text, the
 * cursor and the reports that come out of the TextController they edit. The letter keyboard hangs
 * on one shared controller instance, so the fixture switches it on and gives it a locale before
 * each test, and takes both back afterwards. A test shows the keyboard for a field, lets the event
 * loop settle and then asks the instance for the current keyboard, because a later show replaces
 * it. The keypad test goes without that instance and opens its screen in a side sheet.
 */
#include "ui/support/screen_fixture.h"

#include "core/utils/async.h"

#include "ui/widgets/app_dialogs.h"
#include "ui/widgets/number_keyboard.h"
#include "ui/widgets/text_controller.h"
#include "ui/widgets/virtual_keyboard.h"

#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVariantAnimation>

namespace {
// One key, but two UTF-16 code units: the letter o and U+02BB. Cursor positions and backspace
// count units, so this key moves the cursor by 2.
const QString oTurned = QStringLiteral("o\u02BB");
}

class VirtualKeyboardTest : public ScreenTest {
protected:
    void SetUp() override
    {
        ScreenTest::SetUp();
        auto& kc = VirtualKeyboardController::instance();
        kc.setEnabled(true);
        // The source reads the member when asked, so a test changes the layout by assigning
        // `locale` before its next open().
        kc.setLocaleSource([this] { return locale; });
    }
    void TearDown() override
    {
        auto& kc = VirtualKeyboardController::instance();
        // The shared instance outlives the fixture, and the keyboard was given the address of
        // `controller`; it has to go while that member still exists.
        kc.hide();
        kc.setEnabled(false);
        // The old source captured `this`, which would dangle in the shared instance after the
        // test.
        kc.setLocaleSource({});
        ScreenTest::TearDown();
    }
    // Shows the keyboard for the fixture's controller and returns it, or null while the controller
    // instance is disabled. Each call closes the keyboard before it, so pointers from earlier
    // calls must not be used again.
    VirtualKeyboard* open()
    {
        VirtualKeyboardController::instance().show(home, &controller, [this](const QString& t) { reported << t; });
        settle();
        return VirtualKeyboardController::instance().current();
    }
    QLocale locale{QLocale::English, QLocale::UnitedStates};
    TextController controller;
    // The texts handed to the callback, oldest first; each entry is the whole text and not the key
    // pressed.
    QStringList reported;
};

TEST_F(VirtualKeyboardTest, InsertsAtTheCursorAndReplacesSelections)
{
    VirtualKeyboard* kb = open();
    ASSERT_NE(kb, nullptr);
    EXPECT_EQ(kb->layoutKind(), VirtualKeyboard::Layout::latin);

    // The cursor stands between b and r. The key puts in two units, so it moves from 1 to 1 + 2 =
    // 3.
    controller.setValue("br", 1, 1);
    tap(kb->keyWidget("key_" + oTurned));
    EXPECT_EQ(controller.text(), "b" + oTurned + "r");
    EXPECT_EQ(controller.selectionExtent(), 3);
    EXPECT_EQ(reported.last(), "b" + oTurned + "r");

    // The same selection made forwards and backwards: base may be greater than extent, and both
    // must replace "ab" and leave a collapsed cursor at 1.
    for (auto [base, extent] : {std::pair{0, 2}, std::pair{2, 0}}) {
        controller.setValue("ab", base, extent);
        tap(kb->keyWidget("key_x"));
        EXPECT_EQ(controller.text(), "x");
        EXPECT_EQ(controller.selectionBase(), 1);
        EXPECT_EQ(controller.selectionExtent(), 1);
    }

    controller.setText("ok"); // no position: keys append
    tap(kb->keyWidget("key_space"));
    tap(kb->keyWidget("key_1"));
    EXPECT_EQ(controller.text(), "ok 1");
}

TEST_F(VirtualKeyboardTest, OneShotShift)
{
    locale = QLocale(QLocale::Uzbek, QLocale::CyrillicScript, QLocale::Uzbekistan);
    VirtualKeyboard* kb = open();
    EXPECT_EQ(kb->layoutKind(), VirtualKeyboard::Layout::cyrillic);
    kb->tapShift();
    // Shift changes the label only; the key is still looked up by its lower-case name.
    EXPECT_EQ(kb->keyWidget(QStringLiteral("key_а"))->findChild<QLabel*>()->text(), QStringLiteral("А"));
    // The digit has no upper case but still uses up the shift, so the letter after it comes out
    // small: "5а".
    tap(kb->keyWidget("key_5"));
    EXPECT_FALSE(kb->shift()) << "a digit clears the shift";
    tap(kb->keyWidget(QStringLiteral("key_а")));
    EXPECT_EQ(controller.text(), QStringLiteral("5а"));
    kb->tapShift();
    tap(kb->keyWidget(QStringLiteral("key_й")));
    EXPECT_EQ(controller.text(), QStringLiteral("5аЙ"));
    EXPECT_FALSE(kb->shift());

    kb->tapShift();
    kb->tapLanguage();
    EXPECT_TRUE(kb->shift()) << "switching the layout keeps the shift";
    tap(kb->keyWidget("key_" + oTurned));
    EXPECT_EQ(controller.text().right(2), "O\u02BB") << "only the letter changes case";
}

TEST_F(VirtualKeyboardTest, Backspace)
{
    VirtualKeyboard* kb = open();
    controller.setValue("abc", 0, 0);
    tap(kb->keyWidget("key_backspace"));
    EXPECT_EQ(controller.text(), "abc");
    EXPECT_EQ(reported, QStringList{"abc"}) << "reported even at position 0";

    // Removes the unit before the cursor, the b at index 1, and steps the cursor back to 1.
    controller.setValue("abc", 2, 2);
    tap(kb->keyWidget("key_backspace"));
    EXPECT_EQ(controller.text(), "ac");
    EXPECT_EQ(controller.selectionExtent(), 1);

    // A backwards selection from 3 to 1 covers "bc". It goes as a whole, and the cursor lands on
    // its lower end, 1.
    controller.setValue("abcd", 3, 1);
    tap(kb->keyWidget("key_backspace"));
    EXPECT_EQ(controller.text(), "ad");
    EXPECT_EQ(controller.selectionExtent(), 1);

    controller.setText("b" + oTurned); // no position: last code unit goes
    // The text is three units long, so the first press takes U+02BB and the second the o, which
    // leaves "b".
    tap(kb->keyWidget("key_backspace"));
    tap(kb->keyWidget("key_backspace"));
    EXPECT_EQ(controller.text(), "b");

    controller.setText("");
    // Earlier presses filled the list. With no text at all the press is not reported, unlike the
    // one at position 0 above.
    reported.clear();
    tap(kb->keyWidget("key_backspace"));
    EXPECT_TRUE(reported.isEmpty());
}

TEST_F(VirtualKeyboardTest, LayoutsAndTheLocale)
{
    struct Case {
        QLocale locale;
        VirtualKeyboard::Layout layout;
    };
    // By the script of the interface.
    for (const Case& c : {Case{QLocale(QLocale::Uzbek, QLocale::LatinScript, QLocale::Uzbekistan), VirtualKeyboard::Layout::latin},
                          Case{QLocale(QLocale::Uzbek, QLocale::Uzbekistan), VirtualKeyboard::Layout::latin},
                          Case{QLocale(QLocale::Uzbek, QLocale::CyrillicScript, QLocale::AnyTerritory), VirtualKeyboard::Layout::cyrillic},
                          Case{QLocale(QLocale::Russian, QLocale::Russia), VirtualKeyboard::Layout::cyrillic},
                          Case{QLocale(QLocale::English, QLocale::UnitedStates), VirtualKeyboard::Layout::latin}}) {
        // Uzbek without a named script counts as Latin, and a Cyrillic script decides the layout
        // even without a territory.
        locale = c.locale;
        EXPECT_EQ(open()->layoutKind(), c.layout) << c.locale.name().toStdString();
    }
    locale = QLocale(QLocale::English, QLocale::UnitedStates);
    VirtualKeyboard* kb = open();
    // language, , . - space done
    EXPECT_EQ(kb->bottomRowShares(), (QList<int>{2, 1, 1, 1, 8, 2}));
    kb->tapLanguage();
    // Three more keys of share 1 are paid for by the space bar, which drops from 8 to 5, so both
    // rows add up to 15.
    EXPECT_EQ(kb->bottomRowShares(), (QList<int>{2, 1, 1, 1, 1, 1, 1, 5, 2}));
    EXPECT_NE(kb->keyWidget(QStringLiteral("key_ғ")), nullptr);
    EXPECT_NE(kb->keyWidget(QStringLiteral("key_ҳ")), nullptr);
    EXPECT_NE(kb->keyWidget(QStringLiteral("key_ё")), nullptr);
    EXPECT_EQ(kb->keyWidget("keyboardLayoutName")->property("text").toString(), QStringLiteral("UZ Кирилл"));
    // 1024 * 0.36 is 368.64, cut to 368, which puts the keyboard's top at 656.
    EXPECT_EQ(kb->height(), int(1024 * 0.36));
    EXPECT_EQ(kb->y() + kb->height(), 1024);
}

TEST_F(VirtualKeyboardTest, ShowReplacesAndCloses)
{
    VirtualKeyboard* first = open();
    // Moves the first keyboard away from its defaults, so that the checks below show the second
    // one starts without shift and with the layout of the locale.
    first->tapShift();
    first->tapLanguage();
    // A QPointer turns null when its object is destroyed, so this tells a deleted keyboard from
    // one that is merely hidden.
    QPointer<VirtualKeyboard> firstGuard(first);
    VirtualKeyboard* second = open();
    EXPECT_TRUE(firstGuard.isNull()) << "a second show closes the first keyboard";
    EXPECT_FALSE(second->shift());
    EXPECT_EQ(second->layoutKind(), VirtualKeyboard::Layout::latin);
    tap(second->keyWidget("key_done"));
    settle();
    EXPECT_EQ(VirtualKeyboardController::instance().current(), nullptr);

    open();
    tap(VirtualKeyboardController::instance().current()->keyWidget("keyboardHide"));
    settle();
    EXPECT_EQ(VirtualKeyboardController::instance().current(), nullptr);

    // SetUp enables the instance again for the next test.
    VirtualKeyboardController::instance().setEnabled(false);
    EXPECT_EQ(open(), nullptr);
}

// Pages opened over its field leave the keyboard open; once the field has
// gone (its page replaced) the keyboard goes too.
TEST_F(VirtualKeyboardTest, StaysOpenAcrossPageChangesWhileItsFieldLives)
{
    auto* field = new QLineEdit;
    home->layout()->addWidget(field);
    settle();
    VirtualKeyboardController::instance().show(field, &controller, {});
    settle();
    ASSERT_NE(VirtualKeyboardController::instance().current(), nullptr);
    Async::unawaited(AppRouter::go(home, new HomePage), "test");
    settle();
    ASSERT_NE(VirtualKeyboardController::instance().current(), nullptr);
    EXPECT_TRUE(VirtualKeyboardController::instance().current()->isVisible());
    AppRouter::open(navigator, new HomePage);
    settle();
    EXPECT_EQ(VirtualKeyboardController::instance().current(), nullptr);
}

TEST_F(VirtualKeyboardTest, FieldAndSheetButtonsStayAboveTheKeyboard)
{
    // A long page whose field sits at its foot.
    auto* page = new QWidget;
    auto* pageLayout = new QVBoxLayout(page);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    // Pushes the field below the foot of a window 1024 high, so it can only be seen if the page is
    // scrolled.
    column->addSpacing(1600);
    auto* field = new QLineEdit;
    column->addWidget(field);
    scroll->setWidget(content);
    pageLayout->addWidget(scroll);
    AppRouter::open(home, page);
    settle();
    VirtualKeyboardController::instance().show(field, &controller, {});
    settle();
    VirtualKeyboard* kb = VirtualKeyboardController::instance().current();
    ASSERT_NE(kb, nullptr);
    const int keyboardTop = kb->geometry().top();
    // Mapped to the navigator so that it can be compared with the keyboard's top.
    const QRect fieldInWindow(field->mapTo(navigator, QPoint(0, 0)), field->size());
    EXPECT_LE(fieldInWindow.bottom(), keyboardTop);
    // Guards the other side: scrolling too far would push the field out at the top.
    EXPECT_GE(fieldInWindow.top(), 0);

    // A side sheet's buttons at its foot stay above the keyboard too.
    auto* sheet = new QWidget;
    auto* sheetLayout = new QVBoxLayout(sheet);
    auto* sheetField = new QLineEdit;
    sheetLayout->addWidget(sheetField);
    sheetLayout->addStretch();
    auto* button = new QPushButton("Save");
    sheetLayout->addWidget(button);
    Route* route = pushDesktopModal(sheet, navigator, 500.0);
    // Moves the slide to its 300 ms mark instead of waiting for it in real time.
    route->transition()->setCurrentTime(300);
    settle();
    // Typing into the field behind the sheet does nothing.
    controller.setText("ab");
    kb->tapKey("c");
    EXPECT_EQ(controller.text(), "ab");

    TextController sheetText;
    VirtualKeyboardController::instance().show(sheetField, &sheetText, {});
    settle();
    // The second show closed the keyboard that `kb` pointed to, so it is fetched anew.
    kb = VirtualKeyboardController::instance().current();
    const QRect buttonInWindow(button->mapTo(navigator, QPoint(0, 0)), button->size());
    EXPECT_LE(buttonInWindow.bottom(), kb->geometry().top());
    kb->tapKey("x");
    EXPECT_EQ(sheetText.text(), "x");

    // Closed, the sheet has the whole height again: its panel reaches the
    // window's foot and the content within it grows by what the keyboard took.
    const int keyboardHeight = navigator->bottomCoverHeight();
    // Both heights must be read before hide(), which brings the cover height down to 0.
    const int heightWithKeyboard = sheet->height();
    ASSERT_GT(keyboardHeight, 0);
    // Also lets go of `sheetText`, a local that the keyboard was given by address, before it
    // leaves scope.
    VirtualKeyboardController::instance().hide();
    settle();
    EXPECT_EQ(navigator->bottomCoverHeight(), 0);
    // QRect::bottom() is top + height - 1, so a panel reaching the foot of a height of 1024 ends
    // at 1023.
    EXPECT_EQ(route->content()->geometry().bottom(), navigator->height() - 1);
    EXPECT_EQ(sheet->height(), heightWithKeyboard + keyboardHeight);
}

using NumberKeypadTest = ScreenTest;

TEST_F(NumberKeypadTest, KeysAppendAndBackspaceRemovesTheLast)
{
    TextController controller;
    // Starts with a valid cursor, so that the check after typing shows the keypad leaves none
    // behind.
    controller.setValue("", 0, 0);
    QStringList reported;
    auto* screen = new NumberKeyboardScreen(&controller, [&](const QString& t) { reported << t; }, AppColors());
    // Opened as a number field opens it: a side sheet 600 wide.
    Async::unawaited(showDesktopModal(screen, home, 600.0), QStringLiteral("numberKeypad"));
    // The condition is never true, so this simply runs the event loop until the slide is over and
    // the keys stand still for the taps.
    test::waitFor([] { return false; }, sideSheetSlideMs + 60);
    for (const char* k : {"1", ".", "5"})
        tap(screen->keypad()->key(k));
    EXPECT_EQ(reported, (QStringList{"1", "1.", "1.5"}));
    EXPECT_FALSE(controller.hasValidSelection());
    tap(screen->keypad()->key(NumberKeyboard::backspaceKey));
    EXPECT_EQ(reported.last(), "1.");
    EXPECT_EQ(screen->findChild<QLineEdit*>("keypadDisplay")->text(), "1.");

    controller.setText("");
    reported.clear();
    tap(screen->keypad()->key(NumberKeyboard::backspaceKey));
    EXPECT_TRUE(reported.isEmpty());
    // Nothing checks the number's form.
    for (const char* k : {"0", ".", ".", "0"})
        tap(screen->keypad()->key(k));
    EXPECT_EQ(controller.text(), "0..0");

    tap(screen->saveButton());
    // Depth 1 means that the sheet has closed and only the home page is left.
    EXPECT_EQ(navigator->depth(), 1);
    EXPECT_EQ(controller.text(), "0..0") << "the typed text stays in the field";
}
