#pragma once
// Small pieces the warehouse editors share: reading a typed number, the
// labelled fields (text, number with the keypad, read-only picker) and the
// measure menu.

#include "core/config/app_colors.h"

#include <QPixmap>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class AppTextField;
class TextController;
class AppPrimaryButton;
struct CustomPopupItem;

namespace WarehouseForm {

// The text, blanks around it ignored, as a decimal number with a point; none
// when it is not one (a comma, letters, an empty text) or not finite.
std::optional<double> readNumber(const QString& text);
// True for a text that reads as a number that is not finite ("nan", "inf",
// "1e999"): such a field refuses the save with its input error.
bool isNonFinite(const QString& text);
// The number with exactly `decimals` decimals ("1500.0", "12.50").
QString fixed(double value, int decimals);

// The units an ingredient is measured in, in menu order.
const QStringList& measureKeys();

struct FieldSpec {
    QString name;      // object name
    QString hintKey;   // shown translated
    TextController* controller = nullptr;
    bool number = false;   // the number keypad
    bool readOnly = false; // a picker: a tap runs onTap
    QString suffix;
    std::function<void()> onTap;
    std::function<void(const QString&)> onChanged;
    int minLines = 0;
};
AppTextField* field(const AppColors& colors, const FieldSpec& spec);

// A read-only measure field (hint "measureNameHint") whose tap opens the
// menu of the units; `current` gives the chosen key, `onChoose` takes one.
QWidget* measurePicker(const AppColors& colors, TextController* shown, std::function<void(const QString&)> onChoose);

// A form's button (object name `name`) titled with `key` translated: a
// fill, a text colour and a border colour.
AppPrimaryButton* button(const AppColors& colors, const char* name, const QString& key, QColor fill, QColor text,
                         QColor border, std::function<void()> onTap);
// The form's two kinds of button: green filled, and outlined in red.
inline AppPrimaryButton* greenButton(const AppColors& colors, const char* name, const QString& key,
                                     std::function<void()> onTap)
{
    return button(colors, name, key, AppColors::primary(), Qt::white, AppColors::primary(), std::move(onTap));
}
inline AppPrimaryButton* redOutlineButton(const AppColors& colors, const char* name, const QString& key,
                                          std::function<void()> onTap)
{
    return button(colors, name, key, Qt::white, AppColors::warning(), AppColors::warning(), std::move(onTap));
}

// Opens a menu of `items` over `anchor` (nothing without items).
void openMenuAt(QWidget* anchor, const AppColors& colors, QList<CustomPopupItem> items);

} // namespace WarehouseForm

// The picture box of the ingredient editors: the picked file filling it,
// with a red bin at its top left that clears the path; without a picture an
// upload icon over "uploadImage". A tap opens the system's image picker; a
// picked file's path is reported, a cancelled picker changes nothing.
class WarehouseImageBox : public QWidget {
    Q_OBJECT
public:
    WarehouseImageBox(const AppColors& colors, QString path, int height, QWidget* parent = nullptr);
    QString path() const { return _path; }
    void setPath(const QString& path);
    void openPicker();

Q_SIGNALS:
    void pathChanged(const QString& path);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QRect clearRect() const;
    AppColors _colors;
    QString _path;
    QPixmap _picture;
};
