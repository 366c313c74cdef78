/*
 * Renders a widget into a PNG file and loads translations for such pictures, both switched by one
 * environment variable that is read afresh on each call.
 */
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
    // A picture already saved under the same name is replaced.
    widget->grab().save(file);
    return file;
}

void useTranslationsForScreenshots(const QString& localeTag)
{
    if (qEnvironmentVariable("TILL_SCREENSHOT_DIR").isEmpty())
        return;
    Localization& l = Localization::instance();
    // Read afresh: a test before may have left other tables loaded.
    l.initialize();
    // A tag that gives no locale leaves the one in force after initialize().
    if (const std::optional<AppLocale> locale = AppLocale::fromName(localeTag))
        l.setLocale(*locale);
}
