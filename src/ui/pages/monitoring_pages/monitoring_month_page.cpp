/*
 * Lays out and paints a month report with one row per day, leaving the reading of the figures to a
 * subclass. A year or month picked in the header goes through setMonth, which stores the choice
 * and calls the subclass's reload; the subclass answers with showLoading, showError or showDays.
 * These switch a stack whose page numbers equal _status: 0 loading, 1 list, 2 error. The
 * constructor loads nothing, so a subclass has to call reload once when it is built.
 */
#include "ui/pages/monitoring_pages/monitoring_month_page.h"

#include "core/config/app_text.h"
#include "core/extensions/double_formatter.h"
#include "core/utils/app_date_utils.h"
#include "ui/config/app_fonts.h"
#include "ui/config/app_router.h"
#include "ui/widgets/app_buttons.h"
#include "ui/widgets/app_state_wrapper.h"
#include "ui/widgets/list_page_parts.h"
#include "ui/widgets/record_list.h"
#include "ui/widgets/state_views.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStackedLayout>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace {

// The conversion to local time comes before the calendar fields are read: local midnight of 5
// March at UTC+5 is 19:00 on 4 March in UTC, which would give the wrong day.
QDate dateOfDay(const DateTime& day)
{
    const DateTime local = day.toLocal();
    return QDate(local.year(), local.month(), local.day());
}

// Paints straight from the model's records instead of asking for role texts, so it fits only a
// view over RecordListModel<MonitoringDayStat>.
class MonthDayDelegate : public QStyledItemDelegate {
public:
    MonthDayDelegate(const AppColors& colors, QString countKey, bool dimEmptyDays, QObject* parent)
        : QStyledItemDelegate(parent), _colors(colors), _countKey(std::move(countKey)), _dim(dimEmptyDays)
    {
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override
    {
        // Of these 60 pixels paintRowCard leaves 52 for the card, after 4 above and 4 below.
        return QSize(option.rect.width(), 60);
    }

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // The cast is unchecked: the view must hold the record model itself, as a proxy model in
        // between would make it invalid.
        const auto* model = static_cast<const RecordListModel<MonitoringDayStat>*>(index.model());
        const MonitoringDayStat& row = model->record(index.row());
        const QDate day = dateOfDay(row.date);
        // The painter is shared by the rows, and paintRowCard turns antialiasing on, so its state
        // is saved here and restored at the end.
        p->save();
        QColor fill = _colors.cardColor();
        // Scales the theme's own alpha rather than setting a fixed one, so 0.8 becomes 0.4. Only
        // the card fades; the texts keep their full colour.
        if (_dim && row.count == 0)
            fill.setAlphaF(fill.alphaF() * 0.5);
        const QRectF box = MonitoringParts::paintRowCard(p, option.rect, fill);
        // Four equal columns inside a padding of 16 on each side, each cut by 8 to keep
        // neighbouring texts apart. A row 880 wide has a card of 832, so w is 200 and each text
        // gets 192.
        const double w = (box.width() - 32) / 4;
        auto col = [&](int i) { return QRectF(box.left() + 16 + i * w, box.top(), w - 8, box.height()); };
        p->setPen(_colors.textColor());
        p->setFont(AppFonts::extraBold(15));
        p->drawText(col(0), Qt::AlignLeft | Qt::AlignVCenter, MonitoringTexts::dayText(day));
        p->setFont(AppFonts::regular(15));
        p->drawText(col(1), Qt::AlignLeft | Qt::AlignVCenter,
                    MonitoringTexts::capitalized(MonitoringTexts::weekdayText(day)));
        p->drawText(col(2), Qt::AlignLeft | Qt::AlignVCenter,
                    appText(_countKey) + QStringLiteral(": ") + QString::number(row.count));
        p->setFont(AppFonts::extraBold(15));
        p->drawText(col(3), Qt::AlignRight | Qt::AlignVCenter, DoubleFormatter::priceUZS(row.total));
        p->restore();
    }

private:
    AppColors _colors;
    QString _countKey;
    bool _dim;
};

} // namespace

// QLocale() is the application's default locale, so the month name follows whatever locale was
// last set as default; in English this gives "5-March, 2024".
QString MonitoringTexts::dayText(QDate day)
{
    return QLocale().toString(day, QStringLiteral("d-MMMM, yyyy"));
}

QString MonitoringTexts::weekdayText(QDate day)
{
    return QLocale().toString(day, QStringLiteral("dddd"));
}

// Only the first character changes and the rest stays as given, so "dushanba" becomes "Dushanba";
// an empty text stays empty.
QString MonitoringTexts::capitalized(const QString& text)
{
    if (text.size() < 2)
        return text.toUpper();
    return text.left(1).toUpper() + text.mid(1);
}

const QStringList& MonitoringTexts::monthNames()
{
    // Built on the first call and kept for the whole run, so the returned reference stays valid.
    // The list counts from 0: month m is at m - 1.
    static const QStringList names{QStringLiteral("Yanvar"),  QStringLiteral("Fevral"), QStringLiteral("Mart"),
                                   QStringLiteral("Aprel"),   QStringLiteral("May"),    QStringLiteral("Iyun"),
                                   QStringLiteral("Iyul"),    QStringLiteral("Avgust"), QStringLiteral("Sentabr"),
                                   QStringLiteral("Oktabr"),  QStringLiteral("Noyabr"), QStringLiteral("Dekabr")};
    return names;
}

// The button has no parent yet; the layout it is added to hands it to the page. HexArgb writes the
// alpha into the style sheet, which the default colour name would drop, making the light neutral
// fill opaque.
QPushButton* MonitoringParts::button(const QString& objectName, const QString& text, const QColor& fill,
                                      const QColor& textColor)
{
    auto* b = new QPushButton(text);
    b->setObjectName(objectName);
    b->setCursor(Qt::PointingHandCursor);
    b->setFont(AppFonts::medium(15));
    b->setMinimumHeight(42);
    b->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 12px;"
                                    " padding: 0 16px; }")
                         .arg(fill.name(QColor::HexArgb), textColor.name(QColor::HexArgb)));
    return b;
}

QColor MonitoringParts::neutralFill(const AppColors& colors)
{
    if (colors.isDark())
        return QColor::fromRgba(0xFF2A2A2A);
    QColor light = QColor::fromRgba(0xFFEAEAEA);
    light.setAlphaF(0.7);
    return light;
}

// popup returns at once, so the choice arrives later through the menu's actions. The menu is at
// least as wide as its button and starts 4 pixels below it.
void MonitoringParts::popupBelow(QWidget* anchor, QMenu* menu)
{
    menu->setMinimumWidth(anchor->width());
    menu->popup(anchor->mapToGlobal(QPoint(0, anchor->height() + 4)));
}

// Callers pass pointers that may have become null while they waited, so null for either one, or no
// navigator around the context, simply ends the call.
void MonitoringParts::closeLoading(QWidget* context, Route* loading)
{
    if (!context || !loading)
        return;
    if (AppNavigator* nav = AppNavigator::of(context))
        nav->remove(loading);
}

// Constructing the column with the page installs it as the page's layout, so this is called once
// per page and before any other layout is set. Widgets added to the returned header land after the
// stretch, at the right edge.
MonitoringParts::PageFrame MonitoringParts::pageFrame(QWidget* page, const AppColors& colors, const QString& titleKey)
{
    auto* col = new QVBoxLayout(page);
    col->setContentsMargins(0, 16, 0, 0);
    col->setSpacing(12);
    auto* head = new QHBoxLayout;
    head->setContentsMargins(16, 0, 24, 0);
    head->setSpacing(12);
    head->addWidget(new AppBackButton([page] { AppRouter::close(page); }));
    auto* title = ListPageParts::textLabel(appText(titleKey), AppFonts::extraBold(24), colors.textColor());
    title->setObjectName(QStringLiteral("pageTitle"));
    head->addWidget(title);
    head->addStretch(1);
    col->addLayout(head);
    return {col, head};
}

QListView* MonitoringParts::rowList(const QString& objectName, QAbstractItemModel* model, QStyledItemDelegate* delegate)
{
    auto* list = new QListView;
    list->setObjectName(objectName);
    list->setFrameShape(QFrame::NoFrame);
    list->setModel(model);
    list->setItemDelegate(delegate);
    // A view does not take ownership of its delegate, so the delegate becomes the list's child and
    // is deleted with it. The model stays with its own parent.
    delegate->setParent(list);
    list->setSelectionMode(QAbstractItemView::NoSelection);
    list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setStyleSheet(QStringLiteral("background: transparent;"));
    list->viewport()->setAutoFillBackground(false);
    return list;
}

// The inset of 24 at the sides and 4 above and below leaves 8 pixels between neighbouring cards.
// Antialiasing stays on afterwards, so the caller saves and restores the painter.
QRectF MonitoringParts::paintRowCard(QPainter* painter, const QRect& row, const QColor& fill)
{
    painter->setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(row).adjusted(24, 4, -24, -4);
    QPainterPath path;
    path.addRoundedRect(box, 12, 12);
    painter->fillPath(path, fill);
    return box;
}

// The stack must already have a page at index 2. That page is replaced, not added to, so repeated
// errors never pile up pages; deleteLater lets the old view finish an event it may still be
// handling.
void MonitoringParts::showErrorView(QStackedLayout* stack, const AppColors& colors, const QString& error)
{
    QWidget* old = stack->widget(2);
    stack->removeWidget(old);
    old->deleteLater();
    stack->insertWidget(2, RefErrorScreen(colors, error));
    stack->setCurrentIndex(2);
}

MonitoringMonthPage::MonitoringMonthPage(const QString& routeName, const QString& countKey, bool summary,
                                         bool dimEmptyDays, QWidget* parent)
    : QWidget(parent)
    , _colors(AppStateSource::currentColors())
    , _countKey(countKey)
    , _year(QDate::currentDate().year())
    , _month(QDate::currentDate().month())
{
    setObjectName(routeName);
    setProperty("routeName", routeName);
    ListPageParts::paintPageBackground(this, _colors);
    // These roles give a row's date and total as text to readers of the model; the delegate does
    // not use them.
    _model = new RecordListModel<MonitoringDayStat>(
        [](const MonitoringDayStat& r, int, int role) -> QVariant {
            if (role == RecordRoles::Title)
                return MonitoringTexts::dayText(dateOfDay(r.date));
            if (role == RecordRoles::Subtitle)
                return DoubleFormatter::priceUZS(r.total);
            return {};
        },
        {}, this);

    const MonitoringParts::PageFrame frame = MonitoringParts::pageFrame(this, _colors, countKey);
    QVBoxLayout* col = frame.column;
    QHBoxLayout* head = frame.header;
    const QColor neutral = MonitoringParts::neutralFill(_colors);
    _yearButton = MonitoringParts::button(QStringLiteral("yearButton"), QString(), neutral, _colors.textColor());
    auto* years = new QMenu(_yearButton);
    years->setObjectName(QStringLiteral("yearMenu"));
    const int thisYear = QDate::currentDate().year();
    // The three years are fixed when the page is built: in 2025 they are 2024, 2025 and 2026. The
    // action reads _month when it is clicked, so changing the year keeps the month chosen by then.
    for (int y : {thisYear - 1, thisYear, thisYear + 1})
        years->addAction(QString::number(y), this, [this, y] { setMonth(y, _month); });
    connect(_yearButton, &QPushButton::clicked, this, [this, years] { MonitoringParts::popupBelow(_yearButton, years); });
    head->addWidget(_yearButton);

    _monthButton = MonitoringParts::button(QStringLiteral("monthButton"), QString(), neutral, _colors.textColor());
    auto* months = new QMenu(_monthButton);
    months->setObjectName(QStringLiteral("monthMenu"));
    for (int m = 1; m <= 12; ++m)
        months->addAction(MonitoringTexts::monthNames().at(m - 1), this, [this, m] { setMonth(_year, m); });
    connect(_monthButton, &QPushButton::clicked, this,
            [this, months] { MonitoringParts::popupBelow(_monthButton, months); });
    head->addWidget(_monthButton);

    auto* exportButton =
        MonitoringParts::button(QStringLiteral("exportButton"), appText(QStringLiteral("export")), AppColors::primary());
    // The virtual call is made at the click, when the subclass is fully built.
    connect(exportButton, &QPushButton::clicked, this, [this] { exportWorkbook(); });
    head->addWidget(exportButton);

    // Without a summary both labels stay null, which is what showDays tests before it adds up the
    // days.
    if (summary) {
        auto* line = new QHBoxLayout;
        line->setContentsMargins(40, 0, 40, 0);
        _summary = ListPageParts::textLabel(QString(), AppFonts::extraBold(18), _colors.textColor());
        _summary->setObjectName(QStringLiteral("monthSummary"));
        _summaryTotal = ListPageParts::textLabel(QString(), AppFonts::extraBold(18), AppColors::primary());
        _summaryTotal->setObjectName(QStringLiteral("monthSummaryTotal"));
        line->addWidget(_summary);
        line->addStretch(1);
        line->addWidget(_summaryTotal);
        col->addLayout(line);
    }

    auto* host = new QWidget;
    _stack = new QStackedLayout(host);
    _stack->addWidget(RefLoadingScreen());
    _list = MonitoringParts::rowList(QStringLiteral("dayList"), _model,
                                     new MonthDayDelegate(_colors, countKey, dimEmptyDays, nullptr));
    _stack->addWidget(_list);
    // An empty placeholder for the error page, so that showErrorView finds something to replace at
    // index 2 on the first error.
    _stack->addWidget(new QWidget);
    col->addWidget(host, 1);

    // The texts are set directly because setMonth would call reload, which is still pure virtual
    // while this constructor runs.
    _yearButton->setText(QString::number(_year));
    _monthButton->setText(MonitoringTexts::monthNames().at(_month - 1));
}

// The month must be 1 to 12, since it indexes the month names. Both fields are stored before
// reload, which reads them through year() and month(). Picking the month already shown reloads it
// too.
void MonitoringMonthPage::setMonth(int year, int month)
{
    _year = year;
    _month = month;
    _yearButton->setText(QString::number(_year));
    _monthButton->setText(MonitoringTexts::monthNames().at(_month - 1));
    reload();
}

QList<DateTime> MonitoringMonthPage::daysOfMonth() const
{
    return AppDateUtils::getAllDaysInMonth(_year, _month);
}

void MonitoringMonthPage::showLoading()
{
    _status = 0;
    _stack->setCurrentIndex(0);
}

// The signal is sent for an error as well, so a listener checks status() to tell it from data; the
// status is therefore set first.
void MonitoringMonthPage::showError(const QString& error)
{
    _status = 2;
    MonitoringParts::showErrorView(_stack, _colors, error);
    Q_EMIT rowsShown();
}

void MonitoringMonthPage::showDays(QList<MonitoringDayStat> days)
{
    // The sums are taken before the list is moved into the model, after which days can no longer
    // be relied on.
    if (_summary) {
        qint64 count = 0;
        double total = 0;
        for (const MonitoringDayStat& d : days) {
            count += d.count;
            total += d.total;
        }
        _summary->setText(appText(_countKey) + QStringLiteral(": ") + QString::number(count));
        _summaryTotal->setText(DoubleFormatter::priceUZS(total));
    }
    _model->setRecords(std::move(days));
    _status = 1;
    _stack->setCurrentIndex(1);
    Q_EMIT rowsShown();
}
