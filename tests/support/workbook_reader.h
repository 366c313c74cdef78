#pragma once
// Reads a workbook file back with an independent reader (python3-openpyxl),
// so a test sees what a spreadsheet program would see.

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

namespace test {

struct WorkbookRead {
    QString error;                                 // empty when the file was read
    QStringList sheetNames;                        // in workbook order
    QMap<QString, QList<QStringList>> sheets;      // cells as text: "" blank,
                                                   // numbers as Python prints them
    const QList<QStringList> sheet(const QString& name) const { return sheets.value(name); }
};

WorkbookRead readWorkbookWithPython(const QString& path);

} // namespace test
