#pragma once
// The figures of the ingredients report over a period of days: how much of
// each ingredient moved ("usage": every movement record of it, sales and
// purchases alike, summed), its workbook with one sheet per day and the
// per-day print entries.
//
// The movement log has no index on the ingredient or the date, so the period
// is read in a worker over its own read-only connection to the database file
// (`load`): it reads only the id, the amount and the date of each stored
// record and sums them by ingredient and by day; every figure is then taken
// from that one read. The records themselves are read only for one
// ingredient at a time (`records`, for its charts). A service is made for one
// period; a new period means a new service.

#include "core/model/ingredient_models/ingredient_transaction.h"
#include "core/model/product_models/ingredient_model.h"
#include "core/services/printer_recipe_services.h"
#include "core/utils/date_time.h"
#include "core/utils/workbook.h"

#include <QHash>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

class Isar;

// One ingredient's movement over the period.
struct IngredientUsage {
    // The summed `amount` of its records, 0 when there are none.
    double amount = 0;
};

// The period's sums, as the worker hands them back.
struct IngredientPeriodSums {
    // ingredient id -> amount
    QHash<QString, double> usage;
    // day ("yyyy-MM-dd") -> ingredient id -> amount
    QHash<QString, QHash<QString, double>> days;
};
Q_DECLARE_METATYPE(IngredientPeriodSums)

// The worker: message from IngredientTransactionsService::scanMessage;
// answer "sums" (IngredientPeriodSums). Records of [from, to) by their
// stored createdDate texts; a record that cannot be read is passed over.
QVariantMap scanIngredientUsageIsolate(const QVariantMap& message);

class IngredientTransactionsService {
public:
    // `from` and `to` name the first and the last day of the period; their
    // times do not matter.
    IngredientTransactionsService(Isar& isar, DateTime from, DateTime to);

    DateTime from() const { return _from; }
    DateTime to() const { return _to; }

    // Reads the period's sums in a worker. Until it has run, the first figure
    // asked reads them on the calling thread.
    QCoro::Task<> load();
    bool loaded() const { return _read; }

    // The ingredient's usage over the period.
    IngredientUsage provider(const QString& ingredientId);
    // The ingredient's records of the period, newest first, read in a worker.
    QCoro::Task<QList<IngredientTransaction>> records(const QString& ingredientId);

    // The days of the period, first to last, as "yyyy-MM-dd".
    QStringList dayTexts() const;
    // The ingredient's usage on one day ("yyyy-MM-dd").
    double dayUsage(const QString& ingredientId, const QString& day);

    // "Sheet1" left empty, then one sheet per day named by the day with the
    // header row "Sana", "Tovar", "Tovar narxi", "Sarflangan miqdori",
    // "Jami summa", "Joriy qoldiq", "Qoldiq qiymati" and one row for every
    // ingredient in the order given, whether or not it moved that day.
    till::Workbook workbook(const QList<Ingredient>& ingredients);
    // One entry per day with movements: the ingredients that moved that day,
    // in the order given, with their usage and its cost.
    QList<IngredientReportDay> reportDays(const QList<Ingredient>& ingredients);

    // The worker message over the period: the file, the table, the slots.
    QVariantMap scanMessage() const;

    inline static const QString excelFileName = QStringLiteral("ingredients.xlsx");

private:
    void read();

    Isar* _isar;
    DateTime _from;
    DateTime _to;
    bool _read = false;
    IngredientPeriodSums _sums;
};
