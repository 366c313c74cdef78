#pragma once
// The reports tab: a grid of fifteen tiles, four to a row, one per
// warehouse and purchase report. A tap opens the tile's report page in a
// side sheet 0.9 of the window wide. The report pages register themselves
// by tile; a tile without a page shows the info toast "comingSoon".

#include "core/config/app_colors.h"

#include <QWidget>

#include <functional>

class WarehouseReportsPage : public QWidget {
    Q_OBJECT
public:
    explicit WarehouseReportsPage(const AppColors& colors, QWidget* parent = nullptr);

    struct Tile {
        QString titleKey; // the subtitle key is the title key + "Desc"
        QString page;     // the report page's name
    };
    static const QList<Tile>& tiles();
    // Makes the report page of a tile (by the page's name).
    using PageFactory = std::function<QWidget*()>;
    static void registerReport(const QString& page, PageFactory factory);
    void openTile(int index);
    // The side sheet's width for a window `windowWidth` wide.
    static double sheetWidthFor(double windowWidth) { return 0.9 * windowWidth; }

private:
    AppColors _colors;
};
