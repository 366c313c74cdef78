#pragma once
// Values of one box decoded from their frames, kept per key while the box
// does not change that key: a store that reads the same records again and
// again (a sale reads the stock of its products and ingredients, writes it
// back, and the next sale reads it again) decodes a frame once.
//
// The kept values follow the box by its revision: the keys written since
// (KeyValueBox::changedSince) are forgotten, and all of them when the box
// cannot tell (a clear, a write put back after a failure, the box opened
// anew). A store keeps what it wrote once the write is stored and nothing
// changed the box since, decoded from the JSON it wrote (what a read of the
// frame gives back).
//
//   DecodedValues<Ingredient>& kept = ...;      // one per box name
//   QHash<QString, Ingredient>& values = kept.of(box);
//   if (auto it = values.constFind(id); it != values.cend()) ...
//   QCoro::Task<> write = box->putAllJson(entries);
//   const quint64 afterWrite = box->revision();
//   co_await std::move(write);
//   kept.keepWritten(box, afterWrite, written);

#include "core/database/box/key_value_box.h"

#include <QHash>
#include <QList>
#include <QString>

#include <memory>
#include <optional>
#include <utility>

template <class T>
class DecodedValues {
public:
    // The values kept, brought up to the box's present revision.
    QHash<QString, T>& of(const std::shared_ptr<KeyValueBox>& box)
    {
        const bool same = _box.lock() == box;
        if (same && _revision == box->revision())
            return _byKey;
        std::optional<QList<BoxKey>> changed;
        if (same)
            changed = box->changedSince(_revision);
        if (!changed) {
            _byKey.clear();
        } else {
            for (const BoxKey& key : *changed)
                _byKey.remove(key.toString());
        }
        _box = box;
        _revision = box->revision();
        return _byKey;
    }

    // After a write of `written` (key, value decoded from the JSON written),
    // awaited: kept when the box's revision is still the one the write left
    // (`afterWrite`, read right after the call), else left to be read again.
    void keepWritten(const std::shared_ptr<KeyValueBox>& box, quint64 afterWrite,
                     const QList<std::pair<QString, T>>& written)
    {
        if (box->revision() != afterWrite)
            return;
        QHash<QString, T>& values = of(box);
        for (const auto& [key, value] : written)
            values.insert(key, value);
    }

private:
    std::weak_ptr<KeyValueBox> _box;
    quint64 _revision = 0;
    QHash<QString, T> _byKey;
};
