#pragma once
// The small line icons of the shared controls, drawn from built-in vector
// shapes in any colour and size.

#include <QColor>
#include <QIcon>
#include <QPixmap>

enum class AppIcon {
    arrowBack,
    check,
    picker,
    trash,
    warning,
    shift,
    capsLock,
    backspace,
    globe,
    keyboardHide,
    dragHandle,
    close,
    toastError,
    toastSuccess,
    toastWarning,
    toastInfo,
    printer,
    payments,
    qrCode,
    sync,
    undo,
    help,
    note,
    percent,
    discount,
    receipt,
    search,
    pencil,
    plus,
    reorder,
    diningTable,
    gridView,
    keyboard,
    upload,
    arrowForward,
    checkCircle,
    circleOutline,
    drink,
    ruler,
    cancel,
};

// A square pixmap of `size` logical pixels (sharp on high-density screens).
QPixmap appIconPixmap(AppIcon icon, int size, const QColor& color, qreal devicePixelRatio = 1.0);
QIcon appIcon(AppIcon icon, const QColor& color);
