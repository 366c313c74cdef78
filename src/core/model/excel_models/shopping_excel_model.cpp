/*
 * Builds two workbooks: one from the purchases themselves, with a summary sheet and a sheet of
 * their lines, and one from ready daily figures. The first walks the purchases twice, once per
 * sheet, so both sheets keep the same order.
 */
#include "core/model/excel_models/shopping_excel_model.h"

till::Workbook ShoppingExcelModel::build(const QList<Shopping>& purchases)
{
    till::Workbook book;
    const int sheet = book.addSheet(QStringLiteral("Sheet1"));
    book.appendRow(sheet, {QStringLiteral("Sana"), QStringLiteral("Yangilangan sana"), QStringLiteral("Umumiy narxi"),
                           QStringLiteral("Ingredientlar soni"), QStringLiteral("Izoh")});
    // Dates are turned to local time before formatting, so a purchase made near midnight shows the
    // local day. A missing note becomes "-".
    for (const Shopping& s : purchases)
        book.appendRow(sheet, {s.createdDate.toLocal().toQDateTime().toString(QStringLiteral("yyyy.MM.dd")),
                               s.updatedDate.toLocal().toQDateTime().toString(QStringLiteral("yyyy.MM.dd HH:mm")), s.totalPrice,
                               qlonglong(s.items.size()), s.note.value_or(QStringLiteral("-"))});
    const int lines = book.addSheet(QStringLiteral("Ingredientlar"));
    book.appendRow(lines, {QStringLiteral("Xarid sanasi"), QStringLiteral("Ingredient nomi"), QStringLiteral("Miqdori"),
                           QStringLiteral("O'lchov"), QStringLiteral("Narxi")});
    // A purchase without items adds nothing here, though the first sheet lists it with a count of
    // 0.
    for (const Shopping& s : purchases) {
        const QString date = s.createdDate.toLocal().toQDateTime().toString(QStringLiteral("yyyy.MM.dd"));
        // The purchase's date is repeated on each of its lines; a missing measure gives an empty
        // text and a missing price 0.
        for (const RecipeItem& line : s.items)
            book.appendRow(lines, {date, line.ingredient.name, line.amount,
                                   line.ingredient.measure.value_or(QString()), line.price.value_or(0.0)});
    }
    return book;
}

till::Workbook ShoppingStatsExcelModel::workbook(const QList<ShoppingStatsExcelModel>& rows)
{
    till::Workbook book;
    const int sheet = book.addSheet(QStringLiteral("Sheet1"));
    book.appendRow(sheet, {QStringLiteral("Sana"), QStringLiteral("Hafta kuni"), QStringLiteral("Xaridlar soni"),
                           QStringLiteral("Umumiy summa")});
    for (const ShoppingStatsExcelModel& r : rows)
        book.appendRow(sheet, {r.date, r.weekday, r.shoppingCount, r.shoppingTotal});
    return book;
}
