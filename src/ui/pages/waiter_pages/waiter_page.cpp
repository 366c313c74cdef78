/*
 * Fills the whole widget with a TableChooseScreen in its page form; the layout makes the screen a
 * child, so Qt deletes it.
 */
#include "ui/pages/waiter_pages/waiter_page.h"

#include "ui/pages/order_pages/table_choose_screen.h"

#include <QVBoxLayout>

WaiterPage::WaiterPage(QWidget* parent)
    : QWidget(parent)
    , _places(new TableChooseScreen({.isPage = true}))
{
    setObjectName(QStringLiteral("waiterPage"));
    setProperty("routeName", QStringLiteral("WaiterPage"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_places);
}
