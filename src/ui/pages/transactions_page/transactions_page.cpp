/*
 * Shows the money ledger: a filter head, totals, a list painted by a delegate, and a pager. Each
 * filter choice, page turn or relevant change in the store ends in reload, which shows placeholder
 * rows and posts runLoad; that reads one page in a coroutine and hands it to finishLoad, which
 * refreshes head and list. The flag _loading decides what the widgets show, and _loadSeq makes
 * results of superseded loads drop out. Header titles, painted rows and click tests share
 * ledgerColumns, so they line up only while all three use the same insets.
 */
#include "ui/pages/transactions_page/transactions_page.h"

#include "controllers/catalogue_controllers.h"
#include "core/config/app_text.h"
#include "core/database/isar_database.h"
#include "core/extensions/double_formatter.h"
#include "core/model/transaction_model/transaction_isar_query.h"
#include "core/services/printer_services.h"
#include "core/utils/async.h"
#include "core/utils/date_time.h"
#include "ui/config/app_fonts.h"
#include "ui/config/app_router.h"
#include "ui/pages/transactions_page/add_transaction_page.h"
#include "ui/pages/transactions_page/transactions_dashboard.h"
#include "ui/pages/transactions_page/transactions_excel_dialog.h"
#include "ui/pages/transactions_page/transactions_filter.h"
#include "ui/screens/order_screens/orders_widgets/order_detail.h"
#include "ui/widgets/app_buttons.h"
#include "ui/widgets/app_dialogs.h"
#include "ui/widgets/app_state_wrapper.h"
#include "ui/widgets/date_pickers.h"
#include "ui/widgets/filter_chip.h"
#include "ui/widgets/layout_items.h"
#include "ui/widgets/list_page_parts.h"
#include "ui/widgets/record_list.h"
#include "ui/widgets/show_toast.h"
#include "ui/widgets/state_views.h"

#include <QFontMetricsF>
#include <QHash>
#include <QLocale>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QStackedLayout>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// Room for the two buttons of ledgerActionRect: 40 + 8 + 40, plus 8 at the right edge, is 96,
// which leaves 16 free on the left.
constexpr int kLedgerActionsWidth = 112;
// Narrower rows show each transaction on two lines instead of in columns.
constexpr int kLedgerCompactWidth = 760;

// What the date column needs for its longest date and time in the
// language of the screens (a month's name is longer in some).
double ledgerDateWidth()
{
    // Kept per locale name because ledgerColumns asks for this width on every row painted and
    // every click tested, and measuring means formatting twelve dates.
    static QHash<QString, double> known;
    const QString language = QLocale().name();
    if (const auto it = known.constFind(language); it != known.constEnd())
        return *it;
    const QFontMetricsF fm(AppFonts::regular(14));
    double widest = 0;
    // The 28th exists in every month and has two digits, as does the hour 23, so only the month's
    // name makes the samples differ in length. They go through dateText itself, so a change of its
    // format is measured too.
    for (int month = 1; month <= 12; ++month)
        widest = std::max(widest, fm.horizontalAdvance(TransactionsPage::dateText(
                                      DateTime::local(2026, month, 28, 23, 58).toIso8601())));
    // Cells are drawn 4 in from each side of their column, which uses 8 of the 12 added here; the
    // rest is slack against rounding.
    return known[language] = std::ceil(widest) + 12;
}

// The column rectangles of a ledger row: date, total, category, note,
// payment type, employee, actions. The date column takes what its dates
// need (up to a third); the others share the rest.
QList<QRectF> ledgerColumns(const QRectF& row)
{
    // The six shares add up to 1. The first is only the date column's starting point; the other
    // five are rescaled below.
    static const double shares[] = {0.22, 0.15, 0.15, 0.18, 0.16, 0.14};
    QList<QRectF> out;
    const double width = row.width() - kLedgerActionsWidth;
    // With a row of 1000, 888 remain beside the actions. The date's share is 195; if its text
    // needs 220 it gets 220, and it can't go beyond 296, so that a narrow row keeps room for the
    // others.
    const double date = std::min(std::max(width * shares[0], ledgerDateWidth()), width / 3);
    double x = row.left();
    for (int i = 0; i < 6; ++i) {
        // Dividing by 0.78, the sum of the other five shares, makes them fill exactly what the
        // date left. With 888 wide and a date of 220, the total column gets 668 * 0.15 / 0.78,
        // about 128.
        const double w = i == 0 ? date : (width - date) * shares[i] / (1 - shares[0]);
        out.append(QRectF(x, row.top(), w, row.height()));
        x += w;
    }
    // The actions always come last, at index 6; painting and click testing address them by that
    // number.
    out.append(QRectF(x, row.top(), kLedgerActionsWidth, row.height()));
    return out;
}

// The two actions of a row: edit (no linked order) or information, then
// delete.
QRect ledgerActionRect(const QRectF& actions, int i)
{
    const int size = 40;
    const int right = int(actions.right()) - 8;
    // Counts back from the right edge. If the actions end at 500, right is 492: button 0 spans 404
    // to 444 and button 1 spans 452 to 492, with a gap of 8. Both are centred on the row's height.
    return QRect(right - (2 - i) * size - (1 - i) * 8, int(actions.center().y()) - size / 2, size, size);
}

// The column titles over the rows; on rows too narrow for columns (each
// transaction on two lines) there is nothing to title and it takes no room.
class LedgerHeader : public QWidget {
public:
    static constexpr int kHeight = 44;

    explicit LedgerHeader(const AppColors& colors) : _colors(colors)
    {
        setObjectName(QStringLiteral("ledgerHeader"));
        setFixedHeight(kHeight);
        // Same order as the first six rectangles of ledgerColumns, since titles pairs them by
        // index.
        const char* keys[] = {"createdDate", "total", "transactionCategory", "note", "paymentType", "employeeNameLabel"};
        for (const char* k : keys)
            _titles << appText(QString::fromLatin1(k));
    }

    // Where each title is drawn and in what font: on one line when it fits
    // its column, else on two at a smaller size, cut short only when a
    // single word is wider than the column.
    struct Title {
        QRectF rect;
        QFont font;
        int flags;
        QString text;
    };
    QList<Title> titles() const
    {
        QList<Title> out;
        // The 40 is the delegate's 24 around the row box plus its 16 inside it. If one side
        // changes without the other, the titles no longer stand over their cells.
        const QList<QRectF> cols = ledgerColumns(QRectF(rect()).adjusted(40, 0, -40, 0));
        for (int i = 0; i < _titles.size(); ++i) {
            const QRectF c = cols[i].adjusted(4, 0, -4, 0);
            QFont font = AppFonts::medium(14);
            if (QFontMetricsF(font).horizontalAdvance(_titles[i]) <= c.width()) {
                out.append({c, font, Qt::AlignLeft | Qt::AlignVCenter, _titles[i]});
                continue;
            }
            font = AppFonts::medium(12);
            const QFontMetrics fm(font);
            QString text = _titles[i];
            const int flags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap;
            // The height of 1000 lets the text wrap freely, so the result tells how much room it
            // really needs. A width over the column means a word that can't be broken; a height
            // over the header means too many lines. Either way the text is elided to one line.
            const QRect need = fm.boundingRect(QRect(0, 0, int(c.width()), 1000), flags, text);
            if (need.width() > c.width() || need.height() > c.height())
                text = fm.elidedText(text, Qt::ElideRight, int(c.width()));
            out.append({c, font, flags, text});
        }
        return out;
    }

protected:
    // The rows' own test: their box is 24 in from each side.
    bool compact() const { return width() - 48 < kLedgerCompactWidth; }

    // Setting the height causes another resize, but compact looks at the width alone, so the
    // second pass sets the same height and it settles.
    void resizeEvent(QResizeEvent*) override { setFixedHeight(compact() ? 0 : kHeight); }

    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), _colors.cardColor());
        if (compact())
            return;
        p.setPen(_colors.secondaryColor());
        for (const Title& t : titles()) {
            p.setFont(t.font);
            p.drawText(t.rect, t.flags, t.text);
        }
    }

private:
    AppColors _colors;
    QStringList _titles;
};

// Paints the rows and their two buttons, which are drawn shapes and not widgets. editorEvent
// therefore has to work out the same rectangles as paint to know which button was hit, and passes
// the row and the button's index to the callback.
class LedgerRowDelegate : public QStyledItemDelegate {
public:
    using Tap = std::function<void(int row, int action)>;
    LedgerRowDelegate(const AppColors& colors, Tap onTap, QObject* parent)
        : QStyledItemDelegate(parent), _colors(colors), _onTap(std::move(onTap))
    {
    }

    // As wide as the list shows it, whatever its width when first laid out:
    // the rows follow the window as the header does.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return QSize(1, 60); }

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // The cast is unchecked: the view must hold a RecordListModel of TransactionRow directly.
        // A proxy model put between them would make this read the wrong type.
        const auto* model = static_cast<const RecordListModel<TransactionRow>*>(index.model());
        const TransactionRow& row = model->record(index.row());
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(option.rect).adjusted(24, 2, -24, -2);
        p->setPen(QPen(_colors.dividerColor(), 1));
        p->drawLine(box.bottomLeft(), box.bottomRight());
        // Together with the 24 of the box this gives the 40 that LedgerHeader::titles takes off
        // each side.
        const QList<QRectF> cols = ledgerColumns(box.adjusted(16, 0, -16, 0));
        if (row.placeholder) {
            QColor bar = _colors.dividerColor();
            p->setPen(Qt::NoPen);
            p->setBrush(bar);
            // Bars fill 70% of each text column. The actions column stays empty, as the tap
            // handler in build ignores placeholder rows anyway.
            for (int i = 0; i < 6; ++i)
                p->drawRoundedRect(QRectF(cols[i].left() + 4, cols[i].center().y() - 7, cols[i].width() * 0.7, 14), 6, 6);
            p->restore();
            return;
        }
        const Transaction& t = row.transaction;
        // The box is the row less 48, the same measure as LedgerHeader::compact, so the titles
        // vanish at the width where the columns do. The buttons keep their place in both layouts,
        // which is why editorEvent needn't know which one is shown.
        if (box.width() < kLedgerCompactWidth) {
            paintCompact(p, box, cols[6], t);
            paintActions(p, cols[6], t);
            p->restore();
            return;
        }
        const QString texts[] = {
            TransactionsPage::dateText(t.createdDate),
            DoubleFormatter::priceUZS(t.value),
            t.category && !t.category->isEmpty() ? *t.category : QStringLiteral("-"),
            t.note,
            TransactionsPage::paymentText(t.paymentType),
            t.employee ? t.employee->fullname : QStringLiteral(" - "),
        };
        p->setFont(AppFonts::regular(14));
        const QFontMetrics fm(p->font());
        for (int i = 0; i < 6; ++i) {
            // Only the amount is coloured by its sign, and zero counts as positive.
            p->setPen(i == 1 ? (t.value >= 0 ? AppColors::primary() : AppColors::warning()) : _colors.textColor());
            const QRectF c = cols[i].adjusted(4, 0, -4, 0);
            p->drawText(c, Qt::AlignLeft | Qt::AlignVCenter, fm.elidedText(texts[i], Qt::ElideRight, int(c.width())));
        }
        paintActions(p, cols[6], t);
        p->restore();
    }

    // Two lines: the category and the amount, then the date, the payment
    // type, the employee and the note.
    void paintCompact(QPainter* p, const QRectF& box, const QRectF& actions, const Transaction& t) const
    {
        // Starts 12 inside the box and ends 4 before the actions column: the 16 taken off the
        // width is 12 plus 4.
        const QRectF text(box.left() + 12, box.top(), actions.left() - box.left() - 16, box.height());
        const QString amount = DoubleFormatter::priceUZS(t.value);
        p->setFont(AppFonts::medium(14));
        const QFontMetrics fm(p->font());
        // The amount is measured first and drawn in full; the category gets what is left, less a
        // gap of 8, and is elided when that is too little.
        const int amountWidth = fm.horizontalAdvance(amount);
        p->setPen(t.value >= 0 ? AppColors::primary() : AppColors::warning());
        p->drawText(QRectF(text.right() - amountWidth, text.top() + 8, amountWidth, 22), Qt::AlignRight | Qt::AlignVCenter, amount);
        p->setPen(_colors.textColor());
        const QString category = t.category && !t.category->isEmpty() ? *t.category : QStringLiteral("-");
        p->drawText(QRectF(text.left(), text.top() + 8, text.width() - amountWidth - 8, 22), Qt::AlignLeft | Qt::AlignVCenter,
                    fm.elidedText(category, Qt::ElideRight, int(text.width()) - amountWidth - 8));
        // The order sets what is lost on a narrow row: the joined line is elided at its right end,
        // so the note goes first and the date last.
        QStringList parts{TransactionsPage::dateText(t.createdDate), TransactionsPage::paymentText(t.paymentType)};
        if (t.employee)
            parts << t.employee->fullname;
        if (!t.note.isEmpty())
            parts << t.note;
        p->setFont(AppFonts::regular(12));
        p->setPen(_colors.secondaryColor());
        const QFontMetrics sm(p->font());
        p->drawText(QRectF(text.left(), text.top() + 32, text.width(), 20), Qt::AlignLeft | Qt::AlignVCenter,
                    sm.elidedText(parts.join(QStringLiteral(" · ")), Qt::ElideRight, int(text.width())));
    }

    void paintActions(QPainter* p, const QRectF& actions, const Transaction& t) const
    {
        // A transaction with a linked order shows the information icon in place of the pencil. The
        // tap handler in build tests the same field, so icon and action have to change together.
        const AppIcon first = t.order ? AppIcon::help : AppIcon::pencil;
        const AppIcon icons[] = {first, AppIcon::trash};
        const QColor inks[] = {_colors.textColor(), AppColors::warning()};
        for (int i = 0; i < 2; ++i) {
            const QRect r = ledgerActionRect(actions, i);
            p->setPen(QPen(_colors.dividerColor(), 1));
            p->setBrush(Qt::NoBrush);
            p->drawRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
            // Taking 10 off each side of the 40 button leaves 20, the icon's size. The pixmap is
            // requested at the device's pixel ratio to stay sharp on scaled screens.
            p->drawPixmap(r.adjusted(10, 10, -10, -10), appIconPixmap(icons[i], 20, inks[i], p->device()->devicePixelRatioF()));
        }
    }

    bool editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override
    {
        if (event->type() != QEvent::MouseButtonRelease)
            return false;
        auto* mouse = static_cast<QMouseEvent*>(event);
        const QRectF box = QRectF(option.rect).adjusted(24, 2, -24, -2);
        // These insets repeat those of paint. If they differ, the clickable areas move away from
        // the buttons as drawn.
        const QList<QRectF> cols = ledgerColumns(box.adjusted(16, 0, -16, 0));
        for (int i = 0; i < 2; ++i)
            if (ledgerActionRect(cols[6], i).contains(mouse->position().toPoint())) {
                _onTap(index.row(), i);
                // True marks the release as handled; a release elsewhere on the row returns false
                // and is left to the view.
                return true;
            }
        return false;
    }

private:
    AppColors _colors;
    Tap _onTap;
};

// Asked anew on each use and not stored, so a page left open overnight compares with the new date.
QDate ledgerToday()
{
    return DateTime::now().toLocal().toQDateTime().date();
}

// Local midnight at the start of the day. The end of a range is passed on in the same form, as the
// start of its last day.
DateTime ledgerDay(const QDate& d)
{
    return DateTime::local(d.year(), d.month(), d.day());
}

} // namespace

QString TransactionsPage::pagerText(int page)
{
    // Page 3 gives 90 - 29 = 61 and 90, so "3 (61 - 90)". The last number is where a full page
    // would end, whatever number of rows was found.
    return QString::number(page) + QStringLiteral(" (") + QString::number(page * pageSize - (pageSize - 1)) +
           QStringLiteral(" - ") + QString::number(page * pageSize) + QStringLiteral(")");
}

QString TransactionsPage::dateText(const QString& createdDate)
{
    const std::optional<DateTime> d = DateTime::tryParse(createdDate);
    // Text that can't be parsed as a date is shown as stored, so the row still tells something.
    if (!d)
        return createdDate;
    return QLocale().toString(d->toLocal().toQDateTime(), QStringLiteral("yyyy, d-MMMM, HH:mm")).toLower();
}

QList<QRectF> TransactionsPage::columns(const QRectF& row)
{
    return ledgerColumns(row);
}

QString TransactionsPage::paymentText(const QString& paymentType)
{
    QStringList parts;
    // One transaction may hold several keys separated by commas. Each is trimmed before it is
    // looked up, since a blank around a key would make it a different key.
    for (const QString& piece : paymentType.split(QLatin1Char(',')))
        parts << Printing::capitalized(appText(piece.trimmed()));
    return parts.join(QStringLiteral(", "));
}

// Starts on today's date with no other filter. The model is made once here and outlives the
// widgets that build creates.
TransactionsPage::TransactionsPage(QWidget* parent) : QWidget(parent), _day(ledgerToday())
{
    setObjectName(QStringLiteral("TransactionsPage"));
    setProperty("routeName", QStringLiteral("TransactionsPage"));
    // The delegate reads whole records from the model, so only two roles answer here: the note as
    // title, empty for a placeholder, and the transaction's id as key.
    _model = new RecordListModel<TransactionRow>(
        [](const TransactionRow& r, int, int role) -> QVariant {
            if (role == RecordRoles::Title)
                return r.placeholder ? QString() : r.transaction.note;
            if (role == RecordRoles::Key)
                return r.transaction.id;
            return {};
        },
        {}, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The reload below doesn't depend on build having run: rebuildHead and refreshList skip
    // widgets that aren't there yet, and build ends by filling its widgets from the current state.
    layout->addWidget(new AppStateWrapper([this](const AppColors& colors, const AppModel*) { return build(colors); }));
    // The first load, then the live reload.
    reload();
    Isar& isar = IsarDatabase::instance().isar();
    QPointer<TransactionsPage> self(this);
    // The reaction is put off to a later turn of the event loop, so no reload starts inside the
    // store's notification. With the page as the timer's context, Qt drops the call if the page is
    // destroyed first.
    _watch = std::make_unique<IsarSubscription>(GetTransactionIsarCollection::transactionIsars(isar).watchLazy([self] {
        QTimer::singleShot(0, self, [self] {
            if (self)
                self->onCollectionChanged();
        });
    }));
}

// Defined here and not in the header, because destroying the unique_ptr needs the full type of
// IsarSubscription, which the header only declares.
TransactionsPage::~TransactionsPage() = default;

// Makes a new set of widgets and fills it from the page's state. The members that point to them
// are QPointers, so they turn null when a widget tree is deleted.
QWidget* TransactionsPage::build(const AppColors& colors)
{
    _colors = colors;
    auto* body = new QWidget;
    ListPageParts::paintPageBackground(body, colors);
    auto* col = new QVBoxLayout(body);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    // An empty slot that rebuildHead fills, so the head can be replaced without touching the list
    // below.
    _headSlot = new QVBoxLayout;
    _headSlot->setContentsMargins(0, 0, 0, 0);
    col->addLayout(_headSlot);
    auto* header = new LedgerHeader(colors);
    col->addWidget(header);
    auto* host = new QWidget;
    _stack = new QStackedLayout(host);
    _list = new QListView;
    _list->setObjectName(QStringLiteral("ledgerList"));
    _list->setFrameShape(QFrame::NoFrame);
    _list->setModel(_model);
    // The row number is checked against the model as it is now, and placeholders are ignored
    // because they hold no real transaction.
    _list->setItemDelegate(new LedgerRowDelegate(colors, [this](int row, int action) {
        if (row < 0 || row >= _model->rowCount() || _model->record(row).placeholder)
            return;
        // A copy, since a reload replaces the model's records while the opened dialog or the
        // deletion may still be using the transaction.
        const Transaction t = _model->record(row).transaction;
        if (action == 1)
            deleteTransaction(t);
        else if (t.order)
            OrderDetail::show(this, *t.order);
        else
            editTransaction(t);
    }, _list));
    _list->setSelectionMode(QAbstractItemView::NoSelection);
    _list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    _list->setMouseTracking(true);
    _list->viewport()->setAutoFillBackground(false);
    _list->setStyleSheet(QStringLiteral("background: transparent;"));
    // The order of adding matters: refreshList selects the list as index 0 and the empty view as
    // index 1.
    _stack->addWidget(_list);
    auto* empty = new AppEmptyWidget;
    empty->setObjectName(QStringLiteral("emptyView"));
    _stack->addWidget(empty);
    col->addWidget(host, 1);
    auto* pagerHost = new QWidget;
    pagerHost->setObjectName(QStringLiteral("pager"));
    auto* pagerRow = new QHBoxLayout(pagerHost);
    pagerRow->setContentsMargins(24, 8, 24, 16);
    _pager = pagerHost;
    col->addWidget(pagerHost);
    auto* add = new FloatingAddButton(body, [this] { editTransaction(std::nullopt); });
    add->setObjectName(QStringLiteral("AddTransactionBtn"));
    // Must come after the slot, the stack and the pager are set, or these calls would skip them
    // and leave the new widgets blank.
    rebuildHead();
    refreshList();
    return body;
}

// A filter that isn't chosen is left unset. Day and range can both be set, as chooseRange keeps
// the day; both are passed on as they stand and nothing here picks between them.
TransactionFilter TransactionsPage::filter() const
{
    TransactionFilter f;
    if (_day)
        f.day = ledgerDay(*_day);
    if (_rangeStart)
        f.rangeStart = ledgerDay(*_rangeStart);
    if (_rangeEnd)
        f.rangeEnd = ledgerDay(*_rangeEnd);
    f.paymentType = _paymentType;
    if (_employee)
        f.employeeId = _employee->id;
    f.category = _category;
    f.sign = _sign;
    return f;
}

void TransactionsPage::reload()
{
    // Set before the two refreshes below, which read it: the head leaves out the totals, the list
    // shows placeholders and the pager hides.
    _loading = true;
    // This load reads after every change announced so far.
    _changedWhileLoading = false;
    _pageRows.clear();
    // Every reload takes a new number; runLoad and finishLoad give up when theirs is no longer the
    // latest.
    const quint64 seq = ++_loadSeq;
    rebuildHead();
    refreshList();
    QPointer<TransactionsPage> self(this);
    // The query runs once the loading rows are drawn; the newest load wins.
    QTimer::singleShot(0, this, [self, seq] {
        if (self)
            self->runLoad(seq);
    });
}

void TransactionsPage::runLoad(quint64 seq)
{
    // Several reloads in one turn cost one query: if loads 4 and 5 are both posted, 4 finds the
    // number at 5 and returns before reading.
    if (seq != _loadSeq)
        return;
    // Everything the coroutine needs comes in as parameters, which are copied into its frame.
    // Captures would live in the lambda object, which is gone once the first suspension returns.
    // The filter and page are thus those of the moment the load began.
    Async::unawaited(
        [](QPointer<TransactionsPage> self, quint64 seq, TransactionFilter filter, int page) -> QCoro::Task<> {
            TransactionLedgerPage result;
            QString failure;
            try {
                result = co_await TransactionsDatabase(IsarDatabase::instance().isar()).ledgerPage(filter, page, pageSize);
            } catch (const std::exception& e) {
                // The failure is carried as text to finishLoad, so a failed load ends the loading
                // state in the same way as a good one.
                failure = QString::fromUtf8(e.what());
            }
            // The page may have been closed while the query ran.
            if (self)
                self->finishLoad(seq, std::move(result), failure);
        }(QPointer<TransactionsPage>(this), seq, filter(), _page),
        QStringLiteral("transactions"));
}

void TransactionsPage::finishLoad(quint64 seq, TransactionLedgerPage result, const QString& failure)
{
    // A load started later decides what is shown.
    if (seq != _loadSeq)
        return;
    if (!failure.isEmpty()) {
        // A failed load shows no rows and no old totals; the empty view and the toast appear
        // instead.
        result = TransactionLedgerPage();
        Async::reportError(QStringLiteral("transactions"), failure);
        ShowToast::error(this, failure);
    }
    _narrowedCount = result.matches;
    _figures = TransactionFigures::of(result);
    // The rows are moved out last, after the count and the figures have been taken from the
    // complete result.
    _pageRows = std::move(result.rows);
    // Cleared before the refreshes, which would otherwise draw placeholders again.
    _loading = false;
    rebuildHead();
    refreshList();
    Q_EMIT loaded();
    // The flag is cleared before the change is looked at, so it leads to one further load at most.
    // If a slot of loaded has already started a reload, that reload has cleared the flag and
    // nothing more happens here.
    if (std::exchange(_changedWhileLoading, false))
        onCollectionChanged();
}

void TransactionsPage::rebuildHead()
{
    if (!_headSlot)
        return;
    // A choice in the filter leads here while a chip of this same head may still be running its
    // handler, so the head can't be deleted at once. Hiding it keeps the old and new heads from
    // showing together until then.
    if (_head) {
        _head->hide();
        _head->deleteLater();
    }
    auto* head = new QWidget;
    auto* col = new QVBoxLayout(head);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    TransactionsFilterState state;
    state.shownDay = _day.value_or(ledgerToday());
    state.paymentType = _paymentType;
    state.employee = _employee;
    state.category = _category;
    state.sign = _sign;
    state.rangeStart = _rangeStart;
    state.rangeEnd = _rangeEnd;
    TransactionsFilterCallbacks calls;
    calls.onDay = [this] { pickDay(); };
    calls.onEmployee = [this](std::optional<Employee> e) { chooseEmployee(e); };
    calls.onPaymentType = [this](std::optional<QString> k) { choosePaymentType(k); };
    calls.onCategory = [this](std::optional<QString> c) { chooseCategory(c); };
    calls.onSign = [this](TransactionFilter::Sign s) { chooseSign(s); };
    calls.onRange = [this](std::optional<QDate> a, std::optional<QDate> b) { chooseRange(a, b); };
    calls.onExport = [this] { exportWorkbook(); };
    col->addWidget(new TransactionsFilter(state, _colors, calls));
    // Left out during a load, when the figures still belong to the previous list, and when nothing
    // matches.
    if (!_loading && _narrowedCount > 0)
        col->addWidget(new TransactionsDashboard(_figures, _colors));
    _head = head;
    _headSlot->addWidget(head);
}

void TransactionsPage::refreshList()
{
    QList<TransactionRow> rows;
    if (_loading) {
        // A full page of placeholders, whatever number of rows the load will bring.
        for (int i = 0; i < pageSize; ++i)
            rows.append(TransactionRow{true, Transaction()});
    } else {
        for (const Transaction& t : _pageRows)
            rows.append(TransactionRow{false, t});
    }
    _model->setRecords(rows);
    if (_stack)
        _stack->setCurrentIndex(!_loading && _pageRows.isEmpty() ? 1 : 0);
    if (!_pager)
        return;
    // The cast relies on build giving the pager a QHBoxLayout.
    auto* row = static_cast<QHBoxLayout*>(_pager->layout());
    discardLayoutItems(row);
    // With the pager hidden, its chips can't turn the page again while a load runs.
    if (_loading || _pageRows.isEmpty()) {
        _pager->hide();
        return;
    }
    _pager->show();
    row->addStretch(1);
    if (_page > 1) {
        auto* prev = new FilterChip(_colors, QString::number(_page - 1), false, FilterChip::Look::filter,
                                    [this] { previousPage(); });
        prev->setIcon(AppIcon::arrowBack);
        prev->setObjectName(QStringLiteral("previousPageButton"));
        row->addWidget(prev);
    }
    auto* label = new QLabel(pagerText(_page));
    label->setObjectName(QStringLiteral("pageLabel"));
    label->setFont(AppFonts::medium(15));
    QPalette lp = label->palette();
    lp.setColor(QPalette::WindowText, _colors.textColor());
    label->setPalette(lp);
    row->addWidget(label);
    // A full page of 30 is taken as the sign that more may follow; with 29 rows or fewer no next
    // chip is offered.
    if (_pageRows.size() == pageSize) {
        auto* next = new FilterChip(_colors, QString::number(_page + 1), false, FilterChip::Look::filter,
                                    [this] { nextPage(); });
        next->setIcon(AppIcon::arrowForward);
        next->setObjectName(QStringLiteral("nextPageButton"));
        row->addWidget(next);
    }
    row->addStretch(1);
}

void TransactionsPage::onCollectionChanged()
{
    // The list is read off the loop: a change stored while a load runs may
    // come after its read, so it is looked at once that load is shown.
    if (_loading) {
        _changedWhileLoading = true;
        return;
    }
    // Both ends must be set to count as a range. A past day, or no day and no range, doesn't
    // reload on a change. The page number is kept, so the user stays where they were.
    if (_rangeStart && _rangeEnd)
        reload();
    else if (_day && *_day == ledgerToday())
        reload();
}

void TransactionsPage::pickDay()
{
    QPointer<TransactionsPage> self(this);
    Async::unawaited(
        [](QPointer<TransactionsPage> self, QDate current) -> QCoro::Task<> {
            const std::optional<QDate> picked = co_await showAppDatePicker(self, QDate(2025, 1, 1), ledgerToday(), current);
            // A cancelled picker gives no date and changes nothing.
            if (self && picked)
                self->chooseDay(*picked);
        }(self, _day.value_or(ledgerToday())),
        QStringLiteral("transactions"));
}

void TransactionsPage::chooseDay(const QDate& day)
{
    _day = day;
    // A day replaces the range; a range, on the other hand, leaves the day in place.
    _rangeStart.reset();
    _rangeEnd.reset();
    // The old page may lie beyond the end of the new list: page 5 of 140 rows has no counterpart
    // when a filter leaves 40 rows on 2 pages.
    _page = 1;
    reload();
}

void TransactionsPage::chooseEmployee(const std::optional<Employee>& employee)
{
    _employee = employee;
    // Choosing an employee drops the day, so the list is no longer held to one date; a range that
    // is set stays. Clearing the employee doesn't bring the day back.
    if (employee)
        _day.reset();
    _page = 1;
    reload();
}

void TransactionsPage::choosePaymentType(const std::optional<QString>& key)
{
    _paymentType = key;
    _page = 1;
    reload();
}

void TransactionsPage::chooseCategory(const std::optional<QString>& name)
{
    _category = name;
    _page = 1;
    reload();
}

void TransactionsPage::chooseSign(TransactionFilter::Sign sign)
{
    _sign = sign;
    _page = 1;
    reload();
}

void TransactionsPage::chooseRange(const std::optional<QDate>& start, const std::optional<QDate>& end)
{
    // Two empty values clear the range. The day was not touched, so the list returns to it if one
    // is still set.
    _rangeStart = start;
    _rangeEnd = end;
    _page = 1;
    reload();
}

void TransactionsPage::nextPage()
{
    // No upper limit is checked here; refreshList offers the next chip only after a full page.
    ++_page;
    reload();
}

void TransactionsPage::previousPage()
{
    if (_page <= 1)
        return;
    --_page;
    reload();
}

void TransactionsPage::exportWorkbook()
{
    // Names the export after what is shown: "01.03.2025 - 31.03.2025" for a full range, else
    // "2025-03-01" for the day, with today standing in when no day is chosen.
    const QString stem = _rangeStart && _rangeEnd
                             ? _rangeStart->toString(QStringLiteral("dd.MM.yyyy")) + QStringLiteral(" - ") +
                                   _rangeEnd->toString(QStringLiteral("dd.MM.yyyy"))
                             : _day.value_or(ledgerToday()).toString(QStringLiteral("yyyy-MM-dd"));
    showAppLoadingDialog(this);
    QPointer<TransactionsPage> self(this);
    // The filter is taken now and without the page number, so the export covers the whole narrowed
    // list even if the filters change meanwhile.
    Async::unawaited(
        [](QPointer<TransactionsPage> self, QString stem, TransactionFilter filter) -> QCoro::Task<> {
            try {
                co_await TransactionsExcelModel::saveFileDialog(self, stem, filter);
            } catch (...) {
                // The loading dialog has to be closed on this path too, or it would stay over the
                // page. The exception is then thrown on so that the failure still reaches
                // Async::unawaited.
                if (self)
                    AppRouter::close(self);
                throw;
            }
            if (self)
                AppRouter::close(self);
        }(self, stem, filter()),
        QStringLiteral("transactions export"));
}

void TransactionsPage::editTransaction(const std::optional<Transaction>& transaction)
{
    // Without a transaction the page opens for a new entry. Nothing reloads here: a stored change
    // comes back through the subscription made in the constructor.
    pushDesktopModal(new AddTransactionPage(_colors, transaction), this, ListPageParts::sheetWidth(this, 600));
}

void TransactionsPage::deleteTransaction(const Transaction& transaction)
{
    // The id is copied into the callback, which then doesn't depend on how long the caller's
    // transaction lives.
    const QString id = transaction.id;
    ListPageParts::runAction<TransactionController>(this, [id](TransactionController& c) { return c.delete_(id); });
}
