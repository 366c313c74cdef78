/*
 * Shows the counts, sums and VAT of one period's fiscal and non-fiscal orders and writes them to a
 * workbook on request. loadToday, loadDay and loadRange record the choice in the optional dates
 * and start load, a coroutine that fetches the period's statistics into _figures; showSelection
 * and showFigures carry that state to the widgets. pickDay and pickRange ask for dates and lead
 * into loadDay and loadRange. A load takes its number from _generation, and a result whose number
 * is no longer current is dropped. The coroutines hold the page through QPointer because it may be
 * destroyed while they wait.
 */
#include "ui/pages/monitoring_pages/fiscal_stats_modal.h"

#include "controllers/monitoring_controller.h"
#include "core/config/app_text.h"
#include "core/extensions/double_formatter.h"
#include "core/services/crash_log_service.h"
#include "core/utils/async.h"
#include "core/utils/workbook.h"
#include "ui/config/app_fonts.h"
#include "ui/config/app_icons.h"
#include "ui/pages/monitoring_pages/report_parts.h"
#include "ui/services/save_file_dialog.h"
#include "ui/widgets/app_state_wrapper.h"
#include "ui/widgets/date_pickers.h"
#include "ui/widgets/list_page_parts.h"
#include "ui/widgets/show_toast.h"
#include "ui/widgets/state_views.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace {

const QColor kStatsTeal = QColor(0x00, 0x96, 0x88);
const QColor kStatsGrey = QColor(0x75, 0x75, 0x75);

// The day has no leading zero but the month has one: 7 April 2025 reads 7.04.2025.
QString statsDayText(QDate day)
{
    return day.toString(QStringLiteral("d.MM.yyyy"));
}

// Builds one card and hands its two value labels back through `count` and `sum`, still empty;
// showFigures fills them. `name` is the card's object name, its style sheet selector and the stem
// of the labels' names, so fiscalCard gives fiscalCardCount and fiscalCardSum. The card has no
// parent until the caller adds it to a layout.
QWidget* statsCard(const AppColors& colors, const QColor& tint, AppIcon icon, const QString& title, QLabel** count,
                   QLabel** sum, const QString& name)
{
    auto* card = new QWidget;
    card->setObjectName(name);
    card->setAttribute(Qt::WA_StyledBackground);
    QColor bg = tint;
    bg.setAlphaF(colors.isDark() ? 0.22 : 0.1);
    // HexArgb keeps the alpha set above; plain name() would drop it and fill the card with the
    // full tint, the very colour of the count. The id selector keeps the border off the labels
    // inside.
    card->setStyleSheet(QStringLiteral("#%1 { background: %2; border: 1px solid %3; border-radius: 14px; }")
                            .arg(name, bg.name(QColor::HexArgb), tint.name()));
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(16, 14, 16, 14);
    row->setSpacing(10);
    auto* iconLabel = new QLabel;
    iconLabel->setPixmap(appIconPixmap(icon, 28, tint));
    row->addWidget(iconLabel);
    auto* titleLabel = ListPageParts::textLabel(title + QStringLiteral(": "), AppFonts::medium(15), colors.textColor());
    titleLabel->setWordWrap(true);
    row->addWidget(titleLabel, 1);
    auto* figures = new QVBoxLayout;
    figures->setSpacing(2);
    *count = ListPageParts::textLabel(QString(), AppFonts::extraBold(18), tint);
    (*count)->setObjectName(name + QStringLiteral("Count"));
    (*count)->setAlignment(Qt::AlignRight);
    *sum = ListPageParts::textLabel(QString(), AppFonts::medium(14), colors.textColor());
    (*sum)->setObjectName(name + QStringLiteral("Sum"));
    (*sum)->setAlignment(Qt::AlignRight);
    figures->addWidget(*count);
    figures->addWidget(*sum);
    row->addLayout(figures);
    return card;
}

} // namespace

FiscalStatsModal::FiscalStatsModal(QWidget* parent) : QWidget(parent), _colors(AppStateSource::currentColors())
{
    setObjectName(QStringLiteral("FiscalStatsModal"));
    setProperty("routeName", QStringLiteral("FiscalStatsModal"));
    ListPageParts::paintPageBackground(this, _colors);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(24, 20, 24, 20);
    col->setSpacing(16);

    auto* head = new QHBoxLayout;
    auto* icon = new QLabel;
    icon->setPixmap(appIconPixmap(AppIcon::qrCode, 26, kStatsTeal));
    head->addWidget(icon);
    head->addWidget(ListPageParts::textLabel(appText(QStringLiteral("fiscalReports")), AppFonts::extraBold(20),
                                             _colors.textColor()));
    head->addStretch(1);
    _dateLabel = ListPageParts::textLabel(QString(), AppFonts::medium(14), kStatsGrey);
    _dateLabel->setObjectName(QStringLiteral("dateLabel"));
    head->addWidget(_dateLabel);
    col->addLayout(head);

    auto* choices = new QHBoxLayout;
    choices->setSpacing(10);
    // The position in both arrays is the button's number: 0 today, 1 a single day, 2 a range. The
    // connections below and showSelection count on this order.
    const char* const keys[] = {"today", "date", "dateRange"};
    const char* const names[] = {"todayButton", "dateButton", "rangeButton"};
    for (int i = 0; i < 3; ++i) {
        _choices[i] = new QPushButton(appText(QString::fromLatin1(keys[i])));
        _choices[i]->setObjectName(QString::fromLatin1(names[i]));
        _choices[i]->setCursor(Qt::PointingHandCursor);
        _choices[i]->setFont(AppFonts::medium(15));
        _choices[i]->setMinimumHeight(44);
        choices->addWidget(_choices[i], 1);
    }
    connect(_choices[0], &QPushButton::clicked, this, &FiscalStatsModal::loadToday);
    connect(_choices[1], &QPushButton::clicked, this, &FiscalStatsModal::pickDay);
    connect(_choices[2], &QPushButton::clicked, this, &FiscalStatsModal::pickRange);
    col->addLayout(choices);

    auto* host = new QWidget;
    // Page 0 is the loading view and page 1 the content. load switches by these numbers, so the
    // order of the two addWidget calls matters.
    _body = new QStackedLayout(host);
    _body->addWidget(RefLoadingScreen());
    auto* content = new QWidget;
    auto* c = new QVBoxLayout(content);
    c->setContentsMargins(0, 0, 0, 0);
    c->setSpacing(14);
    auto* cards = new QHBoxLayout;
    cards->setSpacing(12);
    cards->addWidget(statsCard(_colors, kStatsTeal, AppIcon::receipt, appText(QStringLiteral("ordersWithTax")),
                               &_fiscalCount, &_fiscalSum, QStringLiteral("fiscalCard")),
                     1);
    cards->addWidget(statsCard(_colors, kStatsGrey, AppIcon::note, appText(QStringLiteral("ordersWithoutTax")),
                               &_nonFiscalCount, &_nonFiscalSum, QStringLiteral("nonFiscalCard")),
                     1);
    c->addLayout(cards);
    auto* vatBar = new QWidget;
    vatBar->setObjectName(QStringLiteral("vatBar"));
    vatBar->setAttribute(Qt::WA_StyledBackground);
    vatBar->setStyleSheet(QStringLiteral("#vatBar { border: 2px solid %1; border-radius: 12px; }").arg(kStatsTeal.name()));
    auto* vatRow = new QHBoxLayout(vatBar);
    vatRow->setContentsMargins(16, 12, 16, 12);
    vatRow->addWidget(ListPageParts::textLabel(appText(QStringLiteral("totalVat")) + QStringLiteral(": "),
                                               AppFonts::medium(15), _colors.textColor()));
    vatRow->addStretch(1);
    _vat = ListPageParts::textLabel(QString(), AppFonts::extraBold(17), kStatsTeal);
    _vat->setObjectName(QStringLiteral("totalVatValue"));
    vatRow->addWidget(_vat);
    c->addWidget(vatBar);
    auto* exportButton =
        reportButton(QStringLiteral("exportButton"), appText(QStringLiteral("export")), AppColors::primary(), 46);
    connect(exportButton, &QPushButton::clicked, this, &FiscalStatsModal::exportToExcel);
    c->addWidget(exportButton);
    _body->addWidget(content);
    col->addWidget(host);
    col->addStretch(1);

    // The labels are still empty, so this writes the zeros of a fresh _figures. Both calls need
    // the widgets above to exist: load runs up to its first wait inside loadToday and already
    // touches the date label, the buttons and the stack.
    showFigures();
    loadToday();
}

// Reads the same optionals the load methods set: a complete range comes first, then a single day,
// and with neither the period is today.
QString FiscalStatsModal::dateLabel() const
{
    if (_rangeStart && _rangeEnd)
        return statsDayText(*_rangeStart) + QStringLiteral(" — ") + statsDayText(*_rangeEnd);
    if (_chosenDay)
        return statsDayText(*_chosenDay);
    return appText(QStringLiteral("today"));
}

QString FiscalStatsModal::exportFileName() const
{
    return till::Workbook::safeFileName(QStringLiteral("fiscal_stats_") + dateLabel() + QStringLiteral(".xlsx"));
}

// Today is the state with all three optionals empty. Each load method clears what the other two
// set, because dateLabel and showSelection look for a range first: a leftover _rangeStart would
// keep the range button lit after a single day was chosen.
void FiscalStatsModal::loadToday()
{
    _chosenDay.reset();
    _rangeStart.reset();
    _rangeEnd.reset();
    const QDate today = QDate::currentDate();
    Async::unawaited(load(today, today), QStringLiteral("fiscal statistics"));
}

void FiscalStatsModal::loadDay(QDate day)
{
    _chosenDay = day;
    _rangeStart.reset();
    _rangeEnd.reset();
    Async::unawaited(load(day, day), QStringLiteral("fiscal statistics"));
}

// Does not reorder the days, so `first` must not be after `last`; pickRange passes a pair that
// pickDayRange has already ordered.
void FiscalStatsModal::loadRange(QDate first, QDate last)
{
    _chosenDay.reset();
    _rangeStart = first;
    _rangeEnd = last;
    Async::unawaited(load(first, last), QStringLiteral("fiscal statistics"));
}

void FiscalStatsModal::showSelection()
{
    _dateLabel->setText(dateLabel());
    // The result is an index into _choices: 2 with a range, 1 with a single day, 0 with neither.
    const int selected = _rangeStart ? 2 : _chosenDay ? 1 : 0;
    for (int i = 0; i < 3; ++i) {
        const bool on = i == selected;
        _choices[i]->setProperty("selected", on);
        // All three buttons are restyled, so the one chosen before loses its highlight as well.
        _choices[i]->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none;"
                                                  " border-radius: 12px; }")
                                       .arg(on ? AppColors::primary().name() : _colors.cardColor().name(),
                                            on ? QStringLiteral("white") : AppColors::primary().name()));
    }
}

void FiscalStatsModal::showFigures()
{
    _fiscalCount->setText(QString::number(_figures.fiscalCount) + QLatin1Char(' ') + appText(QStringLiteral("ta")));
    _fiscalSum->setText(DoubleFormatter::priceUZS(_figures.fiscalSum));
    _nonFiscalCount->setText(QString::number(_figures.nonFiscalCount) + QLatin1Char(' ') + appText(QStringLiteral("ta")));
    _nonFiscalSum->setText(DoubleFormatter::priceUZS(_figures.nonFiscalSum));
    _vat->setText(DoubleFormatter::priceUZS(_figures.totalVat));
}

// Fetches the statistics for `first` to `last`, both days included, and shows them. The part
// before the co_await runs within the caller; the rest runs when the statistics arrive, and by
// then the page may be gone or a newer load may have started.
QCoro::Task<> FiscalStatsModal::load(QDate first, QDate last)
{
    QPointer<FiscalStatsModal> self(this);
    // If today's load takes number 1 and the user picks a day before it ends, that load takes 2;
    // when the first resumes, 1 no longer equals _generation and its figures are thrown away.
    const int generation = ++_generation;
    _loading = true;
    showSelection();
    _body->setCurrentIndex(0);
    RangeStats stats;
    QString failure;
    try {
        // The end is the midnight after `last`: 1 to 15 March becomes 1 March 00:00 up to 16 March
        // 00:00, and a single day spans midnight to midnight.
        stats = co_await MonitoringStats::periodStats(DateTime::local(first.year(), first.month(), first.day()),
                                                      DateTime::local(last.year(), last.month(), last.day()).startOfNextDay(),
                                                      false);
    } catch (const std::exception& e) {
        // Only the text is kept here, so that the check below comes first: a failed load that was
        // overtaken is neither logged nor shown.
        failure = QString::fromUtf8(e.what());
    }
    // `self` is tested first because _generation is a member and cannot be read once the page is
    // destroyed. An overtaken load leaves _loading and the stack alone, since the newer load will
    // set them.
    if (!self || generation != _generation)
        co_return;
    if (failure.isEmpty()) {
        // The values are assigned by position, so their order must follow the fields of Figures.
        _figures = Figures{qint64(stats.fiscalOrdersCount), stats.fiscalOrdersSumm, qint64(stats.nonFiscalOrdersCount),
                           stats.nonFiscalOrdersSumm, stats.totalVatSumm};
    } else {
        CrashLogService::instance().report(QStringLiteral("fiscal statistics"), failure);
        ShowToast::error(this, failure);
    }
    // Reached on success and failure alike, so the loading view is left and loadEnded is emitted
    // in both cases; an overtaken load emits nothing.
    _loading = false;
    showFigures();
    _body->setCurrentIndex(1);
    Q_EMIT loadEnded();
}

void FiscalStatsModal::pickDay()
{
    QPointer<FiscalStatsModal> self(this);
    // The lambda captures nothing and takes its values as parameters, because a coroutine copies
    // its parameters into its own frame, while captures would die with this temporary lambda at
    // the first wait. A picker closed without a day changes nothing.
    Async::unawaited(
        [](QPointer<FiscalStatsModal> self, QDate initial) -> QCoro::Task<> {
            const std::optional<QDate> day =
                co_await showAppDatePicker(self, QDate(2020, 1, 1), QDate::currentDate(), initial);
            if (self && day)
                self->loadDay(*day);
        }(self, _chosenDay.value_or(QDate::currentDate())),
        QStringLiteral("fiscal statistics day"));
}

void FiscalStatsModal::pickRange()
{
    QPointer<FiscalStatsModal> self(this);
    // Both dates are empty unless a range is shown now; the first picker then gets no initial day
    // and the second starts at the first day picked. Values are passed as parameters for the same
    // reason as in pickDay.
    Async::unawaited(
        [](QPointer<FiscalStatsModal> self, std::optional<QDate> start, std::optional<QDate> end) -> QCoro::Task<> {
            const auto range = co_await pickDayRange(self, QDate(2020, 1, 1), start, end);
            if (self && range)
                self->loadRange(range->first, range->second);
        }(self, _rangeStart, _rangeEnd),
        QStringLiteral("fiscal statistics range"));
}

// The label, file name and figures are copied before the dialog opens, so a load that ends
// meanwhile does not change what is written. The page itself is needed only as the dialog's
// context and for the error toast, so the workbook can be saved without it.
void FiscalStatsModal::exportToExcel()
{
    const QString label = dateLabel();
    const Figures f = _figures;
    QPointer<FiscalStatsModal> self(this);
    Async::unawaited(
        [](QPointer<FiscalStatsModal> self, QString name, QString label, Figures f) -> QCoro::Task<> {
            const std::optional<QString> path = co_await SaveFileDialog::ask(self, name);
            if (!path)
                co_return;
            till::Workbook book;
            const int sheet = book.addSheet(QStringLiteral("Sheet1"));
            book.appendRow(sheet, {QStringLiteral("Ko'rsatkich"), QStringLiteral("Qiymat")});
            book.appendRow(sheet, {QStringLiteral("Sana"), label});
            // Counts and sums go in as numbers, not as the formatted texts the page shows.
            book.appendRow(sheet, {QStringLiteral("Fiskal buyurtmalar soni"), f.fiscalCount});
            book.appendRow(sheet, {QStringLiteral("Fiskal buyurtmalar summasi"), f.fiscalSum});
            book.appendRow(sheet, {QStringLiteral("Fiskal bo'lmagan buyurtmalar soni"), f.nonFiscalCount});
            book.appendRow(sheet, {QStringLiteral("Fiskal bo'lmagan buyurtmalar summasi"), f.nonFiscalSum});
            book.appendRow(sheet, {QStringLiteral("Jami QQS"), f.totalVat});
            QString error;
            if (!book.save(*path, &error) && self)
                ShowToast::error(self, error);
        }(self, exportFileName(), label, f),
        QStringLiteral("fiscal statistics export"));
}
