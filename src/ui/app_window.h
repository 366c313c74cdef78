#pragma once

#include <QMainWindow>

class AppNavigator;

// The till's one top-level window. Pages, dialogs and side sheets are routes
// of its navigator.
class AppWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit AppWindow(QWidget* parent = nullptr);
    AppNavigator* navigator() const { return _navigator; }

private:
    AppNavigator* _navigator;
};
