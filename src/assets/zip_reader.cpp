/*
 * Reads ZIP archives, zip64 included, through a file descriptor and refuses those whose records
 * contradict each other. Opening locates the end records and the central directory; read_directory
 * then builds the entries and the name index and checks them against the local headers. Only after
 * that can open_entry hand out a reader, which streams one stored or deflated entry and verifies
 * its size and CRC at the end. File data is read with pread, so readers can share the descriptor
 * without disturbing each other's position. They hold just its number, so it must stay open while
 * they are in use.
 */
#include "assets/zip_reader.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>

#include "core/os_error.h"

namespace pw {
namespace {

// Signatures as u32 reads them: 0x04034b50 stands in the file as the bytes 50 4b 03 04.
constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
// These sizes cover the fixed part of each record; names, extra fields and comments follow it with
// lengths of their own.
constexpr std::size_t kEndBytes = 22;
constexpr std::size_t kLocatorBytes = 20;
constexpr std::size_t kZip64EndBytes = 56;
constexpr std::size_t kCentralBytes = 46;
constexpr std::size_t kLocalBytes = 30;
// The comment length is a 16-bit field, which limits how far from the end of the file the end
// record can start.
constexpr std::size_t kMaxComment = 65'535;
constexpr std::uint16_t kZip64ExtraId = 0x0001;
// A plain field holding its marker means that the real value is in a zip64 record.
constexpr std::uint32_t kMarker32 = 0xFFFFFFFF;
constexpr std::uint16_t kMarker16 = 0xFFFF;
constexpr std::size_t kInputBytes = 64 * 1024;
constexpr std::size_t kDirectoryChunk = 64 * 1024;

std::uint16_t u16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
// Each byte is widened before the shift; as a plain int, a high byte shifted by 24 could reach the
// sign bit.
std::uint32_t u32(const unsigned char* p) {
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}
std::uint64_t u64(const unsigned char* p) { return std::uint64_t{u32(p)} | (std::uint64_t{u32(p + 4)} << 32); }

// Every byte of [offset, offset + size) or the reason why not.
Result<void> read_exactly(int fd, std::uint64_t offset, void* into, std::size_t size) {
    auto* out = static_cast<char*>(into);
    while (size > 0) {
        const ssize_t n = ::pread(fd, out, size, static_cast<off_t>(offset));
        if (n < 0) {
            // Interrupted by a signal before any byte arrived, so the same range is simply asked
            // for again.
            if (errno == EINTR) continue;
            return fail(os_error_text(errno));
        }
        // pread reports the end of the file as 0; without this check the loop would never finish.
        if (n == 0) return fail("unexpected end of file");
        out += n;
        offset += static_cast<std::uint64_t>(n);
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

// a + b <= limit without overflow.
bool fits(std::uint64_t a, std::uint64_t b, std::uint64_t limit) { return a <= limit && b <= limit - a; }

// The central directory read front to back in chunks, never past its end.
class DirectoryCursor {
public:
    DirectoryCursor(int fd, std::uint64_t offset, std::uint64_t size) : fd_(fd), next_(offset), left_(size) {}

    // The returned view points into buffer_ and holds only until the next take, which may shift or
    // reallocate it. Callers copy what they need before taking more.
    Result<std::string_view> take(std::size_t count) {
        // Unread file bytes plus buffered ones are all that remains of the directory, so a longer
        // request is refused before any memory is allocated for it.
        if (count > left_ + (buffer_.size() - at_)) return fail("central directory entry runs past the directory");
        if (buffer_.size() - at_ < count) {
            // Drops what was already handed out and moves the unread rest to the front, so the
            // buffer does not grow with the directory.
            buffer_.erase(0, at_);
            at_ = 0;
            // Reads a full chunk, or more if a single piece needs it, but not beyond left_. With
            // 10 bytes buffered and 46 wanted, 36 are missing and up to 65536 are read. The check
            // above guarantees that left_ covers the missing part.
            const auto more = static_cast<std::size_t>(
                std::min<std::uint64_t>(left_, std::max(kDirectoryChunk, count - buffer_.size())));
            const std::size_t old = buffer_.size();
            buffer_.resize(old + more);
            TRY(read_exactly(fd_, next_, buffer_.data() + old, more));
            next_ += more;
            left_ -= more;
        }
        std::string_view piece(buffer_.data() + at_, count);
        at_ += count;
        return piece;
    }

    // Bytes still in the buffer count as unread, so an exhausted file range alone is not the end.
    bool at_end() const { return left_ == 0 && at_ == buffer_.size(); }

private:
    int fd_;
    std::uint64_t next_;
    std::uint64_t left_;
    std::string buffer_;
    std::size_t at_ = 0;
};

const unsigned char* bytes_of(std::string_view piece) { return reinterpret_cast<const unsigned char*>(piece.data()); }

// The zip64 extra holds, in this order, only the fields whose plain value
// is the marker; anything else about it is malformed.
Result<void> apply_zip64_extra(std::string_view extra, ZipEntry& entry, bool size_marked, bool compressed_marked,
                               bool offset_marked, bool disk_marked) {
    bool seen = false;
    while (!extra.empty()) {
        if (extra.size() < 4) return fail("malformed extra field");
        const auto* p = bytes_of(extra);
        const std::uint16_t id = u16(p);
        const std::uint16_t length = u16(p + 2);
        // The size check above keeps the subtraction from wrapping.
        if (extra.size() - 4 < length) return fail("malformed extra field");
        std::string_view body = extra.substr(4, length);
        // Advances before the id is looked at, so that skipping a foreign field still moves on.
        // Foreign fields must be well framed too.
        extra.remove_prefix(4 + std::size_t{length});
        if (id != kZip64ExtraId) continue;
        if (seen) return fail("malformed zip64 extra field");
        seen = true;
        // Takes the next 8 bytes off the front of body, so the order of the calls below is the
        // order of the format. With size and offset marked but not the compressed size, the first
        // 8 bytes are the size and the next 8 the offset.
        auto field = [&](std::uint64_t& value) -> Result<void> {
            if (body.size() < 8) return fail("malformed zip64 extra field");
            value = u64(bytes_of(body));
            body.remove_prefix(8);
            return {};
        };
        if (size_marked) TRY(field(entry.size));
        if (compressed_marked) TRY(field(entry.compressed_size));
        if (offset_marked) TRY(field(entry.header_offset));
        if (disk_marked) {
            if (body.size() < 4) return fail("malformed zip64 extra field");
            if (u32(bytes_of(body)) != 0) return fail("multi-disk archives are not supported");
        }
    }
    // A marker without a zip64 field leaves the real value unknown.
    if ((size_marked || compressed_marked || offset_marked || disk_marked) && !seen) {
        return fail("malformed zip64 extra field");
    }
    return {};
}

Result<ZipEntry> read_central_entry(DirectoryCursor& cursor) {
    // p points into the cursor's buffer, so all fixed fields are copied out before the name is
    // taken.
    const auto* p = bytes_of(TRY(cursor.take(kCentralBytes)));
    if (u32(p) != kCentralSignature) return fail("bad central directory entry");
    ZipEntry entry;
    entry.made_by = u16(p + 4);
    entry.flags = u16(p + 8);
    entry.method = u16(p + 10);
    entry.crc32 = u32(p + 16);
    const std::uint32_t compressed = u32(p + 20);
    const std::uint32_t size = u32(p + 24);
    const std::uint16_t name_length = u16(p + 28);
    const std::uint16_t extra_length = u16(p + 30);
    const std::uint16_t comment_length = u16(p + 32);
    const std::uint16_t disk = u16(p + 34);
    entry.external_attributes = u32(p + 38);
    const std::uint32_t offset = u32(p + 42);
    // Plain values go in first; apply_zip64_extra overwrites the ones that were markers.
    entry.compressed_size = compressed;
    entry.size = size;
    entry.header_offset = offset;
    entry.name = std::string(TRY(cursor.take(name_length)));
    // Copied because taking the comment may move the buffer under a view.
    const std::string extra(TRY(cursor.take(extra_length)));
    // The comment is not kept, but it must be consumed for the cursor to reach the next header.
    TRY(cursor.take(comment_length));
    TRY(apply_zip64_extra(extra, entry, size == kMarker32, compressed == kMarker32, offset == kMarker32,
                          disk == kMarker16));
    // A marked disk number was already checked in the zip64 field, so only plain values are judged
    // here.
    if (disk != 0 && disk != kMarker16) return fail("multi-disk archives are not supported");
    return entry;
}

struct EndRecords {
    std::uint64_t entries = 0;
    std::uint64_t directory_size = 0;
    std::uint64_t directory_offset = 0;
    std::uint64_t start = 0;  // where the first end record begins
};

// A plain field either holds the zip64 value or says to look there.
template <class T>
bool agrees(T plain, std::uint64_t wide) {
    // The marker is the largest value of the field's own type, 0xFFFF or 0xFFFFFFFF. A 16-bit
    // count of 5 agrees only with 5, while 0xFFFF agrees with 70000.
    return plain == std::numeric_limits<T>::max() || plain == wide;
}

// Searches backwards for the plain end record, then looks for a zip64 locator right before it. If
// there is one, the zip64 values replace the plain ones, provided the two records are consistent.
Result<EndRecords> read_end_records(int fd, std::uint64_t file_size) {
    if (file_size < kEndBytes) return fail("no end of central directory record");
    // The end record and the longest comment take 22 + 65535 = 65557 bytes, so nothing earlier
    // needs searching.
    const auto tail_size = static_cast<std::size_t>(std::min<std::uint64_t>(file_size, kEndBytes + kMaxComment));
    const std::uint64_t tail_offset = file_size - tail_size;
    std::string tail(tail_size, '\0');
    TRY(read_exactly(fd, tail_offset, tail.data(), tail_size));
    const auto* t = bytes_of(tail);
    std::optional<std::size_t> found;
    // Starts at the last place where a whole record fits and runs down to 0 without wrapping: a
    // 100-byte tail gives 78 first.
    for (std::size_t i = tail_size - kEndBytes + 1; i-- > 0;) {
        // The signature may also occur inside a comment, so the comment length must reach exactly
        // to the end of the file. With 27 bytes left from i, it has to be 5.
        if (u32(t + i) == kEndSignature && u16(t + i + 20) == tail_size - i - kEndBytes) {
            found = i;
            break;
        }
    }
    if (!found) return fail("no end of central directory record");
    const unsigned char* e = t + *found;
    const std::uint16_t disk = u16(e + 4);
    const std::uint16_t directory_disk = u16(e + 6);
    const std::uint16_t disk_entries = u16(e + 8);
    const std::uint16_t entries = u16(e + 10);
    const std::uint32_t directory_size = u32(e + 12);
    const std::uint32_t directory_offset = u32(e + 16);

    EndRecords end{entries, directory_size, directory_offset, tail_offset + *found};
    std::array<unsigned char, kLocatorBytes> locator{};
    // The locator has a fixed size and sits directly before the end record. The length test comes
    // first because the offset would wrap in a short file.
    const bool has_locator = end.start >= kLocatorBytes &&
                             read_exactly(fd, end.start - kLocatorBytes, locator.data(), kLocatorBytes) &&
                             u32(locator.data()) == kZip64LocatorSignature;
    if (!has_locator) {
        if (disk != 0 || directory_disk != 0 || disk_entries != entries) {
            return fail("multi-disk archives are not supported");
        }
        return end;
    }
    const std::uint32_t zip64_disk = u32(locator.data() + 4);
    const std::uint64_t zip64_offset = u64(locator.data() + 8);
    const std::uint32_t disks = u32(locator.data() + 16);
    if (zip64_disk != 0 || disks > 1) return fail("multi-disk archives are not supported");
    const std::uint64_t locator_start = end.start - kLocatorBytes;
    // The zip64 record must lie wholly before its locator.
    if (!fits(zip64_offset, kZip64EndBytes, locator_start)) return fail("zip64 end record outside the file");
    std::array<unsigned char, kZip64EndBytes> z{};
    TRY(read_exactly(fd, zip64_offset, z.data(), z.size()));
    if (u32(z.data()) != kZip64EndSignature) return fail("bad zip64 end record");
    const std::uint64_t record_size = u64(z.data() + 4);
    // The record's size field leaves out its first 12 bytes, the signature and the field itself,
    // so the minimum is 56 - 12 = 44. Larger records are accepted if they still end before the
    // locator.
    if (record_size < kZip64EndBytes - 12 || !fits(zip64_offset + 12, record_size, locator_start)) {
        return fail("bad zip64 end record");
    }
    const std::uint32_t zip64_record_disk = u32(z.data() + 16);
    const std::uint32_t zip64_directory_disk = u32(z.data() + 20);
    const std::uint64_t zip64_disk_entries = u64(z.data() + 24);
    end.entries = u64(z.data() + 32);
    end.directory_size = u64(z.data() + 40);
    end.directory_offset = u64(z.data() + 48);
    // From here on the directory must end before the zip64 record, not merely before the plain
    // one.
    end.start = zip64_offset;
    if (zip64_record_disk != 0 || zip64_directory_disk != 0 || zip64_disk_entries != end.entries ||
        !agrees(disk, 0) || !agrees(directory_disk, 0)) {
        return fail("multi-disk archives are not supported");
    }
    // A plain field that is no marker must repeat the zip64 value, so both records describe the
    // same directory.
    if (!agrees(entries, end.entries) || !agrees(disk_entries, end.entries) ||
        !agrees(directory_size, end.directory_size) || !agrees(directory_offset, end.directory_offset)) {
        return fail("end records disagree");
    }
    return end;
}

// zlib counts lengths in uInt, which can be narrower than size_t; longer buffers are handled in
// pieces of at most this size.
constexpr std::uint64_t kCrcPiece = std::numeric_limits<uInt>::max();

std::uint32_t update_crc(std::uint32_t crc, std::span<const char> bytes) {
    auto* p = reinterpret_cast<const Bytef*>(bytes.data());
    std::size_t left = bytes.size();
    while (left > 0) {
        const auto piece = static_cast<uInt>(std::min<std::uint64_t>(left, kCrcPiece));
        crc = static_cast<std::uint32_t>(::crc32(crc, p, piece));
        p += piece;
        left -= piece;
    }
    return crc;
}

}  // namespace

std::optional<std::uint32_t> ZipEntry::unix_mode() const {
    if ((made_by >> 8) != 3) return std::nullopt;  // 3: made on Unix
    // Unix archivers keep the file mode in the upper half: 0xA1FF0000 gives 0xA1FF, octal 120777,
    // a symbolic link.
    return external_attributes >> 16;
}

// An entry not made on Unix has no mode and so does not count as a link.
bool ZipEntry::is_symlink() const {
    const auto mode = unix_mode();
    return mode && (*mode & kUnixFileTypeMask) == kUnixSymlink;
}

// ---- the entry reader ----

struct ZipEntryReader::State {
    // Borrowed from the archive; the destructor does not close it.
    int fd = -1;
    std::uint16_t method = kZipStored;
    std::uint64_t next = 0;             // file offset of the next compressed byte
    std::uint64_t compressed_left = 0;  // compressed bytes not yet read from the file
    // Uncompressed size from the directory. produced counts towards it and does not pass it.
    std::uint64_t declared = 0;
    std::uint32_t expected_crc = 0;
    std::uint64_t produced = 0;
    std::uint32_t crc = 0;
    // Set only once size and CRC have both matched; later reads then return 0 at once.
    bool finished = false;
    // Tells the destructor that the stream was initialised, so that inflateEnd is not called on
    // one that was not.
    bool inflating = false;
    bool stream_ended = false;
    // zlib's internal state points back at this struct, so it must not change address. Behind the
    // unique_ptr it stays put when the reader is moved.
    z_stream stream{};
    std::unique_ptr<char[]> input;

    ~State() {
        if (inflating) ::inflateEnd(&stream);
    }
};

ZipEntryReader::ZipEntryReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defaulted here, where State is complete, because unique_ptr needs its destructor.
ZipEntryReader::ZipEntryReader(ZipEntryReader&&) noexcept = default;
ZipEntryReader& ZipEntryReader::operator=(ZipEntryReader&&) noexcept = default;
ZipEntryReader::~ZipEntryReader() = default;

// Yields the next decoded bytes, or 0 once the entry's data is used up. It does not judge the
// declared size or the CRC; read does that with the result.
ZipReadResult<std::size_t> ZipEntryReader::produce(std::span<char> out) {
    State& s = *state_;
    const auto data_error = [](std::string text) {
        return tl::unexpected(ZipReadError{ZipReadFault::Data, std::move(text)});
    };
    if (s.method == kZipStored) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), s.compressed_left));
        if (want == 0) return 0;
        if (auto ok = read_exactly(s.fd, s.next, out.data(), want); !ok) return data_error(ok.error().text);
        s.next += want;
        s.compressed_left -= want;
        return want;
    }
    // inflate may consume input without giving output, so this goes round until there are bytes to
    // return, the stream ends or an error shows.
    while (!s.stream_ended) {
        // Refills only when zlib has drained the buffer, since next_in still points into it until
        // then.
        if (s.stream.avail_in == 0 && s.compressed_left > 0) {
            const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kInputBytes, s.compressed_left));
            if (auto ok = read_exactly(s.fd, s.next, s.input.get(), want); !ok) return data_error(ok.error().text);
            s.next += want;
            s.compressed_left -= want;
            s.stream.next_in = reinterpret_cast<Bytef*>(s.input.get());
            s.stream.avail_in = static_cast<uInt>(want);
        }
        // Noted before the call, because inflate changes avail_in.
        const bool input_left = s.stream.avail_in > 0 || s.compressed_left > 0;
        s.stream.next_out = reinterpret_cast<Bytef*>(out.data());
        s.stream.avail_out = static_cast<uInt>(std::min<std::size_t>(out.size(), kCrcPiece));
        const uInt room = s.stream.avail_out;
        const int status = ::inflate(&s.stream, Z_NO_FLUSH);
        const std::size_t got = room - s.stream.avail_out;
        if (status == Z_STREAM_END) {
            s.stream_ended = true;
            // The deflate stream must fill the declared compressed size exactly; leftover bytes
            // are an error even if the output was complete.
            if (s.stream.avail_in > 0 || s.compressed_left > 0) return data_error("data after the deflate stream");
        } else if (status == Z_BUF_ERROR && !input_left && got == 0) {
            // No output, and no input left that could help: the stream was cut off. With input
            // remaining, the same status just leads to another round.
            return data_error("deflate data ends early");
        } else if (status != Z_OK && status != Z_BUF_ERROR) {
            return data_error("invalid deflate data");
        }
        if (got > 0) return got;
    }
    return 0;
}

// A 0 for a non-empty buffer means the whole entry was verified, so callers must read until they
// get it; stopping earlier skips the CRC check.
ZipReadResult<std::size_t> ZipEntryReader::read(std::span<char> out) {
    State& s = *state_;
    if (s.finished || out.empty()) return 0;
    // One byte past the declared size is enough to know the data is longer.
    const std::uint64_t allowed = s.declared - s.produced + 1;
    // With 10 bytes declared and 4 produced, at most 7 are requested. Once all 10 are out, one
    // more is still tried, which either finds the end or exposes the excess.
    const auto produced = produce(out.first(static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), allowed))));
    if (!produced) return tl::unexpected(produced.error());
    const std::size_t got = *produced;
    if (got == 0) {
        if (s.produced != s.declared) {
            return tl::unexpected(ZipReadError{ZipReadFault::Size, "entry data shorter than declared"});
        }
        if (s.crc != s.expected_crc) return tl::unexpected(ZipReadError{ZipReadFault::Data, "CRC-32 mismatch"});
        s.finished = true;
        return 0;
    }
    // The surplus is already in out but is neither counted nor checksummed, so the caller must
    // discard it.
    if (got > s.declared - s.produced) {
        return tl::unexpected(ZipReadError{ZipReadFault::Size, "entry data longer than declared"});
    }
    s.crc = update_crc(s.crc, out.first(got));
    s.produced += got;
    return got;
}

// ---- the archive ----

Result<ZipArchive> ZipArchive::open(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(os_error_text(errno));
    ZipArchive archive(fd, static_cast<std::uint64_t>(st.st_size));
    const EndRecords end = TRY(read_end_records(fd, archive.file_size_));
    // end.start is the zip64 record's offset if there is one, so the directory cannot overlap
    // either end record.
    if (!fits(end.directory_offset, end.directory_size, end.start)) {
        return fail("central directory lies outside the file");
    }
    // Checked before anything is allocated for the entries: every one takes
    // at least a fixed header in the directory.
    if (end.entries > end.directory_size / kCentralBytes) return fail("entry count disagrees with the directory");
    archive.declared_entries_ = end.entries;
    archive.directory_offset_ = end.directory_offset;
    archive.directory_size_ = end.directory_size;
    return archive;
}

// Starts from empty, so it can be called again. Entries are usable only after it succeeds: a
// failure may leave some in place without a checked data offset.
Result<void> ZipArchive::read_directory() {
    entries_.clear();
    by_name_.clear();
    DirectoryCursor cursor(fd_, directory_offset_, directory_size_);
    for (std::uint64_t i = 0; i < declared_entries_; ++i) {
        ZipEntry entry = TRY(read_central_entry(cursor));
        // The index is taken before the push, so it names the slot filled on the next line. A
        // repeated name would make find ambiguous and fails the archive.
        if (!by_name_.emplace(entry.name, entries_.size()).second) return fail("duplicate entry name");
        entries_.push_back(std::move(entry));
    }
    // Bytes left over mean that the directory holds more than the count admits.
    if (!cursor.at_end()) return fail("entry count disagrees with the directory");
    return read_local_headers();
}

// Works in three passes: locate each entry's data, make sure no two entries share bytes, then
// compare names. With overlaps ruled out first, the name reads together cannot exceed the
// archive's own size.
Result<void> ZipArchive::read_local_headers() {
    struct Span {
        std::uint64_t start;
        std::uint64_t end;
    };
    std::vector<Span> spans;
    spans.reserve(entries_.size());
    std::vector<std::array<unsigned char, kLocalBytes>> headers(entries_.size());
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        ZipEntry& entry = entries_[i];
        if (!fits(entry.header_offset, kLocalBytes, directory_offset_)) return fail("local header outside the file");
        auto& h = headers[i];
        TRY(read_exactly(fd_, entry.header_offset, h.data(), h.size()));
        if (u32(h.data()) != kLocalSignature) return fail("bad local header");
        // The lengths come from the local header because its extra field may differ from the
        // directory's. A header at 100 with an 8-byte name and 20 extra bytes puts the data at 100
        // + 30 + 28 = 158.
        const std::uint64_t data = entry.header_offset + kLocalBytes + u16(h.data() + 26) + u16(h.data() + 28);
        if (!fits(data, entry.compressed_size, directory_offset_)) return fail("entry data runs into the directory");
        entry.data_offset = data;
        // The span runs from the header to the end of the data, so names and extra fields are
        // protected from overlap as well.
        spans.push_back(Span{entry.header_offset, data + entry.compressed_size});
    }
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.start < b.start; });
    // Sorted by start, it is enough to compare neighbours. Touching spans such as 0 to 50 and 50
    // to 90 pass; two entries sharing one header fail.
    for (std::size_t i = 1; i < spans.size(); ++i) {
        if (spans[i].start < spans[i - 1].end) return fail("entries overlap");
    }
    std::string name;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const ZipEntry& entry = entries_[i];
        const auto& h = headers[i];
        const std::uint16_t name_length = u16(h.data() + 26);
        name.resize(name_length);
        TRY(read_exactly(fd_, entry.header_offset + kLocalBytes, name.data(), name_length));
        // Sizes and CRC are not compared, since a local header may leave them zero and give them
        // after the data instead.
        if (name != entry.name || u16(h.data() + 6) != entry.flags || u16(h.data() + 8) != entry.method) {
            return fail("local header does not match its directory entry");
        }
    }
    return {};
}

// Matches the exact bytes of the name. The index refers to entries_ and holds until the directory
// is read again.
std::optional<std::size_t> ZipArchive::find(std::string_view name) const {
    const auto it = by_name_.find(std::string(name));
    if (it == by_name_.end()) return std::nullopt;
    return it->second;
}

// index must come from this archive's entries, as it is not range-checked.
Result<void> ZipArchive::check_readable(std::size_t index) const {
    const ZipEntry& entry = entries_[index];
    if (entry.encrypted()) return fail("encrypted entries are not supported");
    if (entry.method != kZipStored && entry.method != kZipDeflated) {
        return fail("unsupported compression method " + std::to_string(entry.method));
    }
    return {};
}

Result<ZipEntryReader> ZipArchive::open_entry(std::size_t index) const {
    TRY(check_readable(index));
    const ZipEntry& entry = entries_[index];
    auto state = std::make_unique<ZipEntryReader::State>();
    state->fd = fd_;
    state->method = entry.method;
    // data_offset is filled in by read_local_headers, so read_directory must have succeeded
    // before.
    state->next = entry.data_offset;
    state->compressed_left = entry.compressed_size;
    state->declared = entry.size;
    state->expected_crc = entry.crc32;
    // With a null buffer, crc32 returns the starting value for a new checksum.
    state->crc = static_cast<std::uint32_t>(::crc32(0, nullptr, 0));
    if (entry.method == kZipDeflated) {
        state->input = std::make_unique<char[]>(kInputBytes);
        // Negative window bits select raw deflate, as ZIP entries carry no zlib header or trailer;
        // the archive's own CRC does the checking.
        if (::inflateInit2(&state->stream, -MAX_WBITS) != Z_OK) return fail("cannot start inflating");
        state->inflating = true;
    }
    return ZipEntryReader(std::move(state));
}

}  // namespace pw
