#pragma once
// Every stock movement of a range, of any type, with the value that came
// in, the value that went out and the balance of the two.

#include "core/model/warehouse_models/warehouse_transaction.h"
#include "ui/pages/warehouse_pages/reports/report_page_frame.h"

template <typename T>
class WarehouseTableModel;

// The table reads the movements page by page as it is scrolled; the cards
// are summed in one pass over the stored movements.
class IncomeExpenseReportPage : public ReportPageFrame {
    Q_OBJECT
public:
    explicit IncomeExpenseReportPage(const AppColors& colors, QWidget* parent = nullptr);
    void reload() override;
    WarehouseTableModel<WarehouseTransaction>* model() const { return _model; }
    // Rows read per page.
    static constexpr int pageSize = 200;

private:
    WarehouseTableModel<WarehouseTransaction>* _model;
    ReportCard* _income;
    ReportCard* _expense;
    ReportCard* _net;
};
