#pragma once
// Texts of the till's own records and messages by localisation key (notes
// of stock movements, for example), for the parts below the screens.

#include <QString>

// The text of `key` in the current language (Localization::instance());
// until the translation tables are loaded a key stands for itself.
QString appText(const QString& key);
