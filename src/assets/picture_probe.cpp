#include "assets/picture_probe.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>

#include <zlib.h>

namespace pw {
namespace {

template <std::size_t N>
bool read_exact(ByteSource& source, std::uint64_t offset, std::array<std::uint8_t, N>& out) {
    return source.read_at(offset, out) == N;
}

std::uint32_t be16(const std::uint8_t* p) { return (std::uint32_t{p[0]} << 8) | p[1]; }
std::uint32_t be32(const std::uint8_t* p) { return (be16(p) << 16) | be16(p + 2); }
std::uint32_t le16(const std::uint8_t* p) { return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8); }
std::uint32_t le24(const std::uint8_t* p) { return le16(p) | (std::uint32_t{p[2]} << 16); }
std::uint32_t le32(const std::uint8_t* p) { return le16(p) | (le16(p + 2) << 16); }

std::optional<PictureSize> sized(std::uint32_t width, std::uint32_t height) { return PictureSize{width, height}; }

std::optional<PictureSize> nonzero(std::optional<PictureSize> size) {
    if (!size || size->width == 0 || size->height == 0) return std::nullopt;
    return size;
}

bool png_depth_allowed(std::uint8_t color_type, std::uint8_t depth) {
    switch (color_type) {
    case 0: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2:
    case 4:
    case 6: return depth == 8 || depth == 16;
    default: return false;
    }
}

// Bytes of a JPEG read forward in blocks, with a budget on how far the scan
// for markers may go byte by byte; segment bodies are skipped without reading.
class ForwardReader {
public:
    explicit ForwardReader(ByteSource& source) : source_(source) {}

    std::optional<std::uint8_t> next() {
        if (scanned_ >= kScanBudget) return std::nullopt;
        if (pos_ < start_ || pos_ >= start_ + filled_) {
            start_ = pos_;
            filled_ = source_.read_at(pos_, block_);
            if (filled_ == 0) return std::nullopt;
        }
        ++scanned_;
        return block_[pos_++ - start_];
    }
    void skip(std::uint64_t count) { pos_ += count; }

private:
    static constexpr std::uint64_t kScanBudget = 1 << 20;
    ByteSource& source_;
    std::array<std::uint8_t, 4096> block_{};
    std::uint64_t start_ = 0;
    std::size_t filled_ = 0;
    std::uint64_t pos_ = 0;
    std::uint64_t scanned_ = 0;
};

bool is_start_of_frame(std::uint8_t marker) {
    // C4 (huffman tables), C8 (reserved) and CC (arithmetic conditioning)
    // share the range but are not frames.
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

bool is_standalone(std::uint8_t marker) { return marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7); }

// The next marker code: any bytes up to an 0xFF are skipped, as common
// decoders tolerate, then any run of 0xFF fill bytes; "FF 00" is a stuffed
// byte, not a marker.
std::optional<std::uint8_t> next_marker(ForwardReader& in) {
    for (;;) {
        auto byte = in.next();
        if (!byte) return std::nullopt;
        if (*byte != 0xFF) continue;
        std::optional<std::uint8_t> code;
        do {
            code = in.next();
            if (!code) return std::nullopt;
        } while (*code == 0xFF);
        if (*code != 0x00) return code;
    }
}

std::optional<std::uint32_t> read_be16(ForwardReader& in) {
    auto hi = in.next();
    auto lo = in.next();
    if (!hi || !lo) return std::nullopt;
    return (std::uint32_t{*hi} << 8) | *lo;
}

class FileSource final : public ByteSource {
public:
    explicit FileSource(int fd) : fd_(fd) {}
    ~FileSource() override { ::close(fd_); }
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    std::size_t read_at(std::uint64_t offset, std::span<std::uint8_t> out) override {
        std::size_t got = 0;
        while (got < out.size()) {
            const ssize_t n = ::pread(fd_, out.data() + got, out.size() - got, static_cast<off_t>(offset + got));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        return got;
    }

private:
    int fd_;
};

}  // namespace

std::size_t MemorySource::read_at(std::uint64_t offset, std::span<std::uint8_t> out) {
    if (offset >= bytes_.size()) return 0;
    const std::size_t count = std::min<std::uint64_t>(out.size(), bytes_.size() - offset);
    std::memcpy(out.data(), bytes_.data() + offset, count);
    return count;
}

static std::optional<PictureSize> read_png_header(ByteSource& source) {
    // Signature, then the IHDR chunk that must come first: length, type,
    // 13 bytes of data, CRC.
    static constexpr std::array<std::uint8_t, 8> kSignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::array<std::uint8_t, 33> head{};
    if (!read_exact(source, 0, head)) return std::nullopt;
    if (!std::equal(kSignature.begin(), kSignature.end(), head.begin())) return std::nullopt;
    const std::uint8_t* chunk = head.data() + 8;
    if (be32(chunk) != 13 || std::memcmp(chunk + 4, "IHDR", 4) != 0) return std::nullopt;
    const std::uint8_t* data = chunk + 8;
    const auto crc = static_cast<std::uint32_t>(crc32(crc32(0, nullptr, 0), chunk + 4, 4 + 13));
    if (crc != be32(data + 13)) return std::nullopt;
    const std::uint32_t width = be32(data);
    const std::uint32_t height = be32(data + 4);
    constexpr std::uint32_t kMaxDimension = 0x7FFFFFFF;
    if (width > kMaxDimension || height > kMaxDimension) return std::nullopt;
    const std::uint8_t depth = data[8];
    const std::uint8_t color_type = data[9];
    if (!png_depth_allowed(color_type, depth) || data[10] != 0 || data[11] != 0 || data[12] > 1) {
        return std::nullopt;
    }
    return sized(width, height);
}

static std::optional<PictureSize> read_jpeg_header(ByteSource& source) {
    ForwardReader in(source);
    if (in.next() != 0xFF || in.next() != 0xD8) return std::nullopt;
    constexpr int kMaxSegments = 4096;
    for (int segment = 0; segment < kMaxSegments; ++segment) {
        auto marker = next_marker(in);
        if (!marker) return std::nullopt;
        if (is_standalone(*marker)) continue;
        // A second start of image, the end, or scan data before any frame
        // header: there is no size to be had.
        if (*marker == 0xD8 || *marker == 0xD9 || *marker == 0xDA) return std::nullopt;
        auto length = read_be16(in);
        if (!length || *length < 2) return std::nullopt;
        if (!is_start_of_frame(*marker)) {
            in.skip(*length - 2);
            continue;
        }
        // Precision, height, width, component count.
        if (*length < 8) return std::nullopt;
        if (!in.next()) return std::nullopt;
        auto height = read_be16(in);
        auto width = read_be16(in);
        auto components = in.next();
        if (!height || !width || !components || *components == 0) return std::nullopt;
        // A height of 0 defers to a DNL marker after the first scan; the
        // header alone does not give the size then.
        return sized(*width, *height);
    }
    return std::nullopt;
}

static std::optional<PictureSize> read_gif_header(ByteSource& source) {
    // The logical screen is the picture's size; frames may be smaller and
    // placed anywhere on it.
    std::array<std::uint8_t, 10> head{};
    if (!read_exact(source, 0, head)) return std::nullopt;
    if (std::memcmp(head.data(), "GIF87a", 6) != 0 && std::memcmp(head.data(), "GIF89a", 6) != 0) {
        return std::nullopt;
    }
    return sized(le16(head.data() + 6), le16(head.data() + 8));
}

static std::optional<PictureSize> read_webp_header(ByteSource& source) {
    // RIFF header, then the first chunk: "VP8 " (lossy), "VP8L" (lossless)
    // or "VP8X" (extended, with the canvas size).
    std::array<std::uint8_t, 30> head{};
    const std::size_t got = source.read_at(0, head);
    // Each form's fields end at its own offset: 25 bytes for lossless, 30 for the others.
    auto has = [got](std::size_t body_bytes) { return got >= 20 + body_bytes; };
    if (!has(0)) return std::nullopt;
    if (std::memcmp(head.data(), "RIFF", 4) != 0 || std::memcmp(head.data() + 8, "WEBP", 4) != 0) {
        return std::nullopt;
    }
    const std::uint32_t riff_size = le32(head.data() + 4);
    const std::uint32_t chunk_size = le32(head.data() + 16);
    // The first chunk's header and body must fit inside what RIFF claims.
    if (riff_size < 12 || chunk_size > riff_size - 12) return std::nullopt;
    const std::uint8_t* body = head.data() + 20;
    if (std::memcmp(head.data() + 12, "VP8 ", 4) == 0) {
        if (!has(10) || chunk_size < 10) return std::nullopt;
        const bool key_frame = (body[0] & 0x01) == 0;
        if (!key_frame || body[3] != 0x9D || body[4] != 0x01 || body[5] != 0x2A) return std::nullopt;
        return sized(le16(body + 6) & 0x3FFF, le16(body + 8) & 0x3FFF);
    }
    if (std::memcmp(head.data() + 12, "VP8L", 4) == 0) {
        if (!has(5) || chunk_size < 5 || body[0] != 0x2F) return std::nullopt;
        const std::uint32_t bits = le32(body + 1);
        if ((bits >> 29) != 0) return std::nullopt;  // version must be 0
        return PictureSize{(bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1};
    }
    if (std::memcmp(head.data() + 12, "VP8X", 4) == 0) {
        if (!has(10) || chunk_size < 10) return std::nullopt;
        const std::uint64_t width = std::uint64_t{le24(body + 4)} + 1;
        const std::uint64_t height = std::uint64_t{le24(body + 7)} + 1;
        if (width * height > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
        return PictureSize{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
    }
    return std::nullopt;
}

static std::optional<PictureSize> read_bmp_header(ByteSource& source) {
    // File header (14 bytes), then the DIB header whose size names its form.
    std::array<std::uint8_t, 26> head{};
    if (!read_exact(source, 0, head)) return std::nullopt;
    if (head[0] != 'B' || head[1] != 'M') return std::nullopt;
    const std::uint32_t header_size = le32(head.data() + 14);
    const std::uint8_t* dib = head.data() + 18;
    if (header_size == 12) {  // the OS/2 core header: unsigned 16-bit sizes
        return sized(le16(dib), le16(dib + 2));
    }
    constexpr std::array<std::uint32_t, 6> kInfoSizes{40, 52, 56, 64, 108, 124};
    if (std::find(kInfoSizes.begin(), kInfoSizes.end(), header_size) == kInfoSizes.end()) return std::nullopt;
    const auto width = static_cast<std::int32_t>(le32(dib));
    const auto height = static_cast<std::int32_t>(le32(dib + 4));
    // A negative height means rows run top-down; the size is its magnitude.
    if (width <= 0 || height == std::numeric_limits<std::int32_t>::min()) return std::nullopt;
    return sized(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height < 0 ? -height : height));
}

std::optional<PictureSize> probe_png(ByteSource& source) { return nonzero(read_png_header(source)); }
std::optional<PictureSize> probe_jpeg(ByteSource& source) { return nonzero(read_jpeg_header(source)); }
std::optional<PictureSize> probe_gif(ByteSource& source) { return nonzero(read_gif_header(source)); }
std::optional<PictureSize> probe_webp(ByteSource& source) { return nonzero(read_webp_header(source)); }
std::optional<PictureSize> probe_bmp(ByteSource& source) { return nonzero(read_bmp_header(source)); }

std::optional<PictureSize> read_picture_header(std::string_view stored_extension, ByteSource& source) {
    if (stored_extension == "png") return read_png_header(source);
    if (stored_extension == "jpg") return read_jpeg_header(source);
    if (stored_extension == "gif") return read_gif_header(source);
    if (stored_extension == "webp") return read_webp_header(source);
    if (stored_extension == "bmp") return read_bmp_header(source);
    return std::nullopt;
}

std::optional<PictureSize> probe_picture(std::string_view stored_extension, ByteSource& source) {
    return nonzero(read_picture_header(stored_extension, source));
}

std::optional<PictureSize> probe_picture_file(std::string_view stored_extension, const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    FileSource source(fd);
    return probe_picture(stored_extension, source);
}

}  // namespace pw
