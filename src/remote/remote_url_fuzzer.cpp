#include <cstddef>
#include <cstdint>
#include <string_view>

#include "remote/remote_url.h"

// A parsed URL must serialise to a text that parses again to itself.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto url = pw::parse_url(text);
    if (url && url->is_special()) {
        auto again = pw::parse_url(url->href());
        if (!again || again->href() != url->href()) __builtin_trap();
    }
    (void)pw::check_remote_url(text);
    return 0;
}
