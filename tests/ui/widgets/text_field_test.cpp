/*
 * Checks that text fields, the on-screen keyboards and popup menus agree on one text and on what a
 * tap does. A TextController sits in the middle: the editor, the text keyboard and the number
 * keypad all change it, and the editor shows what it holds. The text keyboard belongs to a
 * process-wide controller while the keypad opens as a route above the screen, so looped cases
 * clear them away before the next round. The rest covers ready-made buttons, some of which close
 * the top route by default, and a helper for margins.
 */
#include "ui/support/screen_fixture.h"

#include "ui/widgets/app_buttons.h"
#include "ui/widgets/app_text_field.h"
#include "ui/widgets/custom_popup_menu.h"
#include "ui/widgets/dis.h"
#include "ui/widgets/number_keyboard.h"
#include "ui/widgets/text_controller.h"
#include "ui/widgets/virtual_keyboard.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRegularExpression>

// Gives each test a controller and a tap counter, with the on-screen keyboards switched on. The
// keyboard controller is a singleton that outlives the test, so TearDown has to hide the keyboard
// and switch it off again.
class TextFieldTest : public ScreenTest {
protected:
    void SetUp() override
    {
        ScreenTest::SetUp();
        VirtualKeyboardController::instance().setEnabled(true);
    }
    void TearDown() override
    {
        VirtualKeyboardController::instance().hide();
        VirtualKeyboardController::instance().setEnabled(false);
        ScreenTest::TearDown();
    }
    // Overwrites the caller's controller and onTap, so fields made here edit the same text and
    // feed the same counter. The options come by value, which lets a caller change and reuse its
    // own set.
    AppTextField* field(AppTextField::Options o)
    {
        o.controller = &controller;
        o.onTap = [this] { ++taps; };
        auto* f = new AppTextField(std::move(o));
        f->setObjectName("field");
        home->layout()->addWidget(f);
        settle();
        return f;
    }
    TextController controller;
    int taps = 0;
};

TEST_F(TextFieldTest, TapRules)
{
    // One row per rule: noKeyboard brings up nothing, numberKeypad replaces the text keyboard,
    // pickerMode still brings it, and switching the keyboards off silences the keypad as well. The
    // field's own onTap runs in each case.
    struct Case {
        const char* what;
        bool noKeyboard;
        bool numberKeypad;
        bool pickerMode;
        bool keyboardEnabled;
        bool expectKeyboard;
        bool expectKeypad;
    };
    for (const Case& c : {
             Case{"noKeyboard", true, false, false, true, false, false},
             Case{"numberKeypad", false, true, false, true, false, true},
             Case{"plain", false, false, false, true, true, false},
             Case{"picker brings the keyboard too", false, false, true, true, true, false},
             Case{"keyboard switched off", false, false, false, false, false, false},
             Case{"keypad with the keyboards switched off", false, true, false, false, false, false},
         }) {
        VirtualKeyboardController::instance().setEnabled(c.keyboardEnabled);
        taps = 0;
        AppTextField::Options o;
        o.noKeyboard = c.noKeyboard;
        o.numberKeypad = c.numberKeypad;
        o.pickerMode = c.pickerMode;
        o.maxLines = 1;
        AppTextField* f = field(o);
        // A click on the shown field: the inner editor, or the field itself
        // where the editor lets the pointer through.
        tap(f);
        settle();
        EXPECT_EQ(taps, 1) << c.what;
        EXPECT_EQ(VirtualKeyboardController::instance().current() != nullptr, c.expectKeyboard) << c.what;
        // The keypad is a route of its own and raises the depth from 1 to 2; the text keyboard is
        // not and leaves it at 1.
        EXPECT_EQ(navigator->depth(), c.expectKeypad ? 2 : 1) << c.what;
        if (c.expectKeypad) {
            EXPECT_EQ(navigator->top()->content()->width(), 600);
            EXPECT_NE(navigator->top()->content()->findChild<NumberKeyboardScreen*>(), nullptr);
            AppRouter::close(home);
        }
        VirtualKeyboardController::instance().hide();
        delete f;
        settle();
    }
}

TEST_F(TextFieldTest, LinesAndKeyboardTypes)
{
    AppTextField::Options o;
    // With maxLines unset the field is multi-line and uses a QPlainTextEdit; the limit of 1 below
    // gives a QLineEdit.
    AppTextField* growing = field(o);
    EXPECT_TRUE(growing->isMultiLine());
    EXPECT_EQ(growing->keyboardType(), AppTextField::KeyboardType::multiline);
    EXPECT_NE(qobject_cast<QPlainTextEdit*>(growing->editor()), nullptr);
    const int before = growing->editor()->height();
    controller.setText("one\ntwo\nthree");
    settle();
    EXPECT_GT(growing->editor()->height(), before) << "a field without maxLines grows";

    o.maxLines = 1;
    AppTextField* single = field(o);
    EXPECT_EQ(single->keyboardType(), AppTextField::KeyboardType::text);
    EXPECT_NE(qobject_cast<QLineEdit*>(single->editor()), nullptr);

    o.keyboardType = AppTextField::KeyboardType::number;
    EXPECT_EQ(field(o)->keyboardType(), AppTextField::KeyboardType::number);
    // The number type is still set in o, so this also shows that noKeyboard wins over it.
    o.noKeyboard = true;
    AppTextField* none = field(o);
    EXPECT_EQ(none->keyboardType(), AppTextField::KeyboardType::none);
    EXPECT_TRUE(none->isReadOnly());
    EXPECT_EQ(none->editor()->focusPolicy(), Qt::NoFocus);
}

TEST_F(TextFieldTest, TypingReachesTheControllerAndBack)
{
    QStringList changes;
    AppTextField::Options o;
    o.maxLines = 1;
    o.maxLength = 4;
    o.onChanged = [&](const QString& t) { changes << t; };
    AppTextField* f = field(o);
    f->editor()->setFocus();
    QTest::keyClicks(f->editor(), "123456");
    EXPECT_EQ(controller.text(), "1234") << "maxLength passes through";
    EXPECT_EQ(changes.last(), "1234");
    // The other direction: the text and a collapsed selection at 1 go in through the controller,
    // and the line edit has to take over both.
    controller.setValue("ab", 1, 1);
    auto* line = qobject_cast<QLineEdit*>(f->editor());
    EXPECT_EQ(line->text(), "ab");
    EXPECT_EQ(line->cursorPosition(), 1);
}

// These keyboards are handed the controller and not the editor, so a limit kept by the line edit
// alone would not stop them.
TEST_F(TextFieldTest, MaxLengthHoldsForTheOnScreenKeyboards)
{
    AppTextField::Options o;
    o.maxLines = 1;
    o.maxLength = 4;
    AppTextField* f = field(o);
    auto* line = qobject_cast<QLineEdit*>(f->editor());
    // The text keyboard, typing at the end and into the middle of a full text.
    bool shift = false;
    for (const char* k : {"1", "2", "3", "4", "5", "6"})
        VirtualKeyboard::insertText(&controller, k, shift);
    EXPECT_EQ(controller.text(), "1234");
    EXPECT_EQ(line->text(), "1234");
    // A full text refuses the x in the middle too; inserting it and cutting to four would give
    // 1x23.
    controller.setSelection(1, 1);
    VirtualKeyboard::insertText(&controller, "x", shift);
    EXPECT_EQ(controller.text(), "1234");
    // The keypad: what the field shows is what it holds.
    controller.setText("");
    NumberKeyboardScreen keypad(&controller, {}, AppColors());
    for (const char* k : {"1", "2", "3", "4", "5", "6"})
        keypad.tapKey(k);
    EXPECT_EQ(controller.text(), "1234");
    EXPECT_EQ(line->text(), "1234");
    // A longer text put in whole is cut to the limit.
    controller.setText("");
    controller.setText("abcdefg");
    EXPECT_EQ(controller.text(), "abcd");
}

TEST_F(TextFieldTest, PickerSuffixAndFillFollowTheTheme)
{
    AppTextField::Options o;
    o.pickerMode = true;
    o.maxLines = 1;
    AppTextField* picker = field(o);
    EXPECT_TRUE(picker->isReadOnly());
    EXPECT_FALSE(picker->showsCheckMark());
    // The mark follows the controller's text and needs no tap, so a value set from code shows it
    // too.
    controller.setText("Hall 2");
    EXPECT_TRUE(picker->showsCheckMark());

    for (bool dark : {false, true}) {
        AppTextField::Options t;
        t.colors = AppColors(dark);
        // Without a fillColor the field takes the scaffold background of its own colours; an
        // explicit colour, red below, wins over them.
        EXPECT_EQ(field(t)->effectiveFill(), AppColors(dark).scaffoldBgColor());
    }
    AppTextField::Options red;
    red.fillColor = Qt::red;
    EXPECT_EQ(field(red)->effectiveFill(), QColor(Qt::red));
}

TEST_F(TextFieldTest, AChooserInsideAMenuOpensTheMenuOnAClick)
{
    struct Case {
        const char* what;
        bool noKeyboard;
        std::optional<int> maxLines;
    };
    for (const Case& c : {
             Case{"read-only chooser", true, 1},
             Case{"chooser with the keyboard rule", false, 1},
             Case{"multi-line chooser", true, std::nullopt},
         }) {
        taps = 0;
        AppTextField::Options o;
        o.pickerMode = true;
        o.noKeyboard = c.noKeyboard;
        o.maxLines = c.maxLines;
        AppTextField* f = field(o);
        QString chosen;
        // The field is the part of the menu that is clicked, so one click has to count the field's
        // tap and open the menu. The items write to this round's chosen by reference, so the menu
        // is deleted before the round ends.
        auto* menu = new CustomPopupMenu(f, AppColors(false),
                                         {{"Kg", std::nullopt, [&] { chosen = "Kg"; }, std::nullopt},
                                          {"Dona", std::nullopt, [&] { chosen = "Dona"; }, std::nullopt}});
        home->layout()->addWidget(menu);
        settle();
        tap(f);
        ASSERT_TRUE(test::waitFor([&] { return find(QStringLiteral("popupMenu")) != nullptr; })) << c.what;
        EXPECT_EQ(taps, 1) << c.what << ": the field's own tap rule runs as well";
        tap(find(QStringLiteral("popupItem1")));
        settle();
        EXPECT_EQ(chosen, QStringLiteral("Dona")) << c.what;
        VirtualKeyboardController::instance().hide();
        delete menu;
        settle();
    }
}

TEST_F(TextFieldTest, ASecretShowsOnTheKeypadAsInItsField)
{
    for (bool secret : {true, false}) {
        controller.clear();
        AppTextField::Options o;
        o.numberKeypad = true;
        o.maxLines = 1;
        o.maxLength = 4;
        AppTextField* f = field(o);
        // Set before the tap that opens the keypad, which has to take the masking from the
        // editor's echo mode, as no option here asks for it.
        if (secret)
            qobject_cast<QLineEdit*>(f->editor())->setEchoMode(QLineEdit::Password);
        tap(f);
        NumberKeyboardScreen* keypad = nullptr;
        ASSERT_TRUE(test::waitFor([&] { return (keypad = navigator->findChild<NumberKeyboardScreen*>()) != nullptr; }));
        for (const char* k : {"4", "7", "1"})
            tap(keypad->keypad()->key(QString::fromLatin1(k)));
        // Masking touches the display only: the controller gets the real digits either way.
        EXPECT_EQ(controller.text(), QStringLiteral("471"));
        EXPECT_EQ(keypad->isMasked(), secret);
        if (secret) {
            EXPECT_EQ(keypad->displayedText().size(), 3);
            EXPECT_FALSE(keypad->displayedText().contains(QRegularExpression(QStringLiteral("[0-9]"))))
                << keypad->displayedText().toStdString();
        } else {
            EXPECT_EQ(keypad->displayedText(), QStringLiteral("471"));
        }
        AppRouter::close(home);
        settle();
        delete f;
        settle();
    }
}

TEST_F(TextFieldTest, EnterSubmitsAMultiLineFieldThatSubmits)
{
    QStringList submitted;
    AppTextField::Options o;
    // Having onSubmitted is what changes Enter in a multi-line field: Return submits and leaves
    // the text alone, while Shift+Return breaks the line and submits nothing.
    o.onSubmitted = [&](const QString& t) { submitted << t; };
    AppTextField* f = field(o);
    ASSERT_TRUE(f->isMultiLine());
    tap(f);
    ASSERT_TRUE(f->editor()->hasFocus());
    test::type(QStringLiteral("(01)123"));
    test::press(Qt::Key_Return);
    EXPECT_EQ(submitted, QStringList{"(01)123"});
    EXPECT_EQ(controller.text(), QStringLiteral("(01)123")) << "Enter adds no line";
    test::press(Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(controller.text(), QStringLiteral("(01)123\n"));
    EXPECT_EQ(submitted.size(), 1);

    // A field with nothing to submit still breaks the line on Enter.
    TextController other;
    AppTextField::Options plain;
    plain.controller = &other;
    // Built by hand because field() would attach the shared controller and mix this text with the
    // first.
    auto* note = new AppTextField(plain);
    home->layout()->addWidget(note);
    settle();
    tap(note);
    test::type(QStringLiteral("a"));
    test::press(Qt::Key_Return);
    EXPECT_EQ(other.text(), QStringLiteral("a\n"));
}

using ButtonsTest = ScreenTest;

TEST_F(ButtonsTest, ConfirmCancelDefaultsCloseTheTopRoute)
{
    Route::Options sheet;
    sheet.kind = Route::Kind::modal;
    // With default options neither button has a callback, and each closes the route it sits in, so
    // the depth goes from 2 to 1. The pair is made anew each round because the earlier one left
    // with its route.
    for (const char* name : {"cancelButton", "confirmButton"}) {
        ConfirmCancelButton::Options o;
        auto* buttons = new ConfirmCancelButton(o);
        navigator->push(buttons, sheet);
        buttons->resize(400, 60);
        settle();
        EXPECT_EQ(buttons->cancelButton()->findChild<QLabel*>("buttonLabel")->text(), "close");
        EXPECT_EQ(buttons->confirmButton()->findChild<QLabel*>("buttonLabel")->text(), "add");
        tap(buttons->findChild<QWidget*>(name));
        EXPECT_EQ(navigator->depth(), 1) << name;
    }

    int cancelled = 0;
    ConfirmCancelButton::Options alone;
    alone.hideConfirm = true;
    alone.onCancel = [&] { ++cancelled; };
    auto* only = new ConfirmCancelButton(alone);
    home->layout()->addWidget(only);
    settle();
    // A hidden confirm button is not there at all: the getter gives null, which callers have to
    // expect.
    EXPECT_EQ(only->confirmButton(), nullptr);
    EXPECT_EQ(only->cancelButton()->width(), only->width()) << "the cancel button takes the full width";
    tap(only->cancelButton());
    EXPECT_EQ(cancelled, 1);
    EXPECT_EQ(navigator->depth(), 1);
}

TEST_F(ButtonsTest, DarkCancelButtonIconAndPopupMenuStandOut)
{
    const AppColors dark(true);
    ConfirmCancelButton::Options o;
    o.colors = dark;
    o.cancelIcon = AppIcon::close; // on the default white fill
    auto* buttons = new ConfirmCancelButton(o);
    home->layout()->addWidget(buttons);
    settle();
    QLabel* icon = nullptr;
    for (auto* label : buttons->cancelButton()->findChildren<QLabel*>()) {
        if (!label->pixmap().isNull())
            icon = label;
    }
    ASSERT_NE(icon, nullptr);
    const QImage image = icon->pixmap().toImage();
    int inked = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Counts pixels that are nearly opaque and darker than mid-grey; a white icon, with
            // lightness 1, would count none.
            if (c.alpha() > 200 && c.lightnessF() < 0.5)
                ++inked;
        }
    }
    EXPECT_GT(inked, 10) << "the icon is dark on the white cancel fill";

    // The popup menu has an edge against the dark page.
    auto* menu = new CustomPopupMenu(new QLabel("more"), dark, {CustomPopupItem{"Edit", {}, {}, {}}}, home);
    home->layout()->addWidget(menu);
    settle();
    tap(menu);
    settle();
    QWidget* panel = find("popupMenu");
    ASSERT_NE(panel, nullptr);
    const QImage shot = panel->grab().toImage();
    // Samples the middle of the panel's outermost top row; in the page's colour the menu would run
    // into the page. rgb() leaves alpha out of the comparison.
    EXPECT_NE(shot.pixelColor(shot.width() / 2, 0).rgb(), dark.scaffoldBgColor().rgb());
}

TEST_F(ButtonsTest, PrimaryButtonWithoutActionDoesNothingAndBackButtonCloses)
{
    AppPrimaryButton::Options o;
    o.title = "Pay";
    auto* idle = new AppPrimaryButton(o);
    home->layout()->addWidget(idle);
    settle();
    tap(idle);
    EXPECT_EQ(navigator->depth(), 1);

    int longPresses = 0;
    o.onLongPress = [&] { ++longPresses; };
    o.onTap = [] {};
    auto* held = new AppPrimaryButton(o);
    home->layout()->addWidget(held);
    settle();
    // Press and release are sent apart, so the button stays held while the event loop runs its
    // long-press timer.
    QTest::mousePress(held, Qt::LeftButton, {}, held->rect().center());
    // Held until it fires: a busy machine can run the timer late.
    (void)QTest::qWaitFor([&] { return longPresses > 0; }, SimpleButton::longPressMs + 5000);
    QTest::mouseRelease(held, Qt::LeftButton, {}, held->rect().center());
    // The result of the wait can be dropped because this line reports a timeout; it also fails if
    // the release fires the callback again.
    EXPECT_EQ(longPresses, 1);

    Route::Options page;
    page.name = "Detail";
    auto* back = new AppBackButton;
    navigator->push(back, page);
    settle();
    tap(back);
    EXPECT_EQ(navigator->depth(), 1);
}

// The first two arguments are left and right, the last two the horizontal and vertical pair, and a
// side of 0 takes its pair's value. So only(0, 5, 0, 0, 10) keeps 5 on the right and puts 10 on
// the left. QMargins has another order: left, top, right, bottom.
TEST(Dis, OnlyFallsBackToPairs)
{
    EXPECT_EQ(Dis::only(0, 0, 0, 0, 16, 8), QMargins(16, 8, 16, 8));
    EXPECT_EQ(Dis::only(12, 12, 0, 0, 0, 12), QMargins(12, 12, 12, 12));
    EXPECT_EQ(Dis::only(), QMargins());
    EXPECT_EQ(Dis::only(0, 5, 0, 0, 10), QMargins(10, 0, 5, 0));
    EXPECT_EQ(Dis::all(3), QMargins(3, 3, 3, 3));
    EXPECT_EQ(Dis::right(4), QMargins(0, 0, 4, 0));
    EXPECT_EQ(Dis::top(32), QMargins(0, 32, 0, 0));
}
