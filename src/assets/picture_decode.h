#pragma once
// Pictures decoded to pixels for the scaled versions the board shows, with
// limits checked against the header before any pixel memory is taken. JPEG
// is decoded straight at a reduced size (DCT scaling), so a photograph shown
// small never costs a full decode; the other formats decode whole and are
// held to a smaller pixel count. GIF and animated WebP give their first frame.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace pw {

// What a header may name, and what a decode may then hold.
inline constexpr std::uint64_t kMaxVersionSourcePixels = 268'435'456;  // 16384 x 16384
inline constexpr std::uint64_t kMaxDecodedPixels = 40'000'000;

namespace picture_error {
inline constexpr std::string_view kUnreadable = "无法显示这张图片";
inline constexpr std::string_view kTooLarge = "图片尺寸超过可显示的上限";
inline constexpr std::string_view kNoDecoder = "不支持的素材格式：";
}  // namespace picture_error

struct Pixels {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t channels = 3;  // 3 (RGB) or 4 (RGBA, straight alpha)
    std::vector<std::uint8_t> data;  // rows top to bottom, no padding
};

// Decodes the bytes of a stored picture by its extension ("jpg", "jpeg",
// "png", "gif", "webp"); a JPEG comes out at the smallest DCT scale whose
// long side still reaches `min_long_side` (or falls short of it by at most 3
// percent), turned upright by its EXIF orientation. Errors: kUnreadable, kTooLarge, or kNoDecoder + extension.
Result<Pixels> decode_picture(std::string_view extension, std::string_view bytes, std::uint32_t min_long_side);

// Whether the extension has a decoder here.
bool has_picture_decoder(std::string_view extension);

// The EXIF orientation (1 to 8) of a JPEG's APP1 payload ("Exif\0\0" and a
// TIFF block); 1 when absent or unreadable.
int exif_orientation(std::string_view app1);

// The same for a bare TIFF block (PNG's eXIf chunk).
int exif_orientation_of_tiff(std::string_view tiff);

// Turns pixels stored in EXIF orientation `orientation` upright.
Pixels apply_orientation(Pixels pixels, int orientation);

// Averages pixels down so the long side is `long_side` (never enlarges).
Pixels shrink_to_long_side(const Pixels& source, std::uint32_t long_side);

// Baseline JPEG of RGB pixels (alpha, if any, dropped onto white).
Result<std::string> encode_jpeg(const Pixels& pixels, int quality);

// ---- 8-bit RGBA with explicit limits (pictures bound for the clipboard) ----

struct RgbaLimits {
    std::uint32_t max_width = 0;
    std::uint32_t max_height = 0;
    std::uint64_t max_bytes = 0;  // decoded pixels and the decoder's own memory
    bool png_only = false;
};

// Pictures stored in the media folder, and pictures the web UI sends.
inline constexpr RgbaLimits kStoredPictureLimits{65'535, 65'535, 1ULL << 30, false};
inline constexpr RgbaLimits kSentPictureLimits{8'192, 8'192, 128ULL << 20, true};

namespace rgba_error {
inline constexpr std::string_view kUnknownFormat = "The image format could not be determined";
inline constexpr std::string_view kDamaged = "The image could not be decoded: the data is damaged or truncated";
inline constexpr std::string_view kNotPng = "The image is not a PNG picture";
// Met while the header is read.
inline constexpr std::string_view kDimensionsTooLarge = "The image dimensions are too large";
// Met once the pixels would be decoded.
inline constexpr std::string_view kTooLargeToCopy = "Image too large to copy";
}  // namespace rgba_error

enum class PictureFormat { Png, Jpeg, Gif, Webp, Bmp };

// By the first 16 bytes alone, never by a name.
std::optional<PictureFormat> sniff_picture_format(std::string_view bytes);

// Any of the five formats (PNG alone with png_only) to 8-bit RGBA, turned
// upright by its EXIF orientation (JPEG APP1, PNG eXIf, WebP EXIF); GIF and
// animated WebP give their first frame. Every limit is checked from the
// header before pixel memory is taken.
Result<Pixels> decode_rgba(std::string_view bytes, const RgbaLimits& limits);

}  // namespace pw
