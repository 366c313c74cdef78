// The marking entry: the barcode cut out of a scanned code, the checks of
// each code, the product found and shown before it is changed, and the
// markings stored once per code.

#include "ui/pages/warehouse/warehouse_fixture.h"

#include "core/database/marking_database.h"
#include "core/model/product_models/product_marking_model.h"
#include "ui/screens/shopping_screens/add_marking_dialog.h"
#include "ui/widgets/app_dialogs.h"

#include <QApplication>
#include <QLabel>

using test::awaitTask;
using Answer = FakePeerServer::Answer;

namespace {

// The marking dialog is tested with a fake classifier server in place of the real one: the tests
// register an answer for this path, submit a barcode and look at the dialog, the toasts and the
// database. A barcode lookup comes first and may find a product; confirming changes that product,
// skipping leaves it alone, and then the marking codes are collected and saved. Some tests call
// the dialog's tasks directly, others go through the keyboard as a scanner would.
const QString kGtinPath = QStringLiteral("/api/cls-api/mxik/search/by-params");

// open() hands the dialog a callback that writes into this fixture's list, so a test can see how
// often markings were reported and with which count. classifierAnswers() registers a successful
// answer with a single hit.
class MarkingDialogTest : public WarehouseTest {
protected:
    AddMarkingDialog* open()
    {
        auto* dialog = new AddMarkingDialog([this](int n) { reported << n; });
        pushDesktopModal(dialog, navigator, 600);
        settleFor(40);
        return dialog;
    }
    void classifierAnswers(const char* code, const char* name, const char* brand = "")
    {
        classifier.setRouteAnswer(
            "GET", kGtinPath,
            Answer::json(Json{{"success", true},
                              {"data", Json{{"content", Json::array({Json{{"mxikCode", code}, {"mxikName", name},
                                                                          {"brandName", brand}}})}}}}));
    }
    static Product product(const QString& id, const QString& name, const QString& barcode = {})
    {
        Product p;
        p.id = id;
        p.name = name;
        // An empty argument leaves the barcode unset, which the tests tell apart from a barcode
        // that was written.
        if (!barcode.isEmpty())
            p.barcode = barcode;
        // A recognisable old value, so that a changed code can be told from an untouched one.
        p.mxik = QStringLiteral("old");
        p.package = QStringLiteral("pkg");
        return p;
    }
    QList<int> reported;
};

TEST_F(MarkingDialogTest, CodesAreCheckedOneByOne)
{
    // From a scanned code only the part between (01) and the next bracket is kept; a plain barcode
    // comes back as it is.
    EXPECT_EQ(AddMarkingDialog::extractBarcode("(01)123(21)X"), QStringLiteral("123"));
    EXPECT_EQ(AddMarkingDialog::extractBarcode("4780001"), QStringLiteral("4780001"));
    struct Case {
        QString code;
        std::optional<QString> refusal;
    };
    // Each refused code breaks one rule: the second has an "а" that is not the Latin letter though
    // it looks the same, the third has two sections instead of three, and the fourth is for
    // barcode 999 while 123 is expected. No value means the code is accepted.
    const QList<Case> cases = {
        {"(01)123(21)abc(93)x", std::nullopt},
        {QString::fromUtf8("(01)123(21)аbc(93)x"), QStringLiteral("Markirovka kodida yaroqsiz belgilar mavjud")},
        {"(01)123(21)abc",
         QStringLiteral("Noto'g'ri format: kamida 3 ta bo'lim kerak, masalan: (01)...(21)...(93)...")},
        {"(01)999(21)abc(93)x", QStringLiteral("Barcode mos emas: kodda 123 topilmadi")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AddMarkingDialog::validateMarkingCode(c.code, "123"), c.refusal) << c.code.toStdString();
}

TEST_F(MarkingDialogTest, TheProductToChangeIsShownFirstAndChangedOnlyOnDone)
{
    // A blank name is in every text: it must not be the one found.
    storeProducts({product("blank", "  "), product("cola", "Coca-Cola")});
    // Neither product has a barcode, so the match can only come from the name: "Coca-Cola" is
    // contained in the classifier's longer text.
    classifierAnswers("02202001001000000", "Coca-Cola 1.5 l");
    AddMarkingDialog* dialog = open();
    awaitTask(dialog->onBarcodeSubmit(QStringLiteral("(01)478000(21)X")));
    EXPECT_EQ(dialog->barcodeField()->text(), QStringLiteral("478000"));
    ASSERT_TRUE(dialog->result().has_value());
    settleFor(20);
    QStringList shown;
    for (QLabel* l : dialog->findChildren<QLabel*>())
        if (l->isVisibleTo(dialog))
            shown << l->text();
    EXPECT_TRUE(shown.contains(QStringLiteral("Coca-Cola"))) << shown.join("|").toStdString();
    // Nothing is changed before "done".
    EXPECT_EQ(storedProducts().value(1).barcode, std::nullopt);

    // "done" changes a copy and stores it; the package picker's choice is
    // the new package.
    classifier.setRouteAnswer("GET", QStringLiteral("/api/cl-api/integration-mxik/get/package"), Answer::json(Json::array()));
    // The task is not awaited yet: it opens the package picker and goes on only when that closes,
    // so waiting here would block the test before it could close the picker.
    auto done = dialog->onConfirmTasnif();
    ASSERT_TRUE(waitUntil([&] { return navigator->findChild<QWidget*>(QStringLiteral("ProductPackageScreen")) != nullptr; }));
    // The picker is closed without a choice; the new barcode and classifier code are stored all
    // the same.
    closeRouteOf(navigator->findChild<QWidget*>(QStringLiteral("ProductPackageScreen")));
    awaitTask(std::move(done));
    Product cola;
    for (const Product& p : storedProducts())
        if (p.id == "cola")
            cola = p;
    EXPECT_EQ(cola.barcode, QStringLiteral("478000"));
    EXPECT_EQ(cola.mxik, QStringLiteral("02202001001000000"));
    EXPECT_TRUE(dialog->isConfirmed());
    for (const Product& p : storedProducts())
        if (p.id == "blank") {
            // The blank product was stored first, so a search that did not pass over blank names
            // would have met it before the cola.
            EXPECT_EQ(p.barcode, std::nullopt);
        }
}

TEST_F(MarkingDialogTest, FiveCodesScannedWithTwoStoredStoreThreeAndHandBackFive)
{
    MarkingDatabase markings;
    // Two of the codes scanned below already exist, under another product.
    for (const char* code : {"(01)123(21)a(93)1", "(01)123(21)b(93)2"})
        markings.createMarking(ProductMarking("p0", "Old", "123", QString::fromLatin1(code)));
    storeProducts({product("water", "Suv", "0123")});
    classifierAnswers("1", "Suv");
    AddMarkingDialog* dialog = open();
    // The scanner types each code into the focused field and ends it with
    // Enter: the barcode starts the lookup, each marking code is added.
    test::type(QStringLiteral("123"));
    test::press(Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("skipButton")) && find(QStringLiteral("skipButton"))->isVisible(); }))
        << "Enter did not start the lookup";
    tap(find(QStringLiteral("skipButton")));
    settleFor(20);
    // Seven scans leave five codes: the second "d" is a duplicate and "bad" is refused. The stored
    // "a" and "b" are still taken into the list.
    for (const char* code : {"(01)123(21)a(93)1", "(01)123(21)b(93)2", "(01)123(21)c(93)3", "(01)123(21)d(93)4",
                             "(01)123(21)d(93)4", "bad", "(01)123(21)e(93)5"}) {
        // Each Enter must bring the focus back to the marking field before the next code, or its
        // keys would be lost. The focus may sit on an editor inside the field, hence the ancestor
        // test.
        ASSERT_TRUE(waitUntil([&] {
            auto* field = find(QStringLiteral("markingField"));
            return field && field->isVisible() && field->isAncestorOf(QApplication::focusWidget());
        })) << "the marking field has no focus before " << code;
        test::type(QString::fromLatin1(code));
        test::press(Qt::Key_Return);
        settleFor(10);
    }
    EXPECT_EQ(dialog->codes().size(), 5);
    // Only the last word of the label is compared, which keeps the check independent of the
    // translated text before it.
    EXPECT_EQ(find<QLabel>(QStringLiteral("codesTotal"))->text().section(QLatin1Char(' '), -1), QStringLiteral("5"));
    // The pointer becomes null when the dialog is destroyed, which is how the end of the test sees
    // that saving closed it.
    QPointer<AddMarkingDialog> guard(dialog);
    tap(find(QStringLiteral("saveMarkingsButton")));
    ASSERT_TRUE(waitUntil([&] { return !reported.isEmpty(); }));
    EXPECT_EQ(reported, (QList<int>{5}));
    const QList<ProductMarkingIsar> stored =
        IsarDatabase::instance().isar().collection<ProductMarkingIsar>().filter().findAll();
    // Two from before plus the three new ones. The callback reports 5 because it counts the codes
    // entered, not the records added.
    ASSERT_EQ(stored.size(), 5);
    int forWater = 0;
    for (const ProductMarkingIsar& m : stored)
        forWater += m.productId.get() == QStringLiteral("water") ? 1 : 0;
    // Matched by barcode without its leading zero; "skip" changed nothing.
    EXPECT_EQ(forWater, 3);
    EXPECT_EQ(storedProducts().first().barcode, QStringLiteral("0123"));
    EXPECT_TRUE(toasts().contains(appText(QStringLiteral("markingSaved"))));
    settleFor(sideSheetSlideMs + 40);
    EXPECT_TRUE(guard.isNull());
}

} // namespace

// The barcode typed and submitted: a classifier that knows no such goods
// says so; one that cannot be reached, or answers with an error, says the
// check could not be made, and the user may submit again.
TEST_F(MarkingDialogTest, AClassifierOutOfReachIsToldApartFromAnUnknownBarcode)
{
    open();
    struct Case {
        const char* what;
        Answer answer;
        const char* toast;
    };
    // Only a successful answer with an empty list means an unknown barcode; an HTTP error and a
    // dropped connection share the other message.
    const QList<Case> cases = {
        {"no hit", Answer::json(Json{{"success", true}, {"data", Json{{"content", Json::array()}}}}), "barcodeError"},
        {"server error", Answer::empty(503), "classifierUnreachable"},
        {"dropped", Answer::drop(), "classifierUnreachable"},
    };
    bool first = true;
    for (const Case& c : cases) {
        // Earlier toasts are removed so that the wait below cannot end on an old one and the full
        // list can be compared.
        closeToasts();
        classifier.setRouteAnswer("GET", kGtinPath, c.answer);
        if (first) {
            test::type(QStringLiteral("4780001"));
            test::press(Qt::Key_Return);
            first = false;
        } else {
            // The later cases submit again without retyping, so the barcode has to survive a
            // failed lookup.
            tap(find(QStringLiteral("submitBarcodeButton")));
        }
        ASSERT_TRUE(waitUntil([&] { return !toasts().isEmpty(); })) << c.what;
        EXPECT_EQ(toasts(), QStringList{appText(QString::fromLatin1(c.toast))}) << c.what;
        // The next case taps this button, so it has to be there again before the loop goes on.
        ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("submitBarcodeButton")) != nullptr; })) << c.what;
    }
}
