#pragma once
// Texts by localisation key, for the screens and for the till's own records
// and messages (notes of stock movements, for example): one lookup, so the
// translation tables are wired in one place.

#include <QString>

#include <functional>

class QObject;

// The text of `key` in the current language (Localization::instance());
// until the translation tables are loaded a key stands for itself.
QString appText(const QString& key);

// Runs `apply` whenever the texts change (the tables loaded at start-up, a
// language chosen), for as long as `context` lives. What is made before the
// start-up has loaded the texts (the window's own bars and banners) sets its
// words through this, so it never keeps the keys it was made with.
void followTexts(QObject* context, std::function<void()> apply);
