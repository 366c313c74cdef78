#pragma once
// Saving the branch's web-menu QR code as a picture for printing.

#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

namespace CloudQr {

// Marks the menu QR code on the cloud page, so that the save action finds
// and renders it. Empty once the code it marks is gone. A page that shows
// no code leaves it alone (another page may show one), and the save button
// marks its own page's code before it saves.
QPointer<QWidget>& qrKey();

// The folder the picture goes to: the user's documents folder unless set
// (tests).
QString documentsFolder();
void setDocumentsFolder(const QString& folder);
// Where the picture is written: "qr_code.png" in the documents folder.
QString targetPath();

} // namespace CloudQr

// Renders the control marked by CloudQr::qrKey at its on-screen size and
// writes it as PNG to "qr_code.png" in the documents folder, replacing any
// file of that name; gives the file's path. Throws std::runtime_error when
// no code is shown, there is no documents folder or the write fails.
QCoro::Task<QString> saveQrAsPng();
