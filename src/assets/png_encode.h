#pragma once
// RGBA pixels to a lossless 8-bit-per-channel PNG with alpha, in memory.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"

namespace pw {

// pixels holds width * height * 4 bytes, rows top to bottom; the caller has
// checked the size. Failure text: the encoder's message.
enum class PngEffort { Small, Fast };

// Fast trades file size for time: for pictures that only cross the clipboard.
Result<std::string> encode_rgba_png(std::string_view pixels, std::uint32_t width, std::uint32_t height,
                                    PngEffort effort = PngEffort::Small);

}  // namespace pw
