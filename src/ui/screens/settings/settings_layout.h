#pragma once
// The pieces every settings sheet is made of: the sheet's frame (a header
// with the section's icon and title above a scrolling column), the card that
// groups a few controls, the labels and save button the sections share, and
// the write that every section ends with.

#include "core/config/app_colors.h"
#include "core/model/app_model.h"
#include "ui/config/app_icons.h"
#include "ui/widgets/simple_button.h"

#include <qcoro/qcorotask.h>

#include <QWidget>

#include <optional>

class QLabel;
class QVBoxLayout;
class AppPrimaryButton;

// The frame of one section sheet: the icon in `accent` and the bold title,
// then the children one below the other in a scrolling column.
class SettingsSectionWrapper : public QWidget {
    Q_OBJECT
public:
    SettingsSectionWrapper(const AppColors& colors, const QString& title, AppIcon icon, const QColor& accent,
                           const QList<QWidget*>& children, QWidget* parent = nullptr);
    // Object name "settingsSectionTitle".
    QLabel* titleLabel() const { return _title; }

private:
    QLabel* _title;
};

// A full-width card holding its children in a left-aligned column.
class SettingsCard : public QWidget {
    Q_OBJECT
public:
    SettingsCard(const AppColors& colors, const QList<QWidget*>& children, std::optional<int> spacing = std::nullopt,
                 QWidget* parent = nullptr);
    QVBoxLayout* column() const { return _column; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    AppColors _colors;
    QVBoxLayout* _column;
};

namespace SettingsParts {
// A small grey label (card headings, field labels).
QLabel* label(const AppColors& colors, const QString& text, bool bold = false);
// The save button of a section: the translation of "save", full width.
AppPrimaryButton* saveButton(const AppColors& colors, SimpleButton::Action onTap,
                             const QString& objectName = QStringLiteral("settingsSaveButton"));
// The settings record held now, or a fresh one while none is loaded.
AppModel currentRecord();
// Writes the whole record and then has every screen read it again.
QCoro::Task<> storeRecord(AppModel model);
} // namespace SettingsParts
