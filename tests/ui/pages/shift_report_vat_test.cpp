// The shift report prints its VAT grouped in thousands like the sums beside it.

#include "core/config/font_utils.h"
#include "ui/pages/shift_page/shift_report.h"

#include "support/await_task.h"
#include "support/pdf_reader.h"

#include <gtest/gtest.h>

// Builds a shift report for each VAT amount, turns it into a PDF and looks for the expected line
// in the text read back from the page. Amounts count hundredths of a sum: 123456789 prints as 1
// 234 567.89, 150000000 drops its zero fraction, and 250 keeps both digits as 2.50.
TEST(ShiftReportPrintout, TheVatIsGroupedInThousands)
{
    test::awaitTask(FontUtils::instance().init());
    const DateTime day = DateTime::local(2026, 3, 5);
    struct Case {
        qint64 vat;
        QString printed;
    } cases[] = {{123456789, QStringLiteral("QQS: 1 234 567.89 UZS")},
                 {150000000, QStringLiteral("QQS: 1 500 000 UZS")},
                 {250, QStringLiteral("QQS: 2.50 UZS")}};
    for (const Case& c : cases) {
        ShiftSummary s = ShiftSummary::empty(day);
        s.salesCount = 1;
        s.salesCashTiyin = 1500000000;
        s.vatTiyin = c.vat;
        AppModel model;
        const test::PdfPage page = test::readPdf(ShiftReport::build(model, 1, s, day).toPdf());
        EXPECT_TRUE(page.contains(c.printed)) << page.texts().join(QLatin1Char('\n')).toStdString();
    }
}
