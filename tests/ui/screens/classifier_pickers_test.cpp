// The classification-code and package-code pickers against a fake
// classifier on loopback: one search 300 ms after the last keystroke, a
// superseded answer dropped, typed codes checked, and the exact refusals.

#include "ui/pages/catalogue_fixture.h"

#include "ui/screens/products_screens/product_mxik_screen.h"
#include "core/utils/async.h"
#include "ui/widgets/app_dialogs.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QScreen>

#include "ui/support/window_click.h"

using Answer = FakePeerServer::Answer;

namespace {

const QString kSearch = QStringLiteral("/api/cls-api/elasticsearch/search");
const QString kPackages = QStringLiteral("/api/cl-api/integration-mxik/get/package");

// Builds the search answer {"data": [{mxikCode, positionName}]}. The order of the codes is kept,
// and tapHit counts on it: index 1 is the second code given.
Json hitsOf(std::initializer_list<const char*> codes)
{
    Json data = Json::array();
    for (const char* code : codes)
        data.push_back(Json{{"mxikCode", code}, {"positionName", std::string("Pozitsiya ") + code}});
    return Json{{"data", data}};
}

// Package codes are sent as JSON numbers, while the user types text. Every entry belongs to MXIK
// 0101, the one the package test opens its screen for.
Json packagesOf(std::initializer_list<int> codes)
{
    Json data = Json::array();
    for (int code : codes)
        data.push_back(Json{{"code", code}, {"mxikCode", "0101"}, {"nameUz", "dona"}, {"packageType", "1"},
                            {"nameRu", "штука"}, {"nameLat", "dona"}});
    return Json{{"data", data}};
}

class PickersTest : public CatalogueTest {
protected:
    // A non-blank first text starts a search on opening, without any typing. Tests that wait for
    // the sheet to close hold the result in a QPointer, since a plain pointer would dangle once
    // the sheet is destroyed.
    ProductMxikScreen* openMxik(const QString& first = {})
    {
        auto* sheet = new ProductMxikScreen(AppColors(), [this](const QString& code) { picked << code; }, first);
        pushDesktopModal(sheet, navigator);
        settleFor(30);
        return sheet;
    }
    QStringList codes(ProductMxikScreen* sheet) const
    {
        QStringList out;
        for (const TaxProduct& p : sheet->results())
            out << p.mxikCode;
        return out;
    }
    // Collects the codes handed back by either picker's callback. It stays empty while nothing was
    // accepted, and the package test clears it before each case.
    QStringList picked;
};

} // namespace

TEST_F(PickersTest, TypingSearchesOnceForTheWholeTextAfterAPause)
{
    // This answer stays set for the route, so surplus searches would succeed too. Only the request
    // count below can reveal them.
    classifier.setRouteAnswer("GET", kSearch, Answer::json(hitsOf({"0101", "0102"})));
    QPointer<ProductMxikScreen> sheet = openMxik();
    for (const char* letter : {"c", "o", "l", "a"}) {
        QTest::keyClicks(qobject_cast<QLineEdit*>(find<AppTextField>("mxikSearchField")->editor()), letter);
        // 40 ms between letters is well below the 300 ms pause, so each letter restarts the wait
        // and the four together lead to one request for "cola".
        QTest::qWait(40);
    }
    ASSERT_TRUE(waitUntil([&] { return sheet->hasSearched(); }));
    const auto requests = classifier.requestsTo("GET", kSearch);
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].query.queryItemValue("search"), QStringLiteral("cola"));
    EXPECT_EQ(requests[0].query.queryItemValue("lang"), QStringLiteral("uz_latn"));
    EXPECT_EQ(codes(sheet), (QStringList{"0101", "0102"}));

    // Choose, un-choose, choose, save: the code goes back and the sheet closes.
    sheet->tapHit(1);
    // Index 1 is the second hit. Tapping the chosen hit again clears the choice, and the save
    // button goes with it.
    EXPECT_EQ(sheet->selectedCode(), QStringLiteral("0102"));
    // isVisibleTo asks about the button relative to the sheet, so the result does not depend on
    // whether the window itself is on the screen.
    EXPECT_TRUE(find("mxikSaveButton")->isVisibleTo(sheet));
    sheet->tapHit(1);
    EXPECT_TRUE(sheet->selectedCode().isEmpty());
    EXPECT_FALSE(find("mxikSaveButton")->isVisibleTo(sheet));
    sheet->tapHit(0);
    tap(find("mxikSaveButton"));
    // The QPointer turns null when the sheet is destroyed, so this waits for its real end and not
    // just for it to be hidden.
    ASSERT_TRUE(waitUntil([&] { return sheet.isNull(); }));
    EXPECT_EQ(picked, QStringList{"0101"});
}

TEST_F(PickersTest, ANewerSearchDropsTheOlderAnswer)
{
    // The queued answers are used in order: the search for "olma" gets A1, and the one for "nok"
    // stalls until it is released.
    classifier.enqueue("GET", kSearch, Answer::json(hitsOf({"A1"})));
    classifier.enqueue("GET", kSearch, Answer::stall());
    ProductMxikScreen* sheet = openMxik(QStringLiteral("olma"));
    ASSERT_TRUE(waitUntil([&] { return sheet->hasSearched(); }));
    EXPECT_EQ(codes(sheet), QStringList{"A1"});

    // A newer search runs: the older hits stay shown meanwhile.
    Async::unawaited(sheet->search(QStringLiteral("nok")), QStringLiteral("test"));
    // The count includes the opening search. Waiting for the second request ensures that "nok" has
    // taken the stalled answer before the route gets a new one below; otherwise "nok" itself could
    // receive C1 and C2.
    ASSERT_TRUE(classifier.waitForRequests(2));
    EXPECT_TRUE(sheet->isLoading());
    EXPECT_EQ(codes(sheet), QStringList{"A1"});

    // An even newer one cancels it; its answer (whenever it comes) is dropped.
    classifier.setRouteAnswer("GET", kSearch, Answer::json(hitsOf({"C1", "C2"})));
    // The search is started without waiting for its task, so the test can watch the sheet while
    // the request is still under way.
    Async::unawaited(sheet->search(QStringLiteral("uzum")), QStringLiteral("test"));
    ASSERT_TRUE(waitUntil([&] { return codes(sheet) == QStringList{"C1", "C2"}; }));
    EXPECT_FALSE(sheet->isLoading());
    // The stalled answer is let go only after C1 and C2 are shown. The 100 ms give it time to
    // arrive, so that B1 would show up if it were not dropped.
    classifier.releaseStalled(Answer::json(hitsOf({"B1"})));
    settleFor(100);
    EXPECT_EQ(codes(sheet), (QStringList{"C1", "C2"}));

    // A blank text empties the list and shows the hint again.
    Async::unawaited(sheet->search(QStringLiteral("   ")), QStringLiteral("test"));
    settleFor(20);
    EXPECT_TRUE(sheet->results().isEmpty());
    // A blank text puts the sheet back to its state before any search, which differs from a search
    // that found nothing.
    EXPECT_FALSE(sheet->hasSearched());
    EXPECT_EQ(find<QLabel>("mxikMessage")->text(), QStringLiteral("searchBarHint"));
}

TEST_F(PickersTest, ATypedCodeMustComeBackFromTheClassifierExactly)
{
    classifier.setRouteAnswer("GET", kSearch, Answer::json(hitsOf({"02202001001000000"})));
    QPointer<ProductMxikScreen> sheet = openMxik(QStringLiteral("   "));
    settleFor(50);
    EXPECT_TRUE(classifier.requests().isEmpty()); // a blank first query starts nothing

    type("codeField", "2202001001000000"); // without its leading zero
    // The second Return comes right behind the first, while the first check is still running, and
    // must not start another.
    QTest::keyClick(qobject_cast<QLineEdit*>(find<AppTextField>("codeField")->editor()), Qt::Key_Return);
    QTest::keyClick(qobject_cast<QLineEdit*>(find<AppTextField>("codeField")->editor()), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] {
        return toasts().contains(QStringLiteral("Bu MXIK soliq bazasida topilmadi yoki aktiv emas"));
    }));
    EXPECT_EQ(classifier.requestsTo("GET", kSearch).size(), 1); // Done twice: one check
    // A refused code leaves the sheet open, so the keeper can correct it in place.
    EXPECT_FALSE(sheet.isNull());

    // The spaces around the code are trimmed before the check: picked receives the 17 digits
    // alone.
    type("codeField", "  02202001001000000 ");
    tap(find("codeSaveButton"));
    ASSERT_TRUE(waitUntil([&] { return sheet.isNull(); }));
    EXPECT_EQ(picked, QStringList{"02202001001000000"});
}

TEST_F(PickersTest, APackageCodeIsTakenOnlyFromTheList)
{
    struct Case {
        Answer answer;
        const char* typed;
        QString toast; // empty: taken
    };
    // Typed text must equal a listed code digit for digit: "0123" is refused although 123 is
    // listed. An empty list and a failed request share another message, because the code could not
    // be checked at all.
    const Case cases[] = {
        {Answer::json(packagesOf({123, 1503})), "1503", {}},
        {Answer::json(packagesOf({123, 1503})), "0123", "Bu package kod 0101 MXIK ga tegishli emas"},
        {Answer::json(packagesOf({123})), "999", "Bu package kod 0101 MXIK ga tegishli emas"},
        {Answer::json(Json{{"data", Json::array()}}), "123",
         "Bu MXIK uchun package ro'yxati yuklanmadi. Qayta urinib ko'ring."},
        {Answer::empty(500), "123", "Bu MXIK uchun package ro'yxati yuklanmadi. Qayta urinib ko'ring."},
    };
    for (const Case& c : cases) {
        classifier.setRouteAnswer("GET", kPackages, c.answer);
        picked.clear();
        QPointer<ProductPackageScreen> sheet =
            new ProductPackageScreen(AppColors(), QStringLiteral("0101"), [this](const QString& code) { picked << code; });
        pushDesktopModal(sheet, navigator);
        // The list has to be settled before Return is pressed, since the code is checked against
        // it. Loading also ends after the 500 answer, so the failing case does not hang here.
        ASSERT_TRUE(waitUntil([&] { return !sheet->isLoading(); })) << c.typed;
        // Looked up inside this sheet and not under the navigator, so that a field of another
        // sheet cannot be taken by mistake.
        auto* field = sheet->findChild<AppTextField*>(QStringLiteral("codeField"));
        field->editor()->setFocus();
        QTest::keyClicks(field->editor(), QString::fromLatin1(c.typed));
        QTest::keyClick(field->editor(), Qt::Key_Return);
        settleFor(20);
        if (c.toast.isEmpty()) {
            ASSERT_TRUE(waitUntil([&] { return sheet.isNull(); })) << c.typed;
            EXPECT_EQ(picked, QStringList{QString::fromLatin1(c.typed)});
        } else {
            EXPECT_TRUE(toasts().contains(c.toast)) << c.typed;
            EXPECT_TRUE(picked.isEmpty());
            // Stops the test if the sheet is gone, because the next line closes the route that a
            // refused code has left open. An accepted code closes the sheet by itself.
            ASSERT_FALSE(sheet.isNull());
            AppRouter::close(navigator);
        }
        // The closed sheet is gone before the next one opens.
        settleFor(40);
    }
    const auto requests = classifier.requestsTo("GET", kPackages);
    ASSERT_FALSE(requests.isEmpty());
    EXPECT_EQ(requests[0].query.queryItemValue("mxikCode"), QStringLiteral("0101"));
}

// The code field's button is drawn full green while the field holds a code
// and faded while it is empty: on the window itself, as the user sees it.
TEST_F(PickersTest, TheCodeButtonIsDrawnWhileTheFieldHoldsText)
{
    openMxik();
    QWidget* button = find(QStringLiteral("codeSaveButton"));
    ASSERT_NE(button, nullptr);
    // A point of the button's fill, clear of its title, where the sheet
    // rests once it has slid in (it no longer moves).
    QPoint at;
    // Two positions read 50 ms apart must agree and lie inside the window before the point counts
    // as final. The lambda writes to the outer variable, so the accepted point is the one sampled
    // below.
    ASSERT_TRUE(waitUntil([&] {
        test::waitForRouteTransitions(navigator);
        const QPoint before = button->mapTo(navigator, QPoint(6, button->height() / 2));
        settleFor(50);
        at = button->mapTo(navigator, QPoint(6, button->height() / 2));
        return at == before && navigator->rect().contains(at);
    }));
    // Grabs the window's pixels from the screen instead of rendering the widget again. The pause
    // before it lets the last change be painted.
    auto shown = [&] {
        settleFor(60);
        const QImage shot = navigator->screen()->grabWindow(navigator->winId()).toImage();
        // The grabbed image is in device pixels and the point in logical ones: at a ratio of 2,
        // the point (40, 30) is read at (80, 60).
        return shot.pixelColor(at * shot.devicePixelRatio());
    };
    const QColor faded = shown();
    // The click gives the field the keyboard focus, and the keys that follow go to whichever
    // widget has it.
    test::clickOnWindow(find<AppTextField>(QStringLiteral("codeField"))->editor());
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("01010001001000000"));
    const QColor full = shown();
    EXPECT_EQ(full.rgb(), AppColors::primary().rgb()) << full.name().toStdString();
    EXPECT_NE(faded.rgb(), AppColors::primary().rgb()) << faded.name().toStdString();
    // Emptied again, as the keeper empties it (all of it chosen and
    // erased): faded again.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backspace);
    // Makes sure that the text is really gone, so a wrong colour on the next line is about the
    // drawing and not about keys that missed the field.
    ASSERT_TRUE(find<AppTextField>(QStringLiteral("codeField"))->controller()->text().isEmpty());
    EXPECT_EQ(shown().rgb(), faded.rgb());
}
