/*
 * Streams stored entries to a descriptor and keeps a record of each in memory, from which the
 * central directory is built at the end. The calls go begin_entry, write as often as needed and
 * end_entry for each entry, then finish once. position_ counts the bytes written in sequence and
 * supplies the offsets in the records; the CRC-32 patch is a positioned write that leaves it
 * alone. Values from 0xFFFFFFFF up, or counts from 0xFFFF up, move to zip64 fields, with a marker
 * in the plain one.
 */
#include "assets/zip_writer.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "core/os_error.h"
#include "core/unique_fd.h"

namespace pw {
namespace {

constexpr std::uint32_t kMarker32 = 0xFFFFFFFF;
constexpr std::uint16_t kMarker16 = 0xFFFF;
constexpr std::uint16_t kUtf8Flag = 0x0800;
// Day 1 sits in the low five bits, month 1 in the next four and the years since 1980 above them: 1
// + (1 << 5) = 33 = 0x21.
constexpr std::uint16_t kDosDate = 0x0021;  // 1980-01-01
// The upper byte 3 names Unix as the host, which is what lets readers take a file mode from the
// external attributes; the lower byte 45 stands for version 4.5 of the format.
constexpr std::uint16_t kMadeByUnix = (3 << 8) | 45;
constexpr std::uint16_t kNeedsPlain = 20;
constexpr std::uint16_t kNeedsZip64 = 45;
constexpr std::uint32_t kRegularFileMode = 0100644;

// Low byte first, as zip requires, whatever the host's byte order: 0x0800 is stored as 00 08. The
// wider forms build on this one.
void put16(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}
void put32(std::string& out, std::uint32_t v) {
    put16(out, static_cast<std::uint16_t>(v & 0xFFFF));
    put16(out, static_cast<std::uint16_t>(v >> 16));
}
void put64(std::string& out, std::uint64_t v) {
    put32(out, static_cast<std::uint32_t>(v & 0xFFFFFFFF));
    put32(out, static_cast<std::uint32_t>(v >> 32));
}

// A plain field holds the marker itself only in the zip64 form, so a value
// equal to the marker needs it as well.
bool needs_zip64(std::uint64_t value) { return value >= kMarker32; }

// 4,294,967,294 is stored as it is; 4,294,967,295 and more become the marker, and the caller must
// then put the true value in a zip64 field.
std::uint32_t plain32(std::uint64_t value) {
    return needs_zip64(value) ? kMarker32 : static_cast<std::uint32_t>(value);
}

// Returns 0 or the errno. Short writes continue where they stopped and an interrupted call is
// repeated. pwrite does not move the descriptor's own position, so the sequential writes carry on
// at the archive's end after a patch.
int pwrite_all(int fd, std::string_view bytes, std::uint64_t offset) {
    while (!bytes.empty()) {
        const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
        offset += static_cast<std::uint64_t>(n);
    }
    return 0;
}

}  // namespace

Result<void> ZipWriter::put(std::string_view bytes) {
    // position_ moves only after all the bytes are written, so a failed call does not shift later
    // offsets.
    if (const int e = write_all_or_fault(fault_, fd_, bytes)) return fail(os_error_text(e));
    position_ += bytes.size();
    return {};
}

Result<void> ZipWriter::begin_entry(std::string_view name, std::uint64_t size) {
    if (open_entry_) return fail("an entry is still open");
    if (name.size() > kMarker16) return fail("entry name too long");
    const bool zip64 = needs_zip64(size);
    // The offset has to be taken before the header goes out, since the directory points at the
    // header and not at the data.
    entries_.push_back(Written{std::string(name), position_, size, 0, zip64});
    std::string header;
    put32(header, 0x04034b50);
    put16(header, zip64 ? kNeedsZip64 : kNeedsPlain);
    put16(header, kUtf8Flag);
    put16(header, 0);  // stored
    put16(header, 0);  // time 00:00:00
    put16(header, kDosDate);
    put32(header, 0);  // CRC-32, patched in end_entry
    put32(header, plain32(size));
    put32(header, plain32(size));
    put16(header, static_cast<std::uint16_t>(name.size()));
    // Two bytes of id, two of length and two 8-byte sizes make 20. Both sizes are equal because
    // stored data is not compressed.
    put16(header, zip64 ? 20 : 0);
    header.append(name);
    if (zip64) {
        put16(header, 0x0001);
        put16(header, 16);
        put64(header, size);
        put64(header, size);
    }
    TRY(put(header));
    open_entry_ = true;
    expected_size_ = size;
    // From here the record counts the bytes really written, while expected_size_ keeps the promise
    // made in the header for end_entry to compare.
    entries_.back().size = 0;
    entries_.back().crc32 = static_cast<std::uint32_t>(::crc32(0, nullptr, 0));
    return {};
}

Result<void> ZipWriter::write(std::string_view bytes) {
    // Needs an entry begun before it: the bytes are credited to the last record, whichever that
    // is.
    Written& entry = entries_.back();
    TRY(put(bytes));
    std::string_view left = bytes;
    while (!left.empty()) {
        // zlib takes its length as a uInt, which can be narrower than size_t, so a very large
        // buffer is summed in several pieces.
        const auto piece = static_cast<uInt>(std::min<std::size_t>(left.size(), std::numeric_limits<uInt>::max()));
        entry.crc32 = static_cast<std::uint32_t>(::crc32(entry.crc32, reinterpret_cast<const Bytef*>(left.data()), piece));
        left.remove_prefix(piece);
    }
    entry.size += bytes.size();
    return {};
}

Result<void> ZipWriter::end_entry() {
    Written& entry = entries_.back();
    open_entry_ = false;
    if (entry.size != expected_size_) return fail("entry size differs from its header");
    std::string crc;
    put32(crc, entry.crc32);
    // The CRC-32 field follows the signature (4 bytes) and five 2-byte fields: 4 + 5 * 2 = 14.
    if (const int e = pwrite_all(fd_, crc, entry.offset + 14)) return fail(os_error_text(e));
    return {};
}

Result<void> ZipWriter::finish() {
    if (open_entry_) return fail("an entry is still open");
    const std::uint64_t directory_offset = position_;
    std::string directory;
    for (const Written& entry : entries_) {
        const bool wide_size = entry.zip64;
        const bool wide_offset = needs_zip64(entry.offset);
        std::string extra;
        if (wide_size || wide_offset) {
            put16(extra, 0x0001);
            // Only fields whose plain form holds the marker appear in the extra, sizes before
            // offset. A small entry lying 5 GiB into the archive has a body of 8 bytes, a huge one
            // at the start 16, and one with both 24.
            put16(extra, static_cast<std::uint16_t>((wide_size ? 16 : 0) + (wide_offset ? 8 : 0)));
            if (wide_size) {
                put64(extra, entry.size);
                put64(extra, entry.size);
            }
            if (wide_offset) put64(extra, entry.offset);
        }
        put32(directory, 0x02014b50);
        put16(directory, kMadeByUnix);
        put16(directory, extra.empty() ? kNeedsPlain : kNeedsZip64);
        put16(directory, kUtf8Flag);
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, kDosDate);
        put32(directory, entry.crc32);
        put32(directory, wide_size ? kMarker32 : static_cast<std::uint32_t>(entry.size));
        put32(directory, wide_size ? kMarker32 : static_cast<std::uint32_t>(entry.size));
        put16(directory, static_cast<std::uint16_t>(entry.name.size()));
        put16(directory, static_cast<std::uint16_t>(extra.size()));
        put16(directory, 0);  // comment
        put16(directory, 0);  // disk
        put16(directory, 0);  // internal attributes
        // The Unix mode belongs in the upper 16 bits: 0100644 is 0x81A4, giving 0x81A40000.
        put32(directory, kRegularFileMode << 16);
        put32(directory, wide_offset ? kMarker32 : static_cast<std::uint32_t>(entry.offset));
        directory.append(entry.name);
        directory.append(extra);
        // Flushing in pieces keeps the buffer small however many entries there are.
        if (directory.size() >= kFileCallBytes) {
            TRY(put(directory));
            directory.clear();
        }
    }
    TRY(put(directory));
    directory.clear();
    // Taken from position_ because directory has been emptied along the way and no longer knows
    // its full length.
    const std::uint64_t directory_size = position_ - directory_offset;
    const std::uint64_t count = entries_.size();
    // 65,534 entries still fit the plain record; 65,535 equals the marker and so needs the zip64
    // one.
    const bool zip64_end = count >= kMarker16 || needs_zip64(directory_offset) || needs_zip64(directory_size);
    std::string end;
    if (zip64_end) {
        const std::uint64_t zip64_offset = position_;
        put32(end, 0x06064b50);
        // The record's length without its signature and this field: 2 + 2 + 4 + 4 + 4 * 8 = 44.
        put64(end, 44);
        put16(end, kMadeByUnix);
        put16(end, kNeedsZip64);
        put32(end, 0);
        put32(end, 0);
        put64(end, count);
        put64(end, count);
        put64(end, directory_size);
        put64(end, directory_offset);
        put32(end, 0x07064b50);
        put32(end, 0);
        // The locator has a fixed size and sits right before the plain end record, so a reader
        // coming from the file's end can find the zip64 record through this offset.
        put64(end, zip64_offset);
        put32(end, 1);
    }
    const auto count16 = static_cast<std::uint16_t>(count >= kMarker16 ? kMarker16 : count);
    put32(end, 0x06054b50);
    put16(end, 0);
    put16(end, 0);
    put16(end, count16);
    put16(end, count16);
    put32(end, plain32(directory_size));
    put32(end, plain32(directory_offset));
    put16(end, 0);
    return put(end);
}

}  // namespace pw
