/*
 * Works out a day's shift figures from a mixed list of module receipts, along with the texts that
 * show them. The receipts are filtered to the local calendar day, put in time order and walked
 * once to add up the sums; the open state is decided last, because it needs the time of the last
 * operation. Nothing is kept between calls.
 */
#include "ui/pages/shift_page/shift_summary.h"

#include <QSet>

#include <algorithm>

ShiftSummary ShiftSummary::empty(const DateTime& day)
{
    ShiftSummary s;
    s.date = day;
    return s;
}

namespace ShiftFigures {

bool sameDay(const DateTime& a, const DateTime& b)
{
    // Both times go to local first, so an operation near midnight belongs to the day the till's
    // clock showed.
    const DateTime la = a.toLocal();
    const DateTime lb = b.toLocal();
    return la.year() == lb.year() && la.month() == lb.month() && la.day() == lb.day();
}

QString fmtDate(const DateTime& t)
{
    const DateTime l = t.toLocal();
    return QStringLiteral("%1.%2.%3")
        .arg(l.day(), 2, 10, QLatin1Char('0'))
        .arg(l.month(), 2, 10, QLatin1Char('0'))
        .arg(l.year());
}

QString fmtTime(const DateTime& t)
{
    const DateTime l = t.toLocal();
    return QStringLiteral("%1:%2").arg(l.hour(), 2, 10, QLatin1Char('0')).arg(l.minute(), 2, 10, QLatin1Char('0'));
}

QString vatText(qint64 tiyin)
{
    const QString number = tiyin % 100 == 0 ? QString::number(tiyin / 100)
                                            : QString::number(double(tiyin) / 100, 'f', 2);
    return number + QStringLiteral(" UZS");
}

ShiftSummary aggregate(const QList<RahmatReceiptListItem>& receipts, const DateTime& day,
                       const std::optional<DateTime>& closedAt, const DateTime& now)
{
    QList<const RahmatReceiptListItem*> kept;
    for (const RahmatReceiptListItem& r : receipts)
        if (r.time && sameDay(*r.time, day))
            kept.append(&r);
    if (kept.isEmpty())
        return ShiftSummary::empty(day);
    // The first and last entries are read from this order. Being stable, the sort leaves
    // operations with equal times in the order they were received.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const RahmatReceiptListItem* a, const RahmatReceiptListItem* b) { return *a->time < *b->time; });

    ShiftSummary s = ShiftSummary::empty(day);
    bool opened = false;
    bool closed = false;
    for (const RahmatReceiptListItem* r : kept) {
        switch (r->moduleOperationType) {
        case kSale:
            ++s.salesCount;
            s.salesCashTiyin += r->receivedCash;
            s.salesCardTiyin += r->receivedCard;
            s.vatTiyin += r->totalVatTiyin();
            break;
        case kRefund:
            ++s.refundsCount;
            s.refundsCashTiyin += r->receivedCash;
            s.refundsCardTiyin += r->receivedCard;
            break;
        case kShiftClosed:
            closed = true;
            break;
        case kShiftOpened:
            opened = true;
            break;
        default:
            break;
        }
        // Runs for every operation type, openings and closings included, so the number range can
        // be wider than the sales and refunds counted.
        if (!r->receiptSeq.isEmpty()) {
            if (!s.firstReceiptSeq)
                s.firstReceiptSeq = r->receiptSeq;
            s.lastReceiptSeq = r->receiptSeq;
        }
    }
    s.firstReceiptAt = *kept.first()->time;
    s.lastReceiptAt = *kept.last()->time;
    // A close at 18:05 after a last operation at 18:00 counts, and so does one at exactly 18:00;
    // with a further operation at 18:10 it no longer does.
    const bool closedHereSince = closedAt && sameDay(*closedAt, day) && !closedAt->isBefore(*s.lastReceiptAt);
    const bool active = opened || (sameDay(day, now) && !s.isEmpty());
    s.isOpen = !closed && !closedHereSince && active;
    return s;
}

int shiftNumber(const QList<RahmatReceiptListItem>& receipts, const DateTime& day)
{
    const auto key = [](const DateTime& t) {
        const DateTime l = t.toLocal();
        return QStringLiteral("%1-%2-%3")
            .arg(l.year())
            .arg(l.month(), 2, 10, QLatin1Char('0'))
            .arg(l.day(), 2, 10, QLatin1Char('0'));
    };
    // Zero-padded year-month-day keys sort as text in date order. With receipts on the 1st, 3rd
    // and 7th of a month, the 3rd is number 2; days without receipts take no number, and a missing
    // day turns indexOf's -1 into 0.
    QSet<QString> keys;
    for (const RahmatReceiptListItem& r : receipts)
        if (r.time)
            keys.insert(key(*r.time));
    QStringList sorted(keys.begin(), keys.end());
    sorted.sort();
    return int(sorted.indexOf(key(day))) + 1;
}

} // namespace ShiftFigures
