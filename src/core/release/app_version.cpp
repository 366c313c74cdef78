/*
 * Converts one update record between JSON and AppVersion, key for key, so a key renamed in one
 * function must be renamed in the other. Nothing is caught here: the first required key that fails
 * ends the reading and no half-filled record is returned.
 */
#include "core/release/app_version.h"

AppVersion AppVersion::fromJson(const Json& j)
{
    AppVersion v;
    v.id = json::requireString(j, "id");
    v.file = json::requireString(j, "file");
    v.text = json::optionalString(j, "text");
    v.version = json::requireString(j, "version");
    v.size = json::requireNumber(j, "size");
    v.created = json::requireString(j, "created");
    v.updated = json::requireString(j, "updated");
    v.demo = json::boolOr(j, "demo", false);
    v.fastfood = json::boolOr(j, "fastfood", false);
    v.collectionId = json::requireString(j, "collectionId");
    return v;
}

Json AppVersion::toJson() const
{
    Json j = Json::object();
    j["id"] = id;
    j["file"] = file;
    // The key is written even when there is no text.
    j["text"] = json::orNull(text);
    j["version"] = version;
    j["size"] = size;
    j["created"] = created;
    j["updated"] = updated;
    j["demo"] = demo;
    j["fastfood"] = fastfood;
    j["collectionId"] = collectionId;
    return j;
}
