#pragma once

#include <QList>
#include <QMainWindow>
#include <QPointer>

#include <qcoro/qcorotask.h>

class AppNavigator;
class QLabel;

// The till's one top-level window. Pages, dialogs and side sheets are routes
// of its navigator.
class AppWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit AppWindow(QWidget* parent = nullptr);
    AppNavigator* navigator() const { return _navigator; }

    // Where the window first opens on a screen whose free area is
    // `available`: 1280 x 800, or less where the screen is smaller (room kept
    // for the title bar), centred.
    static QRect initialGeometry(const QRect& available);
    // The notice of PINs guessed from the network, naming the addresses
    // whose wrong PINs spent the till's budget (most first).
    static QString guessingText(const QStringList& addresses);
    // Shows the window as it was left: full screen when the stored
    // full-screen flag says so.
    QCoro::Task<> showAsStored();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // Shows or hides a notice above the pages: at once while no page is
    // shown, else when the pages change or the window is resized.
    void showNotice(QLabel* notice, bool shown);
    void settleNotices();
    // The routes changed: a waiting notice comes with a new page, never
    // when a sheet or dialog opens or closes over the page shown (closing,
    // it would leave that page lower than it was).
    void pagesChanged();

    AppNavigator* _navigator;
    QList<QLabel*> _notices;
    // The page route the notices last settled under.
    QPointer<QObject> _settledPage;
};
