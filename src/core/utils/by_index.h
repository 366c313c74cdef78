#pragma once
// Records in their display order: ascending by `index`, equal indexes in
// their order in the list.

#include <QList>

#include <algorithm>
#include <numeric>
#include <vector>

template <typename T>
QList<T> sortedByIndex(QList<T> list)
{
    const auto before = [](const T& a, const T& b) { return a.index < b.index; };
    // A list in order already is handed on as it is: sorting would copy a
    // list shared with a store's cache.
    if (std::is_sorted(list.cbegin(), list.cend(), before))
        return list;
    // The positions are sorted, not the records: moving 20,000 products
    // about in a sort holds its thread for tens of milliseconds.
    std::vector<qsizetype> order(size_t(list.size()));
    std::iota(order.begin(), order.end(), qsizetype(0));
    std::stable_sort(order.begin(), order.end(),
                     [&list](qsizetype a, qsizetype b) { return list.at(a).index < list.at(b).index; });
    QList<T> sorted;
    sorted.reserve(list.size());
    for (qsizetype i : order)
        sorted.append(list.at(i));
    return sorted;
}
