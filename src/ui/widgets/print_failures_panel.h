#pragma once
// The kitchen tickets and badges that did not print, shown over the top
// right corner of the main window, one row each: which order, place and
// printer in the screens' language, the spooler's words in a small grey
// line beneath, and two buttons, "send again" and "seen". A row stays until
// the cashier has pressed one of them; the panel hides when none is left.

#include <QFrame>

class PrintFailuresPanel : public QFrame {
    Q_OBJECT
public:
    // Object name "printFailures"; a child of `window`, kept over its pages.
    explicit PrintFailuresPanel(QWidget* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuild();
    void place();
};
