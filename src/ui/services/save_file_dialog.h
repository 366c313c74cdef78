#pragma once
// The save dialog of the workbook exports: titled "Faylni saqlash", a
// default file name, "xlsx" offered beside all files, and a question before
// an existing file is replaced. Shown with open(), never exec(), and
// awaited; tests put a chooser of their own in its place.

#include "core/utils/workbook.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QWidget;

namespace SaveFileDialog {

// The chosen path, or none when the user cancelled.
QCoro::Task<std::optional<QString>> ask(QWidget* context, QString defaultName,
                                        QString title = QStringLiteral("Faylni saqlash"),
                                        QString extension = QStringLiteral("xlsx"));

// The workbook exports' road: asks for the path, and only then builds the
// workbook and writes it to the path exactly as chosen. A cancelled dialog
// builds and writes nothing. With `consoleLines` the console hears
// "Fayl tanlanmadi" on a cancel and "Excel file saved at " + the path after
// the write. A failed write throws the file system's error.
QCoro::Task<> saveWorkbook(QWidget* context, QString defaultName, std::function<till::Workbook()> build,
                           bool consoleLines = false);

// Answers in place of the dialog (none: the real dialog).
using Chooser = std::function<std::optional<QString>(const QString& defaultName)>;
void setChooser(Chooser chooser);

} // namespace SaveFileDialog
