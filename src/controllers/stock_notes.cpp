/*
 * Fetches the note texts through appText on each call and keeps no copy here.
 */
#include "controllers/stock_notes.h"

#include "core/config/app_text.h"

IngredientNotes ingredientNotes()
{
    return {appText(QStringLiteral("createIngredient")), appText(QStringLiteral("updateIngredient"))};
}

QString purchaseUpdatedNote()
{
    return appText(QStringLiteral("shoppingUpdated"));
}
