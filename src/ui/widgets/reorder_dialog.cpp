#include "ui/widgets/reorder_dialog.h"

#include "core/utils/async.h"
#include "ui/config/app_fonts.h"
#include "ui/config/app_icons.h"
#include "core/config/app_text.h"
#include "ui/widgets/app_buttons.h"
#include "ui/widgets/app_dialogs.h"
#include "ui/widgets/record_list.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {
QPalette ink(QWidget* w, const QColor& color)
{
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, color);
    return p;
}
} // namespace

ReorderDialog::ReorderDialog(const AppColors& colors, const QString& title, const QStringList& labels, SaveOrder onSave,
                             QWidget* parent)
    : QWidget(parent), _colors(colors), _labels(labels), _onSave(std::move(onSave))
{
    setObjectName(QStringLiteral("reorderDialog"));
    for (int i = 0; i < labels.size(); ++i)
        _order << i;

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(0);

    auto* header = new QHBoxLayout;
    auto* titleLabel = new QLabel(title);
    titleLabel->setObjectName(QStringLiteral("reorderTitle"));
    titleLabel->setFont(AppFonts::extraBold(16));
    titleLabel->setPalette(ink(titleLabel, Qt::black));
    header->addWidget(titleLabel, 1);
    _count = new QLabel;
    _count->setObjectName(QStringLiteral("reorderCount"));
    _count->setFont(AppFonts::medium(14));
    _count->setPalette(ink(_count, colors.secondaryColor()));
    header->addWidget(_count);
    column->addLayout(header);
    column->addSpacing(12);

    _model = new RecordListModel<int>(
        // The model keeps its own labels: it may outlive this widget's
        // members while the children go.
        [labels = _labels](const int& item, int row, int role) -> QVariant {
            switch (role) {
            case RecordRoles::Title:
                return labels.value(item);
            case RecordRoles::Leading:
                return QString::number(row + 1);
            case RecordRoles::Key:
                return QStringLiteral("%1-%2").arg(row).arg(labels.value(item));
            default:
                return {};
            }
        },
        _order, this);
    // The sheet is white in both themes, so its rows keep the light stripes
    // and dark text.
    RecordDelegate::Style style;
    style.colors = AppColors(false);
    style.size = QSize(0, 44);
    style.striped = true;
    style.leadingIcon = AppIcon::dragHandle;
    style.titleColor = Qt::black;
    // Dragging a handle moves its row, so the list scrolls by hand (below)
    // rather than by the kinetic scroller, which would take the drag.
    _list = new RecordListView(_model, new RecordDelegate(style), /*kinetic*/ false);
    _list->setObjectName(QStringLiteral("reorderList"));
    _list->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    _list->viewport()->installEventFilter(this);
    _list->viewport()->setMouseTracking(false);
    column->addWidget(_list, 1);

    _dropIndicator = new QWidget(_list->viewport());
    _dropIndicator->setObjectName(QStringLiteral("dropIndicator"));
    _dropIndicator->setAutoFillBackground(true);
    QPalette ip = _dropIndicator->palette();
    ip.setColor(QPalette::Window, AppColors::primary());
    _dropIndicator->setPalette(ip);
    _dropIndicator->hide();

    column->addSpacing(12);
    AppPrimaryButton::Options o;
    o.colors = colors;
    o.title = appText(QStringLiteral("save"));
    o.radius = 14;
    o.insets = QMargins(32, 12, 32, 12);
    o.onTap = [this] {
        if (_saving)
            return;
        Async::unawaited(save(), QStringLiteral("ReorderDialog.save"));
    };
    _saveButton = new AppPrimaryButton(std::move(o));
    _saveButton->setObjectName(QStringLiteral("saveButton"));
    column->addWidget(_saveButton);

    refreshCount();
}

RecordListModelBase* ReorderDialog::model() const
{
    return _model;
}

QStringList ReorderDialog::workingLabels() const
{
    QStringList result;
    for (int i : _order)
        result << _labels[i];
    return result;
}

void ReorderDialog::moveItem(int oldIndex, int newIndex)
{
    if (oldIndex < 0 || oldIndex >= _order.size())
        return;
    newIndex = std::clamp(newIndex, 0, int(_order.size()));
    if (oldIndex < newIndex)
        newIndex -= 1;
    _order.move(oldIndex, newIndex);
    _model->moveRecord(oldIndex, newIndex);
    refreshCount();
}

QCoro::Task<> ReorderDialog::save()
{
    if (_saving)
        co_return;
    _saving = true;
    QPointer<ReorderDialog> self(this);
    // The save function and what it captured live in this coroutine until it
    // ends: the sheet may be closed (and freed) while the save runs.
    const SaveOrder onSave = _onSave;
    const QList<int> order = _order;
    // An error leaves the sheet open and the button inactive; it goes to the
    // process-wide error handling through the caller of this task.
    co_await onSave(order);
    if (!self)
        co_return;
    _saving = false;
    closeRouteOf(this);
}

QPoint ReorderDialog::handleCenter(int row) const
{
    const QRect item = _list->visualRect(_model->index(row));
    const QRect handle = _list->recordDelegate()->leadingIconRect(item);
    return _list->viewport()->mapTo(this, handle.center());
}

void ReorderDialog::refreshCount()
{
    _count->setText(QString::number(_order.size()));
}

int ReorderDialog::dropPositionAt(const QPoint& pos) const
{
    // The first row whose middle lies below the pointer; the end otherwise.
    const QPoint inView = _list->viewport()->mapFrom(this, pos);
    for (int i = 0; i < _order.size(); ++i) {
        if (inView.y() < _list->visualRect(_model->index(i)).center().y())
            return i;
    }
    return int(_order.size());
}

void ReorderDialog::beginDrag(int row)
{
    _dragRow = row;
}

void ReorderDialog::dragTo(const QPoint& pos)
{
    if (_dragRow < 0 || _order.isEmpty())
        return;
    const int target = dropPositionAt(pos);
    const QRect r = _list->visualRect(_model->index(std::min(target, int(_order.size()) - 1)));
    const int y = target < _order.size() ? r.top() - 1 : r.bottom() + 1;
    _dropIndicator->setGeometry(0, std::max(0, y - 1), _list->viewport()->width(), 3);
    _dropIndicator->show();
    _dropIndicator->raise();
    // Near the edges the list follows the finger.
    const QPoint inViewport = _list->viewport()->mapFrom(this, pos);
    QScrollBar* bar = _list->verticalScrollBar();
    if (inViewport.y() < 24)
        bar->setValue(bar->value() - 12);
    else if (inViewport.y() > _list->viewport()->height() - 24)
        bar->setValue(bar->value() + 12);
}

void ReorderDialog::endDrag(const QPoint& pos)
{
    if (_dragRow < 0)
        return;
    const int from = std::exchange(_dragRow, -1);
    _dropIndicator->hide();
    moveItem(from, dropPositionAt(pos));
}

bool ReorderDialog::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (watched != _list->viewport()
        || (type != QEvent::MouseButtonPress && type != QEvent::MouseMove && type != QEvent::MouseButtonRelease))
        return QWidget::eventFilter(watched, event);
    auto* me = static_cast<QMouseEvent*>(event);
    const QPoint inViewport = me->position().toPoint();
    // mapFrom takes an ancestor only: the viewport maps up to this widget.
    const QPoint pos = _list->viewport()->mapTo(this, inViewport);
    if (type == QEvent::MouseButtonPress && me->button() == Qt::LeftButton) {
        const int row = _list->rowAt(inViewport);
        const QRect item = _list->visualRect(_model->index(row));
        // The handle, with some room around it for a finger.
        if (row >= 0 && _list->recordDelegate()->leadingIconRect(item).adjusted(-12, -12, 12, 12).contains(inViewport)) {
            beginDrag(row);
        } else {
            _scrollPressY = int(me->globalPosition().y());
            _scrollPressValue = _list->verticalScrollBar()->value();
        }
        return true;
    }
    if (type == QEvent::MouseMove) {
        if (_dragRow >= 0)
            dragTo(pos);
        else if (_scrollPressY >= 0)
            _list->verticalScrollBar()->setValue(_scrollPressValue - (int(me->globalPosition().y()) - _scrollPressY));
        return true;
    }
    if (type == QEvent::MouseButtonRelease && me->button() == Qt::LeftButton) {
        if (_dragRow >= 0)
            endDrag(pos);
        _scrollPressY = -1;
    }
    return true;
}
