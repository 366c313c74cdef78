#include "ui/widgets/show_toast.h"

#include "core/config/responsive_sizes.h"
#include "core/utils/timers.h"
#include "ui/config/app_fonts.h"
#include "ui/config/app_icons.h"
#include "ui/config/app_router.h"
#include "ui/widgets/box.h"
#include "ui/widgets/simple_button.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

namespace {
AppIcon iconOf(ToastKind kind)
{
    switch (kind) {
    case ToastKind::error: return AppIcon::toastError;
    case ToastKind::success: return AppIcon::toastSuccess;
    case ToastKind::warning: return AppIcon::toastWarning;
    case ToastKind::info: return AppIcon::toastInfo;
    }
    return AppIcon::toastInfo;
}

// The column of toasts of a window: at its top centre, or at its bottom when
// the last press was where the column would lie, so that a notice never
// covers the control being tapped. Presses pass through the column to what
// lies below it (only each toast's close button, a control of its own above
// the column, takes them), and it holds a few notices at most: a phone one
// (a new notice takes the place of the one shown), a larger window four.
class ToastStack : public QWidget {
public:
    explicit ToastStack(AppNavigator* navigator) : QWidget(navigator), _navigator(navigator)
    {
        setObjectName(QStringLiteral("toastStack"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(8);
        layout->setSizeConstraint(QLayout::SetMinAndMaxSize);
    }
    static int capFor(const QSize& window)
    {
        return getDeviceType(QSizeF(window)) == DeviceType::mobile ? 1 : 4;
    }
    void add(Toast* toast)
    {
        QList<Toast*> shown;
        for (Toast* t : findChildren<Toast*>(Qt::FindDirectChildrenOnly))
            if (!t->isHidden())
                shown << t;
        // Beyond the cap the oldest goes.
        const int cap = capFor(_navigator ? _navigator->size() : size());
        while (shown.size() >= cap)
            shown.takeFirst()->dismiss();
        static_cast<QVBoxLayout*>(layout())->addWidget(toast);
        toast->show();
        if (_navigator)
            toast->attachCloseButton(_navigator);
        connect(toast, &QObject::destroyed, this, [this] { refresh(); }, Qt::QueuedConnection);
        refresh();
    }
    void refresh()
    {
        bool any = false;
        for (Toast* t : findChildren<Toast*>(Qt::FindDirectChildrenOnly))
            any = any || !t->isHidden();
        setVisible(any);
        if (_navigator)
            _navigator->relayoutFloating();
    }
    static QRect place(const QRect& area, QWidget* w)
    {
        // On a phone the toast leaves the ends of the top bar free (a back
        // arrow at the left, an action at the right), so that they can be
        // seen and tapped while it shows.
        const bool phone = getDeviceType(QSizeF(area.size())) == DeviceType::mobile;
        const int inset = phone ? 64 : 16;
        const int width = std::min(420, area.width() - 2 * inset);
        w->layout()->activate();
        const int height = w->layout()->heightForWidth(width) > 0 ? w->layout()->heightForWidth(width) : w->sizeHint().height();
        const QRect top(area.center().x() - width / 2, area.top() + 16, width, height);
        if (const std::optional<QPoint> press = FreshViewGuard::lastPressPos(); press && w->parentWidget()) {
            const QPoint at = w->parentWidget()->mapFromGlobal(*press);
            if (at.y() >= top.top() - 24 && at.y() <= top.bottom() + 24)
                return QRect(top.left(), area.bottom() - 16 - height, width, height);
        }
        return top;
    }

private:
    QPointer<AppNavigator> _navigator;
};

ToastStack* stackOf(AppNavigator* nav)
{
    if (auto* stack = nav->findChild<ToastStack*>(QStringLiteral("toastStack"), Qt::FindDirectChildrenOnly))
        return stack;
    auto* stack = new ToastStack(nav);
    nav->addFloating(stack, AppNavigator::toastLevel, &ToastStack::place);
    return stack;
}
} // namespace

QColor Toast::colorOf(ToastKind kind)
{
    switch (kind) {
    case ToastKind::error: return QColor::fromRgba(0xFFFF3A30);
    case ToastKind::success: return QColor::fromRgba(0xFF32BC32);
    case ToastKind::warning: return QColor::fromRgba(0xFFFFB600);
    case ToastKind::info: return QColor::fromRgba(0xFF47AFFF);
    }
    return Qt::gray;
}

Toast::Toast(ToastKind kind, const QString& message, QWidget* parent) : QWidget(parent), _kind(kind), _message(message)
{
    setObjectName(QStringLiteral("toast"));
    const QColor color = colorOf(kind);
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    auto* icon = new QLabel;
    icon->setPixmap(appIconPixmap(iconOf(kind), 28, color));
    layout->addWidget(icon, 0, Qt::AlignVCenter);
    auto* title = new QLabel(message);
    title->setObjectName(QStringLiteral("toastTitle"));
    title->setWordWrap(true);
    title->setFont(AppFonts::medium(15));
    QPalette tp = title->palette();
    tp.setColor(QPalette::WindowText, QColor::fromRgba(0xFF1B2728));
    title->setPalette(tp);
    layout->addWidget(title, 1);
    // The close button's place in the row; the button itself lies above
    // the toast (which lets presses through) once it is shown in a window.
    auto* closeSlot = new QWidget;
    closeSlot->setFixedSize(40, 40); // a finger-sized target
    _closeSlot = closeSlot;
    auto* closeIcon = new QLabel;
    closeIcon->setPixmap(appIconPixmap(AppIcon::close, 20, QColor::fromRgba(0xFF969BA7)));
    closeIcon->setAlignment(Qt::AlignCenter);
    closeIcon->setFixedSize(40, 40);
    auto* close = new SimpleButton(closeIcon, closeSlot);
    close->setFixedSize(40, 40);
    close->setObjectName(QStringLiteral("toastCloseButton"));
    close->setOnTap([this] { dismiss(); });
    _closeButton = close;
    layout->addWidget(closeSlot, 0, Qt::AlignVCenter);

    auto* card = new Box(row);
    card->setFill(Qt::white);
    card->setBorder(color, 1.5);
    card->setRadius(12);
    card->setPadding(QMargins(16, 10, 8, 10));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(card);
}

Toast::~Toast()
{
    // The close button lives above the column of toasts, not inside it.
    if (_closeButton && _closeButton->parentWidget() != _closeSlot)
        _closeButton->deleteLater();
}

void Toast::attachCloseButton(AppNavigator* navigator)
{
    if (!_closeButton || !_closeSlot)
        return;
    QPointer<QWidget> slot(_closeSlot);
    navigator->addFloating(_closeButton, AppNavigator::toastLevel + 1, [slot, navigator](const QRect&, QWidget*) {
        if (!slot || !slot->isVisible())
            return QRect();
        // The toast's rows are laid out first, from the outside in, so the
        // button lands where its place is now.
        QList<QWidget*> chain;
        for (QWidget* w = slot->parentWidget(); w && w != navigator; w = w->parentWidget())
            chain.prepend(w);
        for (QWidget* w : chain)
            if (w->layout())
                w->layout()->activate();
        return QRect(slot->mapTo(navigator, QPoint(0, 0)), slot->size());
    });
}

void Toast::dismiss()
{
    hide();
    if (_closeButton && _closeButton->parentWidget() != _closeSlot)
        _closeButton->hide();
    deleteLater();
}

Toast* ShowToast::show(QWidget* context, ToastKind kind, const QString& message)
{
    AppNavigator* nav = AppNavigator::of(context);
    if (!nav)
        return nullptr;
    ToastStack* stack = stackOf(nav);
    auto* toast = new Toast(kind, message);
    stack->add(toast);
    QPointer<Toast> guard(toast);
    Timers::singleShot(durationMs, toast, [guard] {
        if (guard)
            guard->dismiss();
    });
    return toast;
}

Toast* ShowToast::error(QWidget* context, const QString& message)
{
    return show(context, ToastKind::error, message);
}

Toast* ShowToast::success(QWidget* context, const QString& message)
{
    return show(context, ToastKind::success, message);
}

Toast* ShowToast::warning(QWidget* context, const QString& message)
{
    return show(context, ToastKind::warning, message);
}

Toast* ShowToast::info(QWidget* context, const QString& message)
{
    return show(context, ToastKind::info, message);
}

QList<Toast*> ShowToast::shown(QWidget* context)
{
    QList<Toast*> result;
    AppNavigator* nav = AppNavigator::of(context);
    if (!nav)
        return result;
    for (Toast* t : nav->findChildren<Toast*>()) {
        if (!t->isHidden())
            result << t;
    }
    return result;
}
