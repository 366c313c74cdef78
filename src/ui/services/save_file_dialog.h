#pragma once
// The save dialog of the workbook exports: titled "Faylni saqlash", a
// default file name, "xlsx" offered beside all files, and a question before
// an existing file is replaced. Shown with open(), never exec(), and
// awaited; tests put a chooser of their own in its place.

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QWidget;

namespace SaveFileDialog {

// The chosen path, or none when the user cancelled.
QCoro::Task<std::optional<QString>> ask(QWidget* context, QString defaultName);

// Answers in place of the dialog (none: the real dialog).
using Chooser = std::function<std::optional<QString>(const QString& defaultName)>;
void setChooser(Chooser chooser);

} // namespace SaveFileDialog
