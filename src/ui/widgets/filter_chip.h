#pragma once
// A rounded chip with a centred label, drawn selected or not: the tab
// buttons of the staff and customer screens (filled green with white text
// while selected) and the filter chips of the money ledger (a faint green
// ground, a green border and a green label while selected).

#include "core/config/app_colors.h"
#include "ui/config/app_icons.h"
#include "ui/widgets/simple_button.h"

#include <optional>

class FilterChip : public SimpleButton {
    Q_OBJECT
public:
    enum class Look { tab, filter, danger };

    FilterChip(const AppColors& colors, const QString& label, bool selected, Look look, Action onTap,
               QWidget* parent = nullptr);

    QString label() const { return _label; }
    void setLabel(const QString& label);
    bool isSelected() const { return _selected; }
    void setSelected(bool selected);
    // An icon before the label, in the label's colour.
    void setIcon(AppIcon icon);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    AppColors _colors;
    QString _label;
    bool _selected;
    Look _look;
    std::optional<AppIcon> _icon;
};
