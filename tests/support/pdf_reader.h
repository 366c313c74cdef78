#pragma once
// Reads printed PDFs back for tests (poppler): the first page's size and
// its text as lines with their boxes, in reading order. With TILL_SAMPLE_DIR
// set, keepSample writes the document there so a person can look at it.

#include <QByteArray>
#include <QList>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringList>

namespace test {

struct PdfLine {
    QString text;
    QRectF box; // points, origin at the top left
};

struct PdfPage {
    QSizeF sizePt;
    QList<PdfLine> lines;

    QStringList texts() const;
    // The first line containing `part`; a default line when there is none.
    PdfLine find(const QString& part) const;
    int indexOf(const QString& part, int from = 0) const;
    bool contains(const QString& part) const { return indexOf(part) >= 0; }
};

PdfPage readPdf(const QByteArray& pdf);
inline double mm(double points) { return points / 2.834645669291339; }

// Writes `pdf` to $TILL_SAMPLE_DIR/<name>.pdf, and its first page to
// <name>.png, when the variable is set.
void keepSample(const QString& name, const QByteArray& pdf);

} // namespace test
