#pragma once
// The stored local server URL: key "url" of box "local_server_url". Nothing
// in the program writes it, so it is normally missing.

#include <qcoro/qcorotask.h>

#include <QString>

#include <optional>

class UrlDatabase {
public:
    static inline const QString kBoxName = QStringLiteral("local_server_url");

    // The stored text, or nothing.
    QCoro::Task<std::optional<QString>> get();
};
