#include "ui/app_window.h"

#include "ui/config/app_router.h"

AppWindow::AppWindow(QWidget* parent)
    : QMainWindow(parent)
{
    setObjectName(QStringLiteral("appWindow"));
    setWindowTitle(QStringLiteral("Tavrix"));
    resize(1280, 800);
    _navigator = new AppNavigator(this);
    AppNavigator::setRoot(_navigator);
    setCentralWidget(_navigator);
}
