#pragma once
// How many orders of today, of one day or of a range of days were
// registered with a fiscal receipt and how many without, what each group
// sums to and the VAT the fiscal ones contain (at the settings' VAT rate).
// Orders of every status count. The figures can be saved as a workbook.
//
// The period's orders are summed in a worker reading the order file; days
// are [00:00, next 00:00). Of two loads the newest started wins.

#include "core/config/app_colors.h"

#include <QDate>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>

class QLabel;
class QPushButton;
class QStackedLayout;

class FiscalStatsModal : public QWidget {
    Q_OBJECT
public:
    struct Figures {
        qint64 fiscalCount = 0;
        double fiscalSum = 0;
        qint64 nonFiscalCount = 0;
        double nonFiscalSum = 0;
        double totalVat = 0;
    };

    explicit FiscalStatsModal(QWidget* parent = nullptr);

    bool isLoading() const { return _loading; }
    const Figures& figures() const { return _figures; }
    // "5.03.2025", "1.03.2025 — 15.03.2025", or the word for today.
    QString dateLabel() const;
    // "fiscal_stats_" + the label + ".xlsx".
    QString exportFileName() const;

    void loadToday();
    void loadDay(QDate day);
    void loadRange(QDate first, QDate last);
    void pickDay();
    void pickRange();
    void exportToExcel();

Q_SIGNALS:
    void loadEnded();

private:
    QCoro::Task<> load(QDate first, QDate last);
    void showSelection();
    void showFigures();

    AppColors _colors;
    std::optional<QDate> _chosenDay;
    std::optional<QDate> _rangeStart;
    std::optional<QDate> _rangeEnd;
    Figures _figures;
    bool _loading = true;
    int _generation = 0;
    QLabel* _dateLabel;
    QPushButton* _choices[3];
    QStackedLayout* _body;
    QLabel* _fiscalCount;
    QLabel* _fiscalSum;
    QLabel* _nonFiscalCount;
    QLabel* _nonFiscalSum;
    QLabel* _vat;
};
