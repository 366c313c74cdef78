#pragma once
// Every screen body is built inside an AppStateWrapper, which hands it the
// current colour set and settings record and stands in with the loading view
// or an error view while the record is not available. The body is built
// again whenever the record changes (a switch to dark mode, say) and
// whenever the window moves to another screen class (a tablet turned), so
// that a page hidden below another comes back in the form of the window.

#include "core/config/app_colors.h"
#include "core/config/responsive_sizes.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

class AppModel;

// Where the wrappers get the settings record: the settings provider feeds
// the process-wide source.
class AppStateSource : public QObject {
    Q_OBJECT
public:
    enum class Status { loading, data, error };
    struct Snapshot {
        Status status = Status::data;
        QString error;
        bool isDark = false;
        const AppModel* model = nullptr;
    };

    virtual Snapshot snapshot() const = 0;
    // Reads the record again (the error view's "try again").
    virtual void retry() {}

    static AppStateSource* current();
    // The colours of the current source's theme.
    static AppColors currentColors() { return AppColors(current()->snapshot().isDark); }
    // Not owned; nullptr restores the built-in light state.
    static void setCurrent(AppStateSource* source);

Q_SIGNALS:
    void changed();
};

// A source whose state is set directly (start-up before the settings load,
// tests).
class StaticAppState : public AppStateSource {
    Q_OBJECT
public:
    Snapshot snapshot() const override { return _snapshot; }
    void set(Snapshot snapshot)
    {
        _snapshot = std::move(snapshot);
        Q_EMIT changed();
    }
    void setDark(bool dark)
    {
        _snapshot.isDark = dark;
        Q_EMIT changed();
    }

private:
    Snapshot _snapshot;
};

class AppStateWrapper : public QWidget {
    Q_OBJECT
public:
    using Builder = std::function<QWidget*(const AppColors& colors, const AppModel* model)>;
    explicit AppStateWrapper(Builder builder, QWidget* parent = nullptr);

    QWidget* content() const { return _content; }
    AppColors colors() const { return _colors; }
    // The view of a settings record that cannot be read: the user's words
    // and a button that reads the record again (object name "appStateError").
    static QWidget* errorView(const AppColors& colors);
    // Builds now from the current state (also done on the first show and on
    // every change of the state).
    void rebuild();
    // A body that reads the screen class while it is built is built again
    // when the window moves to another class, unless its page follows the
    // window itself (and keeps what the body holds).
    void setFollowsScreenClass(bool follows) { _followsScreenClass = follows; }

private:
    void followScreenClass();
    // Builds again for a new record, keeping the body's scrolled places.
    void rebuildInPlace();
    Builder _builder;
    QPointer<QWidget> _content;
    AppColors _colors;
    // The screen class the body was built for, and whether it read it.
    DeviceType _builtFor = DeviceType::desktop;
    bool _readsScreenClass = false;
    bool _followsScreenClass = true;
};

// A widget drawn from the current colours and record through its own
// AppStateWrapper; a subclass supplies `build`.
class AppStatelessWidget : public QWidget {
    Q_OBJECT
public:
    explicit AppStatelessWidget(QWidget* parent = nullptr);
    // Builds the content if it was not built yet (done before the first show).
    void ensureBuilt();

protected:
    virtual QWidget* build(const AppColors& colors, const AppModel* model) = 0;
    bool event(QEvent* event) override;

private:
    AppStateWrapper* _wrapper = nullptr;
};
