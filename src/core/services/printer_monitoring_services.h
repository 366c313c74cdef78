#pragma once
// The sales summary strip of the monitoring screens: the day or period, the
// order count and profit parts, the sums per payment type, one block per
// employee with orders and one per product sold, on the receipt printer.
// The printer gets the strip without time limit; on an error the system
// print dialog opens with the same document.

#include "core/model/app_model.h"
#include "core/model/monitoring/em_model.h"
#include "core/model/order_models/order_set_model.h"
#include "core/services/printing/pdf_layout.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>
#include <utility>

class PrinterMonitoringServices {
public:
    // Maps keep their given order (a list of key and value).
    struct Figures {
        AppModel model;
        std::optional<QDateTime> dateTime;
        // Start and end of a period; used instead of dateTime when set.
        std::optional<std::pair<QDateTime, QDateTime>> range;
        QList<std::pair<QString, EM>> employeesMonitoring;
        QList<std::pair<QString, double>> paymentMonitoring;
        QList<std::pair<QString, OrderItem>> productsMonitoring;
        qint64 ordersCount = 0;
        double ordersTotalSumm = 0;
        double ordersTotalProductSumm = 0;
        double placesTotalSumm = 0;
        double orderPercentSumm = 0;
    };

    explicit PrinterMonitoringServices(Figures figures);

    // Builds the strip and prints it; a printout without date or period is
    // not drawn and nothing is printed.
    QCoro::Task<> printOrderCheck();
    // The strip as a laid-out page; none without date or period.
    std::optional<pdf::Document> buildDocument(const QImage& logo) const;
    // Page height in millimetres.
    double pageHeightMm() const;

private:
    Figures _f;
};
