#pragma once
// The customer receipt of one order: the pre-bill of an open order, the
// receipt of a closed one, a refund, an advance or instalment payment, or a
// payment-link printout. One of three layouts (plain, fiscal, advance and
// instalment) is built as one page on a receipt roll and sent to the printer
// of the order's place (or its parent's), else to the shop's receipt printer,
// within 15 seconds, else through the system print dialog.
//
// Sizes follow the receipt settings scaled by receiptWidth / 72. The page
// keeps its designed height in the document; only the content height goes
// to the printer.
//
//   co_await PrinterServices(settings, order).printOrderCheck({.useClosePrinter = true});

#include "core/model/app_model.h"
#include "core/model/order_models/order_model.h"
#include "core/model/order_models/percent_model.h"
#include "core/services/printing/pdf_layout.h"
#include "core/services/printing/print_service.h"

#include <QFont>
#include <QImage>
#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

struct CheckOptions {
    // The place's close printer instead of its ordinary one.
    bool useClosePrinter = false;
    // 1 advance, 2 instalment payment; anything else: sale or refund.
    std::optional<int> receiptType = std::nullopt;
    // The amount paid now (advance and instalment layout).
    std::optional<double> partialAmount = std::nullopt;
    // A payment link: printed as a QR code instead of the thank-you box.
    std::optional<QString> checkoutUrl = std::nullopt;
    // The sale receipt a refund names.
    std::optional<qint64> originalReceiptSeq = std::nullopt;
    std::optional<QString> originalDateTime = std::nullopt;
    std::optional<QString> originalFiscalSign = std::nullopt;
    std::optional<QString> originalTerminalId = std::nullopt;
};

class PrinterServices {
public:
    PrinterServices(AppModel settings, Order order);

    // Builds the receipt and prints it. Throws when it cannot be built (the
    // fonts not loaded); printing failures end in the print dialog.
    QCoro::Task<> printOrderCheck(CheckOptions options = {});

    // The receipt as a laid-out page, reading the service percents and the
    // logo through the printing context.
    QCoro::Task<pdf::Document> buildCheck(CheckOptions options);
    // The same from given service percents and logo (null: none).
    pdf::Document buildDocument(const CheckOptions& options, const QList<Percent>& servicePercents,
                                const QImage& logo) const;

    // Page height in millimetres before drawing.
    double pageHeightMm(const CheckOptions& options) const;
    bool isFiscalReceipt() const;
    bool printsQr(const CheckOptions& options) const;
    // The printer of this receipt. Throws when a place map entry is not a
    // text.
    PrinterInfo choosePrinter(bool useClosePrinter) const;

    // The service fee the one total charges with these service percents.
    double serviceFee(const QList<Percent>& percents) const;

    // VAT contained in gross `amount` at `rate` percent, to the hundredth.
    static double vatFromTotal(double amount, double rate);
    // 1500 -> "1500", 1339.285 -> "1339.29".
    static QString formatVat(double value);
    // "QQS (12%)", "QQS (12.5%)".
    static QString vatLabel(double rate);
    // The receipt type word of type `receiptType` for an order in `status`.
    static QString receiptTypeWord(int receiptType, const std::optional<QString>& status);

private:
    double s() const;
    double u() const;
    QFont body() const;
    QFont boldStyle() const;
    QFont header() const;
    QFont small() const;
    QFont sumStyle() const;
    QFont totalStyle() const;
    QFont face(const QFont& base, double points) const;

    pdf::NodePtr dottedLine() const;
    pdf::NodePtr footerMessage() const;
    pdf::Nodes versionLine() const;
    pdf::Nodes logoBlock(const QImage& logo) const;
    pdf::NodePtr spreadRow(const QString& label, const QFont& labelFont, const QString& value,
                           const QFont& valueFont, pdf::Align cross = pdf::Align::Center) const;
    pdf::NodePtr labelValueRow(const QString& label, const QFont& labelFont, const QString& value,
                               const QFont& valueFont) const;

    pdf::Nodes header(const QImage& logo) const;
    pdf::NodePtr productsTableHeader() const;
    pdf::NodePtr lineColumns(const OrderItem& item, const QFont& font) const;
    pdf::Nodes productItem(const OrderItem& item) const;
    pdf::Nodes totalSection(const QList<Percent>& percents) const;
    pdf::Nodes placePercentSection(double sum) const;
    pdf::Nodes additionalPercentsSection(double sum, const QList<Percent>& percents) const;
    pdf::Nodes feePercentSection(const QList<Percent>& percents) const;
    pdf::Nodes discountSection() const;
    pdf::Nodes fiscalSubLines(const std::optional<QString>& mxik, double amount) const;
    pdf::Nodes customerInfo() const;
    pdf::Nodes orderDetails() const;
    pdf::Nodes finalTotals() const;
    pdf::Nodes paymentTypes() const;
    pdf::Nodes onlinePaymentSection() const;
    pdf::Nodes qposFiscalSection() const;
    pdf::Nodes fiscalHeader(const QImage& logo) const;
    pdf::Nodes fiscalProductItem(const OrderItem& item) const;
    pdf::Nodes fiscalTotals(const QList<Percent>& percents) const;
    pdf::Nodes fiscalIdentification(int receiptType) const;
    pdf::Nodes originalReceiptInfo(const CheckOptions& options) const;

    double linesSum() const;
    double vat(double amount) const { return vatFromTotal(amount, _settings.vatValue); }
    QString orderNumberText() const;

    AppModel _settings;
    Order _order;
};

namespace Printing {
// "2.8.210": the application version as receipts print it.
QString versionText();
// First character upper-cased, the rest unchanged.
QString capitalized(const QString& text);
// A card number reduced to its last four digits ("**** 1234").
QString maskedCardNumber(const QString& pan);
} // namespace Printing
