/*
 * Runs a short Python script in a child process and turns the JSON it prints into sheet names and
 * rows of text. The call blocks until the child ends or its time is up; a failed run returns only
 * the error text.
 */
#include "workbook_reader.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

namespace test {

namespace {

// data_only gives a formula's stored result, not the formula, and None if no result was stored. A
// row of None, 5 and 2.5 becomes "", "5" and "2.5". json.dumps escapes non-ASCII text, so the
// child's output encoding doesn't matter.
const char* const kWorkbookReaderScript = R"PY(
import json, sys
import openpyxl
book = openpyxl.load_workbook(sys.argv[1], read_only=True, data_only=True)
out = {"names": book.sheetnames, "sheets": {}}
for sheet in book.worksheets:
    rows = []
    for row in sheet.iter_rows(values_only=True):
        rows.append(["" if v is None else str(v) for v in row])
    out["sheets"][sheet.title] = rows
print(json.dumps(out))
)PY";

} // namespace

WorkbookRead readWorkbookWithPython(const QString& path) {
    WorkbookRead read;
    // The system's interpreter, where the package manager put openpyxl; a
    // developer's own python3 earlier on PATH may lack it.
    const QString interpreter = QFile::exists(QStringLiteral("/usr/bin/python3"))
                                    ? QStringLiteral("/usr/bin/python3")
                                    : QStringLiteral("python3");
    QProcess python;
    python.start(interpreter,
                 {QStringLiteral("-c"), QString::fromUtf8(kWorkbookReaderScript), path});
    // False also when the interpreter could not start, not only after 30 seconds; hence
    // errorString in the message beside stderr.
    if (!python.waitForFinished(30000) || python.exitStatus() != QProcess::NormalExit
        || python.exitCode() != 0) {
        read.error = QStringLiteral("python3-openpyxl could not read %1: %2 %3")
                         .arg(path, python.errorString(),
                              QString::fromUtf8(python.readAllStandardError()));
        return read;
    }
    const QJsonObject root = QJsonDocument::fromJson(python.readAllStandardOutput()).object();
    for (const QJsonValue& name : root.value(QStringLiteral("names")).toArray())
        read.sheetNames << name.toString();
    const QJsonObject sheets = root.value(QStringLiteral("sheets")).toObject();
    // QJsonObject iterates by sorted key, so only sheetNames keeps the workbook's order.
    for (auto it = sheets.begin(); it != sheets.end(); ++it) {
        QList<QStringList> rows;
        for (const QJsonValue& row : it.value().toArray()) {
            QStringList cells;
            for (const QJsonValue& cell : row.toArray()) cells << cell.toString();
            rows << cells;
        }
        read.sheets.insert(it.key(), rows);
    }
    return read;
}

} // namespace test
