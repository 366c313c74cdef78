#pragma once
// A spreadsheet workbook (XLSX) built in memory: named sheets of rows whose
// cells are text, numbers or blanks, encoded to bytes or saved to a file.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariant>

#include <memory>

namespace till {

class Workbook {
public:
    // Adds a sheet and answers its index. Names follow the workbook rules
    // (at most 31 characters, none of []:*?/\, unique); a name that breaks
    // them makes `encode` and `save` fail with a clear error.
    int addSheet(const QString& name);

    // Appends a row to a sheet: a string cell is text, a number cell a
    // number, a bool a boolean, an invalid or null value a blank cell; any
    // other value is written as its text.
    void appendRow(int sheet, const QVariantList& cells);

    int sheetCount() const { return static_cast<int>(sheets_.size()); }

    // The workbook file's bytes, or an empty array with `error` set.
    QByteArray encode(QString* error = nullptr) const;

    // `name` with the characters a file name cannot hold on any system
    // (<>:"/\|?* and control characters) replaced by "_".
    static QString safeFileName(QString name);

    // Writes the workbook to `path`, creating missing parent folders. The
    // file appears whole or not at all.
    bool save(const QString& path, QString* error = nullptr) const;

private:
    struct Sheet {
        QString name;
        QList<QVariantList> rows;
    };
    QList<Sheet> sheets_;
};


// A workbook of one sheet written to its file row by row: each row goes out
// as it is appended (cells as Workbook::appendRow gives them), so memory
// does not grow with the rows. The file at `path` appears at `finish`,
// whole, or not at all. Used by one thread at a time.
class WorkbookStream {
public:
    WorkbookStream(const QString& path, const QString& sheetName);
    ~WorkbookStream();
    WorkbookStream(const WorkbookStream&) = delete;
    WorkbookStream& operator=(const WorkbookStream&) = delete;

    // False once a write has failed (the rest are then left out).
    bool appendRow(const QVariantList& cells);
    // Closes the workbook and puts it at the path; false with `error` set
    // when anything failed.
    bool finish(QString* error = nullptr);

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

}  // namespace till
