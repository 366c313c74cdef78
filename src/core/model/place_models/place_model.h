#pragma once
// A place where orders are served: a hall, a room or a table. Places form a
// tree: `children` holds the child places, `father` the parent. The father is
// held by reference (copies of a place share it), so the code that links
// places may make a father chain that leads back to a place already in it;
// the stored form converts such a chain without recursing for ever.

#include "core/utils/json.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

struct PlaceIsar;

struct Place {
    QString name;
    QString id;
    std::optional<QString> image;
    std::optional<QList<Place>> children;
    std::shared_ptr<Place> father;
    bool percentNull = false;
    std::optional<double> price;
    std::optional<double> percent;
    std::optional<QString> percentMxik;
    std::optional<QString> percentPackage;
    std::optional<QString> priceMxik;
    std::optional<QString> pricePackage;
    // Printer settings: {"name", "model", "url"}.
    std::optional<Json> printerParams;
    std::optional<Json> closePrinterParams;
    // Six hex digits (RRGGBB) without a leading mark.
    std::optional<QString> freeColor;
    QString updatedDate;
    qint64 index = 9999;

    // Reads the whole father chain and the children the object holds.
    static Place fromJson(const Json& j);
    // 17 keys: children one level deep, the whole father chain.
    Json toJson() const;
    // 14 keys: no index, updated date or children; the father chain.
    Json toJsonWithoutChildren() const;
    // Throws JsonReadError when a stored printer-settings text is not the
    // JSON of an object.
    static Place fromIsar(const PlaceIsar& isar, bool includeFather = true);
};
