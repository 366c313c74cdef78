#pragma once
// The waste of a range (booked by hand, and automatic from recipes) against
// the stock that purchases brought in, by movement, by ingredient and by
// reason; exported to a workbook of up to four sheets.

#include "core/services/warehouse/warehouse_reports.h"
#include "ui/pages/warehouse_pages/reports/report_page_frame.h"

#include <QHash>

template <typename T>
class WarehouseTableModel;
class SimpleButton;
class QStackedLayout;

class WasteReportPage : public ReportPageFrame {
    Q_OBJECT
public:
    explicit WasteReportPage(const AppColors& colors, QWidget* parent = nullptr);
    void reload() override;

    // "all", "waste" or "waste_auto"; "transactions", "byIngredient" or
    // "byReason".
    void setFilter(const QString& filter);
    void setView(const QString& view);
    QString view() const { return _view; }
    WarehouseTableModel<WarehouseTransaction>* movementsModel() const { return _movements; }
    WarehouseTableModel<WarehouseReports::WasteSummary>* ingredientsModel() const { return _ingredients; }
    WarehouseTableModel<WarehouseReports::WasteSummary>* reasonsModel() const { return _reasons; }

private:
    void refresh();
    QList<WarehouseTransaction> _waste;
    QList<WarehouseTransaction> _bought;
    WarehouseReports::WasteFigures _figures;
    QString _filter = QStringLiteral("all");
    QString _view = QStringLiteral("transactions");
    WarehouseTableModel<WarehouseTransaction>* _movements;
    WarehouseTableModel<WarehouseReports::WasteSummary>* _ingredients;
    WarehouseTableModel<WarehouseReports::WasteSummary>* _reasons;
    QStackedLayout* _views;
    QWidget* _filters;
    QHash<QString, SimpleButton*> _tabs;
    ReportCard* _total;
    ReportCard* _percent;
    ReportCard* _manual;
    ReportCard* _automatic;
    ReportCard* _top;
};
