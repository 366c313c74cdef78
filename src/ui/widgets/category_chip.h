#pragma once
// A category chip of the product menus: on the desktop an icon square with
// the first letter of the name (a bowl for an empty name), the name and the
// product count; on a phone the name only. Filled green while selected; a
// green border under the pointer.

#include "core/config/app_colors.h"
#include "core/model/category_model/category_model.h"
#include "ui/widgets/simple_button.h"

class CategoryChip : public WebButton {
    Q_OBJECT
public:
    CategoryChip(const Category& c, int count, bool selected, bool withSquare, bool phone, const AppColors& colors);
    // The count line under the name ("<count label>: 12").
    QString countText() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString _name;
    int _count;
    bool _selected;
    bool _square;
    bool _phone;
    AppColors _colors;
};
