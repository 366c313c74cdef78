#pragma once
// The categories report's workbook: one sheet per category, named by the
// category, holding the header row "Mahsulot nomi", "Narxi", "Miqdori",
// "O'lchov", "Umumiy narxi", "Muddat" and that category's products (the
// period text in the last column). Without rows the workbook holds one empty
// sheet "Sheet1".
//
// Sheet names follow the workbook rules: the characters []:*?/\ become "_",
// a leading or trailing apostrophe too, names are cut to 31 characters, and
// names equal but for letter case share one sheet (the first one's name:
// each group adds its header row and rows after those already there), so
// no row is ever lost to a name. A category called "Sheet1" keeps its sheet
// and its rows.

#include "core/utils/workbook.h"

#include <QList>
#include <QString>

struct CategoriesExcelModel {
    QString categoryName;
    QString productName;
    double price = 0;
    double amount = 0;
    QString measure;
    double totalPrice = 0;

    // `period` followed by "_categories_report.xlsx", with the characters a
    // file name cannot hold replaced by "_".
    static QString fileName(const QString& period);
    // The sheet a category's rows go to.
    static QString sheetName(const QString& categoryName);
    static till::Workbook workbook(const QList<CategoriesExcelModel>& rows, const QString& period);
};
