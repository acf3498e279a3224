// The loopback callback reads whatever any local process sends it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "cloud/browser_callback.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr std::string_view kPath = "/callback/00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    (void)pw::accept_language_choice(bytes);
    if (auto code = pw::check_callback_request(bytes, kPath, 43117)) {
        // Only the exact request line and head can pass.
        const std::string line = "GET " + std::string(kPath) + "?code=" + std::string(code->view()) + " HTTP/1.1\r\n";
        if (code->size() != 64 || !bytes.starts_with(line) || !bytes.ends_with("\r\n\r\n")) __builtin_trap();
    }
    return 0;
}
