#pragma once
// The pieces every settings sheet is made of: the sheet's frame (a header
// with the section's icon and title above a scrolling column), the card that
// groups a few controls, the labels and save button the sections share, and
// the write that every section ends with.

#include "core/config/app_colors.h"
#include "core/database/app_state_database.h"
#include "core/model/app_model.h"
#include "ui/config/app_icons.h"
#include "ui/widgets/simple_button.h"

#include <qcoro/qcorotask.h>

#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QScrollArea;
class QVBoxLayout;
class AppPrimaryButton;
class AppTextField;
class TextController;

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
// What a section saves: the fields it changed, set on the stored record.
using Change = AppStateDatabase::Change;
// Writes the fields `change` sets on top of the record stored at that
// moment (what the shift close, a sync or another section wrote meanwhile
// stays), and then has every screen read it again.
QCoro::Task<> storeRecord(Change change);
// A vertically scrolling area over `body` (made here) in the page colour.
QScrollArea* scrollingBody(const AppColors& colors, QWidget*& body);
// A save button's write: stores the fields `change` sets and then, while
// `owner` is still on screen, shows the success toast `toast` and runs
// `done`. `busy` (when given) is told true before the write and false after
// it, also when the write fails.
void storeAndConfirm(QWidget* owner, Change change, const QString& toast, const QString& source,
                     std::function<void()> done = {}, std::function<void(bool)> busy = {});
// Stores the fields `change` sets, not waited for (the switches and choices
// that save at once).
void storeNow(const std::function<void(AppModel&)>& change, const QString& source);
// A typed decimal number (blanks around it allowed, a full stop as the
// decimal mark); none for anything else, infinities and NaN included.
std::optional<double> readNumber(const QString& text);
// The shortest text that reads back as `value`, always with a decimal part
// (72 -> "72.0", 7.5 -> "7.5").
QString decimalText(double value);
// A filled text field; `numeric` brings up the number pad.
AppTextField* field(const AppColors& colors, TextController* controller, const QString& hint,
                    const QString& objectName, bool numeric = false);
// A thin line between the rows of a card.
QWidget* divider(const AppColors& colors);
// The widgets side by side in equal widths.
QWidget* row(const QList<QWidget*>& widgets, int spacing = 12);
// A label above a field.
QWidget* labelled(const AppColors& colors, const QString& label, QWidget* field);
// The sheet's content inside a wrapper that builds it again on every change
// of the settings record.
QWidget* rebuilt(std::function<QWidget*(const AppColors& colors)> build);
} // namespace SettingsParts
