// Request paths are outside input to the app scheme handler.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "web_assets/web_assets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const pw::WebAssetTable empty{};
    std::string_view path(reinterpret_cast<const char*>(data), size);
    (void)pw::percent_decode_path(path);
    (void)pw::serve_web_asset(empty, path);
    return 0;
}
