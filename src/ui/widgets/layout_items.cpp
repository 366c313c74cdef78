#include "ui/widgets/layout_items.h"

#include <QLayout>
#include <QWidget>

void discardLayoutItems(QLayout* layout)
{
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        } else if (QLayout* nested = item->layout()) {
            // A row within the column: its widgets go with it, or they would
            // stay on screen, parentless in the layout but still drawn.
            discardLayoutItems(nested);
        }
        delete item;
    }
}
