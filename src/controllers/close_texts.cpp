/*
 * Turns the outcome of a close, and of the saves and reads around it, into one line for the
 * cashier. Most texts are looked up by key through appText; the conflict and not-saved lines are
 * literals here. A refused close passes through closeRefusal, which falls back to remoteFailure
 * when there are no usable words from the main till. Nothing here keeps state or shows anything:
 * callers toast the returned string.
 */
#include "controllers/close_texts.h"

#include "core/config/app_text.h"
#include "core/extensions/double_formatter.h"
#include "core/services/remote_write_error.h"

#include <QStringList>

#include <cmath>

namespace {

// Whole amounts lose their decimals, others get two: 3.0 reads "3", 1.5 reads "1.50".
QString soldAmountText(double amount)
{
    if (amount == std::trunc(amount))
        return QString::number(qint64(amount));
    return QString::number(amount, 'f', 2);
}

} // namespace

QString CloseTexts::conflict()
{
    return QStringLiteral("Boshqa qurilma shu buyurtmani yangiladi. Yangi holat ko'rsatildi - qayta tekshiring.");
}

QString CloseTexts::remoteFailure(const RemoteWriteError& e, bool read)
{
    // The order of the tests decides the text. A read that never left the device skips the second
    // test, as "nothing stored" only matters for a write, and takes one of the last two texts.
    if (e.queued())
        return appText(QStringLiteral("mainTillWriteQueued"));
    if (e.nothingSent() && !read)
        return appText(QStringLiteral("mainTillNotReached"));
    if (e.noAnswer())
        return appText(read ? QStringLiteral("mainTillReadNoAnswer") : QStringLiteral("mainTillNoAnswer"));
    return appText(QStringLiteral("mainTillRefused"));
}

QString CloseTexts::closeRefusal(const RemoteWriteError& e)
{
    // Only a 4xx with a reason is quoted; a 500, or a 409 without a reason, gets the general write
    // texts.
    if (e.statusCode() >= 400 && e.statusCode() < 500 && !e.reason().isEmpty())
        return appText(QStringLiteral("mainTillCloseRefused")) + QLatin1Char(' ') + e.reason();
    return remoteFailure(e);
}

QString CloseTexts::sold(const Order& sale)
{
    // Named by its order id, as the receipt question names it.
    const QString number = sale.id;
    QStringList lines;
    // Two lines of 2 and 0.5 end the text as "A x2, B x0.50".
    for (const OrderItem& l : sale.products)
        lines << l.product.name + QStringLiteral(" x") + soldAmountText(l.amount);
    return appText(QStringLiteral("closeSoldBefore")) + QStringLiteral(" #") + number + QStringLiteral(", ")
           + DoubleFormatter::priceUZS(sale.price) + QStringLiteral(": ") + lines.join(QStringLiteral(", "));
}

QString CloseTexts::notSaved()
{
    return QStringLiteral("Buyurtmani saqlashda xatolik yuz berdi");
}

QString CloseTexts::keptCloseNotMade(KeptAfter after)
{
    switch (after) {
    case KeptAfter::save:
        return appText(QStringLiteral("keptCloseNotMadeSaved"));
    case KeptAfter::clear:
        return appText(QStringLiteral("keptCloseNotMadeCleared"));
    // A plain close has no wording of its own about a save or a clearing, so it leaves the switch
    // for the general text.
    case KeptAfter::close:
        break;
    }
    return appText(QStringLiteral("keptCloseNotMade"));
}

QString CloseTexts::keptCloseNoAnswer(KeptAfter after)
{
    switch (after) {
    case KeptAfter::save:
        return appText(QStringLiteral("keptCloseNoAnswerSaved"));
    case KeptAfter::clear:
        return appText(QStringLiteral("keptCloseNoAnswerCleared"));
    case KeptAfter::close:
        break;
    }
    // The same text KeptClose::resend shows when a repeated close gets no answer.
    return appText(QStringLiteral("mainTillCloseNoAnswer"));
}
