// The scan handling of the menu page.

#include "ui/pages/order_pages/menu_page.h"

#include "controllers/payment_controller.h"
#include "core/config/app_text.h"
#include "core/database/marking_database.h"
#include "core/database/product_database.h"
#include "core/network/warehouse_api.h"
#include "core/utils/async.h"
#include "providers/catalogue_providers.h"
#include "ui/pages/order_pages/order_taking.h"
#include "ui/widgets/fiscal_screen_widget.h"
#include "ui/widgets/show_toast.h"

#include <QDebug>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>
#include <QTimer>

namespace {

// Codes whose handling is still running, shared by every call of handleScan, whichever page it
// comes from.
QSet<QString>& inFlight()
{
    static QSet<QString> codes;
    return codes;
}

// The code marked by markScanDelivering, empty between deliveries. isScanBeingDelivered reads it.
QString& delivering()
{
    static QString code;
    return code;
}

void console(const QString& line)
{
    qDebug().noquote() << line;
}

// One portion of a product sold from an opened container.
void addDispensePortion(QWidget* context, const Place& place, const Product& product,
                        const std::optional<QString>& extraToast = std::nullopt)
{
    // The line gets no markingCode. The draft check at the start of handleScan would otherwise
    // refuse the next scan of the same container, which has to add another portion.
    OrderItem line;
    line.product = product;
    line.amount = 1;
    line.placeId = place.id;
    OrderTaking::addItem(line, context);
    ShowToast::success(context, extraToast.value_or(product.name));
}

// Sells from a container by its status: a sold one is refused, an opened one gives a portion at
// once, and one not yet opened is first marked as opened, after an advance receipt when tax is on.
// The context is a QPointer because the page may be destroyed while a request is awaited.
QCoro::Task<> handleDispenseScan(QPointer<QWidget> context, bool terminal, ProductMarking marking, QString code,
                                 Place place, Product product, AppModel settings)
{
    // An empty status counts as in the warehouse, so such a container takes the opening path
    // below.
    const QString status = marking.status.isEmpty() ? MarkingStatus::inWarehouse : marking.status;
    if (status == MarkingStatus::inSold) {
        if (context)
            ShowToast::error(context, QStringLiteral("Idish yopilgan: bu markirovka allaqachon hisobdan chiqarilgan."));
        co_return;
    }
    if (status == MarkingStatus::opened) {
        if (context)
            addDispensePortion(context, place, product);
        co_return;
    }
    if (settings.useTax) {
        PaymentController controller(context ? std::optional<FiscalScreen>(fiscalScreenOf(context)) : std::nullopt,
                                     std::make_shared<AppModel>(settings));
        const std::optional<QposReceiptInfo> receipt = co_await controller.sendAdvanceReceipt(code, product);
        // Without a receipt nothing has changed yet: the status is untouched and no portion is
        // added, so the same code can be scanned again.
        if (!receipt)
            co_return;
    }
    // A refused or failed status change is only logged and the portion is still added, since the
    // advance receipt may already have gone out by now.
    try {
        if (terminal) {
            const bool ok = co_await updateRemoteMarkingStatus(marking.id);
            if (!ok)
                console(QStringLiteral("Dispense-sale: status update error: ") + QStringLiteral("refused"));
        } else {
            MarkingDatabase().updateStatus(marking.id, MarkingStatus::opened);
        }
    } catch (...) {
        console(QStringLiteral("Dispense-sale: status update error: ") + Async::describeCurrentException());
    }
    if (context)
        addDispensePortion(context, place, product,
                           product.name + QStringLiteral(": idish ochildi (avans chek yuborildi)."));
}

} // namespace

// ------------------------------------------------------------------ rules

QString ScanRules::removeLeadingZeros(const QString& text)
{
    // "00120" stops at index 2 and gives "120"; "000" gives an empty text.
    int i = 0;
    while (i < text.size() && text.at(i) == u'0')
        ++i;
    return text.mid(i);
}

std::optional<Product> ScanRules::productByBarcode(const QList<Product>& products, const QString& barcode)
{
    const QString wanted = removeLeadingZeros(barcode);
    for (const Product& p : products) {
        // A product without a barcode must be skipped, or a wanted text of zeros alone would equal
        // it once reduced to nothing.
        if (!p.barcode || p.barcode->isEmpty())
            continue;
        if (removeLeadingZeros(*p.barcode) == wanted)
            return p;
    }
    return std::nullopt;
}

std::optional<Product> ScanRules::productForCode(const QList<Product>& products, const QString& code)
{
    // An exact match is looked for in the whole list before any looser rule, so a product earlier
    // in the list can't win by a mere partial match.
    for (const Product& p : products)
        if (p.barcode && *p.barcode == code)
            return p;
    // Below 6 characters a barcode such as "123" would turn up inside many unrelated codes. When
    // several barcodes fit, the order of the list decides, not the longest match.
    for (const Product& p : products)
        if (p.barcode && p.barcode->size() >= 6 && code.contains(*p.barcode))
            return p;
    // Matches are greedy and don't overlap: a run of 20 digits is tried as its first 14 and then
    // its last 6, and a run of 5 is passed over.
    static const QRegularExpression digits(QStringLiteral("\\d{6,14}"));
    for (auto it = digits.globalMatch(code); it.hasNext();) {
        const QString run = it.next().captured(0);
        if (std::optional<Product> found = productByBarcode(products, run))
            return found;
    }
    return std::nullopt;
}

QString ScanRules::notFoundText(const QString& code)
{
    // An empty result tells handleScan to show no toast. Of a code of 31 characters the first 30
    // are shown, followed by the dots.
    if (code.size() <= 5)
        return {};
    const QString shown = code.size() > 30 ? code.left(30) + QStringLiteral("...") : code;
    return appText(QStringLiteral("markingNotFound")) + QStringLiteral(": ") + shown;
}

// ------------------------------------------------------------------ handling

bool isScanBeingDelivered(const QString& code)
{
    // The slot is empty between scans, so without the first test an empty code would count as
    // being delivered.
    return !delivering().isEmpty() && delivering() == code;
}

void markScanDelivering(const QString& code)
{
    // The search field sees the same Enter within this turn of the loop.
    delivering() = code;
    // A zero timer fires once control is back in the event loop, after the handlers of the current
    // event have run.
    QTimer::singleShot(0, [] { delivering().clear(); });
}

// Order of the checks: code in progress, marking already in the draft, stored marking, then the
// barcode rules. The parameters are taken by value because the coroutine outlives the caller's
// variables.
QCoro::Task<> handleScan(QWidget* contextWidget, AppModel settings, Place place, QString code)
{
    console(QStringLiteral("MenuPage scan: '") + code + QLatin1Char('\''));
    if (inFlight().contains(code))
        co_return;
    // The lines of the whole draft are searched, not just this place's, since a marked item can't
    // be sold at two places.
    for (const OrderItem& line : OrderTaking::draftLines()) {
        if (line.markingCode && *line.markingCode == code) {
            ShowToast::error(contextWidget, appText(QStringLiteral("alreadySold")));
            co_return;
        }
    }
    // Entered before the first co_await: a second scan of the code can arrive as soon as this
    // coroutine is suspended.
    inFlight().insert(code);
    // The destructor frees the code on each way out, early returns and exceptions included.
    // Without it the code would stay blocked until the program ends.
    struct Release {
        QString code;
        ~Release() { inFlight().remove(code); }
    } release{code};

    QPointer<QWidget> context(contextWidget);
    const bool terminal = settings.alwaysWaiter();
    const QList<Product> products = OrderTaking::container().read(productsProvider).valueOr({});

    // A terminal asks the server for the marking, other devices look in their own database.
    // handleDispenseScan gets the same flag, so the status is written where it was read.
    std::optional<ProductMarking> marking;
    if (terminal)
        marking = co_await findRemoteMarking(code);
    else
        marking = MarkingDatabase().findByMarkingCode(code);

    std::optional<Product> product;
    if (marking) {
        const QString productId = marking->productId;
        product = co_await ProductDatabase().getProductById(productId);
        // The stored product id may no longer lead to a product; the barcode kept with the marking
        // is then the second way to it.
        if (!product && !marking->barcode.isEmpty())
            product = ScanRules::productByBarcode(products, marking->barcode);
        // This has to come before the sold check below: handleDispenseScan answers a closed
        // container with its own message, and an opened marking is sold by portions even if the
        // product isn't flagged for it.
        if (product && (product->isDispenseSale || marking->status == MarkingStatus::opened)) {
            co_await handleDispenseScan(context, terminal, *marking, code, place, *product, settings);
            co_return;
        }
        // Stops before productForCode, which could still find the product by the barcode inside
        // the code and sell the item twice.
        if (marking->status == MarkingStatus::inSold) {
            if (context)
                ShowToast::error(context, appText(QStringLiteral("alreadySold")));
            co_return;
        }
    }
    if (!product)
        product = ScanRules::productForCode(products, code);
    // The page may have gone during the awaits above; nothing is then added to the draft.
    if (!context)
        co_return;
    if (product) {
        OrderItem line;
        line.product = *product;
        line.amount = 1;
        line.placeId = place.id;
        // The code is the item's marking when it was found as one, or when it
        // holds the product's barcode among other data. A plain barcode is
        // no marking: its next scan adds one more of the product.
        const bool plainBarcode = product->barcode
                                  && ScanRules::removeLeadingZeros(*product->barcode)
                                         == ScanRules::removeLeadingZeros(code);
        // With barcode "0460123" a scan of "460123" is plain, as both reduce to "460123", and the
        // line stays unmarked. A code found as a stored marking is kept even when it looks plain.
        if (marking || !plainBarcode)
            line.markingCode = code;
        OrderTaking::addItem(line, context);
        // A scanned line counts as the place's first add: a tile tap that
        // follows must not drop it.
        OrderTaking::container().update(placeStatusProvider, [id = place.id](QHash<QString, bool> map) {
            map.insert(id, true);
            return map;
        });
        ShowToast::success(context, product->name);
        co_return;
    }
    const QString text = ScanRules::notFoundText(code);
    if (!text.isEmpty())
        ShowToast::error(context, text);
}
