#pragma once
// Texts by localisation key, for the screens and for the till's own records
// and messages (notes of stock movements, for example): one lookup, so the
// translation tables are wired in one place.

#include <QString>

// The text of `key` in the current language (Localization::instance());
// until the translation tables are loaded a key stands for itself.
QString appText(const QString& key);
