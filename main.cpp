#include "ui/app_window.h"
#include "ui/services/print_dialog_service.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("till"));
    installDesktopPrinting();
    AppWindow window;
    window.show();
    return app.exec();
}
