/*
 * Forwards key lookups and change subscriptions to the one Localization instance; Qt drops a
 * subscription with its context.
 */
#include "core/config/app_text.h"

#include "core/config/localization.h"

QString appText(const QString& key)
{
    return Localization::instance().text(key);
}

void followTexts(QObject* context, std::function<void()> apply)
{
    QObject::connect(&Localization::instance(), &Localization::localeChanged, context, std::move(apply));
}
