// Every probe on arbitrary bytes: each must stay within its bounds and never
// answer a zero size.

#include <cstdint>
#include <cstdlib>
#include <span>

#include "assets/picture_probe.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    pw::MemorySource source(std::span<const std::uint8_t>(data, size));
    for (const char* extension : {"png", "jpg", "gif", "webp", "bmp"}) {
        if (auto found = pw::probe_picture(extension, source); found && (found->width == 0 || found->height == 0)) {
            std::abort();
        }
    }
    return 0;
}
