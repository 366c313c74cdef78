#pragma once
// The update download's progress dialog: the percentage with two decimals,
// a ring filled to it, "downloading" and a cancel button. Cancel closes the
// dialog and then marks the download cancelled. When the service gives no
// size for the download, a running bar stands in for the percentage.

#include "controllers/app_updater_controller.h"

#include <QPointer>
#include <QWidget>

class QLabel;
class QProgressBar;
class UpdateProgress;

class UpdaterDialogScreen : public QWidget {
    Q_OBJECT
public:
    explicit UpdaterDialogScreen(UpdateProgress* progress, QWidget* parent = nullptr);

    QSize sizeHint() const override { return {320, 320}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();

    QPointer<UpdateProgress> _progress;
    QLabel* _percent;
    QProgressBar* _busy;
};

// Opens the dialog over `context`'s window; a tap outside does not close it.
void showUpdaterDialog(QWidget* context, UpdateProgress* progress);

// The screen side of the updater flow for the update sheet `context`.
AppUpdaterController::Screen updaterScreenFor(QWidget* context);
