#include "ui/config/ui_text.h"

#include "core/config/localization.h"

QString uiText(const QString& key)
{
    // Until the translation tables are loaded a key shows as itself.
    return Localization::instance().text(key);
}
