#pragma once
// A scrolling grid of order cards, `columns` a row, with room below the
// last row. The employee orders pages and the terminal's order list show
// their orders in it.
//
// A year of a waiter's orders is tens of thousands of them, and a card is a
// dozen widgets: the grid makes cards only for the rows in view and half a
// screen above and below them, and lets go of those scrolled far away. The
// scroll range is the whole list's, every row being as tall as a card, so
// the bar and the wheel move through the list as if every card were there.
// Cards are made a few milliseconds' worth at a time (the rows in view
// first), the rest on the next turns of the loop. The cards are made anew on
// every setOrders, the scroll position kept. A card's soft shadow is drawn
// by the grid under it from a picture made once per card size (for every
// grid of the program), the same pixels its own shadow effect would blur
// again at every paint (a size not seen before is made on the next turn of
// the loop and its shadows drawn then).

#include "core/config/app_colors.h"
#include "core/model/order_models/order_model.h"

#include <QHash>
#include <QImage>
#include <QList>
#include <QScrollArea>

#include <optional>

class OrderCard;
class QPainter;
class QTimer;

// A thin, rounded vertical scroll bar for the order lists.
QString thinScrollBarStyle();

class OrderCardGrid : public QScrollArea {
    Q_OBJECT
public:
    explicit OrderCardGrid(int columns = 3, QWidget* parent = nullptr);
    ~OrderCardGrid() override;

    // `percentSum`: the service percents for the card totals (none: the
    // lines' sum); `cardColor`: the cards' fill (none: the theme's).
    void setOrders(const QList<Order>& orders, const AppColors& colors, std::optional<double> percentSum,
                   std::optional<QColor> cardColor = std::nullopt);
    void setColumns(int columns) { _columns = std::max(1, columns); }
    // The columns follow the grid's width instead: as many cards a row as
    // fit `leastCardWidth` pixels each, at most `most`, at least one (a
    // phone shows one card across the screen, never three slivers).
    void fitColumnsToWidth(int leastCardWidth, int most);
    int columns() const { return _columns; }
    // The orders the grid holds (made into cards or not).
    int cardCount() const { return int(_orders.size()); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Makes the cards of the rows near the view and drops those far from it.
    void placeCards();
    // Hands the list shown before to a worker to be freed.
    void letGoOfTheListBefore();
    // Counts the time spent making cards from 0 when this turn of the loop
    // has made none yet.
    void startTurn();
    // Puts the cards made in their cells again (the width changed).
    void layoutCards();
    // The body as wide as the view and as tall as the rows (at least the view).
    void fitBody();
    int contentHeight() const;
    int rowCount() const;
    QRect cellOf(qsizetype index, int width) const;
    // The cards' shadows that lie in `exposed` of the body.
    void drawShadows(QPainter& painter, const QRegion& exposed);
    // Makes the shadow of a card of that size, around it, and keeps it (per
    // size and colours, for every grid).
    void makeShadow(const QSize& size);
    std::optional<QImage> keptShadowOf(const QSize& size) const;
    // Makes the first shadow a paint found missing, and paints it.
    void makeOwedShadow();

    // The columns for a width of the view (fitColumnsToWidth).
    int columnsFor(int width) const;
    // The columns for the view's width now (when they follow it).
    void takeColumnsOfWidth();

    int _columns;
    int _leastCardWidth = 0; // 0: the columns are fixed
    int _mostColumns = 1;
    QWidget* _body;
    QTimer* _makeMore; // the cards left over from the last turn
    QTimer* _turnEnds; // the loop's turn in which cards were made is over
    QTimer* _makeShadow; // a shadow a paint found missing
    QList<QSize> _shadowsOwed;
    qint64 _turnSpentMs = 0;
    int _turnMade = 0;
    bool _rowOwed = false; // a new list's first row is made whole
    QList<Order> _orders;
    QList<Order> _letGo; // the list shown before, until the new one's cards in view are made
    AppColors _colors;
    std::optional<double> _percentSum;
    std::optional<QColor> _cardColor;
    int _rowHeight;
    bool _rowMeasured = false;
    QHash<qsizetype, OrderCard*> _cards;
};
