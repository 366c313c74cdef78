#pragma once
// The ingredient report strip: the ingredients used per day over a period,
// with quantities, unit prices and costs, and the total cost of the period,
// on the receipt printer. Printed without the printer's own paper settings
// and without time limit; on an error the system print dialog opens.

#include "core/model/app_model.h"
#include "core/services/printing/pdf_layout.h"

#include <QDate>
#include <QImage>
#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

struct IngredientReportItem {
    QString name;
    // Quantity used.
    double amount = 0;
    double unitPrice = 0;
    // Cost of that quantity.
    double total = 0;
};

struct IngredientReportDay {
    // Printed as given ("yyyy-MM-dd" from the ingredient page).
    QString date;
    QList<IngredientReportItem> items;
};

class PrinterRecipeServices {
public:
    PrinterRecipeServices(AppModel model, QDate from, QDate to);

    QCoro::Task<> printIngredientReport(QList<IngredientReportDay> days);
    pdf::Document buildDocument(const QList<IngredientReportDay>& days, const QImage& logo) const;
    static double pageHeightMm(const QList<IngredientReportDay>& days);

private:
    AppModel _model;
    QDate _from;
    QDate _to;
};
