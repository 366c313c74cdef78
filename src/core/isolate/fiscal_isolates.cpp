#include "core/isolate/fiscal_isolates.h"

#include "core/database/object_db/isar.h"
#include "core/isolate/order_file_reader.h"
#include "core/model/order_models/order.h"
#include "core/utils/async.h"
#include "core/utils/date_time.h"

#include <QDate>
#include <QMap>

#include <algorithm>
#include <cmath>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

namespace {

const char* const kFiscalScanFields[] = {"createdDate", "orderNumber", "fiscalReceiptSeq", "price",
                                          "fiscalSign",  "fiscalTerminalId", "status"};

struct FiscalScanSlots {
    int orderNumber = -1, receiptSeq = -1, price = -1, fiscalSign = -1, terminalId = -1, status = -1;

    explicit FiscalScanSlots(const QVariantMap& m)
    {
        const QVariantMap s = m.value(QStringLiteral("slots")).toMap();
        auto at = [&](const char* name) { return s.value(QString::fromLatin1(name), -1).toInt(); };
        orderNumber = at("orderNumber");
        receiptSeq = at("fiscalReceiptSeq");
        price = at("price");
        fiscalSign = at("fiscalSign");
        terminalId = at("fiscalTerminalId");
        status = at("status");
    }
};

// A text that most rows repeat (the module's terminal id, the status): the
// row before's QString is shared while the stored bytes are the same, so a
// month of rows does not make 66,000 copies of one text.
class RepeatedText {
public:
    std::optional<QString> read(const IsarObjectReader& r, int slot)
    {
        if (slot < 0)
            return std::nullopt;
        const std::optional<IsarObjectReader::Span> bytes = r.stringBytes(slot);
        if (!bytes)
            return std::nullopt;
        const std::string_view now(reinterpret_cast<const char*>(bytes->data), size_t(bytes->size));
        if (!_last || now != _lastBytes) {
            _last = isarUtf8::decode(bytes->data, bytes->size);
            _lastBytes.assign(now);
        }
        return _last;
    }

private:
    std::optional<QString> _last;
    std::string _lastBytes;
};

// [from, to) cut into `parts` runs of about equal time, as the texts the
// date column is compared with: from, the cuts, to. Together the runs hold
// exactly the period's rows. One run when the ends cannot be read as times.
QStringList fiscalPeriodCuts(const QString& from, const QString& to, int parts)
{
    const std::optional<DateTime> first = DateTime::tryParse(from);
    const std::optional<DateTime> end = DateTime::tryParse(to);
    QStringList cuts{from};
    if (parts > 1 && first && end && *first < *end) {
        const qint64 span = end->microsecondsSinceEpoch() - first->microsecondsSinceEpoch();
        for (int part = 1; part < parts; ++part) {
            const QString cut =
                DateTime::fromMicrosecondsSinceEpoch(first->microsecondsSinceEpoch() + span / parts * part, first->isUtc())
                    .toIso8601();
            // Cuts written otherwise than the ends would not lie between them.
            if (cut <= cuts.last() || cut >= to)
                return {from, to};
            cuts.append(cut);
        }
    }
    cuts.append(to);
    return cuts;
}

// The fiscalised orders of [from, to), oldest first (rows of one date:
// lowest key first), read through a connection of its own.
QList<FiscalReceiptRow> scanFiscalRun(const QString& path, const FiscalScanSlots& at, const QString& from,
                                      const QString& to)
{
    QList<FiscalReceiptRow> rows;
    auto text = [](const IsarObjectReader& r, int slot) {
        return slot < 0 ? std::nullopt : r.readStringOrNull(slot);
    };
    RepeatedText terminals;
    RepeatedText statuses;
    OrderFileReader reader(path);
    // Room for every order of the run at once (counted off the date index
    // alone): the list never moves its rows while it grows.
    rows.reserve(reader.countWithin(from, to));
    reader.scan(from, to, [&](QLatin1String created, const IsarObjectReader& order) {
        const std::optional<IsarObjectReader::Span> sign = order.stringBytes(at.fiscalSign);
        if (!sign)
            return;
        FiscalReceiptRow& row = rows.emplaceBack();
        row.createdDate = QString(created);
        row.orderNumber = text(order, at.orderNumber);
        row.receiptSeq = at.receiptSeq < 0 ? std::nullopt : order.readLongOrNull(at.receiptSeq);
        row.price = at.price < 0 ? 0 : order.readDoubleOrNull(at.price).value_or(0);
        row.fiscalSign = isarUtf8::decode(sign->data, sign->size);
        row.terminalId = terminals.read(order, at.terminalId);
        row.status = statuses.read(order, at.status).value_or(QString());
    });
    return rows;
}

// The fiscalised orders of the message's period, in the order asked for.
// The period is read in runs of about equal time on threads at once (SQLite
// walks the date index and the rows it points to forwards faster than
// backwards, so each run is read oldest first and the whole turned round at
// the end when asked newest first; rows of one date come out newest, the
// highest key, first either way).
QList<FiscalReceiptRow> scanFiscalRows(const QVariantMap& message, bool newestFirst)
{
    const FiscalScanSlots at(message);
    if (at.fiscalSign < 0)
        return {};
    const QString path = message.value(QStringLiteral("path")).toString();
    const QStringList cuts = fiscalPeriodCuts(message.value(QStringLiteral("from")).toString(),
                                              message.value(QStringLiteral("to")).toString(), Async::partsForCores());
    const size_t runs = size_t(cuts.size() - 1);
    std::vector<QList<FiscalReceiptRow>> found(runs);
    Async::runPartsOnThreads(int(runs), [&](int run) {
        found[size_t(run)] = scanFiscalRun(path, at, cuts[qsizetype(run)], cuts[qsizetype(run) + 1]);
    });
    if (runs == 1) {
        if (newestFirst)
            std::reverse(found[0].begin(), found[0].end());
        return std::move(found[0]);
    }
    qsizetype total = 0;
    for (const QList<FiscalReceiptRow>& run : found)
        total += run.size();
    QList<FiscalReceiptRow> rows;
    rows.reserve(total);
    if (newestFirst) {
        for (auto run = found.rbegin(); run != found.rend(); ++run)
            for (auto row = run->rbegin(); row != run->rend(); ++row)
                rows.append(std::move(*row));
    } else {
        for (QList<FiscalReceiptRow>& run : found)
            for (FiscalReceiptRow& row : run)
                rows.append(std::move(row));
    }
    return rows;
}

} // namespace

namespace FiscalScan {

QVariantMap message(Isar& isar, const QString& from, const QString& to)
{
    const IsarOffsets& own = isar.collection<OrderIsar>().base().offsets();
    QVariantMap slots;
    for (const char* name : kFiscalScanFields) {
        const int id = OrderIsar::schema().propertyId(QString::fromLatin1(name));
        slots.insert(QString::fromLatin1(name), id < 0 ? -1 : own[size_t(id)]);
    }
    return {{QStringLiteral("path"), isar.path()},
            {QStringLiteral("slots"), slots},
            {QStringLiteral("from"), from},
            {QStringLiteral("to"), to}};
}

QList<FiscalReceiptRow> rowsOf(const QVariantMap& answer)
{
    return answer.value(QStringLiteral("rows")).value<QList<FiscalReceiptRow>>();
}

QList<QposZReportInfo> reportsOf(const QVariantMap& answer)
{
    return answer.value(QStringLiteral("reports")).value<QList<QposZReportInfo>>();
}

} // namespace FiscalScan

QVariantMap scanFiscalReceiptsIsolate(const QVariantMap& message)
{
    return {{QStringLiteral("rows"), QVariant::fromValue(scanFiscalRows(message, true))}};
}

QVariantMap scanFiscalDayReportsIsolate(const QVariantMap& message)
{
    bool ok = false;
    double vat = message.value(QStringLiteral("vatValue")).toDouble(&ok);
    if (!ok)
        vat = 0;
    return {{QStringLiteral("reports"), QVariant::fromValue(fiscalDayReports(scanFiscalRows(message, false), vat))}};
}

QList<QposZReportInfo> fiscalDayReports(const QList<FiscalReceiptRow>& oldestFirst, double vatPercent)
{
    QList<QposZReportInfo> reports;
    QMap<QString, int> indexOfDay;
    for (const FiscalReceiptRow& row : oldestFirst) {
        const QString key = row.createdDate.left(10);
        const QDate day = QDate::fromString(key, QStringLiteral("yyyy-MM-dd"));
        if (!day.isValid() || !DateTime::tryParse(row.createdDate))
            continue;
        auto it = indexOfDay.find(key);
        if (it == indexOfDay.end()) {
            QposZReportInfo report;
            report.number = QString::number(reports.size());
            report.openTime = DateTime::local(day.year(), day.month(), day.day()).toIso8601();
            report.closeTime = DateTime::local(day.year(), day.month(), day.day(), 23, 59, 59).toIso8601();
            it = indexOfDay.insert(key, int(reports.size()));
            reports.append(report);
        }
        QposZReportInfo& r = reports[*it];
        const qint64 t = std::llround(row.price * 100);
        const qint64 v = vatPercent > 0 ? std::llround(double(t) * vatPercent / (vatPercent + 100)) : 0;
        if (row.status == QLatin1String("refunded")) {
            ++r.totalRefundCount;
            r.totalRefundCash += t;
            r.totalRefundVAT += v;
        } else {
            ++r.totalSaleCount;
            r.totalSaleCash += t;
            r.totalSaleVAT += v;
        }
    }
    return reports;
}
