#pragma once
// The fiscal report of one month in three tabs: the Z-reports (day closings)
// of the fiscal module, the module's state and memory, and the fiscalised
// orders. The Z-reports and the receipts can be saved as workbooks.
//
// Opening starts all three loads; a new year or month reloads the receipts
// and the Z-reports; a tap on a tab reloads that tab. Loads run side by side
// and the progress ring stays while any of them runs. Of two loads of the
// same kind the newest started wins: an older answer is dropped.

#include "controllers/fiscal_monitoring.h"
#include "core/config/app_colors.h"

#include <QColor>
#include <QWidget>

class CustomPopupMenu;
class FilterChip;
class QLabel;
class QListView;
class QStackedLayout;
class QVBoxLayout;
template <typename T> class RecordListModel;

class MonitoringFiscalPage : public QWidget {
    Q_OBJECT
public:
    enum Tab { zReportsTab = 0, fiscalModuleTab = 1, fiscalReceiptsTab = 2 };

    explicit MonitoringFiscalPage(QWidget* parent = nullptr);

    int selectedTab() const { return _tab; }
    int year() const { return _year; }
    int month() const { return _month; }
    bool isLoading() const { return _running > 0; }
    qint64 zReportCount() const { return _zReportCount; }
    const QList<QposZReportInfo>& zReports() const;
    const std::optional<QposFiscalInfo>& moduleInfo() const { return _info; }
    const QList<FiscalReceiptRow>& receipts() const;

    void selectTab(int tab);
    void setYear(int year);
    void setMonth(int month);
    void exportTab();

    // A tiyin amount in the currency unit: 12345678 shows "123 457 UZS".
    static QString formatTiyin(qint64 tiyin);
    // "0%" below a maximum of 1, else count / maximum × 100 with one
    // decimal and "%".
    static QString occupancy(qint64 count, qint64 maximum);
    // The used share of a memory (0 below a maximum of 1) and its colour:
    // red above 0.9, orange above 0.7, else green.
    static double memoryRatio(qint64 count, qint64 maximum);
    static QColor memoryColor(double ratio);
    // The uzbek month names, 1 to 12.
    static QString monthName(int month);

Q_SIGNALS:
    // A load has ended (stored or dropped).
    void loadEnded();

private:
    QCoro::Task<> loadZReports();
    QCoro::Task<> loadFiscalInfo();
    QCoro::Task<> loadFiscalReceipts();
    void startLoad(int tab);
    void loadFailed(const QString& what, const QString& error);
    void showBody();
    void showZReports();
    void showFiscalInfo();
    void showFiscalReceipts();
    // Asks, then books the answer to a receipt the module may have
    // registered and shows the tab again.
    void answerReceipt(qint64 key, const QString& line, bool receiptStands);
    QWidget* fiscalInfoCard(const QString& title, const QList<std::pair<QString, QString>>& items);
    QWidget* memoryProgressCard(const QString& title, qint64 maximum, qint64 count);

    AppColors _colors;
    int _tab = zReportsTab;
    int _year;
    int _month;
    int _running = 0;
    int _generation[3] = {0, 0, 0};
    qint64 _zReportCount = 0;
    std::optional<QposFiscalInfo> _info;
    RecordListModel<QposZReportInfo>* _zModel;
    RecordListModel<FiscalReceiptRow>* _receiptModel;
    QList<FiscalReceiptRow> _noReceipts;
    QLabel* _yearLabel;
    QLabel* _monthLabel;
    FilterChip* _tabs[3];
    QStackedLayout* _body;
    QStackedLayout* _zStack;
    QWidget* _zSummary;
    QStackedLayout* _receiptStack;
    QWidget* _receiptSummary;
    QVBoxLayout* _infoColumn;
};
