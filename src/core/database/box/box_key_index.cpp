/*
 * Finds keys through a slot table whose entries carry a hash and the number of an item in a
 * separate array. Growing or deleting moves slots but not items, so item numbers stay valid in the
 * free list and in the sorted order. Slot counts are powers of two and at least half the slots
 * stay empty, which the masking and the end of each probe depend on.
 */
#include "core/database/box/box_key_index.h"

#include <QHashSeed>

#include <algorithm>
#include <bit>

BoxKeyIndex::BoxKeyIndex() : _seed(QHashSeed::globalSeed())
{
    rehash(16);
}

quint32 BoxKeyIndex::hashOf(const BoxKey& key) const
{
    const size_t h = qHash(key, _seed);
    return quint32(h ^ (h >> 32));
}

size_t BoxKeyIndex::probe(const BoxKey& key, quint32 hash) const
{
    const size_t mask = _slots.size() - 1;
    size_t i = hash & mask;
    while (true) {
        const Slot& s = _slots[i];
        // The stored hash is compared first, so the item's key is read only when the hashes agree.
        // The loop ends because the table has an empty slot.
        if (s.item == kEmpty || (s.hash == hash && _items[s.item].key == key))
            return i;
        i = (i + 1) & mask;
    }
}

void BoxKeyIndex::rehash(size_t slots)
{
    std::vector<Slot> old = std::move(_slots);
    _slots.assign(slots, Slot{});
    const size_t mask = slots - 1;
    for (const Slot& s : old) {
        if (s.item == kEmpty)
            continue;
        // Stored hashes suffice here: the keys are already distinct, so each slot takes the first
        // gap from its home.
        size_t i = s.hash & mask;
        while (_slots[i].item != kEmpty)
            i = (i + 1) & mask;
        _slots[i] = s;
    }
}

void BoxKeyIndex::reserve(qsizetype n)
{
    // At most half full.
    const size_t want = std::bit_ceil(size_t(std::max<qsizetype>(n, 8)) * 2);
    // Only grows: n = 100 asks for 200 slots, rounded up to 256.
    if (want > _slots.size())
        rehash(want);
    _items.reserve(size_t(n));
}

void BoxKeyIndex::clear()
{
    _slots.assign(16, Slot{});
    _items.clear();
    _items.shrink_to_fit();
    _free.clear();
    _size = 0;
    _sorted.clear();
    // An empty order is correct for an empty index, so later puts extend it.
    _sortedValid = true;
}

BoxKeyIndex::Entry* BoxKeyIndex::find(const BoxKey& key)
{
    const Slot& s = _slots[probe(key, hashOf(key))];
    return s.item == kEmpty ? nullptr : &_items[s.item].entry;
}

const BoxKeyIndex::Entry* BoxKeyIndex::find(const BoxKey& key) const
{
    const Slot& s = _slots[probe(key, hashOf(key))];
    return s.item == kEmpty ? nullptr : &_items[s.item].entry;
}

bool BoxKeyIndex::put(const BoxKey& key, Entry entry)
{
    const quint32 hash = hashOf(key);
    size_t at = probe(key, hash);
    if (_slots[at].item != kEmpty) {
        // The item keeps its number and key, so the sorted order still holds.
        _items[_slots[at].item].entry = std::move(entry);
        return true;
    }
    // With 16 slots, the ninth key doubles the table. The slot found before is then stale and must
    // be probed again.
    if (size_t(_size + 1) * 2 > _slots.size()) {
        rehash(_slots.size() * 2);
        at = probe(key, hash);
    }
    quint32 item;
    if (!_free.empty()) {
        item = _free.back();
        _free.pop_back();
        _items[item] = Item{key, std::move(entry), true};
    } else {
        item = quint32(_items.size());
        _items.push_back(Item{key, std::move(entry), true});
    }
    _slots[at] = Slot{hash, item};
    ++_size;
    if (_sortedValid) {
        // The item must already be stored, since itemLess reads its key.
        auto pos = std::lower_bound(_sorted.begin(), _sorted.end(), item,
                                    [this](quint32 a, quint32 b) { return itemLess(a, b); });
        _sorted.insert(pos, item);
    }
    return false;
}

bool BoxKeyIndex::remove(const BoxKey& key)
{
    size_t i = probe(key, hashOf(key));
    const quint32 item = _slots[i].item;
    if (item == kEmpty)
        return false;

    // Done before the item is blanked below, because the search compares by its key.
    if (_sortedValid) {
        auto pos = std::lower_bound(_sorted.begin(), _sorted.end(), item,
                                    [this](quint32 a, quint32 b) { return itemLess(a, b); });
        if (pos != _sorted.end() && *pos == item)
            _sorted.erase(pos);
    }

    // Backward-shift deletion keeps every probe chain unbroken.
    const size_t mask = _slots.size() - 1;
    size_t j = i;
    while (true) {
        j = (j + 1) & mask;
        if (_slots[j].item == kEmpty)
            break;
        const size_t home = _slots[j].hash & mask;
        // True when the home lies after the hole i and up to j, going round the end; such a slot
        // is still reachable and stays. With 16 slots, hole 14 and j = 1, home 15 stays but home
        // 13 moves into the hole.
        const bool between = i <= j ? (i < home && home <= j) : (i < home || home <= j);
        if (!between) {
            _slots[i] = _slots[j];
            i = j;
        }
    }
    _slots[i] = Slot{};

    // Drops the key and the frame buffer, and clears live so that walks skip the item until put
    // reuses its number.
    _items[item] = Item{};
    _free.push_back(item);
    --_size;
    return true;
}

const std::vector<quint32>& BoxKeyIndex::sorted() const
{
    if (!_sortedValid) {
        _sorted.clear();
        _sorted.reserve(size_t(_size));
        for (quint32 i = 0; i < _items.size(); ++i) {
            if (_items[i].live)
                _sorted.push_back(i);
        }
        std::sort(_sorted.begin(), _sorted.end(), [this](quint32 a, quint32 b) { return itemLess(a, b); });
        _sortedValid = true;
    }
    return _sorted;
}
