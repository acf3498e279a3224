#pragma once
// The files the import kill test's child chooses: file k of batch n is always
// the same bytes, 1 KiB to 512 KiB, and begins with a line that names both,
// so what the parent finds in the media folder tells which batch it came
// from and whether it is whole.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <utility>

namespace pw::testing {

inline constexpr int kImportKillBatchFiles = 20;

inline std::string import_kill_file(std::uint64_t batch, int file) {
    std::string bytes = "batch " + std::to_string(batch) + " file " + std::to_string(file) + "\n";
    const std::uint64_t seed = std::mt19937_64(batch * 1000 + static_cast<std::uint64_t>(file))();
    const std::size_t size = std::size_t{1024} << (seed % 10);
    for (std::size_t i = bytes.size(); i < size; ++i) bytes += static_cast<char>('a' + (seed + i) % 26);
    return bytes;
}

// The batch and file its first line names, when it is one of those files.
inline std::optional<std::pair<std::uint64_t, int>> import_kill_file_identity(const std::string& bytes) {
    unsigned long long batch = 0;
    int file = 0;
    if (std::sscanf(bytes.c_str(), "batch %llu file %d\n", &batch, &file) != 2) return std::nullopt;
    return std::pair{static_cast<std::uint64_t>(batch), file};
}

}  // namespace pw::testing
