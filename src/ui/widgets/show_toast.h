#pragma once
// Short messages over every screen: error, success, warning and info. Each
// closes by itself after 3 seconds or by its close button.

#include <QColor>
#include <QPointer>
#include <QWidget>

class AppNavigator;

enum class ToastKind { error, success, warning, info };

class Toast : public QWidget {
    Q_OBJECT
public:
    Toast(ToastKind kind, const QString& message, QWidget* parent = nullptr);
    ~Toast() override;
    ToastKind kind() const { return _kind; }
    QString message() const { return _message; }
    static QColor colorOf(ToastKind kind);

    // Object name "toastCloseButton".
    QWidget* closeButton() const { return _closeButton; }
    void dismiss();
    // Puts the close button above the toasts of `navigator`, over its place
    // in the toast.
    void attachCloseButton(AppNavigator* navigator);

private:
    ToastKind _kind;
    QString _message;
    QPointer<QWidget> _closeButton;
    QPointer<QWidget> _closeSlot;
};

class ShowToast {
public:
    static constexpr int durationMs = 3000;

    static Toast* error(QWidget* context, const QString& message);
    static Toast* success(QWidget* context, const QString& message);
    static Toast* warning(QWidget* context, const QString& message);
    static Toast* info(QWidget* context, const QString& message);
    static Toast* show(QWidget* context, ToastKind kind, const QString& message);
    // The toasts shown in the window of `context`, oldest first.
    static QList<Toast*> shown(QWidget* context);
};
