#include "ui/widgets/app_state_wrapper.h"

#include "ui/config/app_theme.h"
#include "ui/widgets/state_views.h"

#include <QEvent>
#include <QLabel>
#include <QVBoxLayout>

namespace {
QPointer<AppStateSource> g_source;

AppStateSource* builtIn()
{
    static StaticAppState state;
    return &state;
}
} // namespace

AppStateSource* AppStateSource::current()
{
    return g_source ? g_source.data() : builtIn();
}

void AppStateSource::setCurrent(AppStateSource* source)
{
    // Wrappers listen to the built-in state, which relays the changes of the
    // current source.
    static QMetaObject::Connection relay;
    QObject::disconnect(relay);
    g_source = source;
    if (source && source != builtIn())
        relay = QObject::connect(source, &AppStateSource::changed, builtIn(), &AppStateSource::changed);
    Q_EMIT builtIn()->changed();
}

AppStateWrapper::AppStateWrapper(Builder builder, QWidget* parent) : QWidget(parent), _builder(std::move(builder))
{
    setObjectName(QStringLiteral("appStateWrapper"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    connect(builtIn(), &AppStateSource::changed, this, &AppStateWrapper::rebuild);
    rebuild();
}

void AppStateWrapper::rebuild()
{
    const AppStateSource::Snapshot state = AppStateSource::current()->snapshot();
    if (_content) {
        layout()->removeWidget(_content);
        _content->hide();
        _content->deleteLater();
    }
    QWidget* next = nullptr;
    switch (state.status) {
    case AppStateSource::Status::loading:
        next = new AppLoadingScreen();
        break;
    case AppStateSource::Status::error: {
        auto* box = new QLabel(state.error);
        box->setObjectName(QStringLiteral("appStateError"));
        box->setWordWrap(true);
        box->setAlignment(Qt::AlignCenter);
        box->setStyleSheet(QStringLiteral("background: #FFEBEE; color: #B71C1C; padding: 16px;"));
        next = box;
        break;
    }
    case AppStateSource::Status::data:
        _colors = AppColors(state.isDark, 300);
        next = _builder ? _builder(_colors, state.model) : new QWidget;
        applyAppTheme(this, _colors);
        break;
    }
    _content = next;
    layout()->addWidget(next);
}

AppStatelessWidget::AppStatelessWidget(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

void AppStatelessWidget::ensureBuilt()
{
    if (_wrapper)
        return;
    _wrapper = new AppStateWrapper([this](const AppColors& colors, const AppModel* model) { return build(colors, model); });
    layout()->addWidget(_wrapper);
}

bool AppStatelessWidget::event(QEvent* event)
{
    if (event->type() == QEvent::Polish)
        ensureBuilt();
    return QWidget::event(event);
}
