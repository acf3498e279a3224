// The byte-array scanner and the header decoder on arbitrary text. The
// scanner's bytes must agree with the JSON reader's reading of the same text
// whenever it accepts, and it must never give more bytes than the cap.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "assets/binary_payload.h"
#include "core/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    constexpr std::size_t kCap = 64;
    auto bytes = pw::scan_byte_array(text, kCap);
    if (bytes) {
        if (bytes->size() > kCap) std::abort();
        auto parsed = pw::parse_json(text);
        if (!parsed || !parsed->is_array() || parsed->size() != bytes->size()) std::abort();
        for (std::size_t i = 0; i < bytes->size(); ++i) {
            const auto& element = (*parsed)[i];
            if (!element.is_number_unsigned() || element.get<std::uint64_t>() != static_cast<unsigned char>((*bytes)[i])) {
                std::abort();
            }
        }
    }
    (void)pw::percent_decode_header(text);
    return 0;
}
