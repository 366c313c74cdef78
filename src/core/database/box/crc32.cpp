#include "core/database/box/crc32.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

// zlib's crc32 is the same checksum, and much faster than a table walk.
std::uint32_t Crc32::update(std::uint32_t crc, const void* data, std::size_t n)
{
    const auto* p = static_cast<const Bytef*>(data);
    uLong c = crc;
    while (n > 0) {
        const std::size_t part = std::min<std::size_t>(n, std::numeric_limits<uInt>::max());
        c = ::crc32(c, p, uInt(part));
        p += part;
        n -= part;
    }
    return std::uint32_t(c);
}

std::uint32_t Crc32::compute(const void* data, std::size_t n)
{
    return update(0, data, n);
}
