#pragma once
// Test content that is cheap to make and differs from part to part, so a part
// sent in the wrong place or twice shows in its digest.

#include <cstddef>
#include <cstdint>
#include <string>

namespace pw::testing {

// Bytes that differ from part to part and from seed to seed.
inline std::string patterned_bytes(std::size_t size, std::uint32_t seed) {
    std::string out(size, '\0');
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& c : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = char(x);
    }
    return out;
}

}  // namespace pw::testing
