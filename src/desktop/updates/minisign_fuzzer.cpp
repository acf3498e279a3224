// Signature and key files from anywhere: parsing never crashes, and what
// parses is checked against a fixed key without crashing either.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "desktop/updates/minisign.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)pw::parse_minisign_key(text);
    (void)pw::parse_minisign_key_file(text);
    if (auto signature = pw::parse_minisign_signature(text)) {
        pw::MinisignKey key;
        key.key_id = signature->key_id;
        (void)pw::verify_minisign(key, *signature, text);
    }
    return 0;
}
