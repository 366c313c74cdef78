#include "ui/app_window.h"

AppWindow::AppWindow(QWidget* parent)
    : QMainWindow(parent)
{
    setObjectName(QStringLiteral("appWindow"));
    setWindowTitle(QStringLiteral("Till"));
    resize(1280, 800);
}
