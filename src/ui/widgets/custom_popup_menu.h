#pragma once
// A menu that opens from a control: a tap on `child` shows the entries below
// it; choosing an entry closes the menu and runs the entry's action; a tap
// outside or Escape closes it. The menu is a route of the window's route
// stack.

#include "core/config/app_colors.h"
#include "ui/config/app_icons.h"
#include "ui/widgets/simple_button.h"

#include <optional>

class Route;

struct CustomPopupItem {
    QString title;
    std::optional<AppIcon> icon;
    std::function<void()> onTap;
    std::optional<QColor> color; // icon and title; default text colour when not given
};

class CustomPopupMenu : public SimpleButton {
    Q_OBJECT
public:
    CustomPopupMenu(QWidget* child, const AppColors& colors, QList<CustomPopupItem> items, QWidget* parent = nullptr);

    // Opens the menu (what a tap does). Entries are named "popupItem0",
    // "popupItem1", ... in the order of the items; the panel "popupMenu".
    Route* openMenu();

    static constexpr int entryHeight = 48;

private:
    AppColors _colors;
    QList<CustomPopupItem> _items;
};
