#include "ui/widgets/reorder_dialog.h"

#include "core/utils/async.h"
#include "ui/config/app_fonts.h"
#include "ui/config/app_icons.h"
#include "core/config/app_text.h"
#include "ui/widgets/app_buttons.h"
#include "ui/widgets/app_dialogs.h"
#include "ui/widgets/box.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {
// One line, cut with an ellipsis.
class ElidedLabel : public QLabel {
public:
    explicit ElidedLabel(const QString& text) : _full(text) { setMinimumWidth(10); setText(text); }
    QString fullText() const { return _full; }

protected:
    void resizeEvent(QResizeEvent* e) override
    {
        QLabel::resizeEvent(e);
        setText(fontMetrics().elidedText(_full, Qt::ElideRight, width()));
    }

private:
    QString _full;
};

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

    _scroll = new QScrollArea;
    _scroll->setObjectName(QStringLiteral("reorderList"));
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setWidgetResizable(true);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _rows = new QWidget;
    _rows->setAutoFillBackground(false);
    _rowsLayout = new QVBoxLayout(_rows);
    _rowsLayout->setContentsMargins(0, 0, 0, 0);
    _rowsLayout->setSpacing(0);
    _scroll->setWidget(_rows);
    _scroll->viewport()->setAutoFillBackground(false);
    _scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    _rows->setStyleSheet(QStringLiteral("background: transparent;"));
    // Dragging a row anywhere but its handle scrolls the list.
    _rows->installEventFilter(this);
    column->addWidget(_scroll, 1);

    _dropIndicator = new QWidget(_rows);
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

    rebuildRows();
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
    const int item = _order.takeAt(oldIndex);
    if (oldIndex < newIndex)
        newIndex -= 1;
    _order.insert(newIndex, item);
    rebuildRows();
}

QCoro::Task<> ReorderDialog::save()
{
    if (_saving)
        co_return;
    _saving = true;
    QPointer<ReorderDialog> self(this);
    // An error leaves the sheet open and the button inactive; it goes to the
    // process-wide error handling through the caller of this task.
    co_await _onSave(_order);
    if (!self)
        co_return;
    _saving = false;
    closeRouteOf(this);
}

QWidget* ReorderDialog::rowWidget(int index) const
{
    return _rows->findChild<QWidget*>(QStringLiteral("reorderRow%1").arg(index));
}

void ReorderDialog::rebuildRows()
{
    while (QLayoutItem* item = _rowsLayout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // The old rows may be handling the drag that ended; they go later.
            for (QWidget* named : w->findChildren<QWidget*>())
                named->setObjectName(QString());
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    for (int i = 0; i < _order.size(); ++i) {
        const QString label = _labels[_order[i]];
        auto* content = new QWidget;
        auto* row = new QHBoxLayout(content);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(12);
        auto* handle = new QLabel;
        handle->setObjectName(QStringLiteral("dragHandle"));
        handle->setPixmap(appIconPixmap(AppIcon::dragHandle, 20, _colors.secondaryColor()));
        handle->setCursor(Qt::SizeVerCursor);
        handle->setProperty("row", i);
        handle->installEventFilter(this);
        row->addWidget(handle);
        auto* position = new QLabel(QString::number(i + 1));
        position->setObjectName(QStringLiteral("rowPosition"));
        position->setFont(AppFonts::medium(13));
        position->setPalette(ink(position, _colors.secondaryColor()));
        row->addWidget(position);
        auto* text = new ElidedLabel(label);
        text->setObjectName(QStringLiteral("rowLabel"));
        text->setFont(AppFonts::medium(14));
        text->setPalette(ink(text, Qt::black));
        row->addWidget(text, 1);

        auto* box = new Box(content);
        box->setObjectName(QStringLiteral("reorderRow%1").arg(i));
        box->setProperty("key", QStringLiteral("%1-%2").arg(i).arg(label));
        // The sheet is white in both themes, so its rows keep the light
        // stripes and dark text.
        box->setFill(i % 2 == 0 ? QColor(Qt::white) : AppColors(false).scaffoldBgColor());
        box->setRadius(8);
        box->setPadding(QMargins(12, 10, 12, 10));
        auto* holder = new QWidget;
        auto* holderLayout = new QVBoxLayout(holder);
        holderLayout->setContentsMargins(0, 0, 0, 2);
        holderLayout->addWidget(box);
        _rowsLayout->addWidget(holder);
    }
    _rowsLayout->addStretch();
    _count->setText(QString::number(_order.size()));
    _dropIndicator->raise();
}

int ReorderDialog::dropPositionAt(const QPoint& pos) const
{
    // The first row whose middle lies below the pointer; the end otherwise.
    const QPoint inRows = _rows->mapFrom(this, pos);
    for (int i = 0; i < _order.size(); ++i) {
        QWidget* row = rowWidget(i);
        if (!row)
            continue;
        const QRect r(row->mapTo(_rows, QPoint(0, 0)), row->size());
        if (inRows.y() < r.center().y())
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
    if (_dragRow < 0)
        return;
    const int target = dropPositionAt(pos);
    int y = 0;
    if (QWidget* row = rowWidget(std::min(target, int(_order.size()) - 1))) {
        const QRect r(row->mapTo(_rows, QPoint(0, 0)), row->size());
        y = target < _order.size() ? r.top() - 1 : r.bottom() + 1;
    }
    _dropIndicator->setGeometry(0, std::max(0, y - 1), _rows->width(), 3);
    _dropIndicator->show();
    _dropIndicator->raise();
    // Near the edges the list follows the finger.
    const QPoint inViewport = _scroll->viewport()->mapFrom(this, pos);
    QScrollBar* bar = _scroll->verticalScrollBar();
    if (inViewport.y() < 24)
        bar->setValue(bar->value() - 12);
    else if (inViewport.y() > _scroll->viewport()->height() - 24)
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
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove && type != QEvent::MouseButtonRelease)
        return QWidget::eventFilter(watched, event);
    auto* me = static_cast<QMouseEvent*>(event);
    auto* w = static_cast<QWidget*>(watched);
    const QPoint pos = mapFromGlobal(w->mapToGlobal(me->position().toPoint()));
    if (watched->objectName() == QLatin1String("dragHandle")) {
        if (type == QEvent::MouseButtonPress && me->button() == Qt::LeftButton)
            beginDrag(watched->property("row").toInt());
        else if (type == QEvent::MouseMove)
            dragTo(pos);
        else if (type == QEvent::MouseButtonRelease && me->button() == Qt::LeftButton)
            endDrag(pos);
        return true;
    }
    if (watched == _rows) {
        QScrollBar* bar = _scroll->verticalScrollBar();
        if (type == QEvent::MouseButtonPress) {
            _scrollPressY = int(me->globalPosition().y());
            _scrollPressValue = bar->value();
        } else if (type == QEvent::MouseMove && _scrollPressY >= 0) {
            bar->setValue(_scrollPressValue - (int(me->globalPosition().y()) - _scrollPressY));
        } else if (type == QEvent::MouseButtonRelease) {
            _scrollPressY = -1;
        }
        return true;
    }
    return QWidget::eventFilter(watched, event);
}
