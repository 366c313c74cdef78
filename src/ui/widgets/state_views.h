#pragma once
// The shared placeholders of asynchronous content: the loading ring, the
// error view with its retry button and the empty-list view.

#include "core/config/app_colors.h"

#include <QPixmap>
#include <QMargins>
#include <QWidget>

#include <functional>

class QLabel;
class QVariantAnimation;

// A green ring turning in an 80 x 80 box, centred, with `insets` around it.
class AppLoadingScreen : public QWidget {
    Q_OBJECT
public:
    explicit AppLoadingScreen(QMargins insets = {}, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // Where the ring is drawn: 80 x 80 in the middle of the area within the
    // insets.
    QRectF ringBox() const;
    QMargins _insets;
    QVariantAnimation* _spin;
};

// The loading branch of a screen that shows an asynchronous value.
AppLoadingScreen* RefLoadingScreen();

// "sorryErrorText" and a "tryAgain" button. The button re-runs `retry` (the
// failed provider's refresh); without one it does nothing.
class AppErrorScreen : public QWidget {
    Q_OBJECT
public:
    explicit AppErrorScreen(const AppColors& colors, std::function<void()> retry = {}, QWidget* parent = nullptr);
    // What the person can do, under the title (object name "errorHint").
    void setHint(const QString& text);

private:
    QLabel* _hint = nullptr;
};

// The error branch of a screen that shows an asynchronous value: writes a
// developer log line and shows the error view without a retry.
AppErrorScreen* RefErrorScreen(const AppColors& colors, const QString& error, const QString& stackTrace = {});

// "dataNotFound" under the out-of-stock picture.
class AppEmptyWidget : public QWidget {
    Q_OBJECT
public:
    explicit AppEmptyWidget(QWidget* parent = nullptr);

private:
    // The empty-list picture at `side` pixels, decoded once per size.
    static QPixmap emptyPicture(int side);
};

// A strip that reads "No connection to the main till" (in the user's
// language) while the terminal's last request to its main till got no
// answer, and hides itself once one answers again. Placed at the top of the
// place grid and of the order panel.

QWidget* newMainTillBanner(QWidget* parent = nullptr);

// A bold white-on-red strip across the window for a fault the till cannot
// work around on its own.
QLabel* newAlertBanner(const QString& text, QWidget* parent = nullptr);
