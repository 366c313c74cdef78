#include "ui/config/ui_text.h"

QString uiText(const QString& key)
{
    // Until the translation tables are loaded a key shows as itself.
    return key;
}
