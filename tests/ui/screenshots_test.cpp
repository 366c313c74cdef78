// Builds the shared controls into sample screens in the light and the dark
// colour set. With TILL_SCREENSHOT_DIR set, each is saved as a PNG to look at.

#include "ui/support/screen_fixture.h"
#include "ui/support/widget_grab.h"

#include "core/utils/async.h"
#include "support/manual_timers.h"
#include "ui/config/app_fonts.h"
#include "ui/widgets/app_buttons.h"
#include "ui/widgets/app_dialogs.h"
#include "ui/widgets/app_file_image.h"
#include "ui/widgets/app_state_wrapper.h"
#include "ui/widgets/app_text_field.h"
#include "ui/widgets/custom_popup_menu.h"
#include "ui/widgets/number_keyboard.h"
#include "ui/widgets/reorder_dialog.h"
#include "ui/widgets/show_toast.h"
#include "ui/widgets/state_views.h"
#include "ui/widgets/text_controller.h"
#include "ui/widgets/virtual_keyboard.h"

#include <QGridLayout>
#include <QVariantAnimation>

namespace {
// Lays out the sample controls in two columns and returns the page for the caller to place.
// Pointers to the text controllers are also added to `controllers`, but the page is their parent
// and deletes them with itself.
QWidget* gallery(const AppColors& colors, QList<TextController*>& controllers)
{
    auto* page = new QWidget;
    auto* grid = new QGridLayout(page);
    grid->setContentsMargins(32, 32, 32, 32);
    grid->setHorizontalSpacing(32);
    grid->setVerticalSpacing(20);

    auto text = [&](const QString& value) {
        auto* c = new TextController(value, page);
        controllers << c;
        return c;
    };
    auto title = [&](const QString& t) {
        auto* l = new QLabel(t);
        l->setFont(AppFonts::extraBold(18));
        return l;
    };
    // `row` and `right` count the rows of the two columns separately, so a control can be added to
    // one without moving the other.
    int row = 0;
    grid->addWidget(title("Text fields"), row++, 0);
    AppTextField::Options hint;
    hint.colors = colors;
    hint.controller = text("");
    hint.hint = "Product name";
    hint.maxLines = 1;
    hint.fillColor = colors.accentColor();
    grid->addWidget(new AppTextField(hint), row++, 0);
    // The variants are copies that change only what differs. Each copy needs its own controller,
    // or two fields would share one text.
    AppTextField::Options filled = hint;
    filled.controller = text("Plov, 1 kg");
    filled.prefixIcon = AppIcon::check;
    filled.autofocus = true;
    grid->addWidget(new AppTextField(filled), row++, 0);
    AppTextField::Options picker = hint;
    picker.controller = text("");
    picker.hint = "Choose a hall";
    picker.pickerMode = true;
    grid->addWidget(new AppTextField(picker), row++, 0);
    AppTextField::Options picked = picker;
    picked.controller = text("Terrace");
    grid->addWidget(new AppTextField(picked), row++, 0);
    AppTextField::Options notes = hint;
    notes.controller = text("No onions\nExtra bread");
    // Clears the limit of one line copied from `hint`, as this text has two lines.
    notes.maxLines.reset();
    notes.hint = "Comment";
    grid->addWidget(new AppTextField(notes), row++, 0);

    int right = 0;
    grid->addWidget(title("Buttons"), right++, 1);
    AppPrimaryButton::Options pay;
    pay.colors = colors;
    pay.title = "Pay 125 000 UZS";
    grid->addWidget(new AppPrimaryButton(pay), right++, 1);
    ConfirmCancelButton::Options pair;
    pair.colors = colors;
    grid->addWidget(new ConfirmCancelButton(pair), right++, 1);
    ConfirmCancelButton::Options alone;
    alone.colors = colors;
    alone.hideConfirm = true;
    alone.cancelIcon = AppIcon::close;
    grid->addWidget(new ConfirmCancelButton(alone), right++, 1);
    auto* backs = new QWidget;
    auto* backRow = new QHBoxLayout(backs);
    backRow->addWidget(new AppBackButton([] {}));
    backRow->addWidget(new AppSimpleButton(colors, [] {}));
    QList<CustomPopupItem> items{{"Edit", AppIcon::check, {}, {}}, {"Delete", AppIcon::trash, {}, AppColors::warning()}};
    auto* more = new CustomPopupMenu(new QLabel("  More ▾  "), colors, items);
    // The popup test finds the menu by this name.
    more->setObjectName("moreMenu");
    backRow->addWidget(more);
    // A plain name, one with leading blanks and an empty one show what is drawn when only a name
    // is given.
    for (const char* name : {"Plov", "  lagman", ""}) {
        AppFileImage::Options img;
        img.name = name;
        img.size = 48.0;
        backRow->addWidget(new AppFileImage(img, colors));
    }
    backRow->addStretch();
    grid->addWidget(backs, right++, 1);
    grid->addWidget(new AppListTile(colors, "Hall 1", "12 tables, first floor, near the window", [] {}), right++, 1);
    // Both columns end at 6, so the stretch goes to the empty row 6 and takes the spare height,
    // which keeps rows 0 to 5 together at the top.
    grid->setRowStretch(std::max(row, right), 1);
    return page;
}
} // namespace

// Runs each picture once per colour set. The parameter is true for dark and decides the app state,
// the file name suffix and the colours passed directly to the sheets.
class ScreenshotsTest : public ScreenTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        ScreenTest::SetUp();
        useTranslationsForScreenshots();
        state.setDark(GetParam());
        // The source is given a pointer to a fixture member, so TearDown() must set it back to
        // null before the fixture is destroyed. It is set here so that screens opened later find
        // the right theme.
        AppStateSource::setCurrent(&state);
        auto& kc = VirtualKeyboardController::instance();
        kc.setEnabled(true);
        // A fixed locale keeps the first keyboard layout independent of the machine the test runs
        // on.
        kc.setLocaleSource([] { return QLocale(QLocale::English); });
    }
    // The keyboard controller is one instance for the whole process; left visible or enabled, it
    // would carry over into the next test.
    void TearDown() override
    {
        VirtualKeyboardController::instance().hide();
        VirtualKeyboardController::instance().setEnabled(false);
        VirtualKeyboardController::instance().setLocaleSource({});
        AppStateSource::setCurrent(nullptr);
        ScreenTest::TearDown();
    }
    QString suffix() const { return GetParam() ? "_dark" : "_light"; }
    void openGallery()
    {
        AppRouter::open(navigator, new AppStateWrapper([this](const AppColors& colors, const AppModel*) {
            return gallery(colors, controllers);
        }));
        settle();
    }
    // Grabs the window and checks the result even when no picture is saved, so an ordinary run
    // also exercises the painting.
    void shoot(const QString& name)
    {
        settle();
        const QPixmap shot = navigator->grab();
        EXPECT_FALSE(shot.isNull());
        grabWidgetToPng(navigator, name + suffix());
    }
    StaticAppState state;
    QList<TextController*> controllers;
};

TEST_P(ScreenshotsTest, ControlsWithKeyboardAndToasts)
{
    ManualTimers timers;
    openGallery();
    TextController typed("Lagmon");
    // The keyboard is opened on its own controller, not on one of the gallery's fields, so the
    // gallery's texts stay as they are.
    VirtualKeyboardController::instance().show(navigator, &typed, {});
    ShowToast::success(navigator, "Saved");
    ShowToast::error(navigator, "The printer is not answering");
    ShowToast::warning(navigator, "Low stock: flour");
    ShowToast::info(navigator, "2 orders waiting");
    shoot("controls");
}

TEST_P(ScreenshotsTest, CyrillicKeyboardWithShift)
{
    openGallery();
    TextController typed;
    VirtualKeyboardController::instance().show(navigator, &typed, {});
    VirtualKeyboard* kb = VirtualKeyboardController::instance().current();
    // The fixture starts the keyboard in English, so a single tap on the language key is enough to
    // reach the layout in the picture.
    kb->tapLanguage();
    kb->tapShift();
    shoot("keyboard_cyrillic");
}

TEST_P(ScreenshotsTest, ConfirmDialogAndPopupMenu)
{
    openGallery();
    tap(find("moreMenu"));
    shoot("popup_menu");
    // The menu is a route of its own and has to be closed first, or it would still be there in the
    // dialog's picture.
    AppRouter::close(navigator);
    // The dialog's task would finish only after an answer, and nobody gives one here, so it is
    // started without waiting.
    Async::unawaited(showConfirmDialog(navigator, [] {}, "Delete the order of table 4?"), "shot");
    shoot("confirm_dialog");
}

TEST_P(ScreenshotsTest, KeypadSheetAndReorderSheet)
{
    openGallery();
    TextController amount("12.5");
    Route* keypad = pushDesktopModal(new NumberKeyboardScreen(&amount, {}, AppColors(GetParam())), navigator, 600.0);
    // Moves the slide animation on to 300 ms by hand, so the picture doesn't catch the sheet
    // halfway in.
    keypad->transition()->setCurrentTime(300);
    shoot("keypad_sheet");
    // Removes the keypad so that the next sheet opens over the bare gallery.
    AppRouter::close(navigator);
    // The last product name is too long for one line on purpose, to show how a row copes with it.
    // The save callback finishes at once without doing anything.
    auto* reorder = ReorderDialog::create<QString>(
        AppColors(GetParam()), "Products order", {"Plov", "Lagman", "Samsa", "Shashlik", "Green tea", "A very long product name that does not fit in one line"},
        [](const QString& s) { return s; }, [](QList<QString>) -> QCoro::Task<> { co_return; });
    Route* sheet = pushDesktopModal(reorder, navigator, 500.0);
    sheet->transition()->setCurrentTime(300);
    shoot("reorder_sheet");
}

TEST_P(ScreenshotsTest, LoadingErrorAndEmptyViews)
{
    // Puts the loading, error and empty views side by side, so one picture covers all three.
    AppRouter::open(navigator, new AppStateWrapper([](const AppColors& colors, const AppModel*) {
        auto* page = new QWidget;
        auto* row = new QHBoxLayout(page);
        row->addWidget(new AppLoadingScreen(QMargins(20, 20, 20, 20)));
        row->addWidget(new AppErrorScreen(colors, [] {}));
        row->addWidget(new AppEmptyWidget);
        return page;
    }));
    shoot("state_views");
    // Opened over the three views, which stay behind it in the second picture.
    showAppLoadingDialog(navigator);
    shoot("loading_dialog");
}

// False gives the light run and true the dark one, matching suffix().
INSTANTIATE_TEST_SUITE_P(Themes, ScreenshotsTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? std::string("dark") : std::string("light"); });
