#pragma once
// Windows bitmaps to 8-bit RGBA, written here: uncompressed 1, 4, 8, 24 and
// 32 bits a pixel and 16/32-bit bit fields, bottom-up or top-down. The size is
// checked against the caller's limits before any pixel memory is taken.

#include <cstdint>
#include <string_view>

#include "assets/picture_decode.h"
#include "core/result.h"

namespace pw {

Result<Pixels> decode_bmp(std::string_view bytes, const RgbaLimits& limits);

}  // namespace pw
