#pragma once
// Our reader of zip archives (stored and deflated entries, zip64), strict
// where packaged readers are lenient: a canvas package comes from anywhere,
// and an archive whose records disagree, whose entries share bytes or whose
// data differs from what its directory declares is refused rather than read
// one way by us and another way by the web edition. It works on a file
// descriptor and never holds an entry whole: an entry is read piece by piece
// through ZipEntryReader, whose sizes and CRC-32 come from the central
// directory.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/result.h"

namespace pw {

inline constexpr std::uint16_t kZipStored = 0;
inline constexpr std::uint16_t kZipDeflated = 8;
inline constexpr std::uint32_t kUnixFileTypeMask = 0170000;
inline constexpr std::uint32_t kUnixSymlink = 0120000;

struct ZipEntry {
    std::string name;
    std::uint16_t made_by = 0;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t crc32 = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t size = 0;
    std::uint64_t header_offset = 0;
    std::uint32_t external_attributes = 0;
    std::uint64_t data_offset = 0;  // known once the local header is read

    bool encrypted() const { return (flags & 0x0041) != 0; }  // traditional or strong encryption
    // The mode an archiver made on Unix keeps in the upper external bits.
    std::optional<std::uint32_t> unix_mode() const;
    bool is_symlink() const;
};

// Why an entry's data could not be read: Size when it is longer or shorter
// than its directory declares, Data for everything else (I/O, deflate data,
// CRC-32).
enum class ZipReadFault { Data, Size };

struct ZipReadError {
    ZipReadFault fault = ZipReadFault::Data;
    std::string text;
};

template <class T>
using ZipReadResult = tl::expected<T, ZipReadError>;

class ZipEntryReader {
public:
    ZipEntryReader(ZipEntryReader&&) noexcept;
    ZipEntryReader& operator=(ZipEntryReader&&) noexcept;
    ~ZipEntryReader();

    // Up to out.size() bytes of the entry; 0 at its end, once its length
    // and CRC-32 matched the directory. More data than declared fails
    // without handing out any byte past the declared size.
    ZipReadResult<std::size_t> read(std::span<char> out);

private:
    friend class ZipArchive;
    struct State;
    explicit ZipEntryReader(std::unique_ptr<State> state);
    ZipReadResult<std::size_t> produce(std::span<char> out);
    std::unique_ptr<State> state_;
};

class ZipArchive {
public:
    // Finds the end records from the file's end (a comment of up to 65,535
    // bytes, the zip64 locator and end record) and checks them against the
    // file. The descriptor stays the caller's and must outlive the archive.
    // Failure texts: short English.
    static Result<ZipArchive> open(int fd);

    // As the end records declare it, before the directory is read.
    std::uint64_t declared_entries() const { return declared_entries_; }

    // Reads the central directory and every local header: refuses a count
    // or size that disagrees with the directory, a name twice, a malformed
    // zip64 extra, entries that share bytes with another entry or the
    // directory, and a local header whose name, method or flags differ.
    Result<void> read_directory();

    std::size_t size() const { return entries_.size(); }
    const ZipEntry& entry(std::size_t index) const { return entries_[index]; }
    std::optional<std::size_t> find(std::string_view name) const;

    // Whether open_entry can read the entry: not encrypted, stored or deflated.
    Result<void> check_readable(std::size_t index) const;
    Result<ZipEntryReader> open_entry(std::size_t index) const;

private:
    ZipArchive(int fd, std::uint64_t file_size) : fd_(fd), file_size_(file_size) {}
    Result<void> read_local_headers();

    int fd_ = -1;
    std::uint64_t file_size_ = 0;
    std::uint64_t declared_entries_ = 0;
    std::uint64_t directory_offset_ = 0;
    std::uint64_t directory_size_ = 0;
    std::vector<ZipEntry> entries_;
    std::unordered_map<std::string, std::size_t> by_name_;
};

}  // namespace pw
