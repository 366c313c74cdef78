#pragma once
// The ingredients that sales consumed in a range, ranked by value, in the
// classes A, B and C of their running share.

#include "core/services/warehouse/warehouse_analyses.h"
#include "ui/pages/warehouse_pages/reports/report_page_frame.h"

template <typename T>
class WarehouseTableModel;

class ABCAnalysisPage : public ReportPageFrame {
    Q_OBJECT
public:
    explicit ABCAnalysisPage(const AppColors& colors, QWidget* parent = nullptr);
    void reload() override;
    WarehouseTableModel<ABCItem>* model() const { return _model; }

private:
    void showCards();
    WarehouseTableModel<ABCItem>* _model;
    QList<QLabel*> _counts;
};
