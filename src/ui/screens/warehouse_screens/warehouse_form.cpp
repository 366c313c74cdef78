/*
 * Builds the parts the warehouse editors have in common and reads the numbers typed into them. The
 * functions keep no state: each builder fills an options struct, creates the widget and returns it
 * for the caller to place in a layout. Texts are passed as keys and translated here, while values
 * handed back, such as a chosen measure, stay untranslated keys. The image box does hold state, a
 * path and its loaded picture, and both change only in setPath, which repaints and reports the new
 * path.
 */
#include "ui/screens/warehouse_screens/warehouse_form.h"

#include "core/config/app_text.h"
#include "ui/widgets/app_buttons.h"
#include "ui/widgets/app_text_field.h"
#include "ui/widgets/custom_popup_menu.h"
#include "ui/widgets/list_page_parts.h"
#include "ui/widgets/text_controller.h"

#include "ui/config/app_fonts.h"
#include "ui/config/app_router.h"

#include <QFileDialog>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QRegularExpression>

#include <cmath>

// Turns the success flag and output value into one optional, so a caller can tell a typed 0 from a
// text that is no number.
std::optional<double> WarehouseForm::readNumber(const QString& text)
{
    double value = 0;
    if (!ListPageParts::readDecimal(text, &value))
        return std::nullopt;
    return value;
}

// Tells "not finite" apart from "not a number": "12" and "abc" both give false, "inf" gives true.
// Callers need this because readNumber alone does not say why it returned none.
bool WarehouseForm::isNonFinite(const QString& text)
{
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    if (ok)
        return !std::isfinite(v);
    // Catches spellings of these words that the conversion above does not accept. Being static,
    // the pattern is built once.
    static const QRegularExpression words(QStringLiteral("^[+-]?(nan|inf|infinity)$"),
                                          QRegularExpression::CaseInsensitiveOption);
    return words.match(text.trimmed()).hasMatch();
}

// The 'f' format does not switch to an exponent for large values: 1500000 with one decimal is
// "1500000.0".
QString WarehouseForm::fixed(double value, int decimals)
{
    return QString::number(value, 'f', decimals);
}

// The list holds keys, not shown texts, so what a caller stores does not depend on the interface
// language.
const QStringList& WarehouseForm::measureKeys()
{
    static const QStringList keys = {QStringLiteral("kg"),   QStringLiteral("gr"), QStringLiteral("litr"),
                                     QStringLiteral("tonn"), QStringLiteral("m"),  QStringLiteral("mm"),
                                     QStringLiteral("mg"),   QStringLiteral("dona")};
    return keys;
}

AppTextField* WarehouseForm::field(const AppColors& colors, const FieldSpec& spec)
{
    AppTextField::Options o;
    o.controller = spec.controller;
    o.colors = colors;
    o.hint = appText(spec.hintKey);
    o.numberKeypad = spec.number;
    o.pickerMode = spec.readOnly;
    o.onTap = spec.onTap;
    o.onChanged = spec.onChanged;
    // White on the light sheets; in the dark theme the field's own ground,
    // under which its light text reads.
    if (!colors.isDark())
        o.fillColor = Qt::white;
    o.borderColor = colors.dividerColor();
    // 0 and 1 both leave the field on a single line; from 2 up it becomes a multi-line field.
    if (spec.minLines > 1) {
        o.minLines = spec.minLines;
        o.keyboardType = AppTextField::KeyboardType::multiline;
    }
    if (!spec.suffix.isEmpty()) {
        auto* suffix = new QLabel(spec.suffix);
        suffix->setObjectName(QStringLiteral("fieldSuffix"));
        suffix->setStyleSheet(QStringLiteral("color: %1;").arg(colors.secondaryColor().name()));
        o.suffixIcon = suffix;
    }
    auto* f = new AppTextField(o);
    f->setObjectName(spec.name);
    return f;
}

// Choosing a unit only calls `onChoose` with its key. The visible text comes from `shown`, which
// the caller has to update itself.
QWidget* WarehouseForm::measurePicker(const AppColors& colors, TextController* shown,
                                      std::function<void(const QString&)> onChoose)
{
    QList<CustomPopupItem> items;
    for (const QString& key : measureKeys())
        items.append({appText(key), std::nullopt, [onChoose, key] { onChoose(key); }, std::nullopt});
    FieldSpec spec;
    spec.name = QStringLiteral("measureField");
    spec.hintKey = QStringLiteral("measureNameHint");
    spec.controller = shown;
    spec.readOnly = true;
    auto* f = field(colors, spec);
    // The field is only there to be looked at: letting the mouse through makes the tap land on the
    // popup menu wrapped around it.
    f->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* menu = new CustomPopupMenu(f, colors, items);
    menu->setObjectName(QStringLiteral("measureMenu"));
    return menu;
}

AppPrimaryButton* WarehouseForm::button(const AppColors& colors, const char* name, const QString& key, QColor fill,
                                       QColor text, QColor border, std::function<void()> onTap)
{
    AppPrimaryButton::Options o;
    o.colors = colors;
    o.title = appText(key);
    o.color = fill;
    o.textColor = text;
    o.borderColor = border;
    o.insets = QMargins(16, 12, 16, 12);
    o.onTap = std::move(onTap);
    auto* b = new AppPrimaryButton(o);
    b->setObjectName(QString::fromLatin1(name));
    return b;
}

// The menu widget made here is temporary. It lives until the opened route is destroyed, or goes at
// once when no route was opened, so repeated calls do not pile up children on the anchor.
void WarehouseForm::openMenuAt(QWidget* anchor, const AppColors& colors, QList<CustomPopupItem> items)
{
    if (!anchor || items.isEmpty())
        return;
    // An invisible spot over the anchor, so the menu opens there.
    auto* spot = new QWidget(anchor);
    spot->setGeometry(anchor->rect());
    auto* menu = new CustomPopupMenu(spot, colors, std::move(items), anchor);
    menu->setGeometry(anchor->rect());
    // Puts the helper below the anchor's other children so that it does not cover them.
    menu->lower();
    if (Route* route = menu->openMenu())
        QObject::connect(route, &QObject::destroyed, menu, &QObject::deleteLater);
    else
        menu->deleteLater();
}

// ------------------------------------------------------------------ image box

WarehouseImageBox::WarehouseImageBox(const AppColors& colors, QString path, int height, QWidget* parent)
    : QWidget(parent), _colors(colors)
{
    setObjectName(QStringLiteral("imageBox"));
    setFixedHeight(height);
    setMinimumWidth(160);
    setCursor(Qt::PointingHandCursor);
    // Emits pathChanged before anyone can be connected, so the starting path is not reported.
    setPath(path);
}

// Picking and clearing both end here, which keeps path and picture together. The signal goes out
// even when the path is the same, so a slot that calls setPath again without a check would loop.
void WarehouseImageBox::setPath(const QString& path)
{
    _path = path;
    _picture = path.isEmpty() ? QPixmap() : QPixmap(path);
    update();
    Q_EMIT pathChanged(_path);
}

// Used for both painting the bin and testing the tap, so the two cannot drift apart. It covers
// pixels 8 to 43 in both directions.
QRect WarehouseImageBox::clearRect() const
{
    return QRect(8, 8, 36, 36);
}

void WarehouseImageBox::openPicker()
{
    // No nested event loop: the choice arrives as a signal.
    auto* dialog = new QFileDialog(this);
    dialog->setObjectName(QStringLiteral("imageChooser"));
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilter(QStringLiteral("Images (*.png *.jpg *.jpeg *.webp *.bmp)"));
    // A new dialog is made for each tap and deletes itself on closing.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<WarehouseImageBox> self(this);
    connect(dialog, &QFileDialog::fileSelected, this, [self](const QString& file) {
        if (self && !file.isEmpty())
            self->setPath(file);
    });
    dialog->open();
}

void WarehouseImageBox::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // The corner clears only while a path is set; on an empty box the same tap opens the picker.
    if (!_path.isEmpty() && clearRect().contains(event->position().toPoint()))
        setPath(QString());
    else
        openPicker();
}

void WarehouseImageBox::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Moved in by one pixel so that the border line is not cut off at the widget's edge.
    const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
    QPainterPath path;
    path.addRoundedRect(r, 14, 14);
    p.fillPath(path, Qt::white);
    p.setPen(QPen(_colors.dividerColor(), 1, _picture.isNull() ? Qt::DashLine : Qt::SolidLine));
    p.drawPath(path);
    if (!_picture.isNull()) {
        p.setClipPath(path);
        // Fills the box and crops the overhang evenly: a 400x200 picture in a 160x120 box is
        // scaled to 240x120 and drawn at x = -40, losing 40 pixels on each side.
        const QPixmap scaled = _picture.scaled(size(), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        p.drawPixmap((width() - scaled.width()) / 2, (height() - scaled.height()) / 2, scaled);
        // The clip was only for the picture's round corners and ends before the bin is drawn.
        p.setClipping(false);
        QPainterPath bin;
        bin.addRoundedRect(QRectF(clearRect()), 8, 8);
        p.fillPath(bin, Qt::white);
        // Seven pixels off each side of the 36 pixel square leave 22, the size the icon is
        // rendered at, so it is not scaled.
        p.drawPixmap(clearRect().adjusted(7, 7, -7, -7), appIconPixmap(AppIcon::trash, 22, AppColors::warning()));
        return;
    }
    const QRect icon(width() / 2 - 20, height() / 2 - 34, 40, 40);
    p.drawPixmap(icon, appIconPixmap(AppIcon::upload, 40, _colors.secondaryColor()));
    p.setPen(_colors.secondaryColor());
    p.setFont(AppFonts::medium(14));
    p.drawText(QRect(0, icon.bottom() + 8, width(), 24), Qt::AlignCenter, appText(QStringLiteral("uploadImage")));
}
