/*
 * Decodes a bitmap in two stages: read_header pulls the fields out of the bytes, then decode_bmp
 * checks them and writes the pixels. Bytes are indexed without a bounds check, so each stage has
 * to compare lengths before it reads. Rows come out top to bottom whatever their order in the
 * file. A pixel takes one of three routes: a palette lookup, a plain reordering of its bytes, or
 * masks through Field.
 */
#include "assets/bmp_decode.h"

#include <bit>
#include <cstring>
#include <string>

namespace pw {
namespace {

constexpr std::uint32_t kRgb = 0;
constexpr std::uint32_t kBitFields = 3;

// Builds a little-endian number of at most 4 bytes from its last byte down: 0x34 0x12 gives 0x12,
// then 0x1234. The caller must have checked that at + width lies within b.
std::uint32_t le(std::string_view b, std::size_t at, int width) {
    std::uint32_t v = 0;
    for (int i = width - 1; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(b[at + std::size_t(i)]);
    return v;
}

auto bmp_damaged() { return fail(std::string(rgba_error::kDamaged)); }

// One channel of a bit-field pixel, widened to 8 bits.
struct Field {
    std::uint32_t mask = 0;
    int shift = 0;
    int bits = 0;

    explicit Field(std::uint32_t m = 0) : mask(m) {
        // A zero mask would give a shift of 32, which is undefined for a 32-bit value. of() treats
        // it as an absent channel.
        if (m == 0) return;
        shift = std::countr_zero(m);
        bits = std::popcount(m >> shift);
    }
    std::uint8_t of(std::uint32_t pixel, std::uint8_t absent) const {
        if (mask == 0) return absent;
        const std::uint32_t v = (pixel & mask) >> shift;
        // A wide channel keeps its top 8 bits: 1023 of 10 bits becomes 255.
        if (bits >= 8) return static_cast<std::uint8_t>(v >> (bits - 8));
        const std::uint32_t top = (1u << bits) - 1;
        // Scales with rounding, so that full stays full: of 5 bits, 31 gives 255 and 16 gives
        // (4080 + 15) / 31 = 132.
        return static_cast<std::uint8_t>((v * 255 + top / 2) / top);
    }
};

struct Header {
    std::uint32_t data_offset = 0;
    std::uint32_t header_size = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;  // negative: rows top to bottom
    std::uint32_t bits = 0;
    std::uint32_t compression = kRgb;
    std::uint32_t colours = 0;
    Field red, green, blue, alpha;
};

Result<Header> read_header(std::string_view b) {
    // 26 bytes are the 14-byte file header plus the smallest info header, of 12 bytes.
    if (b.size() < 26 || !b.starts_with("BM")) return bmp_damaged();
    Header h;
    h.data_offset = le(b, 10, 4);
    h.header_size = le(b, 14, 4);
    if (h.header_size == 12) {
        h.width = le(b, 18, 2);
        h.height = le(b, 20, 2);
        h.bits = le(b, 24, 2);
    } else if (h.header_size >= 40 && b.size() >= 14 + std::size_t{40}) {
        h.width = static_cast<std::int32_t>(le(b, 18, 4));
        h.height = static_cast<std::int32_t>(le(b, 22, 4));
        h.bits = le(b, 28, 2);
        h.compression = le(b, 30, 4);
        h.colours = le(b, 46, 4);
    } else {
        return bmp_damaged();
    }
    if (h.compression == kBitFields) {
        // The masks follow a 40-byte header, or sit inside a larger one.
        if (b.size() < 14 + std::size_t{40} + 12) return bmp_damaged();
        h.red = Field(le(b, 54, 4));
        h.green = Field(le(b, 58, 4));
        h.blue = Field(le(b, 62, 4));
        if (h.header_size >= 56 && b.size() >= 70) h.alpha = Field(le(b, 66, 4));
    } else if (h.bits == 16) {
        h.red = Field(0x7C00);
        h.green = Field(0x03E0);
        h.blue = Field(0x001F);
    }
    return h;
}

}  // namespace

Result<Pixels> decode_bmp(std::string_view b, const RgbaLimits& limits) {
    const Header h = TRY(read_header(b));
    const bool top_down = h.height < 0;
    const std::uint64_t width = h.width < 0 ? 0 : std::uint64_t(h.width);
    // Negated in 64 bits, where even -2147483648 has a positive counterpart.
    const std::uint64_t height = std::uint64_t(top_down ? -h.height : h.height);
    if (width == 0 || height == 0) return bmp_damaged();
    if (width > limits.max_width || height > limits.max_height) {
        return fail(std::string(rgba_error::kDimensionsTooLarge));
    }
    // Cannot wrap: width is below 2^31 and height at most 2^31, so the product stays below 2^64.
    if (width * height * 4 > limits.max_bytes) return fail(std::string(rgba_error::kTooLargeToCopy));
    const bool palette = h.bits == 1 || h.bits == 4 || h.bits == 8;
    const bool fields = h.compression == kBitFields && (h.bits == 16 || h.bits == 32);
    if (!(h.compression == kRgb && (palette || h.bits == 16 || h.bits == 24 || h.bits == 32)) && !fields) {
        return fail("Unsupported bitmap encoding");
    }
    // Rows are padded to 4 bytes: 3 pixels of 24 bits are 72 bits, and (72 + 31) / 32 * 4 = 12
    // bytes. The depth must be checked by now, as it was a raw number from the file.
    const std::uint64_t stride = (width * h.bits + 31) / 32 * 4;
    // The offset is compared first, so that the subtraction cannot wrap.
    if (h.data_offset > b.size() || stride * height > b.size() - h.data_offset) return bmp_damaged();

    // The palette sits after the header (and the masks of a 40-byte bit-field header).
    const std::size_t entry = h.header_size == 12 ? 3 : 4;
    const std::size_t palette_at = 14 + std::size_t{h.header_size};
    const std::uint64_t palette_size = palette ? (h.colours != 0 ? h.colours : (1u << h.bits)) : 0;
    // Keeps the palette in front of the pixels and so inside b: 256 entries of 4 bytes after a
    // 40-byte header end at 54 + 1024 = 1078.
    if (palette && (palette_size > 256 || palette_at + palette_size * entry > h.data_offset)) return bmp_damaged();

    Pixels out;
    out.width = static_cast<std::uint32_t>(width);
    out.height = static_cast<std::uint32_t>(height);
    out.channels = 4;
    out.data.resize(width * height * 4);
    for (std::uint64_t y = 0; y < height; ++y) {
        // A bottom-up file stores the last row first: with 3 rows, y = 0 reads stored row 2.
        const std::string_view row = b.substr(h.data_offset + (top_down ? y : height - 1 - y) * stride, stride);
        std::uint8_t* to = out.data.data() + y * width * 4;
        for (std::uint64_t x = 0; x < width; ++x, to += 4) {
            if (palette) {
                const std::uint64_t bit = x * h.bits;
                const auto byte = static_cast<std::uint8_t>(row[bit / 8]);
                // The leftmost pixel has the highest bits: at 4 bits, x = 0 shifts by 4 and x = 1
                // by 0.
                const unsigned index = (byte >> (8 - h.bits - bit % 8)) & ((1u << h.bits) - 1);
                // A palette may be shorter than its indexes allow, such as 10 colours at 4 bits.
                if (index >= palette_size) return bmp_damaged();
                const std::size_t at = palette_at + index * entry;
                to[0] = static_cast<std::uint8_t>(b[at + 2]);
                to[1] = static_cast<std::uint8_t>(b[at + 1]);
                to[2] = static_cast<std::uint8_t>(b[at]);
                to[3] = 255;
            } else if (h.bits == 24 || (h.bits == 32 && !fields)) {
                const std::size_t at = x * (h.bits / 8);
                to[0] = static_cast<std::uint8_t>(row[at + 2]);
                to[1] = static_cast<std::uint8_t>(row[at + 1]);
                to[2] = static_cast<std::uint8_t>(row[at]);
                to[3] = 255;
            } else {
                const std::uint32_t pixel = le(row, x * (h.bits / 8), int(h.bits / 8));
                to[0] = h.red.of(pixel, 0);
                to[1] = h.green.of(pixel, 0);
                to[2] = h.blue.of(pixel, 0);
                // Without an alpha mask the pixel is opaque.
                to[3] = h.alpha.of(pixel, 255);
            }
        }
    }
    return out;
}

}  // namespace pw
