#pragma once
// The buttons of the screens: the filled button, the confirm and cancel pair
// at the foot of forms and side sheets, the back buttons and the list row
// with a delete button.

#include "core/config/app_colors.h"
#include "ui/config/app_icons.h"
#include "ui/widgets/simple_button.h"

#include <QMargins>

#include <optional>

class Box;
class QLabel;

class AppPrimaryButton : public SimpleButton {
    Q_OBJECT
public:
    struct Options {
        AppColors colors;
        QString title;
        Action onTap;
        Action onDoubleTap;
        Action onLongPress; // none given: a long press does nothing
        QColor color = AppColors::primary();
        QColor textColor = Qt::white;
        double radius = 14;
        QMargins insets = QMargins(0, 12, 0, 12);
        std::optional<AppIcon> icon; // shown instead of the title
        QWidget* child = nullptr;    // shown instead of icon and title
        QColor borderColor = AppColors::primary();
        double borderWidth = 1;
    };

    explicit AppPrimaryButton(Options options, QWidget* parent = nullptr);

    Box* box() const { return _box; }
    QLabel* titleLabel() const { return _title; }

private:
    Box* _box;
    QLabel* _title = nullptr;
};

class ConfirmCancelButton : public QWidget {
    Q_OBJECT
public:
    struct Options {
        AppColors colors;
        SimpleButton::Action onConfirm; // none given: closes the top route
        SimpleButton::Action onCancel;  // none given: closes the top route
        QString confirmText;            // default: text of key "add"
        QString cancelText;             // default: text of key "close"
        std::optional<AppIcon> confirmIcon;
        std::optional<AppIcon> cancelIcon;
        QColor cancelColor = Qt::white;
        bool hideConfirm = false;
    };

    explicit ConfirmCancelButton(Options options, QWidget* parent = nullptr);

    // Object names "confirmButton" and "cancelButton".
    AppPrimaryButton* confirmButton() const { return _confirm; }
    AppPrimaryButton* cancelButton() const { return _cancel; }

private:
    AppPrimaryButton* _confirm = nullptr;
    AppPrimaryButton* _cancel = nullptr;
};

// The round outlined back button that fills green under the pointer.
class AppSimpleButton : public WebButton {
    Q_OBJECT
public:
    AppSimpleButton(const AppColors& colors, Action onTap, QMargins insets = QMargins(8, 8, 8, 8),
                    QWidget* parent = nullptr);
};

// The round back button; without an action it closes the top route.
class AppBackButton : public SimpleButton {
    Q_OBJECT
public:
    explicit AppBackButton(Action onPressed = {}, QWidget* parent = nullptr);
};

class AppListTile : public SimpleButton {
    Q_OBJECT
public:
    AppListTile(const AppColors& colors, const QString& title, const QString& subtitle, Action onDelete,
                QMargins margin = {}, QWidget* parent = nullptr);

    // Object name "deleteButton".
    SimpleButton* deleteButton() const { return _delete; }

private:
    SimpleButton* _delete;
};
