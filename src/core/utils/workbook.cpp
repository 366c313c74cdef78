#include "workbook.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryDir>

#include <xlsxwriter.h>

namespace till {

namespace {

void setWorkbookError(QString* error, const QString& text) {
    if (error) *error = text;
}

QString workbookErrorText(lxw_error code) {
    return QString::fromUtf8(lxw_strerror(code));
}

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

int Workbook::addSheet(const QString& name) {
    sheets_.append(Sheet{name, {}});
    return static_cast<int>(sheets_.size()) - 1;
}

void Workbook::appendRow(int sheet, const QVariantList& cells) {
    if (sheet < 0 || sheet >= sheets_.size()) return;
    sheets_[sheet].rows.append(cells);
}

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
                    setWorkbookError(error, QStringLiteral("sheet \"%1\" row %2 column %3: %4")
                                                .arg(sheet.name).arg(r + 1).arg(c + 1)
                                                .arg(workbookErrorText(code)));
                    workbook_close(book);
                    return {};
                }
            }
        }
    }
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
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        setWorkbookError(error, file.errorString());
        return false;
    }
    return true;
}

}  // namespace till

QString till::Workbook::safeFileName(QString name)
{
    for (QChar& c : name)
        if (QStringLiteral("/\\:*?\"<>|").contains(c) || c.unicode() < 0x20)
            c = QLatin1Char('_');
    return name;
}
