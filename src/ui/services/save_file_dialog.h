#pragma once
// The save dialog of the exports: titled "Faylni saqlash", a default file
// name, the extension offered beside all files, and a question before an
// existing file is replaced. It is the same widget dialog on every system,
// its labels in the language of the screens. Shown with open(), never
// exec(), and awaited: the chosen path is read when the user answers, so the
// dialog's own end (closing its window, the window under it closed) can
// never turn a Save into a Cancel or leave the caller waiting.

#include "core/utils/workbook.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QFileDialog;
class QWidget;

namespace SaveFileDialog {

// The chosen path, or none when the user cancelled (or the window the
// dialog belongs to went away).
QCoro::Task<std::optional<QString>> ask(QWidget* context, QString defaultName,
                                        QString title = QStringLiteral("Faylni saqlash"),
                                        QString extension = QStringLiteral("xlsx"));

// The workbook exports' road: asks for the path, and only then builds the
// workbook and writes it to the path exactly as chosen. A cancelled dialog
// builds and writes nothing. With `consoleLines` the console hears
// "Fayl tanlanmadi" on a cancel and "Excel file saved at " + the path after
// the write. A failed write shows an error toast with the file system's
// error over `context` and throws that error.
QCoro::Task<> saveWorkbook(QWidget* context, QString defaultName, std::function<till::Workbook()> build,
                           bool consoleLines = false);

// A failed write of an export, told to the user: an error toast over
// `context` (when it still exists) holding the file system's error.
void showWriteError(QWidget* context, const QString& error);

// The dialog while it is shown (for the screens' tests, which type into it),
// or none.
QFileDialog* shownDialog();

} // namespace SaveFileDialog
