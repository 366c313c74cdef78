#pragma once
// The notes written on the stock movements the warehouse stores book, in
// the language shown at the moment of the call. The stores take them from
// their callers: they know nothing of translations.

#include "core/database/recipe_database.h"

#include <QString>

// For an ingredient created or changed by hand ("createIngredient",
// "updateIngredient").
IngredientNotes ingredientNotes();
// For a stored purchase that was changed ("shoppingUpdated").
QString purchaseUpdatedNote();
