#pragma once
// The administrator's settings page: a header with the installed version and
// one tile per settings section; a tile opens its section as a side sheet at
// the right edge, 0.6 of the window wide.

#include "ui/config/app_icons.h"
#include "ui/widgets/simple_button.h"

#include <QColor>
#include <QWidget>

#include <functional>

class ProviderWatcher;

class SettingsPageScreen : public QWidget {
    Q_OBJECT
public:
    explicit SettingsPageScreen(QWidget* parent = nullptr);

    // The share of the window's width that a section sheet takes.
    static constexpr double sheetShare = 0.6;
    // Opens `section` as a sheet over `context`'s window, sheetShare wide.
    static void openSection(QWidget* context, QWidget* section);

private:
    void rebuild();
    ProviderWatcher* _watcher;
    QWidget* _body = nullptr;
};

// One tile of the settings page: the icon in its colour, the bold title over
// a grey subtitle, and a chevron. A tap anywhere on it runs its action. A
// title or subtitle that does not fit on one line goes on to the next, and
// the tile grows to hold them whole.
class SettingsTile : public SimpleButton {
    Q_OBJECT
public:
    SettingsTile(AppIcon icon, const QColor& color, const QString& title, const QString& subtitle,
                 QWidget* parent = nullptr);
    QString title() const { return _title; }
    // The height that holds both texts whole at `width`.
    int heightFor(int width) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    AppIcon _icon;
    QColor _color;
    QString _title;
    QString _subtitle;
};
