#include <cstddef>
#include <cstdint>
#include <string_view>

#include "remote/remote_image.h"
#include "remote/web_page.h"

// Sniffing and the charset reader take bytes and header text from any server.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    (void)pw::sniff_remote_image(bytes);
    (void)pw::content_type_charset(bytes);
    (void)pw::content_type_essence(std::string(bytes));
    return 0;
}
