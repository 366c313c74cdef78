#pragma once
// Text forms of money and quantities, and the layout values screens take
// from a number.

#include <QMarginsF>
#include <QSizeF>
#include <QString>

namespace DoubleFormatter {

// The whole number nearest (halves away from zero) with a space between
// each group of three digits: 1234567.4 -> "1 234 567", 999.5 -> "1 000".
// "0" for a value that is not a number or is infinite.
QString price(double value);
// price followed by " UZS".
QString priceUZS(double value);
// A stock or recipe quantity: whole numbers without a fraction (2.0 -> "2"),
// a fraction below a hundredth dropped (1.004 -> "1"), otherwise rounded to
// three decimals (0.1256 -> "0.126", 2.9996 -> "3.0").
QString toMeasure(double value);

// The shortest decimal text that reads back as the same number, in the
// number-to-text form of the records ("3.0", "0.1", "1e-7", "1e+21").
QString shortestText(double value);

// Layout values: w a horizontal gap, h a vertical gap, then insets on all
// sides, left and right, top and bottom, the top only, the bottom only.
inline QSizeF w(double value) { return QSizeF(value, 0); }
inline QSizeF h(double value) { return QSizeF(0, value); }
inline QMarginsF all(double value) { return QMarginsF(value, value, value, value); }
inline QMarginsF lr(double value) { return QMarginsF(value, 0, value, 0); }
inline QMarginsF tb(double value) { return QMarginsF(0, value, 0, value); }
inline QMarginsF top(double value) { return QMarginsF(0, value, 0, 0); }
inline QMarginsF bottom(double value) { return QMarginsF(0, 0, 0, value); }

} // namespace DoubleFormatter
