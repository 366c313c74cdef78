#include "core/utils/workbook.h"

#include "support/workbook_reader.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(Workbook, SheetsRowsAndCellKindsReadBackByAnotherReader)
{
    till::Workbook book;
    const int first = book.addSheet(QStringLiteral("Sheet1"));
    const int second = book.addSheet(QStringLiteral("Ingredientlar"));
    book.appendRow(first, {QStringLiteral("Sana"), QStringLiteral("Summa"), QStringLiteral("Izoh")});
    book.appendRow(first, {QStringLiteral("2026-03-05 10:15"), -5000.0, QStringLiteral("Ijara — mart")});
    book.appendRow(first, {QStringLiteral("2026-03-05 11:00"), 3333.333, QVariant()});
    book.appendRow(second, {QStringLiteral("Un"), 2, true});

    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("nested/more/report.xlsx"));
    QString error;
    ASSERT_TRUE(book.save(path, &error)) << error.toStdString();

    const test::WorkbookRead read = test::readWorkbookWithPython(path);
    ASSERT_TRUE(read.error.isEmpty()) << read.error.toStdString();
    EXPECT_EQ(read.sheetNames, (QStringList{QStringLiteral("Sheet1"), QStringLiteral("Ingredientlar")}));
    const QList<QStringList> rows = read.sheet(QStringLiteral("Sheet1"));
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0], (QStringList{QStringLiteral("Sana"), QStringLiteral("Summa"), QStringLiteral("Izoh")}));
    EXPECT_EQ(rows[1], (QStringList{QStringLiteral("2026-03-05 10:15"), QStringLiteral("-5000"),
                                    QStringLiteral("Ijara — mart")}));
    EXPECT_EQ(rows[2].value(1), QStringLiteral("3333.333"));
    EXPECT_EQ(rows[2].value(2), QString());
    EXPECT_EQ(read.sheet(QStringLiteral("Ingredientlar")).value(0),
              (QStringList{QStringLiteral("Un"), QStringLiteral("2"), QStringLiteral("True")}));
}

TEST(Workbook, ABadSheetOrAnUnwritablePathFailsWithAnErrorAndLeavesNoFile)
{
    QTemporaryDir folder;
    {
        till::Workbook book;
        book.addSheet(QStringLiteral("a/b"));
        QString error;
        const QString path = folder.filePath(QStringLiteral("bad.xlsx"));
        EXPECT_FALSE(book.save(path, &error));
        EXPECT_TRUE(error.contains(QStringLiteral("a/b"))) << error.toStdString();
        EXPECT_FALSE(QFile::exists(path));
    }
    {
        till::Workbook book;
        book.addSheet(QStringLiteral("Kitchen"));
        QFile blocker(folder.filePath(QStringLiteral("blocker")));
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QString error;
        EXPECT_FALSE(book.save(folder.filePath(QStringLiteral("blocker/kitchen.xlsx")), &error));
        EXPECT_FALSE(error.isEmpty());
    }
    {
        // No sheet at all still makes a file a spreadsheet program opens.
        const QByteArray bytes = till::Workbook().encode();
        EXPECT_TRUE(bytes.startsWith("PK"));
    }
}
