#include "ui/app_window.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("till"));
    AppWindow window;
    window.show();
    return app.exec();
}
