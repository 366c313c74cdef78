/*
 * Writes XLSX files through libxlsxwriter in two ways that share one cell writer. Workbook keeps
 * its sheets and rows in memory and builds the file only in encode, whose bytes save then puts at
 * the target path. WorkbookStream opens its library workbook in the constructor, hands each row to
 * it at once and copies the result to the target in finish. Both let the library work in a
 * temporary folder that goes away with its QTemporaryDir, so the workbook has to be closed before
 * that.
 */
#include "workbook.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryDir>

#include <utility>

#include <xlsxwriter.h>

namespace till {

namespace {

void setWorkbookError(QString* error, const QString& text) {
    if (error) *error = text;
}

QString workbookErrorText(lxw_error code) {
    return QString::fromUtf8(lxw_strerror(code));
}

// Picks the cell type by the variant's type: integer and floating types become a number, which the
// library takes as a double (whole numbers are exact up to 2^53), bool becomes a boolean, the rest
// goes in as text. A null value or empty text writes nothing and counts as success, so the cell
// stays blank and later columns keep their places.
lxw_error writeWorkbookCell(lxw_worksheet* sheet, lxw_row_t row, lxw_col_t col,
                            const QVariant& value) {
    if (!value.isValid() || value.isNull()) return LXW_NO_ERROR;
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
        return worksheet_write_number(sheet, row, col, value.toDouble(), nullptr);
    case QMetaType::Bool:
        return worksheet_write_boolean(sheet, row, col, value.toBool() ? 1 : 0, nullptr);
    default: {
        const QByteArray text = value.toString().toUtf8();
        if (text.isEmpty()) return LXW_NO_ERROR;
        return worksheet_write_string(sheet, row, col, text.constData(), nullptr);
    }
    }
}

}  // namespace

// The index is the position in sheets_, so the first sheet gets 0; the name is not checked until
// encode.
int Workbook::addSheet(const QString& name) {
    sheets_.append(Sheet{name, {}});
    return static_cast<int>(sheets_.size()) - 1;
}

// An index outside the added sheets is ignored without a report.
void Workbook::appendRow(int sheet, const QVariantList& cells) {
    if (sheet < 0 || sheet >= sheets_.size()) return;
    sheets_[sheet].rows.append(cells);
}

// Builds the file on disk, then reads it back. Once book exists, every return comes after
// workbook_close, which also frees the workbook; book and target must not be used after it.
QByteArray Workbook::encode(QString* error) const {
    QTemporaryDir folder;
    if (!folder.isValid()) {
        setWorkbookError(error, QStringLiteral("cannot create a temporary folder: %1").arg(folder.errorString()));
        return {};
    }
    const QByteArray filePath = QFile::encodeName(folder.filePath(QStringLiteral("workbook.xlsx")));
    const QByteArray tempPath = QFile::encodeName(folder.path());
    lxw_workbook_options options{};
    options.tmpdir = const_cast<char*>(tempPath.constData());
    lxw_workbook* book = workbook_new_opt(filePath.constData(), &options);
    if (!book) {
        setWorkbookError(error, QStringLiteral("cannot start a workbook"));
        return {};
    }
    // An empty workbook is not a valid file: it keeps one empty sheet.
    if (sheets_.isEmpty()) workbook_add_worksheet(book, nullptr);
    for (const Sheet& sheet : sheets_) {
        const QByteArray name = sheet.name.toUtf8();
        // Checked against the sheets already in book, so a second sheet of the same name fails
        // here too.
        if (workbook_validate_sheet_name(book, name.constData()) != LXW_NO_ERROR) {
            setWorkbookError(error, QStringLiteral("invalid sheet name \"%1\"").arg(sheet.name));
            workbook_close(book);
            return {};
        }
        lxw_worksheet* target = workbook_add_worksheet(book, name.constData());
        if (!target) {
            setWorkbookError(error, QStringLiteral("cannot add sheet \"%1\"").arg(sheet.name));
            workbook_close(book);
            return {};
        }
        for (qsizetype r = 0; r < sheet.rows.size(); ++r) {
            const QVariantList& cells = sheet.rows.at(r);
            for (qsizetype c = 0; c < cells.size(); ++c) {
                const lxw_error code = writeWorkbookCell(target, static_cast<lxw_row_t>(r),
                                                         static_cast<lxw_col_t>(c), cells.at(c));
                if (code != LXW_NO_ERROR) {
                    // r and c count from 0, the message from 1: r = 0 and c = 2 reads as row 1
                    // column 3.
                    setWorkbookError(error, QStringLiteral("sheet \"%1\" row %2 column %3: %4")
                                                .arg(sheet.name).arg(r + 1).arg(c + 1)
                                                .arg(workbookErrorText(code)));
                    workbook_close(book);
                    return {};
                }
            }
        }
    }
    // The library assembles the file while closing, so there is nothing to read before this
    // succeeds.
    const lxw_error closed = workbook_close(book);
    if (closed != LXW_NO_ERROR) {
        setWorkbookError(error, workbookErrorText(closed));
        return {};
    }
    QFile file(QFile::decodeName(filePath));
    if (!file.open(QIODevice::ReadOnly)) {
        setWorkbookError(error, file.errorString());
        return {};
    }
    return file.readAll();
}

bool Workbook::save(const QString& path, QString* error) const {
    const QByteArray bytes = encode(error);
    if (bytes.isEmpty()) return false;
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath())) {
        setWorkbookError(error, QStringLiteral("cannot create the folder %1").arg(info.absolutePath()));
        return false;
    }
    QSaveFile file(path);
    // The data goes to a temporary file that commit renames over path; a failure in any of the
    // three steps leaves an existing file as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        setWorkbookError(error, file.errorString());
        return false;
    }
    return true;
}

}  // namespace till

namespace till {

// error keeps the first failure in building the workbook, and later calls answer with it. row is
// the next row's index, counted from 0.
struct WorkbookStream::Impl {
    QString path;
    QString sheetName;
    QTemporaryDir folder;
    QByteArray filePath;
    QByteArray tempPath;
    lxw_workbook* book = nullptr;
    lxw_worksheet* sheet = nullptr;
    lxw_row_t row = 0;
    QString error;
};

// A failure here is kept in error rather than thrown: appendRow then returns false and finish
// passes the text on.
WorkbookStream::WorkbookStream(const QString& path, const QString& sheetName) : d_(std::make_unique<Impl>()) {
    d_->path = path;
    d_->sheetName = sheetName;
    if (!d_->folder.isValid()) {
        d_->error = QStringLiteral("cannot create a temporary folder: %1").arg(d_->folder.errorString());
        return;
    }
    d_->filePath = QFile::encodeName(d_->folder.filePath(QStringLiteral("workbook.xlsx")));
    d_->tempPath = QFile::encodeName(d_->folder.path());
    lxw_workbook_options options{};
    // Each row is written out before the next one is taken.
    options.constant_memory = LXW_TRUE;
    options.tmpdir = d_->tempPath.data();
    d_->book = workbook_new_opt(d_->filePath.constData(), &options);
    if (!d_->book) {
        d_->error = QStringLiteral("cannot start a workbook");
        return;
    }
    const QByteArray name = sheetName.toUtf8();
    if (workbook_validate_sheet_name(d_->book, name.constData()) != LXW_NO_ERROR) {
        d_->error = QStringLiteral("invalid sheet name \"%1\"").arg(sheetName);
        return;
    }
    d_->sheet = workbook_add_worksheet(d_->book, name.constData());
    if (!d_->sheet)
        d_->error = QStringLiteral("cannot add sheet \"%1\"").arg(sheetName);
}

// book is still set only when finish was not called; the target path is then left untouched.
WorkbookStream::~WorkbookStream() {
    if (d_->book) workbook_close(d_->book);
}

bool WorkbookStream::appendRow(const QVariantList& cells) {
    if (!d_->error.isEmpty() || !d_->sheet) return false;
    for (qsizetype c = 0; c < cells.size(); ++c) {
        const lxw_error code = writeWorkbookCell(d_->sheet, d_->row, static_cast<lxw_col_t>(c), cells.at(c));
        if (code != LXW_NO_ERROR) {
            d_->error = QStringLiteral("sheet \"%1\" row %2 column %3: %4")
                            .arg(d_->sheetName).arg(d_->row + 1).arg(c + 1).arg(workbookErrorText(code));
            return false;
        }
    }
    ++d_->row;
    return true;
}

// Taking book out of d_ keeps the destructor, or a second call, from closing it again; a second
// call after a success reports that the workbook was closed already.
bool WorkbookStream::finish(QString* error) {
    lxw_workbook* book = std::exchange(d_->book, nullptr);
    if (book) {
        const lxw_error closed = workbook_close(book);
        if (closed != LXW_NO_ERROR && d_->error.isEmpty()) d_->error = workbookErrorText(closed);
    }
    if (d_->error.isEmpty() && !book) d_->error = QStringLiteral("the workbook was closed already");
    if (!d_->error.isEmpty()) {
        setWorkbookError(error, d_->error);
        return false;
    }
    const QFileInfo info(d_->path);
    if (!QDir().mkpath(info.absolutePath())) {
        setWorkbookError(error, QStringLiteral("cannot create the folder %1").arg(info.absolutePath()));
        return false;
    }
    // Copied through a bounded buffer into a file that replaces the target
    // only when whole.
    QFile source(QFile::decodeName(d_->filePath));
    QSaveFile target(d_->path);
    if (!source.open(QIODevice::ReadOnly) || !target.open(QIODevice::WriteOnly)) {
        setWorkbookError(error, source.isOpen() ? target.errorString() : source.errorString());
        return false;
    }
    // With 1 MiB a read, a file of 2.5 MiB takes three reads with data and a fourth that returns 0
    // and ends the loop.
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 n = source.read(chunk.data(), chunk.size());
        if (n < 0) {
            setWorkbookError(error, source.errorString());
            target.cancelWriting();
            return false;
        }
        if (n == 0) break;
        if (target.write(chunk.constData(), n) != n) {
            setWorkbookError(error, target.errorString());
            target.cancelWriting();
            return false;
        }
    }
    if (!target.commit()) {
        setWorkbookError(error, target.errorString());
        return false;
    }
    return true;
}

}  // namespace till

// Works on its own copy and swaps one character for one, so the length stays: "a/b:c" becomes
// "a_b_c".
QString till::Workbook::safeFileName(QString name)
{
    for (QChar& c : name)
        if (QStringLiteral("/\\:*?\"<>|").contains(c) || c.unicode() < 0x20)
            c = QLatin1Char('_');
    return name;
}
