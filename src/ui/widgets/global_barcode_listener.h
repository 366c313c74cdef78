#pragma once
// Wraps a screen and turns the key bursts of a keyboard-wedge barcode scanner
// into scans, whatever control holds the focus. It watches every key press of
// the application and never takes one: the focused control still gets each
// key, the Enter of a scan included. Only the listener of the top-most shown
// page takes a scan; listeners of pages below it (or below a dialog) see the
// keys but hand nothing on, unless every route above theirs is a side
// sheet or another route that declares it works for the page below.

#include "core/utils/barcode_burst.h"

#include <QWidget>

#include <functional>

class GlobalBarcodeListener : public QWidget {
    Q_OBJECT
public:
    // `onScan` gets each scan's text, untrimmed.
    GlobalBarcodeListener(QWidget* child, std::function<void(const QString&)> onScan,
                          int maxKeyGapMs = 80, int minLength = 5, QWidget* parent = nullptr);
    ~GlobalBarcodeListener() override;

    const BarcodeBurst& burst() const { return _burst; }
    // Whether a scan now goes to this listener's owner.
    bool takesScans() const;
    // Set to true on the content of a route that leaves scans to the page
    // below it.
    static constexpr const char* scansGoBelowProperty = "scansGoBelow";

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void(const QString&)> _onScan;
    BarcodeBurst _burst;
};
