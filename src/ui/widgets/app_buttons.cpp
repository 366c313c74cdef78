/*
 * Builds the application's ready-made buttons out of SimpleButton, WebButton and Box. Each
 * constructor assembles its labels and icons, wraps them in a Box that carries fill, border,
 * radius and padding, and hands the result and the tap actions to its base class.
 * ConfirmCancelButton is composed of AppPrimaryButtons, and AppListTile holds a nested
 * SimpleButton for its delete action. Where a confirm, cancel or back action is not given, the tap
 * closes through AppRouter instead. Object names are set throughout so that the parts can be
 * looked up.
 */
#include "ui/widgets/app_buttons.h"

#include "ui/config/app_fonts.h"
#include "ui/config/app_router.h"
#include "ui/config/app_theme.h"
#include "core/config/app_text.h"
#include "ui/widgets/box.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {
QLabel* iconLabel(AppIcon icon, int size, const QColor& color)
{
    auto* label = new QLabel;
    label->setPixmap(appIconPixmap(icon, size, color));
    // The fixed square keeps a layout from stretching the icon's label.
    label->setFixedSize(size, size);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// A centred row of an optional icon and a label, gap 8.
QWidget* iconAndLabel(std::optional<AppIcon> icon, const QColor& iconColor, const QString& text, const QColor& textColor)
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    // This stretch and the one at the end share the spare width equally, which keeps icon and text
    // together in the middle.
    layout->addStretch();
    if (icon)
        layout->addWidget(iconLabel(*icon, 20, iconColor));
    auto* label = new QLabel(text);
    label->setObjectName(QStringLiteral("buttonLabel"));
    label->setFont(AppFonts::medium(14));
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, textColor);
    label->setPalette(pal);
    layout->addWidget(label);
    layout->addStretch();
    return row;
}

QColor readableOn(const QColor& fill)
{
    return fill.lightnessF() > 0.6 || fill.alpha() < 128 ? QColor(Qt::black) : QColor(Qt::white);
}
} // namespace

// ---------------------------------------------------------------- AppPrimaryButton

AppPrimaryButton::AppPrimaryButton(Options o, QWidget* parent) : SimpleButton(nullptr, parent)
{
    setObjectName(QStringLiteral("appPrimaryButton"));
    QWidget* content = o.child;
    // A given child wins over the icon, and the icon over the title, so only one of the three is
    // shown.
    if (!content && o.icon) {
        content = iconLabel(*o.icon, 20, o.textColor);
    } else if (!content) {
        // Only this branch sets `_title`; a button made from a child or an icon has no title label
        // of its own.
        _title = new QLabel(o.title);
        _title->setObjectName(QStringLiteral("buttonLabel"));
        QPalette pal = _title->palette();
        pal.setColor(QPalette::WindowText, o.textColor);
        _title->setPalette(pal);
        QLabel* title = _title;
        // The font is set in the callback, so its size follows the screen's scale from the base of
        // 14. The label is captured through a local copy, so the callback does not depend on the
        // button's `this`.
        whenScaled(title, [title](const ResponsiveSizes& s) { title->setFont(AppFonts::medium(s.s(14))); });
        content = _title;
    }
    // The extra row lets the content keep its natural size in the middle while the box around it
    // fills the button.
    auto* centred = new QWidget;
    auto* layout = new QHBoxLayout(centred);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content, 0, Qt::AlignCenter);

    _box = new Box(centred);
    _box->setFill(o.color);
    _box->setBorder(o.borderColor, o.borderWidth);
    _box->setRadius(o.radius);
    _box->setPadding(o.insets);
    setChild(_box);

    setOnTap(std::move(o.onTap));
    setOnDoubleTap(std::move(o.onDoubleTap));
    // The base class is given a callable in every case: an empty long-press action is replaced by
    // one that does nothing.
    setOnLongPress(o.onLongPress ? std::move(o.onLongPress) : Action([] {}));
}

// ---------------------------------------------------------------- ConfirmCancelButton

ConfirmCancelButton::ConfirmCancelButton(Options o, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("confirmCancelButton"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(24);

    // Gives back the caller's action, or one that closes. `this` is the whole pair of buttons, so
    // the router is handed this widget and not the inner button that was tapped.
    auto actionOrClose = [this](SimpleButton::Action action) -> SimpleButton::Action {
        if (action)
            return action;
        return [this] { AppRouter::close(this); };
    };

    // The label follows the fill, so a light cancel button stays readable in
    // dark mode too.
    const QColor cancelInk = readableOn(o.cancelColor);
    AppPrimaryButton::Options cancel;
    cancel.colors = o.colors;
    // With a child set, AppPrimaryButton ignores its own title and icon, so the text and ink
    // chosen here are the ones shown. An empty cancel text falls back to "close".
    cancel.child = iconAndLabel(o.cancelIcon, cancelInk,
                                o.cancelText.isEmpty() ? appText(QStringLiteral("close")) : o.cancelText, cancelInk);
    cancel.color = o.cancelColor;
    cancel.borderColor = Qt::black;
    cancel.radius = 14;
    cancel.onTap = actionOrClose(std::move(o.onCancel));
    _cancel = new AppPrimaryButton(std::move(cancel));
    // AppPrimaryButton's constructor gives itself a general name, so the specific one has to be
    // set after it.
    _cancel->setObjectName(QStringLiteral("cancelButton"));
    // Both buttons get stretch 1 and so the same share of the width; with the confirm button
    // hidden, cancel takes the whole row.
    layout->addWidget(_cancel, 1);

    // With `hideConfirm` the second button is not created at all, so `onConfirm` is dropped.
    if (!o.hideConfirm) {
        AppPrimaryButton::Options confirm;
        confirm.colors = o.colors;
        // The confirm fill is left at the Options default, and its icon and text are fixed to
        // white, without the readableOn choice made for cancel.
        confirm.child = iconAndLabel(o.confirmIcon, Qt::white,
                                     o.confirmText.isEmpty() ? appText(QStringLiteral("add")) : o.confirmText, Qt::white);
        confirm.radius = 14;
        confirm.onTap = actionOrClose(std::move(o.onConfirm));
        _confirm = new AppPrimaryButton(std::move(confirm));
        _confirm->setObjectName(QStringLiteral("confirmButton"));
        layout->addWidget(_confirm, 1);
    }
}

// ---------------------------------------------------------------- AppSimpleButton

AppSimpleButton::AppSimpleButton(const AppColors& colors, Action onTap, QMargins insets, QWidget* parent)
    : WebButton(
          [insets](bool hovered) -> QWidget* {
              // Built according to the hover state: a white arrow on the primary colour while
              // hovered, a primary arrow on a transparent box otherwise. The insets are captured
              // by value because the builder outlives the constructor's arguments.
              auto* box = new Box(iconLabel(AppIcon::arrowBack, 20, hovered ? QColor(Qt::white) : AppColors::primary()));
              box->setRadius(48);
              box->setBorder(AppColors::primary(), 1);
              box->setFill(hovered ? AppColors::primary() : QColor(Qt::transparent));
              box->setPadding(insets);
              return box;
          },
          parent)
{
    Q_UNUSED(colors);
    setObjectName(QStringLiteral("appSimpleButton"));
    setOnTap(std::move(onTap));
}

// ---------------------------------------------------------------- AppBackButton

AppBackButton::AppBackButton(Action onPressed, QWidget* parent) : SimpleButton(nullptr, parent)
{
    setObjectName(QStringLiteral("appBackButton"));
    auto* icon = new QLabel;
    icon->setAlignment(Qt::AlignCenter);
    auto* box = new Box(icon);
    box->setFill(QColor::fromRgba(0xFFEDFEF5));
    box->setBorder(AppColors::primary(), 1);
    box->setRadius(48);
    setChild(box);
    // Button and icon scale together, so the icon stays about half the button's side: 24 in 48 at
    // scale one. The pixmap is made anew at the wanted size, which avoids stretching an old one.
    whenScaled(this, [this, icon](const ResponsiveSizes& s) {
        setFixedSize(s.si(48), s.si(48));
        icon->setPixmap(appIconPixmap(AppIcon::arrowBack, s.si(24), AppColors::primary()));
    });
    // An empty action makes the button close through the router.
    if (onPressed)
        setOnTap(std::move(onPressed));
    else
        setOnTap([this] { AppRouter::close(this); });
}

// ---------------------------------------------------------------- AppListTile

AppListTile::AppListTile(const AppColors& colors, const QString& title, const QString& subtitle, Action onDelete,
                         QMargins margin, QWidget* parent)
    : SimpleButton(nullptr, parent)
{
    setObjectName(QStringLiteral("appListTile"));
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addSpacing(12);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(8);
    auto* titleLabel = new QLabel(title);
    titleLabel->setObjectName(QStringLiteral("tileTitle"));
    titleLabel->setFont(AppFonts::regular(15));
    QPalette tp = titleLabel->palette();
    tp.setColor(QPalette::WindowText, colors.textColor());
    titleLabel->setPalette(tp);
    auto* subtitleLabel = new QLabel(subtitle);
    subtitleLabel->setObjectName(QStringLiteral("tileSubtitle"));
    subtitleLabel->setFont(AppFonts::regular(13));
    subtitleLabel->setWordWrap(true);
    // Room for two lines of the wrapped subtitle and 2 pixels to spare: a line spacing of 16 gives
    // 34. The font must be set before this, since the height is taken from its metrics.
    subtitleLabel->setMaximumHeight(subtitleLabel->fontMetrics().lineSpacing() * 2 + 2);
    QPalette sp = subtitleLabel->palette();
    sp.setColor(QPalette::WindowText, colors.secondaryColor());
    subtitleLabel->setPalette(sp);
    texts->addWidget(titleLabel);
    texts->addWidget(subtitleLabel);
    // The texts take the spare width, so the delete button keeps its natural size at the right
    // edge.
    layout->addLayout(texts, 1);
    layout->addSpacing(16);

    auto* deleteBox = new Box(iconLabel(AppIcon::trash, 20, AppColors::warning()));
    // A copy of the warning colour at a tenth of its opacity, so the icon in the full colour
    // stands out on it.
    QColor tint = AppColors::warning();
    tint.setAlphaF(0.1f);
    deleteBox->setFill(tint);
    deleteBox->setRadius(8);
    deleteBox->setPadding(QMargins(8, 8, 8, 8));
    // A button of its own inside the tile, so `onDelete` is tied to this area and not to the whole
    // tile.
    _delete = new SimpleButton(deleteBox);
    _delete->setObjectName(QStringLiteral("deleteButton"));
    _delete->setOnTap(std::move(onDelete));
    layout->addWidget(_delete, 0, Qt::AlignVCenter);

    auto* tile = new Box(row);
    tile->setFill(colors.scaffoldBgColor());
    tile->setRadius(12);
    tile->setPadding(QMargins(12, 12, 12, 12));

    // Padding in a Box lies inside its fill, so the margin needs this outer widget to keep space
    // around the coloured tile.
    auto* outer = new QWidget;
    auto* outerLayout = new QVBoxLayout(outer);
    outerLayout->setContentsMargins(margin);
    outerLayout->addWidget(tile);
    setChild(outer);
    // No tap action is set on the tile itself here, and the arrow cursor matches that.
    setCursor(Qt::ArrowCursor);
}
