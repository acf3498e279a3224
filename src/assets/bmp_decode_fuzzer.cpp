// The bitmap decoder and the EXIF reader on arbitrary bytes: within bounds,
// and a decoded picture always holds exactly its width times height pixels.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "assets/bmp_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    constexpr pw::RgbaLimits kLimits{4096, 4096, 64ULL << 20, false};
    if (auto pixels = pw::decode_bmp(bytes, kLimits);
        pixels && pixels->data.size() != std::size_t{pixels->width} * pixels->height * 4) {
        std::abort();
    }
    const int orientation = pw::exif_orientation_of_tiff(bytes);
    if (orientation < 1 || orientation > 8) std::abort();
    return 0;
}
