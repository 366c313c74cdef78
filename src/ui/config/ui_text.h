#pragma once
// Texts of the screens by localisation key. Every control of the screens
// asks here, so the translation tables are wired in one place.

#include <QString>

QString uiText(const QString& key);
