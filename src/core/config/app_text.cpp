#include "core/config/app_text.h"

QString appText(const QString& key)
{
    return key;
}
