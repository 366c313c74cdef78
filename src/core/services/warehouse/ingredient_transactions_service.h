#pragma once
// The figures of the ingredients report over a period of days: how much of
// each ingredient moved ("usage": every movement record of it, sales and
// purchases alike, summed), its workbook with one sheet per day and the
// per-day print entries.
//
// The movement log has no index on the ingredient, so the service reads the
// period's records once, in one query, and keeps them grouped by ingredient
// and by day; every figure is then taken from that one read. A service is
// made for one period; a new period means a new service.

#include "core/model/ingredient_models/ingredient_transaction.h"
#include "core/model/product_models/ingredient_model.h"
#include "core/services/printer_recipe_services.h"
#include "core/utils/date_time.h"
#include "core/utils/workbook.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

class Isar;

// One ingredient's movement over the period.
struct IngredientUsage {
    // The summed `amount` of its records, 0 when there are none.
    double amount = 0;
    // Its records, newest first.
    QList<IngredientTransaction> data;
};

class IngredientTransactionsService {
public:
    // `from` and `to` name the first and the last day of the period; their
    // times do not matter.
    IngredientTransactionsService(Isar& isar, DateTime from, DateTime to);

    DateTime from() const { return _from; }
    DateTime to() const { return _to; }

    // The ingredient's usage over the period (read with the first call).
    IngredientUsage provider(const QString& ingredientId);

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

    inline static const QString excelFileName = QStringLiteral("ingredients.xlsx");

private:
    void read();

    Isar* _isar;
    DateTime _from;
    DateTime _to;
    bool _read = false;
    QHash<QString, IngredientUsage> _usage;
    // day -> ingredient id -> amount
    QHash<QString, QHash<QString, double>> _days;
};
