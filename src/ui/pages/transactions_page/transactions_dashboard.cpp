/*
 * Turns transactions, or the sums a ledger load has already made, into totals and two breakdowns,
 * and lays them out as three cards above two lists. Both TransactionFigures::of overloads pass
 * their payment lines through the same label and summing helpers, so keys that read alike meet in
 * one line. The constructor copies the figures into labels once, and nothing here updates them
 * later, so new figures need a new widget. After that, resizing just turns the two rows.
 */
#include "ui/pages/transactions_page/transactions_dashboard.h"

#include "core/config/app_text.h"
#include "core/extensions/double_formatter.h"
#include "core/services/printer_services.h"
#include "ui/config/app_fonts.h"
#include "ui/widgets/box.h"
#include "ui/widgets/list_page_parts.h"

#include <QBoxLayout>
#include <QHBoxLayout>
#include <QResizeEvent>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// A linear scan instead of a map, because the order of first appearance must survive: shownLines
// falls back on it for equal amounts. A repeated key adds to its line, so each key occurs once.
void addToSums(TransactionSums& sums, const QString& key, double value)
{
    for (auto& entry : sums) {
        if (entry.first == key) {
            entry.second += value;
            return;
        }
    }
    sums.append({key, value});
}

QColor tinted(QColor color, double alpha)
{
    color.setAlphaF(alpha);
    return color;
}

// The ink colours the amount at full strength, the fill at 8% and the border at 20%. The name
// prefixes both object names, so "net" gives "netCard" and "netValue".
QWidget* statCard(const AppColors& colors, const char* name, const QString& titleKey, double value, const QColor& ink)
{
    auto* content = new QWidget;
    auto* col = new QVBoxLayout(content);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(6);
    col->addWidget(ListPageParts::textLabel(appText(titleKey), AppFonts::medium(14), colors.secondaryColor()));
    auto* amount = ListPageParts::textLabel(DoubleFormatter::priceUZS(value), AppFonts::extraBold(20), ink);
    amount->setObjectName(QString::fromLatin1(name) + QStringLiteral("Value"));
    col->addWidget(amount);
    auto* card = new Box(content);
    card->setObjectName(QString::fromLatin1(name) + QStringLiteral("Card"));
    card->setFill(tinted(ink, 0.08));
    card->setBorder(tinted(ink, 0.20), 1);
    card->setRadius(14);
    card->setPadding(QMargins(16, 12, 16, 12));
    return card;
}

QWidget* breakdownSection(const AppColors& colors, const char* name, const QString& titleKey, const TransactionSums& sums)
{
    auto* content = new QWidget;
    auto* col = new QVBoxLayout(content);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(6);
    col->addWidget(ListPageParts::textLabel(appText(titleKey), AppFonts::extraBold(15), AppColors::primary()));
    const TransactionSums lines = TransactionsDashboard::shownLines(sums);
    // Also reached when there were sums but each came to exactly 0, since shownLines has dropped
    // those by now.
    if (lines.isEmpty())
        col->addWidget(ListPageParts::textLabel(QStringLiteral("-"), AppFonts::regular(14), colors.textColor()));
    for (const auto& [key, sum] : lines) {
        auto* row = new QHBoxLayout;
        auto* label = ListPageParts::textLabel(key, AppFonts::regular(14), colors.textColor());
        label->setObjectName(QStringLiteral("breakdownName"));
        label->setMinimumWidth(40);
        // The label's own text width is ignored, so a long name gives way, down to 40 units,
        // before the sum beside it is squeezed.
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        row->addWidget(label, 1);
        auto* value = ListPageParts::textLabel(DoubleFormatter::price(sum) + QStringLiteral(" UZS"), AppFonts::medium(14),
                                    sum >= 0 ? AppColors::primary() : AppColors::warning());
        value->setObjectName(QStringLiteral("breakdownSum"));
        row->addWidget(value);
        col->addLayout(row);
    }
    auto* box = new Box(content);
    box->setObjectName(QString::fromLatin1(name));
    box->setFill(colors.cardColor());
    box->setBorder(colors.dividerColor(), 1);
    box->setRadius(14);
    box->setPadding(QMargins(16, 12, 16, 12));
    return box;
}

// A payment type as the breakdown names it: the key translated whole, with
// a capital first letter. Several keys joined (an order paid by cash and
// card together) stay a line of their own, each key in it translated.
QString dashboardPaymentLabel(const QString& key)
{
    QString shown = appText(key);
    // A text equal to its key is taken as having no translation of its own. "cash,card" then
    // splits into "cash" and "card", each trimmed and translated, and is rejoined with ", "; the
    // capital below goes to the first word alone.
    if (shown == key && key.contains(QLatin1Char(','))) {
        QStringList parts;
        for (const QString& piece : key.split(QLatin1Char(',')))
            parts << appText(piece.trimmed());
        shown = parts.join(QStringLiteral(", "));
    }
    return Printing::capitalized(shown);
}

} // namespace

// Values of 5000, -2000 and -500 give income 5000, expense 2500 and net 2500. The breakdowns keep
// the sign, so income and expense within one category offset each other.
TransactionFigures TransactionFigures::of(const QList<Transaction>& transactions)
{
    TransactionFigures f;
    for (const Transaction& t : transactions) {
        if (t.value >= 0)
            f.income += t.value;
        else
            f.expense += std::fabs(t.value);
        // A missing category and an empty one share the "-" line.
        const QString category = t.category && !t.category->isEmpty() ? *t.category : QStringLiteral("-");
        addToSums(f.categories, category, t.value);
        addToSums(f.payments, dashboardPaymentLabel(t.paymentType), t.value);
    }
    f.net = f.income - f.expense;
    return f;
}

TransactionFigures TransactionFigures::of(const TransactionLedgerPage& ledger)
{
    TransactionFigures f;
    f.income = ledger.income;
    f.expense = ledger.expense;
    f.net = f.income - f.expense;
    f.categories = ledger.categories;
    // Summed again after translating, because two different stored keys may give the same label.
    // The categories above are taken over as they come, with no translation.
    for (const auto& [paymentType, sum] : ledger.paymentTypes)
        addToSums(f.payments, dashboardPaymentLabel(paymentType), sum);
    return f;
}

// Sums of 100, -300, 0 and -100 come out as -300, 100, -100: the zero goes, and the stable sort
// leaves the two equal sizes in their incoming order.
TransactionSums TransactionsDashboard::shownLines(const TransactionSums& sums)
{
    TransactionSums out;
    for (const auto& entry : sums)
        if (entry.second != 0)
            out.append(entry);
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& a, const auto& b) { return std::fabs(a.second) > std::fabs(b.second); });
    return out;
}

TransactionsDashboard::TransactionsDashboard(const TransactionFigures& f, const AppColors& colors, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("TransactionsDashboard"));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(24, 0, 24, 8);
    col->setSpacing(12);
    auto* cards = new QBoxLayout(QBoxLayout::LeftToRight);
    // resizeEvent uses _cards and _sections without a null check, so both must be set here.
    _cards = cards;
    cards->setSpacing(12);
    cards->addWidget(statCard(colors, "income", QStringLiteral("totalIncome"), f.income, AppColors::primary()), 1);
    cards->addWidget(statCard(colors, "expense", QStringLiteral("totalExpense"), f.expense, AppColors::warning()), 1);
    cards->addWidget(statCard(colors, "net", QStringLiteral("netBalance"), f.net,
                              f.net >= 0 ? AppColors::primary() : AppColors::warning()),
                     1);
    col->addLayout(cards);
    auto* sections = new QBoxLayout(QBoxLayout::LeftToRight);
    _sections = sections;
    sections->setSpacing(12);
    sections->addWidget(breakdownSection(colors, "categoryBreakdown", QStringLiteral("categoryBreakdown"), f.categories),
                        1, Qt::AlignTop);
    sections->addWidget(breakdownSection(colors, "paymentBreakdown", QStringLiteral("paymentBreakdown"), f.payments), 1,
                        Qt::AlignTop);
    col->addLayout(sections);
}

void TransactionsDashboard::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // 639 units stack the blocks, 640 put them side by side. Both rows turn together, so checking
    // the direction of one is enough, and the layouts are touched only when the width crosses the
    // limit.
    const auto direction = width() < 640 ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight;
    if (_cards->direction() != direction) {
        _cards->setDirection(direction);
        _sections->setDirection(direction);
    }
}
