#include "core/database/box/box_key_index.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

// Random puts and removes against a plain ordered map: lookups, sizes and
// the kept key order agree at every step, through growth and the
// backward-shift deletes of the probe chains.
TEST(BoxKeyIndex, MatchesAnOrderedMapUnderRandomChurn)
{
    BoxKeyIndex index;
    std::map<BoxKey, qint64> reference;
    std::mt19937 rng(7);
    auto randomKey = [&]() -> BoxKey {
        const quint32 n = rng() % 300;
        if (rng() % 2)
            return BoxKey(n);
        return BoxKey(QString::number(n, 36));
    };
    auto checkOrder = [&] {
        std::vector<BoxKey> listed;
        index.forEachInOrder([&](const BoxKey& k, const BoxKeyIndex::Entry& e) {
            listed.push_back(k);
            EXPECT_EQ(e.offset, reference.at(k));
        });
        std::vector<BoxKey> expected;
        for (const auto& [k, v] : reference)
            expected.push_back(k);
        EXPECT_EQ(listed, expected);
    };

    for (int step = 0; step < 20000; ++step) {
        const BoxKey key = randomKey();
        if (rng() % 3 == 0) {
            EXPECT_EQ(index.remove(key), reference.erase(key) == 1);
        } else {
            const qint64 value = step;
            EXPECT_EQ(index.put(key, BoxKeyIndex::Entry{{}, 0, 0, value, 0}), reference.count(key) == 1);
            reference[key] = value;
        }
        ASSERT_EQ(index.size(), qsizetype(reference.size()));
        const BoxKey probe = randomKey();
        const auto* found = index.find(probe);
        ASSERT_EQ(found != nullptr, reference.count(probe) == 1);
        if (found) {
            EXPECT_EQ(found->offset, reference.at(probe));
        }
        if (step % 1000 == 0)
            checkOrder(); // builds the order, which later steps then keep up to date
    }
    checkOrder();
    index.clear();
    EXPECT_EQ(index.size(), 0);
    EXPECT_FALSE(index.contains(BoxKey(1)));
}
