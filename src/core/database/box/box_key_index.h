#pragma once
// The key index of an open box: every live key with its entry. A flat hash
// table (linear probing over 8-byte slots) over a dense item array, so that
// opening a box of 100,000 keys costs one mostly-sequential pass; the key
// order for listings is built on first use and then kept up to date.

#include "core/database/box/box_key.h"

#include <QByteArray>

#include <cstdint>
#include <vector>

class BoxKeyIndex {
public:
    // A live key's value: its encoded frame, held in memory, and where that
    // frame lies in the data file.
    struct Entry {
        QByteArray buffer; // holds the frame (shared with the frames around it)
        qsizetype valueStart = 0; // value area within buffer
        qsizetype valueEnd = 0;
        qint64 offset = -1; // in the data file; -1 until written
        quint32 length = 0;
    };

    BoxKeyIndex();

    qsizetype size() const { return _size; }
    void reserve(qsizetype n);
    void clear();

    Entry* find(const BoxKey& key);
    const Entry* find(const BoxKey& key) const;
    bool contains(const BoxKey& key) const { return find(key) != nullptr; }
    // Inserts or replaces; returns true when the key was present.
    bool put(const BoxKey& key, Entry entry);
    // Returns true when the key was present.
    bool remove(const BoxKey& key);

    // Every live key and entry, in no particular order.
    template <typename F>
    void forEach(F&& f) const
    {
        for (const auto& item : _items) {
            if (item.live)
                f(item.key, item.entry);
        }
    }
    template <typename F>
    void forEachMutable(F&& f)
    {
        for (auto& item : _items) {
            if (item.live)
                f(item.key, item.entry);
        }
    }

    // The keys in box order, and their entries.
    template <typename F>
    void forEachInOrder(F&& f) const
    {
        for (quint32 i : sorted())
            f(_items[i].key, _items[i].entry);
    }

private:
    struct Item {
        BoxKey key;
        Entry entry;
        bool live = false;
    };
    struct Slot {
        quint32 hash = 0;
        quint32 item = kEmpty;
    };
    static constexpr quint32 kEmpty = 0xFFFFFFFFu;

    quint32 hashOf(const BoxKey& key) const;
    // The slot holding the key, or the empty slot where it would go.
    size_t probe(const BoxKey& key, quint32 hash) const;
    void rehash(size_t slots);
    const std::vector<quint32>& sorted() const;
    bool itemLess(quint32 a, quint32 b) const { return _items[a].key < _items[b].key; }

    std::vector<Slot> _slots;
    std::vector<Item> _items;
    std::vector<quint32> _free;
    qsizetype _size = 0;
    size_t _seed;
    mutable std::vector<quint32> _sorted;
    mutable bool _sortedValid = false;
};
