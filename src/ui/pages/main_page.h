#pragma once
// The administrator's shell: the sidebar on the left and, filling the rest
// of the window, the page the sidebar has chosen (the orders page at
// first). Only an administrator sees it; for anyone else it opens the start
// page at once.

#include "core/config/app_colors.h"

#include <QHBoxLayout>
#include <QPoint>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <functional>

class AppModel;
class ProviderWatcher;
class ResponsiveSizes;
class QScrollArea;
class QVBoxLayout;
class SidebarItem;
class SimpleButton;
class QTimer;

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
    // The entries' list, scrolled when they do not fit.
    QScrollArea* entryList() const { return _scroll; }
    // Scrolls the entries to `value` as soon as they are laid out (a new
    // sidebar keeps the place the old one was scrolled to).
    void restoreScroll(int value);

Q_SIGNALS:
    void indexChosen(int index);
    void expandedChanged(bool expanded);
    void fullScreenToggled();
    void logoutChosen();
    void scrolled(int value);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The entry under the pointer is the one drawn as such, also after the
    // list moved under a pointer that stayed still.
    void updatePointerOver();

    bool _expanded;
    QScrollArea* _scroll = nullptr;
    QList<SidebarItem*> _items;
    std::optional<QPoint> _pointer; // in the list's viewport
    int _scrollWanted = -1;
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
    // Runs `then` once the first page has made what it shows (the orders
    // page its cards; at once for a page that makes it as it is built), on
    // a later turn of the loop; never when this page goes first. A main page
    // made hidden is put on screen so, whole.
    void whenPageMade(std::function<void()> then);
    // Lays the page out at `size` while it is hidden, so that the page
    // beside the sidebar knows its width before it makes its content.
    void layOutHidden(const QSize& size);

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    AppSidebar* makeSidebar();
    void rebuild();
    void checkAdministrator();
    void toggleFullScreen();
    void watchPageMade(QWidget* page);
    void pageMade();

    ProviderWatcher* _watcher;
    QVBoxLayout* _layout;
    QPointer<QWidget> _body;
    QPointer<QWidget> _page;
    int _index = 2;
    // Until the user opens or folds the sidebar: open, except on a phone,
    // where the open sidebar would leave the page almost no room.
    std::optional<bool> _expanded;
    bool _leaving = false;
    int _sidebarScroll = 0;
    // The sidebar shown and what it was built from and for (phone form,
    // scale), so that a resize can put a new one in its place.
    QPointer<AppSidebar> _sidebar;
    QPointer<QHBoxLayout> _row;
    AppColors _sidebarColors;
    std::shared_ptr<AppModel> _sidebarModel;
    std::pair<bool, double> _sidebarBuiltFor{false, 0};
    bool _sidebarRelayoutQueued = false;
    bool _pageMade = false;
    QTimer* _pageMadeTurn = nullptr;
    std::vector<std::function<void()>> _onPageMade;
};

// The scale of the sidebar's sizes in a window of these sizes.
double sidebarScaleOf(const ResponsiveSizes& sizes);

// Full screen on or off by the stored flag, then the flag flipped; the start
// page's button does the same.
void toggleAppFullScreen(QWidget* context);
