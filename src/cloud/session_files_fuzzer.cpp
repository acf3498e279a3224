// device.json and session.json are read back from a folder other programs of
// the user can write to.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cloud/session_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    (void)pw::read_device_id(bytes);
    if (auto session = pw::parse_session_file(bytes); session && *session) {
        // What was read must write back to the same values.
        auto again = pw::parse_session_file(pw::session_file_text(*session));
        if (!again || *again != *session) __builtin_trap();
    }
    return 0;
}
