#pragma once
// Look-ups at the tax authority's product classifier: text search, barcode
// search, and the package codes of one classification code. Class-level
// operations over one HTTP client kept for the process. No operation fails
// to its caller: every failure gives an empty list (and, unless the search
// was cancelled, a console line).

#include "core/network/peer_http.h"
#include "core/tax/tax_models.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <memory>

class TaxController {
public:
    static inline const QString kDefaultServiceAddress = QStringLiteral("https://tasnif.soliq.uz");
    static PeerHttp::Timeouts defaultTimeouts();

    // The scheme and host of the classifier service (a setting).
    static void setServiceAddress(QString address);
    static QString serviceAddress();
    // Replaces the client (tests inject short time-outs).
    static void setTimeouts(PeerHttp::Timeouts timeouts);
    // The time-outs of the client in use.
    static PeerHttp::Timeouts timeouts();

    // A text search; for a query of 8 to 14 digits also a barcode search,
    // whose new classification codes are searched too and come first.
    static QCoro::Task<QList<TaxProduct>> onUniversalSearch(QString lang, QString query,
                                                            std::shared_ptr<CancelToken> cancel = {});
    static QCoro::Task<QList<TaxProduct>> onSearchProduct(std::shared_ptr<CancelToken> cancel, QString lang,
                                                          int size, QString query);
    static QCoro::Task<QList<TaxBarcodeHit>> onSearchByBarcode(QStringList barcodes,
                                                               std::shared_ptr<CancelToken> cancel = {});
    static QCoro::Task<QList<TaxPackage>> onProductPackages(QString mxikCode);

private:
    static PeerHttp& client();
};
