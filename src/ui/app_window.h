#pragma once

#include <QMainWindow>

// The till's one top-level window. Pages are shown inside it.
class AppWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit AppWindow(QWidget* parent = nullptr);
};
