/*
 * Presents the linked-in PNG icons as one set of images, smallest first.
 */
#include "app/app_icons.h"

#include <cstddef>

// Each PNG of src/app/icons, linked in by app_icon_*.S.
extern "C" {
// Arrays, not pointers: the symbol marks the first byte itself, and a pointer would take the
// image's bytes for an address.
extern const char pw_app_icon_32_blob[], pw_app_icon_32_blob_end[];
extern const char pw_app_icon_128_blob[], pw_app_icon_128_blob_end[];
extern const char pw_app_icon_256_blob[], pw_app_icon_256_blob_end[];
}

namespace pw {

TrayIconImages app_icon_images() {
    auto file = [](const char* begin, const char* end) {
        // The length comes from the two symbols, since PNG data contains zero bytes.
        return std::string_view(begin, static_cast<std::size_t>(end - begin));
    };
    return TrayIconImages{{
        file(pw_app_icon_32_blob, pw_app_icon_32_blob_end),
        file(pw_app_icon_128_blob, pw_app_icon_128_blob_end),
        file(pw_app_icon_256_blob, pw_app_icon_256_blob_end),
    }};
}

}  // namespace pw
