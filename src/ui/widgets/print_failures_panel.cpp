#include "ui/widgets/print_failures_panel.h"

#include "ui/config/app_fonts.h"
#include "ui/config/app_router.h"
#include "ui/config/app_theme.h"
#include "ui/widgets/app_buttons.h"
#include "ui/widgets/app_dialogs.h"
#include "ui/widgets/app_state_wrapper.h"

#include "core/config/app_colors.h"
#include "core/config/app_text.h"
#include "core/config/responsive_sizes.h"
#include "core/utils/async.h"
#include "core/utils/timers.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QLineF>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QTextLayout>
#include <QVBoxLayout>

namespace {

constexpr int kFailureRowPadding = 12;
constexpr int kFailureButtonHeight = 36;
constexpr int kFailureButtonGap = 8;
constexpr int kFailurePanelInset = 8;
constexpr int kFailurePanelWidth = 440;
constexpr QMargins kFailureBarInsets(14, 10, 14, 10);
const QColor kFailureAmber(0xE0, 0xA8, 0x00);
const QColor kFailureGrey(0x5F, 0x63, 0x68);

QFont failureSubjectFont()
{
    return AppFonts::weighted(500, 14);
}

QFont failureDetailFont()
{
    return AppFonts::weighted(400, 11);
}

// The label of the app's buttons, at the window's scale.
QFont failureButtonFont(const QWidget* view)
{
    return AppFonts::medium(sizesOf(view).s(14));
}

// Draws `text` wrapped into `rect`, at most `maxLines` lines; the last one
// ends in an ellipsis when more would follow. Answers the height drawn.
int drawFailureLines(QPainter* painter, const QRect& rect, const QString& text, const QFont& font, int maxLines)
{
    if (text.isEmpty() || rect.width() <= 0)
        return 0;
    const QFontMetrics metrics(font);
    painter->setFont(font);
    QTextLayout layout(text, font);
    layout.beginLayout();
    int y = rect.top();
    for (int n = 0; n < maxLines; ++n) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(rect.width());
        const int end = line.textStart() + line.textLength();
        QString shown = text.mid(line.textStart(), line.textLength()).trimmed();
        if (n == maxLines - 1 && end < text.size())
            shown = metrics.elidedText(text.mid(line.textStart()).simplified(), Qt::ElideRight, rect.width());
        painter->drawText(QPoint(rect.left(), y + metrics.ascent()), shown);
        y += metrics.lineSpacing();
    }
    layout.endLayout();
    return y - rect.top();
}

// How many lines `text` takes wrapped at `width`.
int failureLinesNeeded(const QString& text, const QFont& font, int width)
{
    if (text.isEmpty() || width <= 0)
        return 0;
    QTextLayout layout(text, font);
    layout.beginLayout();
    int lines = 0;
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        ++lines;
    }
    layout.endLayout();
    return lines;
}

// The lines a row gives its subject, its note and the printing system's
// words on why it did not print. A note reads whole on a phone too.
constexpr int kFailureSubjectLines = 2;
constexpr int kFailureNoteLines = 3;
constexpr int kFailureDetailLines = 2;

QFont failureNoteFont()
{
    return AppFonts::weighted(600, 12);
}

// When a hold that starts now ends: the double-tap interval on the steady
// clock the app's timers run by.
qint64 failureHoldEnd()
{
    return Timers::elapsedMs() + QApplication::doubleClickInterval();
}

QString failureTitle(int count)
{
    return appText(QStringLiteral("printFailuresTitle")) + QStringLiteral(": ") + QString::number(count);
}

} // namespace

// ---- the model ----------------------------------------------------------------

PrintFailuresModel::PrintFailuresModel(QObject* parent) : QAbstractListModel(parent)
{
    PrintFailures& all = PrintFailures::instance();
    for (qsizetype row = 0; row < all.count(); ++row)
        _rows.append(*all.at(row));
    connect(&all, &PrintFailures::added, this, [this](const PrintFailure& failure) {
        const int row = int(_rows.size());
        beginInsertRows({}, row, row);
        _rows.append(failure);
        endInsertRows();
    });
    connect(&all, &PrintFailures::removed, this, [this](quint64 id) {
        const int row = rowOf(id);
        if (row < 0)
            return;
        beginRemoveRows({}, row, row);
        _rows.removeAt(row);
        endRemoveRows();
    });
    connect(&all, &PrintFailures::updated, this, [this](quint64 id) {
        const int row = rowOf(id);
        const PrintFailure* now = PrintFailures::instance().find(id);
        if (row < 0 || !now)
            return;
        _rows[row] = *now;
        Q_EMIT dataChanged(index(row), index(row));
    });
    connect(&all, &PrintFailures::cleared, this, [this] {
        beginResetModel();
        _rows.clear();
        endResetModel();
    });
}

int PrintFailuresModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(_rows.size());
}

QVariant PrintFailuresModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= _rows.size())
        return {};
    const PrintFailure& failure = _rows[index.row()];
    switch (role) {
    case Qt::DisplayRole:
        return failure.subject + QStringLiteral(" · ") + failure.at.toString(QStringLiteral("HH:mm"));
    case DetailRole: return failure.detail;
    case IdRole: return QVariant::fromValue(failure.id);
    case AtRole: return failure.at;
    case WhatRole: return failure.what;
    case MayStillPrintRole: return failure.mayStillPrint;
    case NoteRole:
        if (failure.jobUnknown)
            return appText(QStringLiteral("printJobUnknown"));
        if (failure.jobOverdue)
            return appText(QStringLiteral("printJobOverdue"));
        if (failure.mayStillPrint)
            return appText(QStringLiteral("printMayStillPrint"));
        return QString();
    default: return {};
    }
}

int PrintFailuresModel::rowOf(quint64 id) const
{
    for (qsizetype row = 0; row < _rows.size(); ++row)
        if (_rows[row].id == id)
            return int(row);
    return -1;
}

// ---- the rows -------------------------------------------------------------------

PrintFailuresDelegate::PrintFailuresDelegate(QWidget* view) : QStyledItemDelegate(view), _view(view)
{
    // Never shown: they are drawn into the rows, so every row has the
    // app's buttons without a widget of its own.
    AppPrimaryButton::Options seen;
    seen.title = appText(QStringLiteral("printSeen"));
    seen.color = Qt::white;
    seen.textColor = AppColors::primary();
    seen.radius = 12;
    seen.insets = QMargins(12, 0, 12, 0);
    _seen = new AppPrimaryButton(std::move(seen), view);
    AppPrimaryButton::Options again;
    again.title = appText(QStringLiteral("printSendAgain"));
    again.radius = 12;
    again.insets = QMargins(12, 0, 12, 0);
    _again = new AppPrimaryButton(std::move(again), view);
    for (AppPrimaryButton* button : {_seen, _again}) {
        button->hide();
        button->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    // The panel is made with the window, before the start-up loads the
    // texts: the buttons take their words again whenever the texts change.
    followTexts(this, [this] {
        for (auto [button, key] : {std::pair{_seen, "printSeen"}, std::pair{_again, "printSendAgain"}})
            if (QLabel* title = button->titleLabel())
                title->setText(appText(QString::fromLatin1(key)));
        _faces.clear();
        if (auto* list = qobject_cast<QAbstractItemView*>(_view))
            list->viewport()->update();
    });
}

PrintFailuresDelegate::~PrintFailuresDelegate() = default;

QSize PrintFailuresDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const
{
    // No width of its own: a row is as wide as the list's viewport, whatever
    // it was when the rows were last laid out (a scroll bar that showed since
    // narrowed it).
    return QSize(0, kRowHeight);
}

QRect PrintFailuresDelegate::buttonRect(const QRect& rowRect, Button which) const
{
    const QFontMetrics metrics(failureButtonFont(_view));
    const int room = rowRect.width() - 2 * kFailureRowPadding;
    auto wanted = [&](const QString& key) {
        return std::max(88, metrics.horizontalAdvance(appText(key)) + 24);
    };
    int again = wanted(QStringLiteral("printSendAgain"));
    int seen = wanted(QStringLiteral("printSeen"));
    if (again + kFailureButtonGap + seen > room) {
        // A narrow window: the two share the row.
        again = (room - kFailureButtonGap) / 2;
        seen = room - kFailureButtonGap - again;
    }
    const int bottom = rowRect.bottom() - kFailureRowPadding;
    const int right = rowRect.right() - kFailureRowPadding;
    const QRect againRect(right - again + 1, bottom - kFailureButtonHeight + 1, again, kFailureButtonHeight);
    if (which == Button::SendAgain)
        return againRect;
    if (which == Button::Seen)
        return QRect(againRect.left() - kFailureButtonGap - seen, againRect.top(), seen, kFailureButtonHeight);
    return {};
}

PrintFailuresDelegate::Button PrintFailuresDelegate::buttonAt(const QRect& rowRect, const QPoint& pos) const
{
    for (Button which : {Button::Seen, Button::SendAgain})
        if (buttonRect(rowRect, which).contains(pos))
            return which;
    return Button::None;
}

QString PrintFailuresDelegate::title(Button which) const
{
    AppPrimaryButton* button = which == Button::Seen ? _seen : which == Button::SendAgain ? _again : nullptr;
    return button && button->titleLabel() ? button->titleLabel()->text() : QString();
}

QPixmap PrintFailuresDelegate::buttonFace(Button which, QSize size, qreal ratio) const
{
    const QString key = QStringLiteral("%1/%2x%3@%4/%5")
                            .arg(int(which))
                            .arg(size.width())
                            .arg(size.height())
                            .arg(ratio)
                            .arg(failureButtonFont(_view).pixelSize());
    if (const auto found = _faces.constFind(key); found != _faces.constEnd())
        return *found;
    AppPrimaryButton* button = which == Button::Seen ? _seen : _again;
    // Never shown, so scaled here as a shown one is.
    if (QLabel* title = button->titleLabel())
        title->setFont(failureButtonFont(_view));
    button->setFixedSize(size);
    QPixmap face(size * ratio);
    face.setDevicePixelRatio(ratio);
    face.fill(Qt::transparent);
    button->render(&face, QPoint(), QRegion(), QWidget::DrawChildren);
    if (_faces.size() > 16)
        _faces.clear();
    _faces.insert(key, face);
    return face;
}

void PrintFailuresDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const
{
    painter->save();
    // The rows in the colours of the theme in force when they paint: a
    // light card under a dark till draws the eye from the pages.
    const AppColors colors = AppStateSource::currentColors();
    const bool dark = colors.isDark();
    const QRect row = option.rect;
    painter->fillRect(row, colors.cardColor());
    painter->setPen(dark ? colors.accentColor() : QColor(0xEE, 0xEE, 0xEE));
    painter->drawLine(row.left() + kFailureRowPadding, row.bottom(), row.right() - kFailureRowPadding, row.bottom());

    const QRect text = row.adjusted(kFailureRowPadding, kFailureRowPadding, -kFailureRowPadding, -kFailureRowPadding);
    painter->setPen(dark ? colors.textColor() : QColor(0x21, 0x21, 0x21));
    const int used = drawFailureLines(painter, text, index.data(Qt::DisplayRole).toString(), failureSubjectFont(),
                                      kFailureSubjectLines);
    int below = used + 4;
    // The note wraps onto the lines it needs; the reason follows it.
    if (const QString said = index.data(PrintFailuresModel::NoteRole).toString(); !said.isEmpty()) {
        painter->setPen(dark ? kFailureAmber : QColor(0xB2, 0x6A, 0x00));
        below += drawFailureLines(painter, text.adjusted(0, below, 0, 0), said, failureNoteFont(), kFailureNoteLines);
        below += 2;
    }
    painter->setPen(dark ? colors.secondaryColor() : kFailureGrey);
    // Why it did not print: the printing system's own words, as it gave them.
    drawFailureLines(painter, text.adjusted(0, below, 0, 0), index.data(PrintFailuresModel::DetailRole).toString(),
                     failureDetailFont(), kFailureDetailLines);

    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    for (Button which : {Button::Seen, Button::SendAgain}) {
        const QRect at = buttonRect(row, which);
        painter->drawPixmap(at.topLeft(), buttonFace(which, at.size(), ratio));
    }
    painter->restore();
}

bool PrintFailuresDelegate::showsWhole(const QModelIndex& index, int rowWidth) const
{
    const int width = rowWidth - 2 * kFailureRowPadding;
    const QString note = index.data(PrintFailuresModel::NoteRole).toString();
    const int subjectLines = failureLinesNeeded(index.data(Qt::DisplayRole).toString(), failureSubjectFont(), width);
    const int noteLines = failureLinesNeeded(note, failureNoteFont(), width);
    const int detailLines =
        failureLinesNeeded(index.data(PrintFailuresModel::DetailRole).toString(), failureDetailFont(), width);
    if (subjectLines > kFailureSubjectLines || noteLines > kFailureNoteLines || detailLines > kFailureDetailLines)
        return false;
    // And all of it above the buttons.
    const int height = kFailureRowPadding + subjectLines * QFontMetrics(failureSubjectFont()).lineSpacing() + 4
                       + (note.isEmpty() ? 0 : noteLines * QFontMetrics(failureNoteFont()).lineSpacing() + 2)
                       + detailLines * QFontMetrics(failureDetailFont()).lineSpacing();
    return height <= kRowHeight - kFailureRowPadding - kFailureButtonHeight - 4;
}

// ---- the list ---------------------------------------------------------------------

PrintFailuresList::PrintFailuresList(QWidget* parent)
    : QListView(parent), _model(new PrintFailuresModel(this)), _delegate(new PrintFailuresDelegate(this))
{
    setObjectName(QStringLiteral("printFailuresList"));
    setModel(_model);
    setItemDelegate(_delegate);
    // Every row is as high as the others: a row added or gone moves the
    // rows below it, nothing is measured again.
    setUniformItemSizes(true);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    verticalScrollBar()->setSingleStep(24);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::NoFocus);
    setFrameShape(QFrame::NoFrame);
    viewport()->setAutoFillBackground(true);
    QPalette white = viewport()->palette();
    white.setColor(QPalette::Base, Qt::white);
    viewport()->setPalette(white);
    // The scroll bar paints its white ground itself (the panel is white
    // under it): each row added changes its range and repaints it, and a
    // see-through scroll bar had the page under the panel painted again
    // along the whole list.
    QPalette ground = verticalScrollBar()->palette();
    ground.setColor(QPalette::Window, Qt::white);
    verticalScrollBar()->setPalette(ground);
    verticalScrollBar()->setAutoFillBackground(true);

    // Rows below one that went (or came between) move under the finger; on
    // a list scrolled down every row may move. (A list that grows or shrinks
    // moves every row: the panel holds it then.)
    connect(_model, &QAbstractItemModel::rowsAboutToBeRemoved, this, [this](const QModelIndex&, int first, int) {
        holdFrom(verticalScrollBar()->value() > 0 ? 0 : first);
    });
    connect(_model, &QAbstractItemModel::rowsAboutToBeInserted, this, [this](const QModelIndex&, int first, int) {
        if (first < _model->rowCount())
            holdFrom(verticalScrollBar()->value() > 0 ? 0 : first);
    });
    connect(_model, &QAbstractItemModel::modelAboutToBeReset, this, &PrintFailuresList::holdAll);
    // Anything but rows added at the end moves rows: they are all laid out
    // and painted again.
    const auto allMoved = [this] { _appendedFrom.reset(); };
    connect(_model, &QAbstractItemModel::rowsRemoved, this, allMoved);
    connect(_model, &QAbstractItemModel::modelReset, this, allMoved);
    connect(_model, &QAbstractItemModel::layoutChanged, this, allMoved);
    // The holds are measured from the presses the guard follows.
    FreshViewGuard::arm(nullptr);
}

void PrintFailuresList::rowsInserted(const QModelIndex& parent, int first, int last)
{
    const bool atEnd = !parent.isValid() && last == _model->rowCount() - 1;
    if (!atEnd)
        _appendedFrom.reset();
    else if (!_appendedFrom && first > 0)
        _appendedFrom = first;
    QListView::rowsInserted(parent, first, last);
}

void PrintFailuresList::doItemsLayout()
{
    const std::optional<int> appended = std::exchange(_appendedFrom, std::nullopt);
    if (!appended || !isVisible()) {
        QListView::doItemsLayout();
        return;
    }
    // Every row is as high as the others, laid out from the top, as wide as
    // the viewport, and the new ones come last: the layout moves none of the
    // rows shown, and only the new ones that show are painted (and the
    // scroll bar's new range).
    const QSize was = viewport()->size();
    const bool held = viewport()->testAttribute(Qt::WA_UpdatesDisabled);
    viewport()->setAttribute(Qt::WA_UpdatesDisabled, true);
    QListView::doItemsLayout();
    viewport()->setAttribute(Qt::WA_UpdatesDisabled, held);
    if (viewport()->size() != was) {
        // The scroll bar showed: every row is narrower.
        viewport()->update();
        return;
    }
    const QRect shown = viewport()->rect();
    for (int row = *appended; row < _model->rowCount(); ++row) {
        const QRect at = visualRect(_model->index(row));
        if (at.top() > shown.bottom())
            break;
        if (at.intersects(shown))
            viewport()->update(at);
    }
}

void PrintFailuresList::holdFrom(int row)
{
    _heldFrom = Timers::elapsedMs() >= _heldUntil ? row : std::min(_heldFrom, row);
    _heldUntil = failureHoldEnd();
    // Where the finger that moved them was: only a press there is the
    // second half of its double tap.
    _heldAt = FreshViewGuard::lastPressPos();
}

void PrintFailuresList::holdAll()
{
    holdFrom(0);
}

bool PrintFailuresList::takesPressOn(int row) const
{
    return Timers::elapsedMs() >= _heldUntil || row < _heldFrom;
}

QRect PrintFailuresList::buttonRect(quint64 id, PrintFailuresDelegate::Button which) const
{
    const int row = _model->rowOf(id);
    if (row < 0)
        return {};
    return _delegate->buttonRect(visualRect(_model->index(row)), which);
}

void PrintFailuresList::mousePressEvent(QMouseEvent* event)
{
    _pressed = PrintFailuresDelegate::Button::None;
    _pressedId = 0;
    const QPoint pos = event->position().toPoint();
    const QModelIndex index = indexAt(pos);
    const bool touch = event->pointingDevice() && event->pointingDevice()->type() == QInputDevice::DeviceType::TouchScreen;
    const bool secondHalf = _heldAt && QLineF(event->globalPosition(), QPointF(*_heldAt)).length() <= FreshViewGuard::distancePx(touch);
    if (index.isValid() && (takesPressOn(index.row()) || !secondHalf)) {
        _pressed = _delegate->buttonAt(visualRect(index), pos);
        _pressedId = index.data(PrintFailuresModel::IdRole).value<quint64>();
    }
    event->accept();
}

void PrintFailuresList::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    const PrintFailuresDelegate::Button pressed = std::exchange(_pressed, PrintFailuresDelegate::Button::None);
    const quint64 id = std::exchange(_pressedId, 0);
    if (pressed == PrintFailuresDelegate::Button::None)
        return;
    // Released where it was pressed: on the same button of the same row.
    const QPoint pos = event->position().toPoint();
    const QModelIndex index = indexAt(pos);
    if (!index.isValid() || index.data(PrintFailuresModel::IdRole).value<quint64>() != id
        || _delegate->buttonAt(visualRect(index), pos) != pressed)
        return;
    if (pressed == PrintFailuresDelegate::Button::Seen) {
        PrintFailures::instance().dismiss(id);
    } else if (index.data(PrintFailuresModel::MayStillPrintRole).toBool()) {
        // It may still come out, or may have: sent again, it may come out
        // twice. The question names the document as its row does.
        const PrintFailure* failure = PrintFailures::instance().find(id);
        const QString subject = failure ? failure->subject : QString();
        const QString asked =
            appText(failure && failure->jobUnknown ? QStringLiteral("printSendAgainMayHavePrinted")
                                                   : QStringLiteral("printSendAgainMayDouble"))
                .arg(subject);
        Q_EMIT askingBeforeSending();
        Async::unawaited(showConfirmDialog(
                             this,
                             [id] {
                                 Async::unawaited(PrintFailures::instance().sendAgain(id), QStringLiteral("printing"));
                             },
                             asked),
                         QStringLiteral("printing"));
    } else {
        Async::unawaited(PrintFailures::instance().sendAgain(id), QStringLiteral("printing"));
    }
}

void PrintFailuresList::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Its press came just before and was weighed there.
    event->accept();
}

void PrintFailuresList::mouseMoveEvent(QMouseEvent* event)
{
    event->accept();
}

// ---- the panel --------------------------------------------------------------------

namespace {
// The strip along the window's bottom, in the pages' colour of the theme in
// force when it paints (a theme switched while no failure is listed too).
class FailuresStripGround : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter(this).fillRect(rect(), AppStateSource::currentColors().scaffoldBgColor());
    }
};
} // namespace

PrintFailuresPanel::PrintFailuresPanel(QWidget* window) : QFrame(window)
{
    setObjectName(QStringLiteral("printFailures"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(kFailurePanelInset);

    _list = new PrintFailuresList(this);
    _list->hide();
    layout->addWidget(_list, 1);
    AppPrimaryButton::Options bar;
    bar.title = failureTitle(0);
    bar.onTap = [this] {
        // A bar that just appeared under the finger waits.
        if (barTakesPress())
            setExpanded(!_expanded);
    };
    bar.color = kFailureAmber;
    bar.textColor = QColor(0x21, 0x21, 0x21);
    bar.radius = 12;
    bar.insets = kFailureBarInsets;
    bar.borderColor = kFailureAmber;
    _bar = new AppPrimaryButton(std::move(bar), this);
    _bar->setObjectName(QStringLiteral("printFailuresBar"));
    layout->addWidget(_bar);

    _strip = new FailuresStripGround(window);
    _strip->setObjectName(QStringLiteral("printFailuresStrip"));
    _strip->hide();
    // Gone with the panel (a window may outlive it).
    connect(this, &QObject::destroyed, [strip = QPointer<QWidget>(_strip)] { delete strip.data(); });
    window->installEventFilter(this);
    // The question opens over the window: the list gives it room.
    connect(_list, &PrintFailuresList::askingBeforeSending, this, [this] { setExpanded(false); });
    PrintFailuresModel* model = _list->failures();
    connect(model, &QAbstractItemModel::rowsInserted, this, &PrintFailuresPanel::countChanged);
    connect(model, &QAbstractItemModel::rowsRemoved, this, &PrintFailuresPanel::countChanged);
    connect(model, &QAbstractItemModel::modelReset, this, &PrintFailuresPanel::countChanged);
    hide();
    countChanged();
    // Made before the start-up loads the texts: the bar's words follow them.
    followTexts(this, [this] { countChanged(); });
}

bool PrintFailuresPanel::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        if (isVisible())
            place();
        else
            keepStrip();
    }
    return QFrame::eventFilter(watched, event);
}

bool PrintFailuresPanel::barTakesPress() const
{
    return Timers::elapsedMs() >= _barHeldUntil;
}

void PrintFailuresPanel::setExpanded(bool expanded)
{
    if (_expanded == expanded)
        return;
    _expanded = expanded;
    if (_expanded) {
        // The card, its list and the list's scroll bar in the card colour
        // of the theme in force as it opens.
        const QColor card = AppStateSource::currentColors().cardColor();
        setStyleSheet(QStringLiteral("#printFailures { background: %1; border: 1px solid #E0A800;"
                                     " border-radius: 12px; }")
                          .arg(card.name()));
        for (QWidget* ground : {static_cast<QWidget*>(_list->viewport()), static_cast<QWidget*>(_list->verticalScrollBar())}) {
            const QPalette::ColorRole role = ground == _list->viewport() ? QPalette::Base : QPalette::Window;
            if (ground->palette().color(role) != card) {
                QPalette palette = ground->palette();
                palette.setColor(role, card);
                ground->setPalette(palette);
            }
        }
        layout()->setContentsMargins(kFailurePanelInset, kFailurePanelInset, kFailurePanelInset, kFailurePanelInset);
        _list->show();
        // The list opened under the finger.
        _list->holdAll();
    } else {
        setStyleSheet({});
        layout()->setContentsMargins(0, 0, 0, 0);
        _list->hide();
    }
    countChanged();
}

void PrintFailuresPanel::countChanged()
{
    const int count = _list->failures()->rowCount();
    // The bar's words, shown or not: the strip kept for it is as high as the
    // bar that will come.
    if (QLabel* title = _bar->titleLabel())
        title->setText(failureTitle(count) + (_expanded ? QStringLiteral("  \u25BE") : QStringLiteral("  \u25B4")));
    if (count == 0) {
        if (_expanded)
            setExpanded(false);
        hide();
        // The strip's room is kept from the start, failures or none: a
        // failure that arrives while the cashier reaches for a button at the
        // bottom of a page moves nothing under her finger.
        keepStrip();
        return;
    }
    if (isHidden()) {
        // It appears where the cashier may be tapping.
        _barHeldUntil = failureHoldEnd();
        show();
    }
    place();
}

AppNavigator* PrintFailuresPanel::pagesUnder() const
{
    QWidget* window = parentWidget();
    if (auto* pages = qobject_cast<AppNavigator*>(window))
        return pages;
    return window ? window->findChild<AppNavigator*>() : nullptr;
}

void PrintFailuresPanel::place()
{
    QWidget* window = parentWidget();
    if (!window)
        return;
    // Bottom left, in a strip of its own along the window's bottom: the
    // pages, their sheets, the keyboard and the notices end above it, so the
    // bar lies over none of their controls (a cashier's "Chiqish", a
    // settings card, the keyboard's space row). Opened, the list stands on
    // the bar over the pages, never up to the top bar and its back arrow.
    const bool phone = sizesOf(window).deviceType() == DeviceType::mobile;
    const int left = phone ? 12 : 16;
    const int bottom = kFailurePanelInset;
    const int top = phone ? 64 : 80;
    const int width = phone ? std::max(200, window->width() - 2 * left)
                            : std::max(240, std::min(kFailurePanelWidth, int(window->width() * 0.6) - 2 * left));
    const int barHeight = this->barHeight();
    keepStrip();
    int height = barHeight;
    if (_expanded) {
        const int chrome = 2 * kFailurePanelInset + kFailurePanelInset + barHeight;
        const int room = std::max(PrintFailuresDelegate::kRowHeight, window->height() - top - bottom - chrome);
        const int rows = _list->failures()->rowCount();
        const int listHeight = std::min(room, rows * PrintFailuresDelegate::kRowHeight);
        _list->setFixedHeight(listHeight);
        height = chrome + listHeight;
    }
    // Opened, the panel's frame has its inset below the bar too: the bar
    // stays where it was.
    const int below = _expanded ? 0 : bottom;
    const QRect was = geometry();
    setGeometry(left, window->height() - below - height, width, height);
    // The panel stands on the bar: a list that grew or shrank moved every
    // row under the finger.
    if (_expanded && was.top() != geometry().top())
        _list->holdAll();
    raise();
}

int PrintFailuresPanel::barHeight() const
{
    QWidget* window = parentWidget();
    QLabel* title = _bar->titleLabel();
    if (!window || !title)
        return _bar->sizeHint().height();
    // The bar's words in the font of the window's size now, shown or not:
    // the window's resize reaches the panel before the words take their new
    // scale, and the layouts of a hidden bar keep their old measure, so the
    // words are measured themselves.
    const QFont font = AppFonts::medium(sizesOf(window).s(14));
    if (title->font() != font)
        title->setFont(font);
    return title->sizeHint().height() + kFailureBarInsets.top() + kFailureBarInsets.bottom();
}

void PrintFailuresPanel::keepStrip()
{
    QWidget* window = parentWidget();
    if (!window)
        return;
    const int reserve = barHeight() + 2 * kFailurePanelInset;
    if (AppNavigator* pages = pagesUnder())
        pages->setBottomReserve(reserve);
    // The strip under the bar in the theme's page colour: a light band
    // under a dark till draws the eye from the pages.
    // Touched only where it changes: a count that changes while the list is
    // open moves nothing and repaints none of its rows.
    const QColor pageColour = AppStateSource::currentColors().scaffoldBgColor();
    if (_strip->palette().color(QPalette::Window) != pageColour) {
        QPalette strip = _strip->palette();
        strip.setColor(QPalette::Window, pageColour);
        _strip->setPalette(strip);
    }
    const QRect stripAt(0, window->height() - reserve, window->width(), reserve);
    if (_strip->geometry() != stripAt)
        _strip->setGeometry(stripAt);
    if (_strip->isHidden()) {
        _strip->show();
        _strip->raise();
    }
}
