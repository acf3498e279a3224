#pragma once
// The documents the kill test's child saves: the n-th one is always the same
// bytes, between 1 KB and 8 MB (most of them small, as sizes are spread
// evenly over their logarithm), and names its own number, so what the parent
// finds on disk tells which save it came from and whether it is whole.

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include "core/json.h"
#include "storage/testing/sample_workspace.h"

namespace pw::testing {

inline std::uint64_t mix(std::uint64_t x) {
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

inline std::size_t kill_document_bytes(std::uint64_t n) {
    const double u = static_cast<double>(mix(n) >> 11) / 9007199254740992.0;  // [0, 1)
    return static_cast<std::size_t>(1024.0 * std::pow(2.0, 13.0 * u));  // 1 KiB to 8 MiB
}

inline Json kill_document(std::uint64_t n) {
    return sample_workspace("K" + std::to_string(n), kill_document_bytes(n), static_cast<char>('a' + n % 26));
}

// The number a stored document names, if it is one of them.
inline std::optional<std::uint64_t> kill_document_number(const Json& document) {
    const auto id = document.find("activeProjectId");
    if (id == document.end() || !id->is_string()) return std::nullopt;
    const std::string text = id->get<std::string>();
    if (!text.starts_with("canvas-K")) return std::nullopt;
    return std::stoull(text.substr(8));
}

}  // namespace pw::testing
