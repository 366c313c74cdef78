#pragma once
// The figures of one day of the fiscal shift, worked out from the receipts
// the Rahmat module holds. Amounts stay whole tiyin (hundredths of the
// currency unit) until they are shown.

#include "core/tax/rahmat_models.h"
#include "core/utils/date_time.h"

#include <QList>
#include <QString>

#include <optional>

struct ShiftSummary {
    DateTime date; // the day summarised (00:00)
    bool isOpen = false;
    std::optional<DateTime> firstReceiptAt;
    std::optional<DateTime> lastReceiptAt;
    int salesCount = 0;
    int refundsCount = 0;
    qint64 salesCashTiyin = 0;
    qint64 salesCardTiyin = 0;
    qint64 refundsCashTiyin = 0;
    qint64 refundsCardTiyin = 0;
    qint64 vatTiyin = 0;
    std::optional<QString> firstReceiptSeq;
    std::optional<QString> lastReceiptSeq;

    bool isEmpty() const { return salesCount + refundsCount == 0; }
    // Sales less refunds, in the currency unit.
    double netSumUzs() const
    {
        return double(salesCashTiyin + salesCardTiyin) / 100 - double(refundsCashTiyin + refundsCardTiyin) / 100;
    }
    // A day without receipts: not open, nothing counted.
    static ShiftSummary empty(const DateTime& day);
};

namespace ShiftFigures {

// Module operation types.
inline constexpr qint64 kShiftOpened = 1;
inline constexpr qint64 kShiftClosed = 2;
inline constexpr qint64 kSale = 3;
inline constexpr qint64 kRefund = 4;

// The summary of `day` from `receipts` (all days mixed). The shift counts as
// open when the day has no closing operation, was not closed on this till at
// or after its last operation (`closedAt`), and either has an opening
// operation or is today (by `now`) with at least one sale or refund.
ShiftSummary aggregate(const QList<RahmatReceiptListItem>& receipts, const DateTime& day,
                       const std::optional<DateTime>& closedAt, const DateTime& now);

bool sameDay(const DateTime& a, const DateTime& b);
// "dd.MM.yyyy" and "HH:mm".
QString fmtDate(const DateTime& t);
QString fmtTime(const DateTime& t);
// Tiyin as the currency unit: a whole number when there are no hundredths,
// else two decimals; no thousands separators; followed by " UZS".
QString vatText(qint64 tiyin);
// The shift's number: the place of `day` among the distinct days of all
// held receipts, counted from 1; 0 when the day has no receipt.
int shiftNumber(const QList<RahmatReceiptListItem>& receipts, const DateTime& day);

} // namespace ShiftFigures
