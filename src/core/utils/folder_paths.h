#pragma once
// Paths that come from outside (request headers, stored records, peers)
// resolved inside the folder they belong to, so that "../" or a link never
// leads out of it.

#include <QString>

#include <optional>

// `path` resolved inside `folder`: the canonical path of an existing regular
// file within it, or none.
std::optional<QString> resolveInsideFolder(const QString& folder, const QString& path);
