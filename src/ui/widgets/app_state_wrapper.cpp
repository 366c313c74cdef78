#include "ui/widgets/app_state_wrapper.h"

#include "core/config/app_text.h"
#include "core/database/app_state_database.h"
#include "core/database/box/box_store.h"

#include "ui/config/app_router.h"
#include "ui/config/app_theme.h"
#include "ui/widgets/state_views.h"

#include <QAbstractScrollArea>
#include <QDir>
#include <QEvent>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {
QPointer<AppStateSource> g_source;

// Marks a body that a rebuild let go: the wrappers inside it are going too
// and build nothing more.
const char* const kLetGoProperty = "appStateLetGo";

bool insideLetGoBody(const QWidget* widget)
{
    for (const QWidget* w = widget; w; w = w->parentWidget())
        if (w->property(kLetGoProperty).toBool())
            return true;
    return false;
}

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
    connect(builtIn(), &AppStateSource::changed, this, &AppStateWrapper::rebuildInPlace);
    connect(ScreenClassSignal::instance(), &ScreenClassSignal::changed, this, &AppStateWrapper::followScreenClass);
    rebuild();
}

void AppStateWrapper::followScreenClass()
{
    if (!_followsScreenClass || !_readsScreenClass || insideLetGoBody(this))
        return;
    const quint64 reads = ScreenClassSignal::reads();
    const DeviceType now = screenSizesOf(this).deviceType();
    ScreenClassSignal::setReads(reads);
    if (now != _builtFor)
        rebuild();
}

void AppStateWrapper::rebuildInPlace()
{
    // A new record (a save, the theme) builds the body again; whoever was
    // reading it stays where they had scrolled to, instead of being thrown
    // to its top with another control under the finger.
    struct Scrolled {
        QString name;
        int vertical;
        int horizontal;
    };
    QList<Scrolled> scrolled;
    if (_content && isVisible()) {
        for (QAbstractScrollArea* area : _content->findChildren<QAbstractScrollArea*>())
            if (area->isVisible() && (area->verticalScrollBar()->value() > 0 || area->horizontalScrollBar()->value() > 0))
                scrolled.append({area->objectName(), area->verticalScrollBar()->value(),
                                 area->horizontalScrollBar()->value()});
    }
    rebuild();
    if (scrolled.isEmpty() || !_content)
        return;
    QList<QAbstractScrollArea*> areas = _content->findChildren<QAbstractScrollArea*>();
    for (const Scrolled& was : scrolled) {
        const auto it = std::find_if(areas.begin(), areas.end(),
                                     [&](QAbstractScrollArea* a) { return a->objectName() == was.name; });
        if (it == areas.end())
            continue;
        QAbstractScrollArea* area = *it;
        areas.erase(it);
        // The new body has its length once it is laid out.
        for (const auto& [barOf, valueOf] : {std::pair{area->verticalScrollBar(), was.vertical},
                                            std::pair{area->horizontalScrollBar(), was.horizontal}}) {
            // Plain copies: a lambda cannot capture a structured binding.
            QScrollBar* bar = barOf;
            const int value = valueOf;
            if (value <= 0)
                continue;
            auto* once = new QObject(bar);
            connect(bar, &QScrollBar::rangeChanged, once, [bar, value, once](int, int max) {
                bar->setValue(std::min(value, max));
                if (max >= value)
                    once->deleteLater();
            });
            // Given up once the user moves it, or when the body never grows.
            connect(bar, &QScrollBar::sliderPressed, once, &QObject::deleteLater);
            QTimer::singleShot(1000, once, &QObject::deleteLater);
        }
    }
}

void AppStateWrapper::rebuild()
{
    const AppStateSource::Snapshot state = AppStateSource::current()->snapshot();
    if (_content) {
        // A body built again in view is new under the finger.
        if (isVisible())
            FreshViewGuard::arm(this);
        layout()->removeWidget(_content);
        _content->setProperty(kLetGoProperty, true);
        _content->hide();
        _content->deleteLater();
    }
    const quint64 readsBefore = ScreenClassSignal::reads();
    _builtFor = screenSizesOf(this).deviceType();
    QWidget* next = nullptr;
    switch (state.status) {
    case AppStateSource::Status::loading:
        next = new AppLoadingScreen();
        break;
    case AppStateSource::Status::error: {
        // The user is told in the chosen language and may read the record
        // again; what went wrong is in the developer log (the source writes
        // it once).
        _colors = AppColors(state.isDark, 300);
        next = errorView(_colors);
        applyAppTheme(this, _colors);
        break;
    }
    case AppStateSource::Status::data:
        _colors = AppColors(state.isDark, 300);
        next = _builder ? _builder(_colors, state.model) : new QWidget;
        applyAppTheme(this, _colors);
        break;
    }
    // Read beyond the one read above: the body depends on the class. The
    // count goes back, so that a body built around this one does not count
    // these reads as its own.
    _readsScreenClass = ScreenClassSignal::reads() > readsBefore + 1;
    ScreenClassSignal::setReads(readsBefore);
    _content = next;
    layout()->addWidget(next);
}

QWidget* AppStateWrapper::errorView(const AppColors& colors)
{
    auto* view = new AppErrorScreen(colors, [] { AppStateSource::current()->retry(); });
    view->setObjectName(QStringLiteral("appStateError"));
    // What to do: the record is a file of the till's data folder.
    const QString file = BoxStore::isInitialised() ? QDir::toNativeSeparators(BoxStore::instance().dataPath(AppStateDatabase::kBoxName))
                                                   : AppStateDatabase::kBoxName + BoxStore::kDataExtension;
    QString hint = appText(QStringLiteral("settingsUnreadableHint"));
    if (hint.contains(QLatin1String("%1")))
        hint = hint.arg(file);
    view->setHint(hint);
    return view;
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
