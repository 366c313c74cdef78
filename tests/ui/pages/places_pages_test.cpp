// The places page, the child places page and the place editor on real
// stores: the colour rule, places by count, children, printers on a found
// row, and reordering.

#include "ui/pages/catalogue_fixture.h"

#include "controllers/catalogue_controllers.h"
#include "ui/pages/places_pages/place_color_dialog.h"
#include "ui/pages/places_pages/places_page.h"
#include "ui/widgets/app_dialogs.h"
#include "ui/widgets/list_page_parts.h"
#include "ui/widgets/record_list.h"

#include <QListView>

#include "ui/support/window_click.h"

using test::awaitTask;

namespace {

// Stores a top-level place and waits for the write. Tests that go on working with the place use
// the returned record, whose id they pass to a later update.
Place hall(const QString& name, QList<Place> children = {}, std::optional<QString> color = std::nullopt)
{
    Place p;
    p.name = name;
    p.freeColor = color;
    // With no children given the field stays unset, which is not the same as holding an empty
    // list; readers of a stored place therefore go through value_or.
    if (!children.isEmpty())
        p.children = children;
    return awaitTask(PlaceDatabase().set(p));
}

// Builds the child in memory only. It reaches the store as part of the list handed to hall(), so
// the caller has to give it an id.
Place child(const QString& id, const QString& name, std::optional<QString> color = std::nullopt)
{
    Place c;
    c.id = id;
    c.name = name;
    c.freeColor = color;
    return c;
}

QStringList namesOf(const QList<Place>& places)
{
    QStringList names;
    for (const Place& p : places)
        names << p.name;
    return names;
}

class PlacesTest : public CatalogueTest {
protected:
    PlacesPage* openPlaces()
    {
        // Must come before the page is made: a list the provider had read earlier would lack the
        // halls the test has just stored.
        globalContainer().invalidate(placesProvider);
        auto* page = show(new PlacesPage);
        waitUntil([&] { return globalContainer().read(placesProvider).hasValue(); });
        settleFor(20);
        return page;
    }
    // Takes an editor the caller has built, so the same steps serve a new place and an existing
    // one, and hands it back for tests that call it directly.
    AddPlace* openEditor(AddPlace* editor)
    {
        pushDesktopModal(editor, navigator);
        settleFor(30);
        return editor;
    }
    // Presses the button and lets the window settle, but does not wait for the save. Tests follow
    // it with a waitUntil on the stored places.
    void confirm()
    {
        tap(find(QStringLiteral("confirmButton")));
        settleFor(30);
    }
};

} // namespace

TEST(PlaceColorRule, SixHexDigitsOrNoColour)
{
    // Each text is paired with the colour it must give, or nullopt when it must be refused.
    // "0BC266" splits into 0B, C2 and 66, that is 11, 194 and 102. The last two texts have the
    // right length, yet a lenient number parser could read their pairs as 1, 2 and 3, so every
    // character has to be a hex digit.
    const std::pair<const char*, std::optional<QRgb>> cases[] = {
        {"0BC266", qRgb(11, 194, 102)}, {"0bc266", qRgb(11, 194, 102)}, {"FF0000", qRgb(255, 0, 0)},
        {"#0BC266", std::nullopt},       {"0BC26", std::nullopt},         {"0BC2667", std::nullopt},
        {"0BC2G6", std::nullopt},        {"", std::nullopt},              {"+1+2+3", std::nullopt},
        {" 1 2 3", std::nullopt}};
    for (const auto& [text, rgb] : cases) {
        const std::optional<QColor> c = PlaceColors::parseColor(QString::fromLatin1(text));
        // Stops the test on a mismatch, so that rgb surely holds a value where it is dereferenced
        // below.
        ASSERT_EQ(c.has_value(), rgb.has_value()) << text;
        if (c) {
            // The alpha byte is part of the comparison: a colour that is read must be fully
            // opaque.
            EXPECT_EQ(c->rgba(), 0xFF000000u | *rgb) << text;
        }
    }
    EXPECT_FALSE(PlaceColors::parseColor(std::nullopt).has_value());
    EXPECT_EQ(PlaceColors::colorText(QColor(11, 194, 102)), QStringLiteral("0BC266"));
    EXPECT_EQ(PlaceColors::colorText(QColor(255, 0, 0)), QStringLiteral("FF0000"));
    // Each part keeps its leading zero; without the padding 1, 2 and 5 would give "125", which
    // parseColor could not read back.
    EXPECT_EQ(PlaceColors::colorText(QColor(1, 2, 5)), QStringLiteral("010205"));
}

TEST_F(PlacesTest, ACountCreatesNumberedPlacesOneAfterAnotherUnderOneDialog)
{
    openPlaces();
    // A QPointer turns null when the widget is deleted, so the check further down can tell whether
    // the editor closed without touching freed memory.
    QPointer<AddPlace> editor = openEditor(new AddPlace(AppColors()));
    type("placeNameField", "Zal");
    type("placeCountField", "3");
    int mostAtOnce = 0;
    // Counts the loading dialogs at each route change and keeps the highest number. Connected
    // before the save starts, it also catches an overlap too short for polling to see.
    QObject::connect(navigator, &AppNavigator::routesChanged, navigator, [&] {
        mostAtOnce = std::max(mostAtOnce, routesNamed(QStringLiteral("AppLoadingDialog")));
    });
    confirm();
    ASSERT_TRUE(waitUntil([&] { return storedPlaces().size() == 3 && routesNamed("AppLoadingDialog") == 0; }));
    EXPECT_EQ(mostAtOnce, 1);
    QList<Place> stored = storedPlaces();
    QStringList names = namesOf(stored);
    // All three places carry the same index, so the index gives them no order; sorting the names
    // makes the comparison independent of it.
    names.sort();
    EXPECT_EQ(names, (QStringList{"1 - Zal", "2 - Zal", "3 - Zal"}));
    for (const Place& p : stored)
        EXPECT_EQ(p.index, 9999);
    EXPECT_FALSE(editor.isNull()); // the editor stays open with its inputs
    EXPECT_EQ(fieldText("placeNameField"), QStringLiteral("Zal"));

    // Past the cap nothing is created; a count of 0 creates nothing either.
    type("placeCountField", QString::number(PlaceController::maxCount + 1));
    confirm();
    EXPECT_TRUE(toasts().contains(QStringLiteral("placesCountLimit")));
    type("placeCountField", "0");
    confirm();
    // One check covers both refused counts, since a place created by either would raise the number
    // above 3.
    EXPECT_EQ(storedPlaces().size(), 3);
}

TEST_F(PlacesTest, EditingKeepsWhatTheFormDoesNotShow)
{
    // The colour text is six characters long but starts with '#', so it fails on its characters
    // and not on its length.
    Place zal = hall(QStringLiteral("Zal"), {child("t1", "Stol 1")}, QStringLiteral("#12345"));
    zal.price = 5000;
    zal.printerParams = Json{{"name", "Kassa"}, {"model", nullptr}, {"url", "ipp://kassa"}};
    zal = awaitTask(PlaceDatabase().update(zal, zal.id));
    openPlaces();
    openEditor(new AddPlace(AppColors(), zal));
    EXPECT_EQ(fieldText("placePriceField"), QStringLiteral("5000"));
    // A colour text that does not read opens as no colour.
    EXPECT_EQ(find<QLabel>(QStringLiteral("colorText"))->text(), QStringLiteral("usedGlobalColor"));
    type("placeNameField", "Katta zal  ");
    type("placePriceField", "");
    type("placeCountField", "4"); // ignored when editing
    confirm();
    // The trailing blanks are part of what is awaited: a hall's name is stored as typed, unlike a
    // child's. On an empty list value(0) gives a default Place, so polling early does no harm.
    ASSERT_TRUE(waitUntil([&] { return storedPlaces().value(0).name == QStringLiteral("Katta zal  "); }));
    const QList<Place> stored = storedPlaces();
    ASSERT_EQ(stored.size(), 1);
    // Emptying the field removes the stored 5000 instead of keeping it or writing 0. The
    // unreadable colour goes too, because the form opened without one.
    EXPECT_FALSE(stored[0].price.has_value());
    EXPECT_FALSE(stored[0].freeColor.has_value());
    EXPECT_EQ(stored[0].children.value_or(QList<Place>()).size(), 1);
    EXPECT_EQ(stored[0].printerParams, zal.printerParams);
}

// A place's price and percent are never negative: the editor's number
// fields take no minus sign, and what is typed is stored without one.
TEST_F(PlacesTest, ThePriceAndPercentFieldsTakeNoMinusSign)
{
    openPlaces();
    openEditor(new AddPlace(AppColors()));
    type("placeNameField", "Terassa");
    type("placePriceField", "-14000");
    type("placePercentField", "-90");
    // Read before saving, to show that the field itself drops the sign; the checks after confirm()
    // cover the stored numbers.
    EXPECT_EQ(fieldText("placePriceField"), QStringLiteral("14000"));
    EXPECT_EQ(fieldText("placePercentField"), QStringLiteral("90"));
    confirm();
    ASSERT_TRUE(waitUntil([&] { return storedPlaces().size() == 1; }));
    // A missing price would show up as -1 and fail the comparison, where dereferencing an empty
    // optional would be undefined.
    EXPECT_EQ(storedPlaces()[0].price.value_or(-1), 14000);
    EXPECT_EQ(storedPlaces()[0].percent.value_or(-1), 90);
}

TEST_F(PlacesTest, AChosenColourIsStoredAsSixUpperCaseDigits)
{
    openPlaces();
    auto* editor = openEditor(new AddPlace(AppColors()));
    type("placeNameField", "Terassa");
    editor->setFreeColor(QColor(11, 194, 102));
    settleFor(20);
    // The '#' belongs to the label only; the stored text below has none, as parseColor refuses it.
    EXPECT_EQ(find<QLabel>(QStringLiteral("colorText"))->text(), QStringLiteral("#0BC266"));
    confirm();
    ASSERT_TRUE(waitUntil([&] { return storedPlaces().size() == 1; }));
    EXPECT_EQ(storedPlaces()[0].freeColor, QStringLiteral("0BC266"));
}

// The colour dialog: the primary swatches and a wheel; picking changes only
// the dialog's colour, "cancel" keeps the place's, "save" takes the dialog's.
TEST_F(PlacesTest, TheColourDialogOffersPrimariesAndAWheelAndSaveTakesItsColour)
{
    openPlaces();
    openEditor(new AddPlace(AppColors()));
    type("placeNameField", "Terassa");
    // Reads the editor's label, not the dialog's colour, so it tells whether a pick has left the
    // dialog.
    auto colorText = [&] { return find<QLabel>(QStringLiteral("colorText"))->text(); };
    auto openDialog = [&]() -> PlaceColorDialog* {
        test::clickOnWindow(find(QStringLiteral("colorSwatch")));
        PlaceColorDialog* dialog = nullptr;
        // The condition assigns the dialog as it polls. If none appears in time the result is
        // null, which is why callers assert on it.
        waitUntil([&] { return (dialog = find<PlaceColorDialog>(QStringLiteral("placeColorDialog"))) != nullptr; });
        settleFor(250);
        return dialog;
    };

    PlaceColorDialog* dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->color(), QColor(0x4C, 0xAF, 0x50)) << "a standard green when the place has none";
    int swatches = 0;
    for (int i = 0; i < PlaceColorDialog::primarySwatches().size(); ++i)
        swatches += dialog->findChild<QWidget*>(QStringLiteral("primarySwatch%1").arg(i)) ? 1 : 0;
    EXPECT_EQ(swatches, 18);
    test::clickOnWindow(dialog->findChild<QWidget*>(QStringLiteral("primarySwatch0")));
    EXPECT_EQ(dialog->color(), QColor(0xF4, 0x43, 0x36));
    EXPECT_EQ(colorText(), QStringLiteral("usedGlobalColor"));
    test::clickOnWindow(dialog->findChild<QWidget*>(QStringLiteral("colorCancelButton")));
    // The old dialog has to be gone before the next openDialog(), which searches by the same name
    // and could otherwise return the closing one.
    ASSERT_TRUE(waitUntil([&] { return !find(QStringLiteral("placeColorDialog")); }));
    EXPECT_EQ(colorText(), QStringLiteral("usedGlobalColor"));

    // A press on the wheel picks the hue and saturation under it.
    dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    auto* wheel = dialog->findChild<PlaceColorWheel*>(QStringLiteral("colorWheel"));
    ASSERT_NE(wheel, nullptr);
    const QPoint blue = wheel->pointOf(QColor::fromHsv(240, 255, 255)).toPoint();
    test::clickOnWindow(wheel, blue);
    const QColor picked = dialog->color();
    // The point was rounded to a whole pixel, so the colour under it may differ a little from pure
    // blue: the hue may be 3 degrees off, and the saturation need only exceed 240 of 255.
    EXPECT_NEAR(picked.hsvHue(), 240, 3);
    EXPECT_GT(picked.hsvSaturation(), 240);
    EXPECT_EQ(colorText(), QStringLiteral("usedGlobalColor"));
    test::clickOnWindow(dialog->findChild<QWidget*>(QStringLiteral("colorSaveButton")));
    ASSERT_TRUE(waitUntil([&] { return !find(QStringLiteral("placeColorDialog")); }));
    EXPECT_EQ(colorText(), QStringLiteral("#") + PlaceColors::colorText(picked));
    confirm();
    ASSERT_TRUE(waitUntil([&] { return storedPlaces().size() == 1; }));
    EXPECT_EQ(storedPlaces()[0].freeColor, PlaceColors::colorText(picked));
}

TEST_F(PlacesTest, ChildrenAreAddedByCountEditedToTheHeadAndReordered)
{
    const Place zal = hall(QStringLiteral("Zal"), {child("t1", "A"), child("t2", "B")}, QStringLiteral("0BC266"));
    PlacesPage* page = openPlaces();
    page->openPlace(0);
    settleFor(40);
    auto* children = find<PlaceChildrenPage>(QStringLiteral("PlaceChildrenPage"));
    ASSERT_NE(children, nullptr);
    EXPECT_TRUE(children->showsReorder());
    // A child without a colour of its own shows the hall's.
    EXPECT_EQ(children->model()->index(0).data(ActionRowDelegate::DotRole).value<QColor>(), QColor(11, 194, 102));

    tap(find(QStringLiteral("addPlaceButton")));
    settleFor(30);
    type("placeNameField", "Stol");
    type("placeCountField", "3");
    confirm();
    // Saving new children closes the children page along with the editor. The pointer found
    // earlier must not be used after this; the page is opened and looked up again below.
    ASSERT_TRUE(waitUntil([&] { return !find(QStringLiteral("PlaceChildrenPage")); }));
    QList<Place> kids = storedPlaces()[0].children.value_or(QList<Place>());
    // New children go after the existing ones, in the order of their numbers.
    EXPECT_EQ(namesOf(kids), (QStringList{"A", "B", "1 - Stol", "2 - Stol", "3 - Stol"}));
    EXPECT_EQ(kids[3].index, 9999);

    // Editing the third child puts it first, trimmed.
    page->openPlace(0);
    settleFor(40);
    children = find<PlaceChildrenPage>(QStringLiteral("PlaceChildrenPage"));
    children->editChild(children->model()->record(2));
    settleFor(30);
    type("placeNameField", "  Stol bir ");
    confirm();
    // Waiting for the trimmed name at position 0 checks the move and the trimming together.
    ASSERT_TRUE(waitUntil([&] {
        return storedPlaces()[0].children.value_or(QList<Place>()).value(0).name == QStringLiteral("Stol bir");
    }));
    EXPECT_TRUE(find(QStringLiteral("PlaceChildrenPage"))); // only the editor closed

    // Reordering numbers the children from 0 and stamps the hall.
    const QString before = storedPlaces()[0].updatedDate;
    // Lets the clock move on, since two saves within the same millisecond could carry equal dates
    // and fail the last check.
    QTest::qWait(5);
    QList<Place> order = children->place().children.value_or(QList<Place>());
    std::reverse(order.begin(), order.end());
    awaitTask(children->saveOrder(order));
    const Place saved = storedPlaces()[0];
    for (int i = 0; i < saved.children->size(); ++i)
        EXPECT_EQ(saved.children->at(i).index, i);
    // The indexes alone would also be right if the old order had merely been renumbered; the first
    // name proves that the reversed order was stored.
    EXPECT_EQ(saved.children->first().name, order.first().name);
    EXPECT_NE(saved.updatedDate, before);
}

TEST_F(PlacesTest, PrintersChosenOnAFoundRowBothStay)
{
    hall(QStringLiteral("Ayvon"));
    hall(QStringLiteral("Katta zal"));
    PlacesPage* page = openPlaces();
    type("searchField", "zal");
    ASSERT_EQ(namesOf(page->rows()), QStringList{"Katta zal"});
    // The model is left unset here and is expected in the stored JSON as a null, not as a missing
    // key.
    PrinterInfo kassa;
    kassa.name = QStringLiteral("Kassa");
    kassa.url = QStringLiteral("ipp://kassa");
    PrinterInfo oshxona;
    oshxona.name = QStringLiteral("Oshxona");
    oshxona.url = QStringLiteral("ipp://oshxona");
    oshxona.model = QStringLiteral("XP-80");
    // The flag picks the field: false writes printerParams, true writes closePrinterParams.
    page->choosePrinter(page->rows().at(0), false, kassa);
    // The second choice starts from the row's own record, so the row must show the first printer
    // before it is read again.
    ASSERT_TRUE(waitUntil([&] { return page->rows().value(0).printerParams.has_value(); }));
    // The found row is the place as stored now: a second choice keeps the first.
    page->choosePrinter(page->rows().at(0), true, oshxona);
    ASSERT_TRUE(waitUntil([&] { return page->rows().value(0).closePrinterParams.has_value(); }));
    Place stored;
    for (const Place& p : storedPlaces())
        if (p.name == QStringLiteral("Katta zal"))
            stored = p;
    ASSERT_TRUE(stored.printerParams && stored.closePrinterParams);
    EXPECT_EQ(*stored.printerParams, (Json{{"name", "Kassa"}, {"model", nullptr}, {"url", "ipp://kassa"}}));
    EXPECT_EQ((*stored.closePrinterParams)["model"], "XP-80");
    // "cancel" in the closing menu removes only the closing printer.
    page->choosePrinter(page->rows().at(0), true, std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return !page->rows().value(0).closePrinterParams.has_value(); }));
    EXPECT_TRUE(page->rows().value(0).printerParams.has_value());

    // A search of blanks that matches nothing shows all places.
    type("searchField", "   ");
    // No name contains three blanks in a row, so a literal match would find nothing; both halls
    // are listed all the same, while unmatched text that is not blank brings up the empty view.
    EXPECT_EQ(page->rows().size(), 2);
    EXPECT_FALSE(page->showsEmptyView());
    type("searchField", "yo'q");
    EXPECT_TRUE(page->showsEmptyView());
}
