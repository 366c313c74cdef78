#include "ui/widgets/qt_menu_theme.h"

#include "ui/widgets/app_state_wrapper.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMenu>
#include <QPointer>

namespace {

class QtMenuThemeFilter : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Before the first paint, and again at each opening (the theme may
        // have changed since a menu was made).
        if (event->type() == QEvent::Polish || event->type() == QEvent::Show)
            if (auto* menu = qobject_cast<QMenu*>(watched))
                menu->setPalette(QtMenuTheme::paletteFor(AppStateSource::currentColors()));
        return false;
    }
};

} // namespace

QPalette QtMenuTheme::paletteFor(const AppColors& colors)
{
    QPalette p = colors.palette();
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        p.setColor(group, QPalette::Window, colors.cardColor());
        p.setColor(group, QPalette::Base, colors.cardColor());
    }
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, colors.secondaryColor());
    // No etched shadow under the rows that cannot be chosen.
    p.setColor(QPalette::Disabled, QPalette::Light, colors.cardColor());
    return p;
}

void QtMenuTheme::install()
{
    static QPointer<QtMenuThemeFilter> installed;
    if (installed || !QCoreApplication::instance())
        return;
    installed = new QtMenuThemeFilter(QCoreApplication::instance());
    QCoreApplication::instance()->installEventFilter(installed);
}
