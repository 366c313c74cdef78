#include "ui/support/widget_grab.h"

#include "core/config/localization.h"

#include <QDir>
#include <QPixmap>
#include <QWidget>

QString grabWidgetToPng(QWidget* widget, const QString& name)
{
    const QString folder = qEnvironmentVariable("TILL_SCREENSHOT_DIR");
    if (folder.isEmpty() || !widget)
        return {};
    QDir().mkpath(folder);
    const QString file = QDir(folder).filePath(name + QStringLiteral(".png"));
    widget->grab().save(file);
    return file;
}

void useTranslatedTextsForPictures()
{
    if (qEnvironmentVariable("TILL_SCREENSHOT_DIR").isEmpty())
        return;
    Localization& l10n = Localization::instance();
    const AppLocale uzbek{QStringLiteral("uz"), QStringLiteral("UZ")};
    if (l10n.isInitialized() && l10n.locale().name() == uzbek.name())
        return;
    l10n.setDeviceLocale(uzbek);
    l10n.initialize();
}
