#pragma once
// Our writer of zip archives, for canvas packages: stored entries only, each
// dated 1980-01-01 00:00:00 with the Unix mode 0o100644 and UTF-8 names, so
// two exports of the same canvas are the same bytes. The output must be
// seekable: a local header is written with its CRC-32 left open and patched
// once the entry's data is down, so no data descriptors are needed. Entries
// of 4 GiB or more, and archives whose offsets or count need it, take the
// zip64 forms.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/atomic_file.h"
#include "core/result.h"

namespace pw {

class ZipWriter {
public:
    // Writes from the descriptor's start; it stays the caller's. An injected
    // Write fault fails the writes (os error texts).
    explicit ZipWriter(int fd, FileFault fault = {}) : fd_(fd), fault_(std::move(fault)) {}

    // The entry's size must be known: it decides the zip64 form.
    Result<void> begin_entry(std::string_view name, std::uint64_t size);
    Result<void> write(std::string_view bytes);
    // Fails when the data written is not the size the entry was begun with.
    Result<void> end_entry();
    // The central directory and the end records.
    Result<void> finish();

private:
    struct Written {
        std::string name;
        std::uint64_t offset = 0;
        std::uint64_t size = 0;
        std::uint32_t crc32 = 0;
        bool zip64 = false;
    };

    Result<void> put(std::string_view bytes);

    int fd_;
    FileFault fault_;
    std::uint64_t position_ = 0;
    std::vector<Written> entries_;
    bool open_entry_ = false;
    std::uint64_t expected_size_ = 0;
};

}  // namespace pw
