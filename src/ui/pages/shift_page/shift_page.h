#pragma once
// The shift page (page 15 of the administrator's main page): one day of the
// fiscal shift as the Rahmat module recorded it — open or closed, sales and
// refunds in cash and card, the VAT, the net takings, the receipt numbers
// and the first and last operation. It prints the shift report of the day
// and closes the fiscal day. Nothing is stored by the page: the open state
// is worked out from the module's receipts and the settings' last close.

#include "ui/pages/shift_page/shift_summary.h"

#include <QDate>
#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>

class QVBoxLayout;

class ShiftPage : public QWidget {
    Q_OBJECT
public:
    explicit ShiftPage(QWidget* parent = nullptr);
    ~ShiftPage() override;

    bool isLoading() const { return _loading; }
    QDate selectedDay() const { return _day; }
    const QList<RahmatReceiptListItem>& receipts() const { return _receipts; }
    const std::optional<ShiftSummary>& summary() const { return _summary; }
    std::optional<DateTime> knownCloseTime() const { return _closedAt; }

    // Reads the settings and the module's receipts; the newest load wins.
    void load();
    // Shows `day` from the receipts already held.
    void chooseDay(const QDate& day);
    void pickDate();
    void onOpen();
    void onClose();
    void onPrintReport();

Q_SIGNALS:
    void loaded();
    void closeFinished(bool closed);
    void reportPrinted();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QCoro::Task<> runLoad(quint64 seq);
    void recompute();
    void rebuild();
    bool isToday() const;

    bool _loading = true;
    quint64 _loadSeq = 0;
    QDate _day;
    QList<RahmatReceiptListItem> _receipts;
    std::optional<DateTime> _closedAt;
    std::optional<ShiftSummary> _summary;
    QPointer<QVBoxLayout> _slot;
    QPointer<QWidget> _content;
    // A narrow page (a phone's) stacks what a wide one lays side by side.
    bool _narrow = false;
};
