#pragma once
// The fiscalised orders of a period read straight from the order file in a
// worker (its own read-only connection), and the day reports a Rahmat till
// builds from them in place of the module's Z-reports.
//
// An order counts as fiscalised when its fiscal sign is stored at all (the
// empty text included). Periods are half-open [from, to).

#include "core/tax/qpos_models.h"

#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariantMap>

#include <optional>

class Isar;

// One fiscalised order as the fiscal report lists it.
struct FiscalReceiptRow {
    QString createdDate;
    std::optional<QString> orderNumber;
    std::optional<qint64> receiptSeq;
    double price = 0;
    QString fiscalSign;
    std::optional<QString> terminalId;
    QString status;
};
Q_DECLARE_METATYPE(QList<FiscalReceiptRow>)

namespace FiscalScan {
// The worker message of [from, to): the order file and where its stored
// bytes keep the fields read. Taken on the thread that owns the database.
QVariantMap message(Isar& isar, const QString& from, const QString& to);
QList<FiscalReceiptRow> rowsOf(const QVariantMap& answer);
QList<QposZReportInfo> reportsOf(const QVariantMap& answer);
} // namespace FiscalScan

// Answer: "rows", the fiscalised orders newest first (QList<FiscalReceiptRow>).
QVariantMap scanFiscalReceiptsIsolate(const QVariantMap& message);

// The message also holds "vatValue". Answer: "reports", one report per day
// with fiscalised orders, oldest day first (QList<QposZReportInfo>).
QVariantMap scanFiscalDayReportsIsolate(const QVariantMap& message);

// One report per day key ("yyyy-MM-dd") of `oldestFirst`, numbered from 0
// in day order. A day's sums are whole tiyin: t = price × 100 and
// v = t × p / (p + 100) when the VAT rate p is above 0, each rounded half
// away from zero; a "refunded" order adds to the refund figures, any other
// to the sale figures; all money counts as cash. Orders whose createdDate
// is no date are left out.
QList<QposZReportInfo> fiscalDayReports(const QList<FiscalReceiptRow>& oldestFirst, double vatPercent);
