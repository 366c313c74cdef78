#pragma once
// Short lists on the receipt printer: the stock of every ingredient, one
// ingredient's daily use or purchases, its use per product sold, and what
// one employee sold on a day by category. Drawn with DejaVu Sans, printed
// with the printer's own paper settings and without time limit; on an error
// the system print dialog opens with the same document.

#include "core/model/category_model/category_model.h"
#include "core/model/employee_models/employee_model.h"
#include "core/model/app_model.h"
#include "core/model/product_models/ingredient_model.h"
#include "core/model/product_models/product_model.h"
#include "core/model/warehouse_models/chart_data.h"
#include "core/services/printing/pdf_layout.h"

#include <QDate>
#include <QList>
#include <QLocale>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

// One category of an employee's sales of a day.
struct EmployeeFoodCategory {
    Category category;
    struct Line {
        Product product;
        double amount = 0;
    };
    // By product id, in the order given.
    QList<Line> products;
};

class WarehousePrinterServices {
public:
    // Every stored ingredient with its stock, titled "warehouse" and dated
    // now (month names in `locale`).
    static QCoro::Task<> ingredientWarehousePrint(QLocale locale);
    // One ingredient's daily use (or purchases, with `shopping`).
    static QCoro::Task<> ingredientUsagePrint(QList<ChartData> entries, Ingredient ingredient, bool shopping);
    // One ingredient's use per product sold.
    static QCoro::Task<> ingredientForFoodPrint(QList<ChartData> entries, Ingredient ingredient);
    // One employee's sales of `date` by category; of the days `date` to
    // `lastDay` when a later last day is given (the heading names both).
    static QCoro::Task<> printEmployeeFood(QLocale locale, QDate date, Employee employee,
                                           QList<EmployeeFoodCategory> food, QDate lastDay = {});

    // The shared list layout.
    static pdf::Document buildList(const AppModel& settings, const QString& title, const QList<ChartData>& entries,
                                   const QString& unit, const std::optional<QString>& subtitle);
    static pdf::Document buildEmployeeFood(const AppModel& settings, const QLocale& locale, QDate date,
                                           const Employee& employee, const QList<EmployeeFoodCategory>& food,
                                           QDate lastDay = {});

private:
    static QCoro::Task<> print(QString title, QList<ChartData> entries, QString unit,
                               std::optional<QString> subtitle = std::nullopt);
    static QCoro::Task<> send(AppModel settings, pdf::Document document);
};
