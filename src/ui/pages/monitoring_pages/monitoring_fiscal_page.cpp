/*
 * Shows the fiscal reports in three tabs: Z-reports, the state of the fiscal module, and a month's
 * fiscal receipts, with an export for the first and last. startLoad begins a coroutine per tab,
 * which stores its result in a model or in _info and then calls the matching show method to
 * rebuild summaries or cards. Two shared counters hold this together: _running keeps the loading
 * ring up until every load has ended, and _generation lets a load notice that a newer one of its
 * kind has replaced it. Year and month feed the Z-reports and receipts, not the module's state.
 * Z-report amounts are integers in tiyin, receipt prices are not.
 */
#include "ui/pages/monitoring_pages/monitoring_fiscal_page.h"

#include "core/config/app_text.h"
#include "core/extensions/double_formatter.h"
#include "core/model/excel_models/fiscal_excel_model.h"
#include "core/services/crash_log_service.h"
#include "core/utils/async.h"
#include "core/utils/date_time.h"
#include "ui/config/app_fonts.h"
#include "ui/config/app_icons.h"
#include "ui/config/app_router.h"
#include "ui/pages/monitoring_pages/report_parts.h"
#include "ui/services/save_file_dialog.h"
#include "ui/widgets/app_buttons.h"
#include "ui/widgets/app_dialogs.h"
#include "ui/widgets/app_state_wrapper.h"
#include "ui/widgets/custom_popup_menu.h"
#include "ui/widgets/filter_chip.h"
#include "ui/widgets/list_page_parts.h"
#include "ui/widgets/record_list.h"
#include "ui/widgets/show_toast.h"
#include "ui/widgets/state_views.h"

#include <QDate>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace {

// Red marks refunds, unanswered receipts and nearly full memory, orange is the step before full,
// and grey is for labels and secondary text.
const QColor kFiscalRed = QColor(0xF4, 0x43, 0x36);
const QColor kFiscalOrange = QColor(0xFF, 0x98, 0x00);
const QColor kFiscalGrey = QColor(0x9E, 0x9E, 0x9E);

// The key is read as Latin-1, so it must not contain characters outside that set.
QString fiscalKeyColon(const char* key)
{
    return appText(QString::fromLatin1(key)) + QLatin1Char(':');
}

// Gives empty text when the date cannot be parsed and leaves the substitute to the caller: the
// list shows a dash, the export writes the current time.
QString fiscalReceiptDate(const QString& createdDate)
{
    const std::optional<DateTime> at = DateTime::tryParse(createdDate);
    return at ? at->toQDateTime().toString(QStringLiteral("dd.MM.yyyy HH:mm")) : QString();
}

// Two lines in a box: a small grey label above its value.
void paintFiscalFigure(QPainter* p, const QRectF& box, const QString& label, const QString& value, const QColor& ink)
{
    // The label takes 18 pixels and the value 22, together the 40 that ZReportCardDelegate gives
    // each cell. Only the value is elided; a long label is cut by its box.
    p->setPen(kFiscalGrey);
    p->setFont(AppFonts::regular(12));
    p->drawText(QRectF(box.left(), box.top(), box.width(), 18), Qt::AlignLeft | Qt::AlignVCenter, label);
    p->setPen(ink);
    p->setFont(AppFonts::medium(14));
    const QFontMetrics fm(p->font());
    p->drawText(QRectF(box.left(), box.top() + 18, box.width(), 22), Qt::AlignLeft | Qt::AlignVCenter,
                fm.elidedText(value, Qt::ElideRight, int(box.width())));
}

// Paints a Z-report as a card with a heading and two rows of figures, plus a third row in red when
// the report has refunds. Row height and painting must reach the same verdict about refunds,
// otherwise the third row falls outside the card or leaves an empty band. The model has to be the
// RecordListModel itself, as the casts are unchecked.
class ZReportCardDelegate : public QStyledItemDelegate {
public:
    ZReportCardDelegate(const AppColors& colors, QObject* parent) : QStyledItemDelegate(parent), _colors(colors) {}

    static bool hasRefunds(const QModelIndex& index)
    {
        const auto* model = static_cast<const RecordListModel<QposZReportInfo>*>(index.model());
        return model->record(index.row()).totalRefundCount > 0;
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // The 46 between the two heights is one row of figures. Without refunds, 158 less the
        // margins leaves 122 inside the card, and the second row ends at 118; with refunds 168 are
        // left and the third row ends at 164.
        return QSize(option.rect.width(), hasRefunds(index) ? 204 : 158);
    }

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const auto* model = static_cast<const RecordListModel<QposZReportInfo>*>(index.model());
        const QposZReportInfo& r = model->record(index.row());
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(option.rect).adjusted(24, 6, -24, -6);
        QPainterPath path;
        path.addRoundedRect(box, 12, 12);
        p->fillPath(path, _colors.cardColor());
        const QRectF inner = box.adjusted(16, 12, -16, -12);
        p->setPen(_colors.textColor());
        p->setFont(AppFonts::extraBold(16));
        // The heading and the terminal id share this one line, drawn from opposite sides into the
        // same rectangle. Neither is elided.
        p->drawText(QRectF(inner.left(), inner.top(), inner.width(), 24), Qt::AlignLeft | Qt::AlignVCenter,
                    appText(QStringLiteral("Z-Report")) + QStringLiteral(" #") + r.number);
        if (!r.terminalId.isEmpty()) {
            p->setPen(kFiscalGrey);
            p->setFont(AppFonts::regular(13));
            p->drawText(QRectF(inner.left(), inner.top(), inner.width(), 24), Qt::AlignRight | Qt::AlignVCenter,
                        appText(QStringLiteral("Terminal")) + QStringLiteral(": ") + r.terminalId);
        }
        const double w = inner.width() / 4;
        // Figures start 32 below the top to clear the heading, and rows are 46 apart with 40 used.
        // With an inner width of 800 each column is 200, so cell(1, 2) lies 400 from the left and
        // 78 from the top and is 192 wide.
        auto cell = [&](int row, int col) { return QRectF(inner.left() + col * w, inner.top() + 32 + row * 46, w - 8, 40); };
        paintFiscalFigure(p, cell(0, 0), fiscalKeyColon("openTime"), r.openTime, _colors.textColor());
        paintFiscalFigure(p, cell(0, 1), fiscalKeyColon("closeTime"), r.closeTime, _colors.textColor());
        paintFiscalFigure(p, cell(1, 0), fiscalKeyColon("saleCount"), QString::number(r.totalSaleCount), _colors.textColor());
        paintFiscalFigure(p, cell(1, 1), fiscalKeyColon("cashSumm"), MonitoringFiscalPage::formatTiyin(r.totalSaleCash),
                          _colors.textColor());
        paintFiscalFigure(p, cell(1, 2), fiscalKeyColon("cardSumm"), MonitoringFiscalPage::formatTiyin(r.totalSaleCard),
                          _colors.textColor());
        paintFiscalFigure(p, cell(1, 3), fiscalKeyColon("vatSumm"), MonitoringFiscalPage::formatTiyin(r.totalSaleVAT),
                          _colors.textColor());
        // The same test as hasRefunds, which has already made the row taller for these figures.
        if (r.totalRefundCount > 0) {
            paintFiscalFigure(p, cell(2, 0), fiscalKeyColon("refundCount"), QString::number(r.totalRefundCount), kFiscalRed);
            paintFiscalFigure(p, cell(2, 1), fiscalKeyColon("Qaytarish (naqd)"),
                              MonitoringFiscalPage::formatTiyin(r.totalRefundCash), kFiscalRed);
            paintFiscalFigure(p, cell(2, 2), fiscalKeyColon("Qaytarish (karta)"),
                              MonitoringFiscalPage::formatTiyin(r.totalRefundCard), kFiscalRed);
            paintFiscalFigure(p, cell(2, 3), fiscalKeyColon("QQS (qaytarish)"),
                              MonitoringFiscalPage::formatTiyin(r.totalRefundVAT), kFiscalRed);
        }
        p->restore();
    }

private:
    AppColors _colors;
};

// Paints a receipt as a single line of five parts: date, order number, receipt number, price and
// fiscal sign. Missing values keep their column, so the parts stay aligned from row to row. The
// model must be the RecordListModel itself here too.
class FiscalReceiptRowDelegate : public QStyledItemDelegate {
public:
    FiscalReceiptRowDelegate(const AppColors& colors, QObject* parent) : QStyledItemDelegate(parent), _colors(colors) {}

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override
    {
        return QSize(option.rect.width(), 56);
    }

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const auto* model = static_cast<const RecordListModel<FiscalReceiptRow>*>(index.model());
        const FiscalReceiptRow& r = model->record(index.row());
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(option.rect).adjusted(24, 3, -24, -3);
        QPainterPath path;
        path.addRoundedRect(box, 10, 10);
        p->fillPath(path, _colors.cardColor());
        const QRectF inner = box.adjusted(16, 0, -16, 0);
        // Shares of the inner width; they add up to 1, so widening one column means narrowing
        // another.
        const double widths[] = {0.2, 0.14, 0.16, 0.2, 0.3};
        double x = inner.left();
        // Each call moves x on by a full column, so the columns must be requested once each and
        // from left to right. With an inner width of 1000, next(0) covers 0 to 192 and next(1)
        // covers 200 to 332, the 8 between them being the gap.
        auto next = [&](int i) {
            const QRectF r(x, inner.top(), inner.width() * widths[i] - 8, inner.height());
            x += inner.width() * widths[i];
            return r;
        };
        const QString date = fiscalReceiptDate(r.createdDate);
        p->setPen(_colors.textColor());
        p->setFont(AppFonts::regular(14));
        p->drawText(next(0), Qt::AlignLeft | Qt::AlignVCenter, date.isEmpty() ? QStringLiteral("-") : date);
        p->setFont(AppFonts::medium(14));
        // Without an order number only the "#" is drawn.
        p->drawText(next(1), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("#") + r.orderNumber.value_or(QString()));
        p->setFont(AppFonts::regular(14));
        p->drawText(next(2), Qt::AlignLeft | Qt::AlignVCenter,
                    appText(QStringLiteral("Chek")) + QStringLiteral(": ")
                        + (r.receiptSeq ? QString::number(*r.receiptSeq) : QStringLiteral("-")));
        p->setFont(AppFonts::extraBold(14));
        p->drawText(next(3), Qt::AlignLeft | Qt::AlignVCenter, DoubleFormatter::priceUZS(r.price));
        p->setPen(kFiscalGrey);
        p->setFont(AppFonts::regular(12));
        // Kept in a variable because both the drawing and the eliding need it, and a second call
        // to next would move past the row's end.
        const QRectF sign = next(4);
        const QString text = QStringLiteral("FS: ") + (r.fiscalSign.isEmpty() ? QStringLiteral("-") : r.fiscalSign);
        p->drawText(sign, Qt::AlignRight | Qt::AlignVCenter,
                    QFontMetrics(p->font()).elidedText(text, Qt::ElideRight, int(sign.width())));
        p->restore();
    }

private:
    AppColors _colors;
};

QLabel* fiscalEmptyText(const QString& name, const QString& text)
{
    auto* label = ListPageParts::textLabel(text, AppFonts::medium(16), kFiscalGrey);
    label->setObjectName(name);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// Replaces the figures of a summary bar: small grey labels above bold values.
void fillFiscalSummary(QWidget* bar, const AppColors& colors, const QList<std::pair<QString, QString>>& figures)
{
    // The bar must come from fiscalSummaryBar, which gives it the horizontal layout this unchecked
    // cast expects.
    auto* row = static_cast<QHBoxLayout*>(bar->layout());
    // takeAt hands over the layout item but not the widget inside it, so both are disposed of: the
    // item at once, the widget with its labels when the event loop next runs.
    while (QLayoutItem* item = row->takeAt(0)) {
        if (item->widget())
            item->widget()->deleteLater();
        delete item;
    }
    for (const auto& [key, value] : figures) {
        auto* item = new QWidget;
        auto* col = new QVBoxLayout(item);
        col->setContentsMargins(0, 0, 0, 0);
        col->setSpacing(2);
        col->addWidget(ListPageParts::textLabel(appText(key), AppFonts::regular(13), kFiscalGrey));
        auto* v = ListPageParts::textLabel(value, AppFonts::extraBold(18), colors.textColor());
        // The untranslated key goes into the object name, so a figure can be found in any
        // language, for example as "summary_saleCount".
        v->setObjectName(QStringLiteral("summary_") + key);
        col->addWidget(v);
        row->addWidget(item, 1);
    }
}

// Returns the bar empty; fillFiscalSummary puts the figures in and may be called again and again.
// The style is bound to the object name so that the labels inside do not inherit the background
// and the round corners.
QWidget* fiscalSummaryBar(const AppColors& colors, const QString& name)
{
    auto* bar = new QWidget;
    bar->setObjectName(name);
    // Makes a plain widget paint the background its style sheet describes.
    bar->setAttribute(Qt::WA_StyledBackground);
    bar->setStyleSheet(QStringLiteral("#%1 { background: %2; border-radius: 12px; }").arg(name, colors.cardColor().name()));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(20, 12, 20, 12);
    return bar;
}

// A bar 8 high with round ends on a light grey track, filled to `ratio`.
class FiscalMemoryBar : public QWidget {
public:
    // The ratio is clamped because a count above its maximum would draw past the track: 1.2
    // becomes a full bar. The clamped value and the colour are also published as properties.
    FiscalMemoryBar(double ratio, QColor color) : _ratio(std::clamp(ratio, 0.0, 1.0)), _color(color)
    {
        setObjectName(QStringLiteral("memoryBar"));
        setFixedHeight(8);
        setProperty("fill", _ratio);
        setProperty("barColor", _color);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xE0, 0xE0, 0xE0));
        p.drawRoundedRect(rect(), 4, 4);
        // At zero nothing is drawn over the track. Otherwise the fill is a share of the current
        // width, so a bar 200 wide at 0.75 is filled to 150 and follows a resize.
        if (_ratio > 0) {
            p.setBrush(_color);
            p.drawRoundedRect(QRectF(0, 0, width() * _ratio, height()), 4, 4);
        }
    }

private:
    double _ratio;
    QColor _color;
};

// Returns the card and, through column, the layout to fill. The layout belongs to the card, so the
// caller deletes neither of them separately once the card is placed.
QWidget* fiscalCardFrame(const AppColors& colors, QVBoxLayout** column)
{
    auto* card = new QWidget;
    card->setAttribute(Qt::WA_StyledBackground);
    card->setObjectName(QStringLiteral("fiscalCard"));
    card->setStyleSheet(QStringLiteral("#fiscalCard { background: %1; border-radius: 12px; }").arg(colors.cardColor().name()));
    *column = new QVBoxLayout(card);
    (*column)->setContentsMargins(20, 14, 20, 14);
    (*column)->setSpacing(8);
    return card;
}

} // namespace

// ---- formatting ---------------------------------------------------------------------

QString MonitoringFiscalPage::formatTiyin(qint64 tiyin)
{
    // A hundred tiyin make one sum. The division is done on a double, so the part below a sum is
    // not cut off: 1234550 becomes 12345.5 before it is formatted.
    return DoubleFormatter::priceUZS(double(tiyin) / 100);
}

QString MonitoringFiscalPage::occupancy(qint64 count, qint64 maximum)
{
    // An unknown or zero maximum gives "0%" and avoids dividing by zero.
    if (maximum < 1)
        return QStringLiteral("0%");
    // One decimal place is always written: 250 of 2000 gives "12.5%" and 500 of 1000 gives
    // "50.0%". The result is not capped, so a count above the maximum shows more than a hundred.
    return QString::number(double(count) / double(maximum) * 100, 'f', 1) + QLatin1Char('%');
}

double MonitoringFiscalPage::memoryRatio(qint64 count, qint64 maximum)
{
    // Returns a fraction, not a percentage, and does not limit it to 1; FiscalMemoryBar does its
    // own clamping while the text beside it shows the real figure.
    return maximum >= 1 ? double(count) / double(maximum) : 0;
}

QColor MonitoringFiscalPage::memoryColor(double ratio)
{
    // Both limits are exclusive and the higher one has to be tested first. Exactly 0.9 is still
    // orange and exactly 0.7 still has the normal colour, while 0.91 is red.
    if (ratio > 0.9)
        return kFiscalRed;
    if (ratio > 0.7)
        return kFiscalOrange;
    return AppColors::primary();
}

QString MonitoringFiscalPage::monthName(int month)
{
    static const char* const names[] = {"Yanvar", "Fevral", "Mart",    "Aprel",   "May",    "Iyun",
                                        "Iyul",   "Avgust", "Sentabr", "Oktabr", "Noyabr", "Dekabr"};
    // Months count from 1 and the table from 0. A number outside 1 to 12 gives empty text and
    // never reaches the table.
    return month >= 1 && month <= 12 ? appText(QString::fromLatin1(names[month - 1])) : QString();
}

// ---- the page -----------------------------------------------------------------------

MonitoringFiscalPage::MonitoringFiscalPage(QWidget* parent)
    : QWidget(parent)
    , _colors(AppStateSource::currentColors())
    , _year(QDate::currentDate().year())
    , _month(QDate::currentDate().month())
{
    setObjectName(QStringLiteral("MonitoringFiscalPage"));
    setProperty("routeName", QStringLiteral("MonitoringFiscalPage"));
    ListPageParts::paintPageBackground(this, _colors);
    // Both models answer only the title role; the delegates read the whole record from the model
    // directly.
    _zModel = new RecordListModel<QposZReportInfo>(
        [](const QposZReportInfo& r, int, int role) -> QVariant {
            return role == RecordRoles::Title ? QVariant(r.number) : QVariant();
        },
        {}, this);
    _receiptModel = new RecordListModel<FiscalReceiptRow>(
        [](const FiscalReceiptRow& r, int, int role) -> QVariant {
            return role == RecordRoles::Title ? QVariant(r.fiscalSign) : QVariant();
        },
        {}, this);

    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 16, 0, 12);
    col->setSpacing(12);

    // Header: back, title, year, month, export.
    auto* head = new QHBoxLayout;
    head->setContentsMargins(16, 0, 24, 0);
    head->setSpacing(12);
    head->addWidget(new AppBackButton([this] { AppRouter::close(this); }));
    auto* title = ListPageParts::textLabel(appText(QStringLiteral("fiscalReports")), AppFonts::extraBold(24),
                                           _colors.textColor());
    title->setObjectName(QStringLiteral("pageTitle"));
    head->addWidget(title);
    head->addStretch(1);
    // Creates a label, wraps it in a popup menu and adds that to the header. The label is passed
    // as a reference to the member pointer so that the member is set here and setYear or setMonth
    // can change its text later. The lambda captures locals by reference and so is of use only
    // inside this constructor.
    auto chooser = [&](QLabel*& label, const QString& name, QList<CustomPopupItem> items) {
        label = ListPageParts::textLabel(QString(), AppFonts::medium(15), _colors.textColor());
        label->setContentsMargins(16, 10, 16, 10);
        label->setAttribute(Qt::WA_StyledBackground);
        label->setStyleSheet(QStringLiteral("background: %1; border-radius: 12px;").arg(_colors.cardColor().name()));
        auto* menu = new CustomPopupMenu(label, _colors, std::move(items));
        menu->setObjectName(name);
        head->addWidget(menu);
    };
    const int thisYear = QDate::currentDate().year();
    QList<CustomPopupItem> years;
    // Offers last year, this year and the next, so 2024 to 2026 for a page opened in 2025. The
    // list is fixed when the page is built. Each action captures its year by value, because y
    // changes with the loop.
    for (int y = thisYear - 1; y <= thisYear + 1; ++y)
        years.append(CustomPopupItem{QString::number(y), std::nullopt, [this, y] { setYear(y); }, std::nullopt});
    chooser(_yearLabel, QStringLiteral("yearMenu"), years);
    QList<CustomPopupItem> months;
    for (int m = 1; m <= 12; ++m)
        months.append(CustomPopupItem{monthName(m), std::nullopt, [this, m] { setMonth(m); }, std::nullopt});
    chooser(_monthLabel, QStringLiteral("monthMenu"), months);
    // The first texts are set directly, since setYear and setMonth would also start loads before
    // the body of the page exists.
    _yearLabel->setText(QString::number(_year));
    _monthLabel->setText(monthName(_month));
    auto* exportButton = reportButton(QStringLiteral("exportButton"), appText(QStringLiteral("export")), AppColors::primary());
    connect(exportButton, &QPushButton::clicked, this, &MonitoringFiscalPage::exportTab);
    head->addWidget(exportButton);
    col->addLayout(head);

    // Tabs.
    auto* tabs = new QHBoxLayout;
    tabs->setContentsMargins(24, 0, 24, 0);
    tabs->setSpacing(10);
    // The order matters: an entry's index is the number given to selectTab, and showBody opens
    // page index + 1 of _body. The pages are added below in this same order.
    const struct {
        const char* key;
        const char* name;
        AppIcon icon;
    } tabDefs[] = {{"zReports", "tabZReports", AppIcon::receipt},
                    {"fiscalModule", "tabFiscalModule", AppIcon::qrCode},
                    {"fiscalReceipts", "tabFiscalReceipts", AppIcon::note}};
    for (int i = 0; i < 3; ++i) {
        _tabs[i] = new FilterChip(_colors, appText(QString::fromLatin1(tabDefs[i].key)), i == _tab, FilterChip::Look::tab,
                                  [this, i] { selectTab(i); });
        _tabs[i]->setIcon(tabDefs[i].icon);
        _tabs[i]->setObjectName(QString::fromLatin1(tabDefs[i].name));
        tabs->addWidget(_tabs[i]);
    }
    tabs->addStretch(1);
    col->addLayout(tabs);

    // Body: the ring, then one page per tab.
    auto* host = new QWidget;
    _body = new QStackedLayout(host);
    // Page 0 of the body is the loading ring, which is why the tabs' pages start at 1.
    _body->addWidget(RefLoadingScreen());

    auto* zPage = new QWidget;
    // Index 0 is the empty text and index 1 the list with its summary; showZReports chooses
    // between them. The receipts' stack is built the same way.
    _zStack = new QStackedLayout(zPage);
    _zStack->addWidget(fiscalEmptyText(QStringLiteral("zReportsEmpty"), appText(QStringLiteral("Z-hisobotlar topilmadi"))));
    auto* zContent = new QWidget;
    auto* zCol = new QVBoxLayout(zContent);
    zCol->setContentsMargins(0, 0, 0, 0);
    zCol->setSpacing(8);
    _zSummary = fiscalSummaryBar(_colors, QStringLiteral("zReportsSummary"));
    auto* zSummaryRow = new QHBoxLayout;
    zSummaryRow->setContentsMargins(24, 0, 24, 0);
    zSummaryRow->addWidget(_zSummary);
    zCol->addLayout(zSummaryRow);
    zCol->addWidget(reportListView(QStringLiteral("zReportList"), _zModel, new ZReportCardDelegate(_colors, nullptr)), 1);
    _zStack->addWidget(zContent);
    _body->addWidget(zPage);

    auto* infoScroll = new QScrollArea;
    infoScroll->setObjectName(QStringLiteral("fiscalInfoScroll"));
    infoScroll->setFrameShape(QFrame::NoFrame);
    // Lets the cards follow the width of the scroll area instead of keeping their own size.
    infoScroll->setWidgetResizable(true);
    infoScroll->setStyleSheet(QStringLiteral("background: transparent;"));
    auto* infoBody = new QWidget;
    _infoColumn = new QVBoxLayout(infoBody);
    _infoColumn->setContentsMargins(24, 0, 24, 0);
    _infoColumn->setSpacing(12);
    infoScroll->setWidget(infoBody);
    _body->addWidget(infoScroll);

    auto* receiptPage = new QWidget;
    _receiptStack = new QStackedLayout(receiptPage);
    _receiptStack->addWidget(
        fiscalEmptyText(QStringLiteral("receiptsEmpty"), appText(QStringLiteral("Fiskal cheklar topilmadi"))));
    auto* receiptContent = new QWidget;
    auto* rCol = new QVBoxLayout(receiptContent);
    rCol->setContentsMargins(0, 0, 0, 0);
    rCol->setSpacing(8);
    _receiptSummary = fiscalSummaryBar(_colors, QStringLiteral("receiptsSummary"));
    auto* rSummaryRow = new QHBoxLayout;
    rSummaryRow->setContentsMargins(24, 0, 24, 0);
    rSummaryRow->addWidget(_receiptSummary);
    rCol->addLayout(rSummaryRow);
    rCol->addWidget(
        reportListView(QStringLiteral("receiptList"), _receiptModel, new FiscalReceiptRowDelegate(_colors, nullptr)), 1);
    _receiptStack->addWidget(receiptContent);
    _body->addWidget(receiptPage);
    col->addWidget(host, 1);

    // Run once on empty data, so that the summaries show zeros and the module tab has its content
    // even if the first loads bring nothing.
    showZReports();
    showFiscalInfo();
    showFiscalReceipts();
    // The loads start last because a QCoro task runs inside the call up to its first wait, so
    // everything it may touch has to exist already. Three starts raise _running to 3, and the ring
    // stays until all three have ended, whichever tab is open.
    startLoad(zReportsTab);
    startLoad(fiscalModuleTab);
    startLoad(fiscalReceiptsTab);
}

// Hands out the model's own list, not a copy; the next finished load replaces its contents.
const QList<QposZReportInfo>& MonitoringFiscalPage::zReports() const
{
    return _zModel->records();
}

const QList<FiscalReceiptRow>& MonitoringFiscalPage::receipts() const
{
    return _receiptModel->records();
}

// Choosing a tab also reloads it, even when it is already open. _tab is set first, because
// showBody uses it to pick the page once the ring goes.
void MonitoringFiscalPage::selectTab(int tab)
{
    _tab = tab;
    for (int i = 0; i < 3; ++i)
        _tabs[i]->setSelected(i == tab);
    startLoad(tab);
}

// The year has to be stored before the loads start, since they read _year and _month as they
// begin. The module's state does not depend on the month and is not loaded again.
void MonitoringFiscalPage::setYear(int year)
{
    _year = year;
    _yearLabel->setText(QString::number(year));
    startLoad(fiscalReceiptsTab);
    startLoad(zReportsTab);
}

void MonitoringFiscalPage::setMonth(int month)
{
    _month = month;
    _monthLabel->setText(monthName(month));
    startLoad(fiscalReceiptsTab);
    startLoad(zReportsTab);
}

// Both counters go up before the coroutine is called, because it copies its generation in its
// first lines. If the month is changed twice quickly, the receipts' loads may carry generations 4
// and 5; when the first one returns it finds 5, drops its result and leaves the screen to the
// second.
void MonitoringFiscalPage::startLoad(int tab)
{
    ++_running;
    ++_generation[tab];
    showBody();
    const QString source = QStringLiteral("fiscal report load");
    if (tab == zReportsTab)
        Async::unawaited(loadZReports(), source);
    else if (tab == fiscalModuleTab)
        Async::unawaited(loadFiscalInfo(), source);
    else
        Async::unawaited(loadFiscalReceipts(), source);
}

void MonitoringFiscalPage::showBody()
{
    // While a load is running the ring covers every tab. Otherwise the open tab's page is shown,
    // so _tab 2 means page 3.
    _body->setCurrentIndex(_running > 0 ? 0 : 1 + _tab);
}

// Records the failure in the log and shows it to the user. The loads call it only when they are
// still the newest of their kind, so the failure of a replaced load passes silently.
void MonitoringFiscalPage::loadFailed(const QString& what, const QString& error)
{
    CrashLogService::instance().report(QStringLiteral("fiscal report: ") + what, error);
    ShowToast::error(this, error);
}

// Each load: count itself as running, await its data, then, when the page
// is still there and no newer load of the same kind was started, store the
// result. The ring goes once every load has ended.
QCoro::Task<> MonitoringFiscalPage::loadZReports()
{
    QPointer<MonitoringFiscalPage> self(this);
    // Copied before the wait; reading it afterwards would compare the counter with itself and no
    // result would ever count as outdated.
    const int generation = _generation[zReportsTab];
    FiscalMonitoring::ZReportLoad load;
    QString failure;
    // The error is only kept as text here, because reporting it needs the page, and the page may
    // have been closed during the wait.
    try {
        load = co_await FiscalMonitoring::zReports(_year, _month);
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    // No member may be touched between the wait and this check, the counters included.
    if (!self)
        co_return;
    // Done before the generation is compared, since an outdated load has been counted as running
    // too. If it left without this step, the ring would never go away.
    --_running;
    if (generation == _generation[zReportsTab]) {
        if (!failure.isEmpty())
            loadFailed(QStringLiteral("Z-reports"), failure);
        // The count and the list arrive independently, and one may be there without the other.
        // Whatever is missing keeps its earlier value, and the summary is rebuilt in either case.
        if (load.count)
            _zReportCount = *load.count;
        if (load.reports)
            _zModel->setRecords(*load.reports);
        showZReports();
    }
    showBody();
    // Sent for outdated and failed loads too, so one signal follows each start as long as the page
    // lives.
    Q_EMIT loadEnded();
}

// Follows the same steps as loadZReports: copy the generation, wait, check the page, count down,
// compare, store.
QCoro::Task<> MonitoringFiscalPage::loadFiscalInfo()
{
    QPointer<MonitoringFiscalPage> self(this);
    const int generation = _generation[fiscalModuleTab];
    std::optional<QposFiscalInfo> info;
    QString failure;
    try {
        info = co_await FiscalMonitoring::moduleInfo();
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!self)
        co_return;
    --_running;
    if (generation == _generation[fiscalModuleTab]) {
        if (!failure.isEmpty())
            loadFailed(QStringLiteral("module"), failure);
        // With no answer the earlier state stays on screen, so a failed reload does not replace
        // known figures with the "not found" view.
        if (info) {
            _info = info;
            showFiscalInfo();
        }
    }
    showBody();
    Q_EMIT loadEnded();
}

// Works like the other two loads, with the month's receipts as its result.
QCoro::Task<> MonitoringFiscalPage::loadFiscalReceipts()
{
    QPointer<MonitoringFiscalPage> self(this);
    const int generation = _generation[fiscalReceiptsTab];
    std::optional<QList<FiscalReceiptRow>> rows;
    QString failure;
    try {
        rows = co_await FiscalMonitoring::monthReceipts(_year, _month);
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!self)
        co_return;
    --_running;
    if (generation == _generation[fiscalReceiptsTab]) {
        if (!failure.isEmpty())
            loadFailed(QStringLiteral("receipts"), failure);
        // An empty month is still a result: it clears the list and brings up the empty text. Only
        // a load that failed leaves the previous receipts in place.
        if (rows) {
            _receiptModel->setRecords(std::move(*rows));
            showFiscalReceipts();
        }
    }
    showBody();
    Q_EMIT loadEnded();
}

// ---- tab bodies ---------------------------------------------------------------------

void MonitoringFiscalPage::showZReports()
{
    const QList<QposZReportInfo>& reports = _zModel->records();
    _zStack->setCurrentIndex(reports.isEmpty() ? 0 : 1);
    // Cash and card sales are added as whole tiyin, so no rounding creeps in, and are converted
    // once for display. Refunds are only counted; their amounts are not taken off the sales sum.
    qint64 sales = 0, refunds = 0, saleSum = 0;
    for (const QposZReportInfo& r : reports) {
        sales += r.totalSaleCount;
        refunds += r.totalRefundCount;
        saleSum += r.totalSaleCash + r.totalSaleCard;
    }
    // The number of reports comes from the load's own count, not from the length of the list, so
    // the two can differ.
    fillFiscalSummary(_zSummary, _colors,
                      {{QStringLiteral("zReportCount"), QString::number(_zReportCount)},
                       {QStringLiteral("saleCount"), QString::number(sales)},
                       {QStringLiteral("refundCount"), QString::number(refunds)},
                       {QStringLiteral("saleSumm"), formatTiyin(saleSum)}});
}

void MonitoringFiscalPage::showFiscalReceipts()
{
    const QList<FiscalReceiptRow>& rows = _receiptModel->records();
    _receiptStack->setCurrentIndex(rows.isEmpty() ? 0 : 1);
    // Receipt prices are already in sums and go to the formatter as they are; passing them through
    // formatTiyin would make them a hundred times too small.
    double total = 0;
    for (const FiscalReceiptRow& r : rows)
        total += r.price;
    fillFiscalSummary(_receiptSummary, _colors,
                      {{QStringLiteral("fiscalReceipts"), QString::number(rows.size())},
                       {QStringLiteral("totalSumm"), DoubleFormatter::priceUZS(total)}});
}

void MonitoringFiscalPage::showFiscalInfo()
{
    // Empties the whole column, spacers included, because each call builds it anew. Spacers have
    // no widget, hence the check.
    while (QLayoutItem* item = _infoColumn->takeAt(0)) {
        if (item->widget())
            item->widget()->deleteLater();
        delete item;
    }
    // What the module may hold without the till's knowing comes first, with
    // or without an answer from the module.
    // Each is answered here: the module holds the receipt, or it registered
    // none.
    if (const QList<PaymentController::AwaitingAnswer> awaiting = FiscalMonitoring::receiptsAwaitingAnswer();
        !awaiting.isEmpty()) {
        QVBoxLayout* c = nullptr;
        QWidget* card = fiscalCardFrame(_colors, &c);
        card->setObjectName(QStringLiteral("receiptsAwaitingAnswer"));
        c->addWidget(ListPageParts::textLabel(appText(QStringLiteral("receiptsAwaitingAnswer")), AppFonts::extraBold(17),
                                              kFiscalRed));
        for (const PaymentController::AwaitingAnswer& a : awaiting) {
            auto* l = ListPageParts::textLabel(a.line, AppFonts::medium(14), _colors.textColor());
            l->setObjectName(QStringLiteral("receiptAwaitingAnswer"));
            l->setWordWrap(true);
            c->addWidget(l);
            // Such a line is shown for information only and gets no buttons.
            if (!a.answerable)
                continue;
            auto* answers = new QHBoxLayout;
            answers->setSpacing(8);
            // The key and the text are copied for the button handlers, which run long after this
            // loop and its list are gone.
            const qint64 key = a.key;
            const QString line = a.line;
            QPushButton* stands = reportButton(QStringLiteral("receiptStandsButton"),
                                               appText(QStringLiteral("fiscalReceiptStands")), AppColors::primary(), 38);
            // All these buttons share their object names from line to line; the key in this
            // property tells which receipt one belongs to.
            stands->setProperty("requestKey", key);
            connect(stands, &QPushButton::clicked, this, [this, key, line] { answerReceipt(key, line, true); });
            QPushButton* none = reportButton(QStringLiteral("receiptNotRegisteredButton"),
                                             appText(QStringLiteral("fiscalReceiptNotRegistered")), kFiscalGrey, 38);
            none->setProperty("requestKey", key);
            connect(none, &QPushButton::clicked, this, [this, key, line] { answerReceipt(key, line, false); });
            answers->addWidget(stands);
            answers->addWidget(none);
            answers->addStretch(1);
            c->addLayout(answers);
        }
        _infoColumn->addWidget(card);
    }
    // Until a first answer has arrived the tab shows an icon and a hint instead of the cards. The
    // box takes all the remaining height, and its own stretches centre the content in it.
    if (!_info) {
        auto* box = new QWidget;
        box->setObjectName(QStringLiteral("fiscalModuleMissing"));
        auto* c = new QVBoxLayout(box);
        c->addStretch(1);
        auto* icon = ListPageParts::textLabel(QString(), AppFonts::regular(12), kFiscalGrey);
        icon->setPixmap(appIconPixmap(AppIcon::qrCode, 72, kFiscalGrey));
        icon->setAlignment(Qt::AlignCenter);
        c->addWidget(icon);
        c->addWidget(fiscalEmptyText(QStringLiteral("fiscalModuleMissingText"), appText(QStringLiteral("Fiskal modul topilmadi"))));
        auto* hint = ListPageParts::textLabel(appText(QStringLiteral("QPOS xizmati ishga tushirilganligini tekshiring")),
                                              AppFonts::regular(14), kFiscalGrey);
        hint->setAlignment(Qt::AlignCenter);
        c->addWidget(hint);
        c->addStretch(1);
        _infoColumn->addWidget(box, 1);
        return;
    }
    const QposFiscalInfo& i = *_info;
    const QString maxKey = appText(QStringLiteral("Maksimal sig'im"));
    const QString busyKey = appText(QStringLiteral("busyTable"));
    _infoColumn->addWidget(fiscalInfoCard(appText(QStringLiteral("Terminal")),
                                          {{appText(QStringLiteral("Terminal ID")), i.terminalId},
                                           {appText(QStringLiteral("appletVersion")), i.appletVersion},
                                           {appText(QStringLiteral("time")), i.currentTime}}));
    _infoColumn->addWidget(fiscalInfoCard(appText(QStringLiteral("receiptCount")),
                                          {{appText(QStringLiteral("Joriy chek raqami")), i.currentReceiptSeq},
                                           {appText(QStringLiteral("Cheklar soni")), QString::number(i.receiptCount)},
                                           {maxKey, QString::number(i.receiptMaxCount)},
                                           {busyKey, occupancy(i.receiptCount, i.receiptMaxCount)}}));
    _infoColumn->addWidget(fiscalInfoCard(appText(QStringLiteral("zReportCount")),
                                          {{appText(QStringLiteral("Z-Report soni")), QString::number(i.zReportCount)},
                                           {maxKey, QString::number(i.zReportMaxCount)},
                                           {busyKey, occupancy(i.zReportCount, i.zReportMaxCount)}}));
    // The maximum comes before the count here, the reverse of occupancy just above. Both are plain
    // integers, so the compiler would not notice a swap.
    _infoColumn->addWidget(memoryProgressCard(appText(QStringLiteral("Cheklar xotirasi")), i.receiptMaxCount, i.receiptCount));
    _infoColumn->addWidget(memoryProgressCard(appText(QStringLiteral("Z-Report xotirasi")), i.zReportMaxCount, i.zReportCount));
    // Takes up the spare height, so the cards stay together at the top.
    _infoColumn->addStretch(1);
}

void MonitoringFiscalPage::answerReceipt(qint64 key, const QString& line, bool receiptStands)
{
    // A choice about a receipt is asked once more, naming the sale.
    const QString answer = appText(receiptStands ? QStringLiteral("fiscalReceiptStands")
                                                 : QStringLiteral("fiscalReceiptNotRegistered"));
    // The confirmation may be answered after the page has gone, so the handler holds a guarded
    // pointer and checks it before anything else.
    QPointer<MonitoringFiscalPage> self(this);
    // The question names the sale by the part of the line before its first "): ", and the bracket
    // lost in the cut is added back: "Sale 12 (5000): no answer" becomes "Sale 12 (5000)". If the
    // answer is no longer accepted, a toast says so. Either way the tab is rebuilt from the
    // current list of open receipts.
    Async::unawaited(showConfirmDialog(
                         this,
                         [self, key, receiptStands] {
                             if (!self)
                                 return;
                             if (!FiscalMonitoring::answerReceipt(key, receiptStands))
                                 ShowToast::error(self, appText(QStringLiteral("fiscalAnsweredMeanwhile")));
                             self->showFiscalInfo();
                         },
                         answer + QStringLiteral("?\n") + line.section(QStringLiteral("): "), 0, 0) + QLatin1Char(')')),
                     QStringLiteral("fiscal-answer"));
}

// Builds one titled card of label and value pairs; a stretch between them pushes the value to the
// right edge.
QWidget* MonitoringFiscalPage::fiscalInfoCard(const QString& title, const QList<std::pair<QString, QString>>& items)
{
    QVBoxLayout* c = nullptr;
    QWidget* card = fiscalCardFrame(_colors, &c);
    c->addWidget(ListPageParts::textLabel(title, AppFonts::extraBold(17), _colors.textColor()));
    for (const auto& [label, value] : items) {
        auto* row = new QHBoxLayout;
        row->addWidget(ListPageParts::textLabel(label, AppFonts::regular(14), kFiscalGrey));
        row->addStretch(1);
        auto* v = ListPageParts::textLabel(value, AppFonts::medium(14), _colors.textColor());
        v->setObjectName(QStringLiteral("infoValue"));
        // Every value has the same object name, so the label is attached to tell them apart.
        v->setProperty("infoLabel", label);
        row->addWidget(v);
        c->addLayout(row);
    }
    return card;
}

QWidget* MonitoringFiscalPage::memoryProgressCard(const QString& title, qint64 maximum, qint64 count)
{
    // The one ratio feeds the text, the length of the bar and its colour, so the three cannot
    // disagree, except that the bar stops at full.
    const double r = memoryRatio(count, maximum);
    QVBoxLayout* c = nullptr;
    QWidget* card = fiscalCardFrame(_colors, &c);
    card->setProperty("memoryTitle", title);
    auto* row = new QHBoxLayout;
    row->addWidget(ListPageParts::textLabel(title, AppFonts::medium(15), _colors.textColor()));
    row->addStretch(1);
    // The last percent sign is literal: 450 of 1000 reads "450 / 1000 (45.0%)".
    auto* text = ListPageParts::textLabel(QStringLiteral("%1 / %2 (%3%)").arg(count).arg(maximum).arg(r * 100, 0, 'f', 1),
                                          AppFonts::medium(14), _colors.textColor());
    text->setObjectName(QStringLiteral("memoryText"));
    row->addWidget(text);
    c->addLayout(row);
    c->addWidget(new FiscalMemoryBar(r, memoryColor(r)));
    return card;
}

// ---- export -------------------------------------------------------------------------

void MonitoringFiscalPage::exportTab()
{
    // The module tab has no rows to export, so the button does nothing there.
    if (_tab == fiscalModuleTab)
        return;
    // The rows are taken as the page holds them now; the workbook is made
    // once a path was chosen.
    QString name;
    // Holds the step that makes the workbook, so that the path dialog and the saving below are the
    // same for both tabs and a cancelled dialog costs no workbook.
    std::function<till::Workbook()> book;
    if (_tab == zReportsTab) {
        QList<ZReportExcelModel> rows;
        // The fields are filled by position, so their order must match the model: sales, then
        // refunds, then both VAT amounts. Amounts stay in tiyin at this point. A report number
        // that is not numeric becomes 0.
        for (const QposZReportInfo& r : _zModel->records())
            rows.append({r.number.toLongLong(), r.openTime, r.closeTime, r.totalSaleCount, r.totalSaleCash,
                         r.totalSaleCard, r.totalRefundCount, r.totalRefundCash, r.totalRefundCard, r.totalSaleVAT,
                         r.totalRefundVAT});
        name = ZReportExcelModel::fileName();
        // The rows are captured by value, because the local list ends with this block while the
        // function runs after the dialog.
        book = [rows] { return ZReportExcelModel::workbook(rows); };
    } else {
        QList<FiscalReceiptExcelModel> rows;
        for (const FiscalReceiptRow& r : _receiptModel->records()) {
            // The list shows a dash for a date it cannot read, whereas the workbook gets the time
            // of the export in that place.
            QString date = fiscalReceiptDate(r.createdDate);
            if (date.isEmpty())
                date = QDateTime::currentDateTime().toString(QStringLiteral("dd.MM.yyyy HH:mm"));
            rows.append({date, r.receiptSeq ? QString::number(*r.receiptSeq) : QString(), r.price, r.fiscalSign,
                         r.terminalId.value_or(QString()), r.orderNumber.value_or(QString())});
        }
        name = FiscalReceiptExcelModel::fileName();
        book = [rows] { return FiscalReceiptExcelModel::workbook(rows); };
    }
    QPointer<MonitoringFiscalPage> self(this);
    // Name and builder are parameters, not captures, so they live in the coroutine's frame for as
    // long as the dialog is open.
    Async::unawaited(
        [](QPointer<MonitoringFiscalPage> self, QString name, std::function<till::Workbook()> book) -> QCoro::Task<> {
            const std::optional<QString> path = co_await SaveFileDialog::ask(self, name);
            if (!path)
                co_return;
            QString error;
            // Saving stands before the check of the page on purpose: the file is written even when
            // the page has been closed, and only the error toast needs it. With the two swapped,
            // closing the page would cancel the export.
            if (!book().save(*path, &error) && self)
                ShowToast::error(self, error);
        }(self, name, book),
        QStringLiteral("fiscal report export"));
}
