#pragma once
// The purchases of a range grouped by supplier, largest total first; a
// supplier's line opens to list its purchases.

#include "core/services/warehouse/warehouse_reports.h"
#include "ui/pages/warehouse_pages/reports/report_page_frame.h"

template <typename T>
class WarehouseTableModel;

class SupplierReportPage : public ReportPageFrame {
    Q_OBJECT
public:
    // A line of the table: a supplier, or (purchase >= 0) one of its
    // purchases under the open supplier.
    struct Line {
        int group = 0;
        int purchase = -1;
    };
    explicit SupplierReportPage(const AppColors& colors, QWidget* parent = nullptr);
    void reload() override;
    WarehouseTableModel<Line>* model() const { return _model; }
    const QList<WarehouseReports::SupplierGroup>& groups() const { return _groups; }
    // Opens the supplier of that line, or closes it when it is the open one.
    void toggle(int row);

private:
    void showLines();
    double grandTotal() const;
    WarehouseTableModel<Line>* _model;
    QList<WarehouseReports::SupplierGroup> _groups;
    std::optional<QString> _expanded;
    QLabel* _countChip;
    QLabel* _totalChip;
};
