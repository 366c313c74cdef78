#pragma once
// Glyph pictures of the orders pages' buttons and boxes: the order-taking
// line glyphs and a few of their own (calendar, range, printer, shield),
// drawn on a 24 x 24 grid with round strokes.

#include "ui/pages/order_pages/order_page_widgets.h"

#include <QPixmap>

enum class OrdersGlyph { calendar, range, printer, shield };

QPixmap ordersGlyphPixmap(OrderGlyph glyph, int size, const QColor& color);
QPixmap ordersGlyphPixmap(OrdersGlyph glyph, int size, const QColor& color);
