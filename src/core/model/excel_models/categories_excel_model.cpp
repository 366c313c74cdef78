/*
 * Builds the category report in two passes: rows are first grouped by their exact category name,
 * then each group is written to the sheet its cleaned name leads to. Cleaning can make two
 * different names equal, so sheets are looked up by the lower-case cleaned name before one is
 * added.
 */
#include "core/model/excel_models/categories_excel_model.h"

#include <QHash>

QString CategoriesExcelModel::fileName(const QString& period)
{
    return till::Workbook::safeFileName(period + QStringLiteral("_categories_report.xlsx"));
}

QString CategoriesExcelModel::sheetName(const QString& categoryName)
{
    // Working on whole code points keeps the cut below from splitting a surrogate pair.
    QList<uint> chars = categoryName.toUcs4();
    for (uint& c : chars)
        if (c == '[' || c == ']' || c == ':' || c == '*' || c == '?' || c == '/' || c == '\\' || c < 0x20)
            c = '_';
    if (chars.size() > 31)
        chars.resize(31);
    if (!chars.isEmpty() && chars.first() == '\'')
        chars.first() = '_';
    // Tested after the cut, because cutting can leave an apostrophe last: 30 letters, an
    // apostrophe and more text end in "_".
    if (!chars.isEmpty() && chars.last() == '\'')
        chars.last() = '_';
    if (chars.isEmpty())
        chars.append('_');
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(chars.constData()), chars.size());
}

till::Workbook CategoriesExcelModel::workbook(const QList<CategoriesExcelModel>& rows, const QString& period)
{
    till::Workbook book;
    if (rows.isEmpty()) {
        book.addSheet(QStringLiteral("Sheet1"));
        return book;
    }
    // Rows grouped by category name, in the order the names first appear.
    QList<QString> names;
    // The pointers refer into `rows`, which must stay unchanged until the sheets are written.
    QHash<QString, QList<const CategoriesExcelModel*>> groups;
    for (const CategoriesExcelModel& r : rows) {
        if (!groups.contains(r.categoryName))
            names.append(r.categoryName);
        groups[r.categoryName].append(&r);
    }
    // Sheets by their name in lower case.
    QHash<QString, int> sheets;
    for (const QString& category : names) {
        const QString name = sheetName(category);
        // -1 means no sheet yet; "A/B" and "A_B" both come out as "A_B" and share one.
        int sheet = sheets.value(name.toLower(), -1);
        if (sheet < 0) {
            sheet = book.addSheet(name);
            sheets.insert(name.toLower(), sheet);
        }
        book.appendRow(sheet, {QStringLiteral("Mahsulot nomi"), QStringLiteral("Narxi"), QStringLiteral("Miqdori"),
                               QStringLiteral("O'lchov"), QStringLiteral("Umumiy narxi"), QStringLiteral("Muddat")});
        for (const CategoriesExcelModel* r : groups.value(category))
            book.appendRow(sheet, {r->productName, r->price, r->amount, r->measure, r->totalPrice, period});
    }
    return book;
}
