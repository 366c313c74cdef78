/*
 * Builds the common shell of the report pages: a header with chips, range and export buttons, a
 * row of cards, and a body that shows content, a loading view or an empty message. A derived page
 * adds its chips, cards and table, then loads; a change of range updates the label and calls its
 * reload. Loading state, content and model resets all end in refreshBody, which alone picks the
 * visible body view. The date picking and the export run as coroutines that may outlast the page,
 * so they hold it through a QPointer.
 */
#include "ui/pages/warehouse_pages/reports/report_page_frame.h"

#include "ui/config/app_router.h"
#include "core/config/app_text.h"
#include "core/services/warehouse/warehouse_reports.h"
#include "ui/config/app_fonts.h"
#include "ui/config/app_icons.h"
#include "ui/pages/warehouse_pages/warehouse_table.h"
#include "ui/services/save_file_dialog.h"
#include "ui/widgets/app_buttons.h"
#include "ui/widgets/app_dialogs.h"
#include "ui/widgets/date_pickers.h"
#include "ui/widgets/show_toast.h"
#include "ui/widgets/simple_button.h"
#include "ui/widgets/state_views.h"

#include <QHBoxLayout>
#include <QTableView>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace {

// The colour is taken by value, so the caller's own colour keeps its alpha. Alpha runs from 0 to
// 255: 26 gives a tint of about 10 percent.
QColor reportTint(QColor colour, int alpha)
{
    colour.setAlpha(alpha);
    return colour;
}

// A header button: an outlined rounded box holding an icon and a text.
class ReportHeaderButton : public SimpleButton {
public:
    ReportHeaderButton(const AppColors& colors, const QString& text, std::optional<AppIcon> icon, bool filled)
        : _filled(filled)
    {
        setCursor(Qt::PointingHandCursor);
        auto* content = new QWidget;
        auto* row = new QHBoxLayout(content);
        row->setContentsMargins(14, 8, 14, 8);
        row->setSpacing(6);
        // The ink serves both icon and text: white on the filled primary button, the theme's text
        // colour on the outlined one.
        const QColor ink = filled ? QColor(Qt::white) : colors.textColor();
        if (icon) {
            auto* mark = new QLabel;
            mark->setPixmap(appIconPixmap(*icon, 18, ink, devicePixelRatioF()));
            row->addWidget(mark);
        }
        _label = new QLabel(text);
        _label->setFont(AppFonts::extraBold(13));
        _label->setStyleSheet(QStringLiteral("color: %1;").arg(ink.name()));
        row->addWidget(_label);
        setChild(content);
        _border = colors.dividerColor();
        _fill = colors.cardColor();
    }
    void setText(const QString& text) { _label->setText(text); }
    QLabel* label() const { return _label; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // The half-pixel inset centres the 1 pixel outline inside the widget: at 100 by 40 the
        // path runs from 0.5 to 99.5 and from 0.5 to 39.5, so the stroke is not cut at the edges.
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
        p.fillPath(path, _filled ? AppColors::primary() : _fill);
        if (!_filled) {
            p.setPen(QPen(_border, 1));
            p.drawPath(path);
        }
    }

private:
    bool _filled;
    QLabel* _label;
    QColor _border;
    QColor _fill;
};

} // namespace

// ------------------------------------------------------------------ cells

namespace ReportCells {

WarehouseCell centred(const QString& text, bool bold, QColor colour)
{
    WarehouseCell c = WarehouseCell::plain(text, bold, std::move(colour));
    c.align = Qt::AlignHCenter;
    return c;
}

WarehouseCell left(const QString& text, bool bold, QColor colour)
{
    return WarehouseCell::plain(text, bold, std::move(colour));
}

WarehouseCell badge(const QString& text, QColor colour)
{
    WarehouseCell c = WarehouseCell::plain(text, true, colour);
    // The text keeps the full colour while the background gets the same colour at alpha 36 of 255,
    // about 14 percent.
    c.badge = reportTint(colour, 36);
    c.align = Qt::AlignHCenter;
    return c;
}

// The top byte is read as alpha, so a constant has to carry it: 0xFFFF0000 is solid red, while
// 0x00FF0000 is fully transparent.
QColor argb(quint32 value) { return QColor::fromRgba(value); }

} // namespace ReportCells

// ------------------------------------------------------------------ card

ReportCard::ReportCard(const AppColors& colors, const QString& title, QColor colour, bool withSubtitle,
                       bool colouredFigure, QWidget* parent)
    : QWidget(parent), _colour(std::move(colour)), _colouredFigure(colouredFigure)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 12, 16, 12);
    column->setSpacing(4);
    auto* heading = new QLabel(title);
    heading->setFont(AppFonts::medium(13));
    heading->setStyleSheet(QStringLiteral("color: %1;").arg(colors.secondaryColor().name()));
    column->addWidget(heading);
    _figure = new QLabel;
    _figure->setObjectName(QStringLiteral("cardFigure"));
    _figure->setFont(AppFonts::extraBold(20));
    column->addWidget(_figure);
    if (withSubtitle) {
        _subtitle = new QLabel;
        _subtitle->setObjectName(QStringLiteral("cardSubtitle"));
        _subtitle->setFont(AppFonts::medium(12));
        _subtitle->setStyleSheet(QStringLiteral("color: %1;").arg(colors.secondaryColor().name()));
        column->addWidget(_subtitle);
    }
    // This has to follow the creation of _figure, because setColour writes the style of that label
    // when the figure is coloured. An uncoloured figure gets the theme's text colour just below,
    // and later calls of setColour leave it alone.
    setColour(_colour);
    if (!colouredFigure)
        _figure->setStyleSheet(QStringLiteral("color: %1;").arg(colors.textColor().name()));
}

void ReportCard::setFigure(const QString& figure, const QString& subtitle)
{
    _figure->setText(figure);
    if (_subtitle) {
        // The label shows a version shortened to its current width, taken as at least 80 pixels,
        // so a 50 pixel label is still given text cut for 80. The whole text stays in the tooltip
        // and in the fullText property.
        const QFontMetrics fm(_subtitle->font());
        _subtitle->setText(fm.elidedText(subtitle, Qt::ElideRight, std::max(80, _subtitle->width())));
        _subtitle->setToolTip(subtitle);
        _subtitle->setProperty("fullText", subtitle);
    }
}

void ReportCard::setColour(QColor colour)
{
    _colour = std::move(colour);
    if (_colouredFigure)
        _figure->setStyleSheet(QStringLiteral("color: %1;").arg(_colour.name()));
    // The box is painted from _colour, so a repaint is needed even when the figure's own style
    // does not change.
    update();
}

QString ReportCard::figure() const { return _figure->text(); }
// Returns the unshortened text from the property, not what the label displays; a card without a
// subtitle label gives an empty string.
QString ReportCard::subtitle() const { return _subtitle ? _subtitle->property("fullText").toString() : QString(); }

void ReportCard::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
    p.fillPath(path, reportTint(_colour, 26));
    p.setPen(QPen(reportTint(_colour, 70), 1));
    p.drawPath(path);
}

// ------------------------------------------------------------------ frame

ReportPageFrame::ReportPageFrame(const AppColors& colors, Options options, QWidget* parent)
    : QWidget(parent), _colors(colors), _options(std::move(options))
{
    setObjectName(QStringLiteral("ReportPage"));
    _end = DateTime::now();
    // The default range reaches back 30 * 24 * 3600 = 2,592,000 seconds from the moment the page
    // is built, not from midnight.
    _start = _end.addSeconds(-qint64(30) * 24 * 3600);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 16, 20, 0);
    column->setSpacing(14);

    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    auto* back = new AppBackButton([this] { closeRouteOf(this); });
    back->setObjectName(QStringLiteral("reportBackButton"));
    header->addWidget(back);
    auto* title = new QLabel(appText(_options.titleKey));
    title->setObjectName(QStringLiteral("reportTitle"));
    title->setFont(AppFonts::extraBold(20));
    title->setStyleSheet(QStringLiteral("color: %1;").arg(colors.textColor().name()));
    header->addWidget(title);
    if (_options.info) {
        auto* mark = new QLabel;
        mark->setContentsMargins(4, 4, 4, 4);
        mark->setPixmap(appIconPixmap(AppIcon::help, 22, colors.secondaryColor(), devicePixelRatioF()));
        auto* info = new SimpleButton(mark);
        info->setObjectName(QStringLiteral("reportInfoButton"));
        info->setCursor(Qt::PointingHandCursor);
        info->setOnTap([this] { openInfo(); });
        header->addWidget(info);
    }
    header->addStretch(1);
    // Chips and trailing buttons have separate layouts, so a chip added later by a derived page
    // still stands before the range and export buttons.
    _chips = new QHBoxLayout;
    _chips->setSpacing(8);
    header->addLayout(_chips);
    _trailing = new QHBoxLayout;
    _trailing->setSpacing(8);
    header->addLayout(_trailing);
    if (_options.range) {
        auto* range = new ReportHeaderButton(colors, rangeText(), std::nullopt, false);
        range->setObjectName(QStringLiteral("reportRangeButton"));
        range->setOnTap([this] { openRangePicker(); });
        // _rangeLabel is assigned only for pages with the range option, which is why the range
        // setters test it before writing.
        _rangeLabel = range->label();
        _trailing->addWidget(range);
    }
    if (_options.exportButton) {
        auto* exporter = new ReportHeaderButton(colors, appText(QStringLiteral("export")), AppIcon::upload, true);
        exporter->setObjectName(QStringLiteral("reportExportButton"));
        // _onExport is looked up at the tap, so a derived page can call setExport after this
        // constructor has run; until then a tap does nothing.
        exporter->setOnTap([this] {
            if (_onExport)
                _onExport();
        });
        _exportButton = exporter;
        _trailing->addWidget(exporter);
    }
    column->addLayout(header);

    _cards = new QHBoxLayout;
    _cards->setSpacing(12);
    column->addLayout(_cards);

    _bodyLayout = new QVBoxLayout;
    _bodyLayout->setSpacing(10);
    column->addLayout(_bodyLayout, 1);
    auto* body = new QWidget;
    _bodyStack = new QStackedLayout(body);
    _bodyStack->setContentsMargins(0, 0, 0, 0);
    // The first widget added becomes the current one, so an empty placeholder is what the body
    // shows until content is set or a load begins.
    auto* placeholder = new QWidget;
    _bodyStack->addWidget(placeholder);
    auto* loading = new AppLoadingScreen;
    loading->setObjectName(QStringLiteral("reportLoading"));
    _bodyStack->addWidget(loading);
    _loadingView = loading;
    _message = new QLabel;
    _message->setObjectName(QStringLiteral("reportMessage"));
    _message->setAlignment(Qt::AlignCenter);
    _message->setFont(AppFonts::medium(15));
    _message->setStyleSheet(QStringLiteral("color: %1;").arg(colors.secondaryColor().name()));
    _bodyStack->addWidget(_message);
    _bodyLayout->addWidget(body, 1);
}

QString ReportPageFrame::rangeText() const
{
    return WarehouseReports::dayText(_start) + QStringLiteral(" - ") + WarehouseReports::dayText(_end);
}

void ReportPageFrame::setRange(const DateTime& start, const DateTime& end)
{
    // Equal ends return early, so choosing the range already shown starts no new load.
    if (start == _start && end == _end)
        return;
    _start = start;
    _end = end;
    if (_rangeLabel)
        _rangeLabel->setText(rangeText());
    // The new ends are stored before this call because the derived reload reads them through
    // rangeStart and rangeEnd.
    reload();
}

// Unlike setRange this does not reload, so a caller that has already loaded data must call reload
// itself for the new range to take effect.
void ReportPageFrame::setInitialRange(const DateTime& start, const DateTime& end)
{
    _start = start;
    _end = end;
    if (_rangeLabel)
        _rangeLabel->setText(rangeText());
}

void ReportPageFrame::pickDays(const QDate& first, const QDate& last)
{
    setRange(DateTime::local(first.year(), first.month(), first.day()),
             DateTime::local(last.year(), last.month(), last.day()));
}

void ReportPageFrame::openRangePicker()
{
    QPointer<ReportPageFrame> self(this);
    const bool preselect = _options.preselectRange;
    const DateTime start = _start.toLocal();
    const DateTime end = _end.toLocal();
    // The values go in as parameters, not captures: a coroutine keeps copies of its parameters in
    // its frame, while the captures of this temporary lambda would be gone after the first
    // suspension.
    Async::unawaited(
        [](QPointer<ReportPageFrame> self, bool preselect, DateTime start, DateTime end) -> QCoro::Task<> {
            const QDate first(2024, 1, 1);
            const QDate today = QDate::currentDate();
            const std::optional<QDate> shownFrom =
                preselect ? std::optional<QDate>(QDate(start.year(), start.month(), start.day())) : std::nullopt;
            const std::optional<QDate> from =
                co_await showAppDatePicker(self, first, today, shownFrom, appText(QStringLiteral("startDate")));
            // A dismissed picker gives no date, and the page can be destroyed while the picker is
            // open; either way the range stays as it was.
            if (!self || !from)
                co_return;
            // Without preselection the second picker opens on the day just chosen as the start.
            const std::optional<QDate> shownTo =
                preselect ? std::optional<QDate>(QDate(end.year(), end.month(), end.day())) : std::optional<QDate>(*from);
            // The chosen start is passed as the earliest day: after picking 10 March, the end is
            // picked between 10 March and today.
            const std::optional<QDate> to =
                co_await showAppDatePicker(self, *from, today, shownTo, appText(QStringLiteral("endDate")));
            if (!self || !to)
                co_return;
            self->pickDays(*from, *to);
        }(self, preselect, start, end),
        QStringLiteral("reportRange"));
}

void ReportPageFrame::openInfo()
{
    auto* sheet = new QWidget;
    sheet->setObjectName(QStringLiteral("reportInfoSheet"));
    auto* column = new QVBoxLayout(sheet);
    column->setContentsMargins(24, 32, 24, 24);
    column->setSpacing(16);
    auto* mark = new QLabel;
    mark->setPixmap(appIconPixmap(AppIcon::help, 48, AppColors::primary(), devicePixelRatioF()));
    mark->setAlignment(Qt::AlignCenter);
    column->addWidget(mark);
    // The help text has its own key, formed from the title key: consumptionReport leads to
    // consumptionReportInfo.
    auto* text = new QLabel(appText(_options.titleKey + QStringLiteral("Info")));
    text->setObjectName(QStringLiteral("reportInfoText"));
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignCenter);
    text->setFont(AppFonts::medium(15));
    column->addWidget(text);
    column->addStretch(1);
    ConfirmCancelButton::Options o;
    o.colors = _colors;
    o.hideConfirm = true;
    column->addWidget(new ConfirmCancelButton(o));
    pushDesktopModal(sheet, this, 500);
}

QLabel* ReportPageFrame::addChip(const QString& objectName, QColor colour)
{
    auto* chip = new QLabel;
    chip->setObjectName(objectName);
    chip->setFont(AppFonts::extraBold(13));
    // The background needs the HexArgb form because the plain name drops alpha. For #112233 at
    // alpha 30 the text is #112233 and the background #1e112233.
    chip->setStyleSheet(QStringLiteral("color: %1; background: %2; border-radius: 10px; padding: 8px 12px;")
                            .arg(colour.name(), reportTint(colour, 30).name(QColor::HexArgb)));
    _chips->addWidget(chip);
    return chip;
}

ReportCard* ReportPageFrame::addCard(const QString& objectName, const QString& titleKey, QColor colour,
                                     bool withSubtitle, bool colouredFigure, const QString& titleSuffix)
{
    // The suffix is joined after the title is looked up, so it is shown as given and is not part
    // of the key.
    auto* card = new ReportCard(_colors, appText(titleKey) + titleSuffix, std::move(colour), withSubtitle, colouredFigure);
    card->setObjectName(objectName);
    _cards->addWidget(card, 1);
    return card;
}

void ReportPageFrame::setTable(WarehouseTable* table, const QString& emptyKey)
{
    // Both members are set before setContent, since the refreshBody it calls reads them to choose
    // between table and message.
    _table = table;
    _emptyKey = emptyKey;
    // With no message to show, an empty table stays visible and keeps its header.
    if (emptyKey.isEmpty())
        table->showHeaderWhenEmpty();
    _message->setText(appText(emptyKey));
    // The connection is made to the model the view has now, so the table must arrive with its
    // model in place. A reset makes the body decide again whether the rows are empty.
    connect(table->view()->model(), &QAbstractItemModel::modelReset, this, &ReportPageFrame::refreshBody);
    setContent(table);
}

void ReportPageFrame::setContent(QWidget* content)
{
    _content = content;
    // Inserting in front of the current view does not make the content current; the stack keeps
    // showing what it showed, so refreshBody has to switch.
    _bodyStack->insertWidget(0, content);
    refreshBody();
}

void ReportPageFrame::refreshBody()
{
    // Loading is tested first: rows are often still empty during a load, and the empty message
    // would otherwise appear before the result is known.
    if (_loading) {
        _bodyStack->setCurrentWidget(_loadingView);
        return;
    }
    if (_table && !_emptyKey.isEmpty() && _table->view()->model()->rowCount() == 0) {
        _bodyStack->setCurrentWidget(_message);
        return;
    }
    // With no content set yet the current view is left as it is.
    if (_content)
        _bodyStack->setCurrentWidget(_content);
}

int ReportPageFrame::beginLoad()
{
    setLoading(true);
    // Each load gets a number one higher than the last, so a result carrying an older number can
    // be told from the newest load.
    return ++_generation;
}

void ReportPageFrame::setLoading(bool loading)
{
    _loading = loading;
    refreshBody();
}

void ReportPageFrame::endLoad() { setLoading(false); }

void ReportPageFrame::failLoad(const QString& error)
{
    // The loading view goes first, so the page returns to the content or message it had. The
    // detailed error is reported with the title key, while the user sees only a general text.
    setLoading(false);
    Async::reportError(QStringLiteral("reportLoad"), error, {{QStringLiteral("page"), _options.titleKey}});
    ShowToast::error(this, appText(QStringLiteral("sorryErrorText")));
}

void ReportPageFrame::setExport(std::function<void()> onExport) { _onExport = std::move(onExport); }

// Asks for a path, builds the workbook and saves it, with a loading dialog up for the whole time.
// With buildFirst the data is taken before the user is asked; otherwise building waits for a
// chosen path, so cancelling costs no build.
void ReportPageFrame::exportWorkbook(const QString& fileName, std::function<till::Workbook()> build, bool buildFirst,
                                     bool appendExtension)
{
    QPointer<ReportPageFrame> self(this);
    showAppLoadingDialog(this);
    Async::unawaited(
        [](QPointer<ReportPageFrame> self, QString fileName, std::function<till::Workbook()> build, bool buildFirst,
           bool appendExtension) -> QCoro::Task<> {
            QString error;
            try {
                std::optional<till::Workbook> book;
                if (buildFirst)
                    book = build();
                const std::optional<QString> chosen = co_await SaveFileDialog::ask(self, fileName);
                if (chosen) {
                    QString path = *chosen;
                    // A chosen path ending in report becomes report.xlsx, and one that already
                    // ends in .xlsx is kept.
                    if (appendExtension && !path.endsWith(QStringLiteral(".xlsx")))
                        path += QStringLiteral(".xlsx");
                    // The book exists here only if buildFirst was set, so build runs once in
                    // either case.
                    if (!book)
                        book = build();
                    QString failure;
                    if (!book->save(path, &failure))
                        error = failure;
                }
            } catch (...) {
                // The exception can only be described inside the handler. Turning it into text
                // lets a throwing build or dialog continue to the code below, which closes the
                // loading dialog.
                error = Async::describeCurrentException();
            }
            // The page may have gone while the file dialog was open, and closing goes through it,
            // so the pointer is tested first.
            if (self)
                AppRouter::close(self);
            // A cancelled file dialog leaves error empty, so it ends without a report or a
            // message.
            if (!error.isEmpty()) {
                Async::reportError(QStringLiteral("reportExport"), error, {{QStringLiteral("file"), fileName}});
                SaveFileDialog::showWriteError(self, error);
            }
        }(self, fileName, std::move(build), buildFirst, appendExtension),
        QStringLiteral("reportExport"));
}

void ReportPageFrame::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // The page fills its whole area itself, so the gaps between header, cards and body show the
    // theme's background.
    p.fillRect(rect(), _colors.scaffoldBgColor());
}
