#pragma once
// The administrator's shell: the sidebar on the left and, filling the rest
// of the window, the page the sidebar has chosen (the orders page at
// first). Only an administrator sees it; for anyone else it opens the start
// page at once.

#include "core/config/app_colors.h"

#include <QPointer>
#include <QWidget>

#include <optional>

#include <functional>

class AppModel;
class ProviderWatcher;
class QScrollArea;
class QVBoxLayout;
class SimpleButton;

// The sidebar's glyphs.
enum class SidebarGlyph {
    orders, transactions, meals, warehouse, categories, places, reports, shift, employees, customers, cloud,
    fullScreen, logout, actions, menu, back, basket, measures
};

class AppSidebar : public QWidget {
    Q_OBJECT
public:
    struct Entry {
        QString label; // localisation key, or plain text ("Smena")
        bool translate = true;
        SidebarGlyph glyph;
        int index; // -1: an action of its own (full screen, logout)
    };
    // The entries shown, top to bottom, for the settings record (cloud only
    // when `offline` is off; the measures only on a main till, whose store
    // keeps them) and whether the current employee is an administrator.
    static QList<Entry> entries(bool isAdmin, bool offline, bool terminal = false);

    AppSidebar(const AppColors& colors, const AppModel& model, bool isAdmin, int index, bool expanded,
               QWidget* parent = nullptr);

    bool isExpanded() const { return _expanded; }

Q_SIGNALS:
    void indexChosen(int index);
    void expandedChanged(bool expanded);
    void fullScreenToggled();
    void logoutChosen();

private:
    bool _expanded;
};

class MainPage : public QWidget {
    Q_OBJECT
public:
    explicit MainPage(QWidget* parent = nullptr);

    int pageIndex() const { return _index; }
    void setPageIndex(int index);
    bool isSidebarExpanded() const { return _expanded.value_or(true); }
    // The page shown for the current index.
    QWidget* currentPage() const { return _page; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();
    void checkAdministrator();
    void toggleFullScreen();

    ProviderWatcher* _watcher;
    QVBoxLayout* _layout;
    QPointer<QWidget> _body;
    QPointer<QWidget> _page;
    int _index = 2;
    // Until the user opens or folds the sidebar: open, except on a phone,
    // where the open sidebar would leave the page almost no room.
    std::optional<bool> _expanded;
    bool _leaving = false;
};

// Full screen on or off by the stored flag, then the flag flipped; the start
// page's button does the same.
void toggleAppFullScreen(QWidget* context);
