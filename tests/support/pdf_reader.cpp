#include "support/pdf_reader.h"

#include "core/services/printing/print_service.h"

#include <QDir>
#include <QImage>
#include <QFile>

#include <poppler-qt6.h>

#include <algorithm>
#include <cmath>

namespace test {

QStringList PdfPage::texts() const
{
    QStringList list;
    for (const PdfLine& line : lines)
        list.append(line.text);
    return list;
}

int PdfPage::indexOf(const QString& part, int from) const
{
    for (int i = std::max(0, from); i < lines.size(); ++i)
        if (lines[i].text.contains(part))
            return i;
    return -1;
}

PdfLine PdfPage::find(const QString& part) const
{
    const int i = indexOf(part);
    return i < 0 ? PdfLine{} : lines[i];
}

PdfPage readPdf(const QByteArray& pdf)
{
    PdfPage result;
    std::unique_ptr<Poppler::Document> document = Poppler::Document::loadFromData(pdf);
    if (!document || document->numPages() < 1)
        return result;
    std::unique_ptr<Poppler::Page> page = document->page(0);
    result.sizePt = page->pageSizeF();
    struct Word {
        QString text;
        QRectF box;
        bool spaceAfter;
    };
    QList<Word> words;
    for (const std::unique_ptr<Poppler::TextBox>& box : page->textList())
        // Compatibility forms read back as plain letters (a "fi" ligature as "fi").
        words.append({box->text().normalized(QString::NormalizationForm_KC), box->boundingBox(), box->hasSpaceAfter()});
    // Words whose vertical centres, or whose bottoms, lie within 2 points of
    // the line's first word form one line (rows align their pieces at the
    // centre or at the bottom), read from left to right.
    std::stable_sort(words.begin(), words.end(),
                     [](const Word& a, const Word& b) { return a.box.center().y() < b.box.center().y(); });
    QList<QList<Word>> rows;
    for (const Word& word : words) {
        if (!rows.isEmpty() && (std::abs(rows.last().first().box.center().y() - word.box.center().y()) <= 2 ||
                                std::abs(rows.last().first().box.bottom() - word.box.bottom()) <= 2))
            rows.last().append(word);
        else
            rows.append({word});
    }
    for (QList<Word>& row : rows) {
        std::stable_sort(row.begin(), row.end(), [](const Word& a, const Word& b) { return a.box.left() < b.box.left(); });
        PdfLine line{row.first().text, row.first().box};
        for (int i = 1; i < row.size(); ++i) {
            line.text += QStringLiteral(" ") + row[i].text;
            line.box = line.box.united(row[i].box);
        }
        result.lines.append(line);
    }
    return result;
}

void keepSample(const QString& name, const QByteArray& pdf)
{
    const QString folder = qEnvironmentVariable("TILL_SAMPLE_DIR");
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    QFile file(QDir(folder).filePath(name + QStringLiteral(".pdf")));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(pdf);
    // And its first page as a picture, as a printer at 203 dpi would put it.
    const QImage page = Printing::rasterise(pdf, 203);
    if (!page.isNull())
        page.save(QDir(folder).filePath(name + QStringLiteral(".png")));
}

} // namespace test
