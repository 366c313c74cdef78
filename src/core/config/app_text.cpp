#include "core/config/app_text.h"

#include "core/config/localization.h"

QString appText(const QString& key)
{
    return Localization::instance().text(key);
}
