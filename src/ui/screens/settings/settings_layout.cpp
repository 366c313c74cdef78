#include "ui/screens/settings/settings_layout.h"

#include "core/config/app_text.h"
#include "core/database/app_state_database.h"
#include "providers/app_state_provider.h"
#include "ui/config/app_fonts.h"
#include "ui/widgets/app_buttons.h"
#include "ui/widgets/app_state_wrapper.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {
void paintTextColour(QWidget* w, const QColor& colour)
{
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, colour);
    w->setPalette(p);
}
} // namespace

SettingsSectionWrapper::SettingsSectionWrapper(const AppColors& colors, const QString& title, AppIcon icon,
                                               const QColor& accent, const QList<QWidget*>& children,
                                               QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("settingsSection"));
    setAutoFillBackground(true);
    QPalette bg = palette();
    bg.setColor(QPalette::Window, colors.scaffoldBgColor());
    setPalette(bg);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* header = new QWidget;
    header->setAutoFillBackground(true);
    QPalette hp = header->palette();
    hp.setColor(QPalette::Window, colors.cardColor());
    header->setPalette(hp);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(24, 18, 24, 18);
    row->setSpacing(14);
    auto* iconLabel = new QLabel;
    iconLabel->setPixmap(appIconPixmap(icon, 28, accent, devicePixelRatioF()));
    row->addWidget(iconLabel);
    _title = new QLabel(title);
    _title->setObjectName(QStringLiteral("settingsSectionTitle"));
    _title->setFont(AppFonts::extraBold(22));
    paintTextColour(_title, colors.textColor());
    row->addWidget(_title, 1);
    outer->addWidget(header);

    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* body = new QWidget;
    body->setAutoFillBackground(true);
    body->setPalette(bg);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(16);
    for (QWidget* child : children)
        column->addWidget(child);
    column->addStretch();
    scroll->setWidget(body);
    outer->addWidget(scroll, 1);
}

SettingsCard::SettingsCard(const AppColors& colors, const QList<QWidget*>& children, std::optional<int> spacing,
                           QWidget* parent)
    : QWidget(parent)
    , _colors(colors)
{
    _column = new QVBoxLayout(this);
    const int inner = spacing.value_or(16);
    _column->setContentsMargins(inner, inner, inner, inner);
    _column->setSpacing(12);
    _column->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    for (QWidget* child : children)
        _column->addWidget(child);
}

void SettingsCard::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(_colors.dividerColor(), 1));
    p.setBrush(_colors.cardColor());
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
}

QLabel* SettingsParts::label(const AppColors& colors, const QString& text, bool bold)
{
    auto* l = new QLabel(text);
    l->setWordWrap(true);
    l->setFont(bold ? AppFonts::extraBold(17) : AppFonts::medium(14));
    paintTextColour(l, bold ? colors.textColor() : colors.secondaryColor());
    return l;
}

AppPrimaryButton* SettingsParts::saveButton(const AppColors& colors, SimpleButton::Action onTap,
                                            const QString& objectName)
{
    AppPrimaryButton::Options o;
    o.colors = colors;
    o.title = appText(QStringLiteral("save"));
    o.onTap = std::move(onTap);
    auto* button = new AppPrimaryButton(o);
    button->setObjectName(objectName);
    return button;
}

AppModel SettingsParts::currentRecord()
{
    const AppStateSource::Snapshot s = AppStateSource::current()->snapshot();
    return s.model ? *s.model : AppModel();
}

QCoro::Task<> SettingsParts::storeRecord(AppModel model)
{
    co_await AppStateDatabase().updateApp(std::move(model));
    if (hasGlobalContainer())
        globalContainer().invalidate(appStateProvider);
}
