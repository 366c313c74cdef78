#pragma once
// The order screen of one place. Desktop and tablet: a top bar (back, logo,
// the title that opens the place change, exit, refresh, menu mode, my orders,
// profile), the product menu on the left and the place's order panel on the
// right. Phone: the order panel with a pull-down refresh and a button that
// opens the product menu as a page. While the page exists its scanner
// listener hands every scan to handleScan; only the top-most shown page
// takes a scan.
//
// The scan handling lives here too: handleScan finds the product of a
// scanned marking code or barcode, applies the marking rules (a marked item
// is sold once; a product sold by portions sells from a container that is
// opened once) and adds the line to the place's draft.

#include "core/config/app_colors.h"
#include "core/model/app_model.h"
#include "core/model/employee_models/employee_model.h"
#include "core/model/place_models/place_model.h"
#include "core/model/product_models/product_marking_model.h"
#include "core/model/product_models/product_model.h"

#include <QPointer>
#include <QWidget>

#include <optional>

#include <qcoro/qcorotask.h>

class AppStateWrapper;
class GlobalBarcodeListener;
class OrderHalfPage;
class ProviderWatcher;

class MenuPage : public QWidget {
    Q_OBJECT
public:
    explicit MenuPage(Place place, std::optional<Place> parent = std::nullopt, QWidget* parentWidget = nullptr);

    // "<name>" or "<name>, <father's name>" when the father has a name.
    static QString titleText(const Place& place);
    // The second line of the title: "placePrice: <price UZS>", empty when the
    // place has no price.
    static QString priceLine(const Place& place);

    const Place& place() const { return _place; }
    GlobalBarcodeListener* scanListener() const { return _listener; }
    OrderHalfPage* productMenu() const;
    bool minimalistic() const { return _minimalistic; }

    // The top bar's buttons.
    void openPlaceChange();
    void exitToStart();
    QCoro::Task<> refreshDesktop();
    QCoro::Task<> refreshPhone();
    void toggleMenuMode();

Q_SIGNALS:
    // A scan was handed to the scan handling, and its handling ended.
    void scanHandled(const QString& code);

private:
    QWidget* build(const AppColors& colors, const AppModel* model);
    QWidget* buildTopBar(const AppColors& colors);
    QWidget* buildPanelArea(const AppColors& colors, const AppModel* model);
    // Builds the top bar again in place (its profile button shows the
    // current employee).
    void replaceTopBar();
    void onScan(const QString& text);
    QCoro::Task<> applyStoredOrder();

    Place _place;
    std::optional<Place> _parent;
    ProviderWatcher* _watcher;
    AppStateWrapper* _wrapper;
    GlobalBarcodeListener* _listener;
    QPointer<OrderHalfPage> _menu;
    QPointer<QWidget> _topBar;
    AppColors _colors;
    Employee _employee; // whom the page was built for
    bool _minimalistic = false;
};

namespace ScanRules {
// The text with every zero before its first other character removed.
QString removeLeadingZeros(const QString& text);
// The first product whose barcode, zeros removed, equals `barcode` with
// zeros removed (both not empty).
std::optional<Product> productByBarcode(const QList<Product>& products, const QString& barcode);
// The barcode rules of a code, in order: an equal barcode; a barcode of at
// least 6 characters inside the code; each run of 6 to 14 digits (left to
// right, zeros removed) equal to a barcode with zeros removed.
std::optional<Product> productForCode(const QList<Product>& products, const QString& code);
// The toast of a code that finds nothing: "markingNotFound: <code>", the
// code cut to 30 characters and "..." when longer; empty for a code of 5
// characters or fewer.
QString notFoundText(const QString& code);
} // namespace ScanRules

// Handles one scanned (trimmed) code for the place; toasts appear in
// `context` while it is shown. A code that is being handled already is not
// handled a second time until the first handling has ended.
QCoro::Task<> handleScan(QWidget* context, AppModel settings, Place place, QString code);
// True while a listener's scan of `code` is being delivered (the search
// field's submit of the same keys is then not a second scan).
bool isScanBeingDelivered(const QString& code);
// Marks `code` as delivered by a listener for the rest of this turn of the
// event loop.
void markScanDelivering(const QString& code);
