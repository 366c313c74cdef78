/*
 * Checks both ways of writing a spreadsheet: a workbook built in memory and saved whole, and a
 * stream that takes rows one by one and makes its file appear only on finish. The good files are
 * read back by a separate Python reader, so a mistake in the writer cannot be hidden by the same
 * mistake in the reader. That reader gives every cell as text, which is why numbers and booleans
 * are compared as strings. Failures have to come back as false with an error text, not as an
 * exception.
 */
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
    // An invalid QVariant is an empty cell and reads back as empty text.
    book.appendRow(first, {QStringLiteral("2026-03-05 11:00"), 3333.333, QVariant()});
    book.appendRow(second, {QStringLiteral("Un"), 2, true});

    QTemporaryDir folder;
    // Neither folder exists yet, so save has to create both.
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
    // value() gives an empty string for an index out of range, so the empty last cell passes
    // whether the reader returns it or drops it.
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
        // Adding the sheet reports nothing; the name is refused at save, whose error has to quote
        // it.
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
        // A plain file stands where a folder is needed, so the folder cannot be created and save
        // fails although the workbook itself is fine.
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
        // An xlsx file is a ZIP archive, and PK are the first bytes of one.
        EXPECT_TRUE(bytes.startsWith("PK"));
    }
}

// The streamed workbook of a long list: its rows read back as written, the
// file there only once it is whole, and a failed one leaving none.
TEST(Workbook, AStreamWritesItsRowsAsTheyComeAndAFailedOneLeavesNoFile)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("nested/ledger.xlsx"));
    {
        till::WorkbookStream stream(path, QStringLiteral("Sheet1"));
        ASSERT_TRUE(stream.appendRow({QStringLiteral("Sana"), QStringLiteral("Summa"), QStringLiteral("Izoh")}));
        // Row i holds 1000.5 - i, so the last one, i = 1999, holds -998.5. With the header in
        // front it is rows[2000] of 2001.
        for (int i = 0; i < 2000; ++i)
            ASSERT_TRUE(stream.appendRow({QStringLiteral("r%1").arg(i), 1000.5 - i,
                                          i == 0 ? QVariant(QStringLiteral("=1+2")) : QVariant()}));
        // All the rows are handed over, yet nothing stands at the target path until finish, so
        // nobody can open half a list.
        EXPECT_FALSE(QFile::exists(path));
        QString error;
        ASSERT_TRUE(stream.finish(&error)) << error.toStdString();
    }
    const test::WorkbookRead read = test::readWorkbookWithPython(path);
    ASSERT_TRUE(read.error.isEmpty()) << read.error.toStdString();
    const QList<QStringList> rows = read.sheet(QStringLiteral("Sheet1"));
    ASSERT_EQ(rows.size(), 2001);
    // Text that begins with an equals sign has to stay text and not turn into a formula.
    EXPECT_EQ(rows[1], (QStringList{QStringLiteral("r0"), QStringLiteral("1000.5"), QStringLiteral("=1+2")}));
    EXPECT_EQ(rows[2000].value(1), QStringLiteral("-998.5"));

    QFile blocker(folder.filePath(QStringLiteral("blocker")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    struct Case {
        QString path, sheet;
    };
    // The first case fails by its place, a folder that is really a file; the second by its sheet
    // name, in a folder that can be written.
    for (const Case& c : {Case{folder.filePath(QStringLiteral("blocker/x.xlsx")), QStringLiteral("Sheet1")},
                          Case{folder.filePath(QStringLiteral("bad.xlsx")), QStringLiteral("a/b")}}) {
        till::WorkbookStream stream(c.path, c.sheet);
        // The result is left unread on purpose: whenever the stream notices the failure, finish is
        // where it must be reported.
        stream.appendRow({QStringLiteral("x")});
        QString error;
        EXPECT_FALSE(stream.finish(&error)) << c.path.toStdString();
        EXPECT_FALSE(error.isEmpty());
        EXPECT_FALSE(QFile::exists(c.path));
    }
}
