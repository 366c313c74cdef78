#pragma once
// The window's full-screen flag: key "key" of box "screen_state".

#include <qcoro/qcorotask.h>

#include <QString>

class ScreenDatabase {
public:
    static inline const QString kBoxName = QStringLiteral("screen_state");

    // The stored flag; false when missing.
    QCoro::Task<bool> get();
    // Stores the negation of the stored flag.
    QCoro::Task<> set();
};
