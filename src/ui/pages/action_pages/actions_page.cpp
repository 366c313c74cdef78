/*
 * Shows the audit log page by page, with filter chips above the list and paging chips below it. A
 * new filter or page number is stored in the members first, then load() starts runLoad(), which
 * reads them, fetches the entries and hands them to refresh(). _entries is what the model, the
 * position text, the paging and the tap on a row all work from, so it changes only together with a
 * refresh(). Each load carries a number, and only the newest one may change the page. The column
 * head and the wide rows take their columns from one helper, so they line up.
 */
#include "ui/pages/action_pages/actions_page.h"

#include "core/config/app_colors.h"
#include "core/config/app_text.h"
#include "core/database/order_database.h"
#include "core/model/order_models/order_model.h"
#include "core/services/logger_service.h"
#include "core/utils/async.h"
#include "core/utils/json.h"
#include "ui/config/app_fonts.h"
#include "ui/config/app_icons.h"
#include "ui/pages/shell_common.h"
#include "ui/screens/order_screens/orders_widgets/order_detail.h"
#include "ui/widgets/app_state_wrapper.h"
#include "ui/widgets/custom_popup_menu.h"
#include "ui/widgets/date_pickers.h"
#include "ui/widgets/filter_chip.h"
#include "ui/widgets/flow_layout.h"
#include "ui/widgets/layout_items.h"
#include "ui/widgets/record_list.h"
#include "ui/widgets/show_toast.h"
#include "ui/widgets/state_views.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QStackedLayout>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace {

// The id column keeps this width; the other four columns share what is left.
constexpr int kActivityIdWidth = 90;
// The column head subtracts this width too, although it draws no bar, to stay in line with the
// rows.
constexpr int kActivityBarWidth = 8;
// Below this width the page is a phone's: the filters wrap under the title
// and each entry is a card of two lines.
constexpr int kActivityNarrowWidth = 700;

// The column rectangles of an entry: id, subject, action, employee, date.
QList<QRectF> activityColumns(const QRectF& row)
{
    // A row 890 wide leaves 800 for four columns of 200, which start at 90, 290, 490 and 690 from
    // its left edge. The row has to be wider than the id column.
    QList<QRectF> out;
    out.append(QRectF(row.left(), row.top(), kActivityIdWidth, row.height()));
    const double rest = (row.width() - kActivityIdWidth) / 4;
    for (int i = 0; i < 4; ++i)
        out.append(QRectF(row.left() + kActivityIdWidth + i * rest, row.top(), rest, row.height()));
    return out;
}

// An entry without a date gives an empty text; otherwise the time is turned into local time before
// it is formatted.
QString activityDate(const std::optional<DateTime>& d)
{
    return d ? d->toLocal().toQDateTime().toString(QStringLiteral("yyyy.MM.dd, HH:mm")) : QString();
}

// The head above the wide rows. Its titles are fetched once, at construction, and drawn from that
// list.
class ActivityColumnsHeader : public QWidget {
public:
    explicit ActivityColumnsHeader(const AppColors& colors) : _colors(colors)
    {
        setObjectName(QStringLiteral("activityColumns"));
        setFixedHeight(44);
        // The order here is the order on the screen: title i is drawn in column i + 1, as column 0
        // holds the icon.
        for (const char* k : {"actionType", "action", "employee", "createdDate"})
            _titles << appText(QString::fromLatin1(k));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // 40 is the row's outer margin of 24 plus its inner padding of 16, as in
        // ActivityRowDelegate::paint(). Change one and the titles no longer stand over their
        // columns.
        const QList<QRectF> cols = activityColumns(QRectF(rect()).adjusted(40, 0, -40 - kActivityBarWidth, 0));
        p.drawPixmap(QRectF(cols[0].left() + 8, cols[0].center().y() - 10, 20, 20).toRect(),
                     appIconPixmap(AppIcon::gridView, 20, _colors.secondaryColor(), devicePixelRatioF()));
        p.setPen(_colors.secondaryColor());
        p.setFont(AppFonts::medium(14));
        for (int i = 0; i < _titles.size(); ++i)
            p.drawText(cols[i + 1], Qt::AlignCenter, _titles[i]);
    }

private:
    AppColors _colors;
    QStringList _titles;
};

// Draws an entry as a row of five columns or, on a narrow list, as a card. sizeHint() and paint()
// both decide through narrowAt(), so the height reserved fits the form drawn.
class ActivityRowDelegate : public QStyledItemDelegate {
public:
    ActivityRowDelegate(const AppColors& colors, QObject* parent) : QStyledItemDelegate(parent), _colors(colors) {}

    // 699 is narrow, 700 is not; resizeEvent() of the page applies the same limit to its own
    // width.
    static bool narrowAt(int width) { return width < kActivityNarrowWidth; }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override
    {
        // The item's rectangle need not be laid out yet when its size is asked for, so the
        // viewport's width decides where there is a view.
        int width = option.rect.width();
        if (const auto* view = qobject_cast<const QAbstractItemView*>(option.widget))
            width = view->viewport()->width();
        return QSize(option.rect.width(), narrowAt(width) ? 84 : 60);
    }

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // The cast is unchecked: this delegate works only on a view whose model is the
        // RecordListModel itself, with no proxy model in between.
        const auto* model = static_cast<const RecordListModel<AuditLogIsar>*>(index.model());
        const AuditLogIsar& e = model->record(index.row());
        if (narrowAt(option.rect.width())) {
            paintCard(p, option, index.row(), e);
            return;
        }
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        // The 3 pixels above and below leave a gap of 6 between neighbouring entries.
        const QRectF box = QRectF(option.rect).adjusted(24, 3, -24, -3);
        p->setPen(Qt::NoPen);
        p->setBrush(_colors.isDark() ? QColor(0x12, 0x12, 0x12) : QColor(Qt::white));
        p->drawRoundedRect(box, 10, 10);
        // The action's colour bar at the right edge.
        p->setBrush(getActionColor(e.actionType.value_or(QString())));
        // The whole rounded box is drawn a second time, in the action's colour, but clipped to its
        // last 8 pixels. That way the bar follows the round corners of the box.
        p->setClipRect(QRectF(box.right() - kActivityBarWidth, box.top(), kActivityBarWidth, box.height()));
        p->drawRoundedRect(box, 10, 10);
        // The clip has to go before the texts are drawn, as they lie outside the bar.
        p->setClipping(false);
        const QList<QRectF> cols = activityColumns(box.adjusted(16, 0, -16 - kActivityBarWidth, 0));
        p->setPen(_colors.textColor());
        p->setFont(AppFonts::weighted(700, 14));
        p->drawText(cols[0], Qt::AlignLeft | Qt::AlignVCenter, QString::number(e.id));
        p->setFont(AppFonts::regular(14));
        const QString middle[] = {appText(e.logType.value_or(QString())), appText(e.actionType.value_or(QString())),
                                  e.employee ? e.employee->fullname : QString()};
        // Taken after the regular font is set, because these metrics measure the three middle
        // texts and the date.
        const QFontMetrics fm(p->font());
        for (int i = 0; i < 3; ++i) {
            const QRectF c = cols[i + 1].adjusted(4, 4, -4, -4);
            // At most two lines, cut with an ellipsis.
            QString shown = middle[i];
            // A text that wraps to more than two lines is cut to the length of two lines less two
            // average characters, which leaves some room for the line break. With a column of 200
            // and characters of 7 that is 400 - 14 = 386 pixels.
            if (fm.boundingRect(c.toRect(), Qt::TextWordWrap, shown).height() > 2 * fm.lineSpacing())
                shown = fm.elidedText(shown, Qt::ElideRight, int(c.width() * 2 - fm.averageCharWidth() * 2));
            p->drawText(c, Qt::AlignCenter | Qt::TextWordWrap, shown);
        }
        const QRectF dc = cols[4].adjusted(4, 0, -4, 0);
        p->drawText(dc, Qt::AlignCenter, fm.elidedText(activityDate(e.createdDate), Qt::ElideRight, int(dc.width())));
        p->restore();
    }

private:
    // A phone's entry: the number and what was done to what on the first
    // line, who and when on the second.
    void paintCard(QPainter* p, const QStyleOptionViewItem& option, int row, const AuditLogIsar& e) const
    {
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(option.rect).adjusted(12, 3, -12, -3);
        p->setPen(Qt::NoPen);
        p->setBrush(_colors.isDark() ? QColor(0x12, 0x12, 0x12) : QColor(Qt::white));
        p->drawRoundedRect(box, 10, 10);
        p->setBrush(getActionColor(e.actionType.value_or(QString())));
        p->setClipRect(QRectF(box.right() - kActivityBarWidth, box.top(), kActivityBarWidth, box.height()));
        p->drawRoundedRect(box, 10, 10);
        p->setClipping(false);
        // A card 84 high has a box of 78; the padding of 10 above and below leaves 58, so each of
        // the two lines gets 29.
        const QRectF inner = box.adjusted(14, 10, -14 - kActivityBarWidth, -10);
        const QRectF first(inner.left(), inner.top(), inner.width(), inner.height() / 2);
        const QRectF second(inner.left(), first.bottom(), inner.width(), inner.height() / 2);
        QStringList cut;
        // Draws one line of text in the painter's current font, so the font must be set before
        // each call. It returns the width really drawn, which places the text that follows, and
        // notes the full text in `cut` when it had to be shortened.
        const auto draw = [&](const QRectF& r, Qt::Alignment align, const QString& text) {
            const QFontMetrics fm(p->font());
            const QString shown = fm.elidedText(text, Qt::ElideRight, int(r.width()));
            if (shown != text)
                cut << text;
            p->drawText(r, align | Qt::AlignVCenter, shown);
            return double(fm.horizontalAdvance(shown));
        };
        p->setPen(_colors.textColor());
        p->setFont(AppFonts::weighted(700, 14));
        const QString number = QStringLiteral("#") + QString::number(e.id);
        const double numberWidth = draw(first, Qt::AlignLeft, number);
        p->setFont(AppFonts::regular(14));
        const QString what = appText(e.logType.value_or(QString())) + QStringLiteral(" · ")
            + appText(e.actionType.value_or(QString()));
        // Starts 10 pixels after the number, however many digits that has.
        draw(first.adjusted(numberWidth + 10, 0, 0, 0), Qt::AlignLeft, what);
        p->setPen(_colors.secondaryColor());
        p->setFont(AppFonts::regular(13));
        const QString when = activityDate(e.createdDate);
        // The date is measured first and keeps its width at the right; the employee's name gets
        // the rest less a gap of 10 and is the one to be shortened.
        const double whenWidth = QFontMetrics(p->font()).horizontalAdvance(when);
        draw(second, Qt::AlignRight, when);
        draw(second.adjusted(0, 0, -whenWidth - 10, 0), Qt::AlignLeft,
             e.employee ? e.employee->fullname : QString());
        p->restore();
        // What each card last drew cut short, for the screens' tests.
        QVariantMap cutRows = property("cutTexts").toMap();
        // Keyed by row, so drawing a card again replaces its list; a card with nothing cut stores
        // an empty one.
        cutRows.insert(QString::number(row), cut);
        // paint() is const, while setting a property is not, hence the cast.
        const_cast<ActivityRowDelegate*>(this)->setProperty("cutTexts", cutRows);
    }

    AppColors _colors;
};

} // namespace

// Builds the fixed frame: title row, column head, stacked views and footer. The chips are left to
// rebuildHead() and refresh(), which need these parts in place, so both calls come last. The page
// starts in its wide form until a resize finds it narrow.
ActionsPage::ActionsPage(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ActionsPage"));
    setProperty("routeName", QStringLiteral("ActionsPage"));
    const AppColors colors = AppStateSource::currentColors();
    // The delegate draws from the records themselves; these roles only offer the translated action
    // and the id to others who ask the model.
    _model = new RecordListModel<AuditLogIsar>(
        [](const AuditLogIsar& e, int, int role) -> QVariant {
            if (role == RecordRoles::Title)
                return appText(e.actionType.value_or(QString()));
            if (role == RecordRoles::Key)
                return e.id;
            return {};
        },
        {}, this);

    Shell::fillBackground(this, colors.scaffoldBgColor());
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 16, 0, 0);
    col->setSpacing(8);
    _headRow = new QHBoxLayout;
    _headRow->setContentsMargins(24, 0, 24, 0);
    _headRow->setSpacing(12);
    col->addLayout(_headRow);
    auto* columns = new ActivityColumnsHeader(colors);
    _columns = columns;
    col->addWidget(columns);

    auto* host = new QWidget;
    _stack = new QStackedLayout(host);
    _list = new QListView;
    _list->setObjectName(QStringLiteral("activityList"));
    _list->setFrameShape(QFrame::NoFrame);
    _list->setModel(_model);
    // The list is the delegate's parent because a view does not take ownership of a delegate set
    // on it.
    _list->setItemDelegate(new ActivityRowDelegate(colors, _list));
    _list->setSelectionMode(QAbstractItemView::NoSelection);
    _list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    _list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _list->viewport()->setAutoFillBackground(false);
    _list->setStyleSheet(QStringLiteral("background: transparent;"));
    // The row number can be used directly on _entries, since refresh() gives the model that same
    // list in the same order.
    connect(_list, &QListView::clicked, this, [this](const QModelIndex& i) { openEntry(i.row()); });
    auto* empty = new AppEmptyWidget;
    empty->setObjectName(QStringLiteral("emptyView"));
    auto* loading = new AppLoadingScreen;
    loading->setObjectName(QStringLiteral("activityLoading"));
    // The order matters: refresh() selects by index, 0 for the list, 1 for the empty view and 2
    // for the loading view.
    _stack->addWidget(_list);
    _stack->addWidget(empty);
    _stack->addWidget(loading);
    col->addWidget(host, 1);

    auto* footer = new QWidget;
    footer->setObjectName(QStringLiteral("activityFooter"));
    auto* fr = new QHBoxLayout(footer);
    fr->setContentsMargins(24, 8, 24, 16);
    _footer = footer;
    col->addWidget(footer);

    rebuildHead();
    load();
}

ActionsPage::~ActionsPage() = default;

QString ActionsPage::positionText() const
{
    // Counted from 1: page 2 with 5 entries reads "41 - 45".
    return QString::number(_page * pageSize + 1) + QStringLiteral(" - ") +
           QString::number(_page * pageSize + int(_entries.size()));
}

void ActionsPage::load()
{
    // Set before refresh(), which then shows the loading view. The old entries stay in _entries
    // until the new ones arrive.
    _loading = true;
    refresh();
    // The raised number makes every load still under way outdated, so its answer is dropped when
    // it comes.
    Async::unawaited(runLoad(++_loadSeq), QStringLiteral("activity log"));
}

// Fetches one page for load() number `seq`. The filters and the page number are read before the
// wait, so a change made meanwhile does not reach this request. After the wait the page is touched
// only through `self`, as it may have been destroyed.
QCoro::Task<> ActionsPage::runLoad(quint64 seq)
{
    QPointer<ActionsPage> self(this);
    LoggerService::PageFilter filter;
    filter.limit = pageSize;
    filter.logType = _logType;
    filter.actionType = _actionType;
    if (_day) {
        // The chosen day as two points of local time: for the 5th, the start of the 5th and the
        // start of the 6th.
        const DateTime start = DateTime::local(_day->year(), _day->month(), _day->day()).startOfDay();
        filter.from = start;
        filter.until = start.startOfNextDay();
    }
    QList<AuditLogIsar> entries;
    QString failure;
    try {
        entries = co_await LoggerService::getLogs(_page, filter);
    } catch (...) {
        // The exception can be described only inside the catch, so its text is carried out and
        // shown below. The failure of an outdated load is therefore never shown.
        failure = Async::describeCurrentException();
    }
    // The newest load wins; the page may be gone.
    if (!self || seq != self->_loadSeq)
        co_return;
    // After a failure _entries keeps what the last successful load brought.
    if (!failure.isEmpty()) {
        Async::reportError(QStringLiteral("activity log"), failure);
        ShowToast::error(self, failure);
    } else {
        self->_entries = entries;
    }
    // Cleared before refresh(), or the loading view would stay up.
    self->_loading = false;
    self->refresh();
    // Sent after a failure too, and last, when the widgets already show the result.
    Q_EMIT self->loaded();
}

// Throws away the title and the chips and builds them anew. A chip's text and state are given to
// it when it is made, so every change of a filter, and of the narrow form, has to come through
// here.
void ActionsPage::rebuildHead()
{
    if (!_headRow)
        return;
    discardLayoutItems(_headRow);
    if (_filters) {
        // A chip of it may be the one being tapped: it goes on a later turn.
        _filters->hide();
        // Losing its parent takes the old filter row out of the page's layout at once, so position
        // 1 is again the place right under the title.
        _filters->setParent(nullptr);
        _filters->deleteLater();
    }
    const AppColors colors = AppStateSource::currentColors();
    auto* title = Shell::label(appText(QStringLiteral("actions")), AppFonts::weighted(700, 24), colors.textColor());
    title->setObjectName(QStringLiteral("pageTitle"));
    _headRow->addWidget(title);
    _headRow->addStretch(1);
    // A narrow page puts the filters under the title, wrapping as they need.
    QLayout* chips = _headRow;
    if (_narrow) {
        auto* filters = new QWidget;
        filters->setObjectName(QStringLiteral("activityFilters"));
        auto* flow = new FlowLayout(filters, 8);
        flow->setContentsMargins(24, 0, 24, 0);
        // From here on the chips go into whichever layout `chips` points to, and the code below
        // need not know the form of the page.
        chips = flow;
        _filters = filters;
        if (auto* col = qobject_cast<QVBoxLayout*>(layout()))
            col->insertWidget(1, filters);
    }

    // The day.
    auto* date = new FilterChip(colors, _day ? _day->toString(QStringLiteral("yyyy-MM-dd")) : appText(QStringLiteral("date")),
                                bool(_day), FilterChip::Look::filter, [this] { pickDay(); });
    date->setIcon(AppIcon::picker);
    date->setObjectName(QStringLiteral("activityDateChip"));
    chips->addWidget(date);
    // The chip that clears the day exists only while a day is chosen.
    if (_day) {
        auto* clear = new FilterChip(colors, QString(), true, FilterChip::Look::filter, [this] { chooseDay(std::nullopt); });
        clear->setIcon(AppIcon::close);
        clear->setObjectName(QStringLiteral("activityDateClear"));
        chips->addWidget(clear);
    }

    // A chip opening a menu of "all" and the given names.
    const auto menuChip = [&](const QString& name, const std::optional<QString>& chosen, const QString& noneKey,
                              const QString& allKey, const QStringList& names, std::function<void(std::optional<QString>)> choose) {
        // The chip shows the chosen name, or the filter's own title when nothing is chosen. It
        // gets no action of its own, as the menu built around it offers the choices.
        auto* chip = new FilterChip(colors, chosen ? appText(*chosen) : appText(noneKey), bool(chosen), FilterChip::Look::filter, {});
        chip->setIcon(AppIcon::gridView);
        QList<CustomPopupItem> items;
        items.append({appText(allKey), std::nullopt, [choose] { choose(std::nullopt); }, std::nullopt});
        for (const QString& n : names) {
            const bool on = chosen == n;
            // `choose` and `n` are captured by copy because the item is tapped long after this
            // function and its loop have ended.
            items.append({appText(n), on ? AppIcon::checkCircle : AppIcon::circleOutline, [choose, n] { choose(n); },
                          on ? std::optional<QColor>(AppColors::primary()) : std::nullopt});
        }
        auto* menu = new CustomPopupMenu(chip, colors, items);
        menu->setObjectName(name);
        chips->addWidget(menu);
    };
    // The plain names are passed on and translated only for display, so the filter holds the name
    // itself and not a word of the current language.
    QStringList actions;
    for (ActionType a : allActionTypes())
        actions << actionTypeName(a);
    QStringList logs;
    for (LogType l : allLogTypes())
        logs << logTypeName(l);
    // Choosing the same action again keeps the filter and loads page 0 anew, unlike the subject
    // menu below.
    menuChip(QStringLiteral("activityActionMenu"), _actionType, QStringLiteral("actionType"), QStringLiteral("All Actions"),
             actions, [this](std::optional<QString> n) { chooseActionType(n); });
    menuChip(QStringLiteral("activityLogMenu"), _logType, QStringLiteral("Log Type"), QStringLiteral("All Logs"), logs,
             [this](std::optional<QString> n) {
                 // The subject already chosen, chosen again, clears it.
                 chooseLogType(n && n == _logType ? std::nullopt : n);
             });
}

void ActionsPage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const bool narrow = width() < kActivityNarrowWidth;
    // Only crossing the limit rebuilds anything: from 720 to 690 does, from 720 to 710 does not.
    if (narrow == _narrow)
        return;
    _narrow = narrow;
    rebuildHead();
    refresh();
}

// Brings the list, the visible view, the column head and the footer in line with _entries,
// _loading, _narrow and _page. It loads nothing, so whoever changes one of these calls it
// afterwards.
void ActionsPage::refresh()
{
    _model->setRecords(_entries);
    if (_stack)
        _stack->setCurrentIndex(_loading ? 2 : (_entries.isEmpty() ? 1 : 0));
    // The titles belong only above wide rows, not above cards, the empty view or the loading view.
    if (_columns)
        _columns->setVisible(!_loading && !_entries.isEmpty() && !_narrow);
    if (!_footer)
        return;
    const AppColors colors = AppStateSource::currentColors();
    // The cast relies on the constructor having given the footer a QHBoxLayout.
    auto* row = static_cast<QHBoxLayout*>(_footer->layout());
    discardLayoutItems(row);
    // This chip is there on page 0 as well, where previousPage() ignores the tap.
    auto* prev = new FilterChip(colors, appText(QStringLiteral("previous")), false, FilterChip::Look::filter,
                                [this] { previousPage(); });
    prev->setIcon(AppIcon::arrowBack);
    prev->setObjectName(QStringLiteral("activityPrevious"));
    row->addWidget(prev);
    row->addStretch(1);
    auto* label = Shell::label(positionText(), AppFonts::medium(15), colors.textColor());
    label->setObjectName(QStringLiteral("activityPosition"));
    row->addWidget(label);
    row->addStretch(1);
    // No total is known, so a full page is taken as the sign that more may follow; with 19 entries
    // there is no next chip.
    if (_entries.size() == pageSize) {
        auto* next = new FilterChip(colors, appText(QStringLiteral("next")), false, FilterChip::Look::filter,
                                    [this] { nextPage(); });
        next->setIcon(AppIcon::arrowForward);
        next->setObjectName(QStringLiteral("activityNext"));
        row->addWidget(next);
    } else {
        // Fills the place of the missing chip, so the position text does not slide to the right
        // edge.
        row->addSpacing(80);
    }
}

void ActionsPage::pickDay()
{
    // The coroutine is a lambda without captures that takes all it needs as parameters. Parameters
    // are copied into the coroutine and last through the wait, while captures would be gone with
    // the lambda object once this function returns.
    QPointer<ActionsPage> self(this);
    const QDate today = DateTime::now().toLocal().toQDateTime().date();
    Async::unawaited(
        [](QPointer<ActionsPage> self, QDate today, QDate current) -> QCoro::Task<> {
            // Closing the picker without a day leaves the filter as it is, and a page destroyed
            // meanwhile is not called.
            const std::optional<QDate> picked = co_await showAppDatePicker(self, QDate(2020, 1, 1), today, current);
            if (self && picked)
                self->chooseDay(*picked);
        }(self, today, _day.value_or(today)),
        QStringLiteral("activity log date"));
}

void ActionsPage::chooseDay(const std::optional<QDate>& day)
{
    _day = day;
    // The old page number means nothing under a new filter. Like the filter itself it must be set
    // before load(), which reads both.
    _page = 0;
    rebuildHead();
    load();
}

void ActionsPage::chooseActionType(const std::optional<QString>& name)
{
    _actionType = name;
    _page = 0;
    rebuildHead();
    load();
}

void ActionsPage::chooseLogType(const std::optional<QString>& name)
{
    _logType = name;
    _page = 0;
    rebuildHead();
    load();
}

void ActionsPage::nextPage()
{
    // Checked here too, because the method is public and can be called without the chip. The
    // filters stay as they are. Calls in quick succession each move on, and only the last page
    // asked for is shown.
    if (_entries.size() < pageSize)
        return;
    ++_page;
    load();
}

void ActionsPage::previousPage()
{
    // Keeps the page number from falling below 0.
    if (_page <= 0)
        return;
    --_page;
    load();
}

// Opens the order an entry speaks of: first as the database has it now, then from the copy in the
// entry, and with an error message when neither gives one.
void ActionsPage::openEntry(int row)
{
    if (row < 0 || row >= _entries.size())
        return;
    // A copy, which stays valid whatever happens to _entries during the calls below.
    const AuditLogIsar entry = _entries[row];
    // An entry without a log type fails this test too, as an empty optional equals no text. Such
    // taps pass without a message.
    if (entry.logType != QStringLiteral("order") || !entry.itemId)
        return;
    std::optional<Order> order;
    try {
        // A database failure is reported and then treated like an order not found, so the entry's
        // copy still gets its chance.
        order = OrderDatabase().getOrderById(*entry.itemId);
    } catch (...) {
        Async::reportError(QStringLiteral("activity log order"), Async::describeCurrentException());
    }
    if (!order && entry.newValue) {
        // A deleted order is read from the entry's copy of it.
        try {
            const Json j = json::parse(*entry.newValue);
            // Text that cannot be parsed, or that holds something other than an object, leaves
            // `order` empty and ends in the message below.
            if (j.is_object())
                order = Order::fromJson(j);
        } catch (...) {
        }
    }
    if (order)
        OrderDetail::show(this, *order);
    else
        ShowToast::error(this, appText(QStringLiteral("Buyurtma topilmadi")) + QStringLiteral(": ") + *entry.itemId);
}
