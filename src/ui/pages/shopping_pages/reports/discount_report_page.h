#pragma once
// The orders given a discount on a range of whole days, newest first, with
// the total, number and average of the discounts; saved as a workbook or as
// a ";"-separated file for printing.

#include "core/model/order_models/order_model.h"
#include "ui/pages/warehouse_pages/reports/report_page_frame.h"

template <typename T>
class WarehouseTableModel;

class DiscountReportPage : public ReportPageFrame {
    Q_OBJECT
public:
    explicit DiscountReportPage(const AppColors& colors, QWidget* parent = nullptr);
    void reload() override;
    void pickDays(const QDate& first, const QDate& last) override;
    WarehouseTableModel<Order>* model() const { return _model; }
    // The print file: the save dialog, then the file at the chosen path.
    void printReport();

private:
    void showFigures();
    WarehouseTableModel<Order>* _model;
    ReportCard* _total;
    ReportCard* _count;
    ReportCard* _average;
};
