// The fragment and file-list readers on arbitrary bytes: a fragment is always
// UTF-8, and every path read is absolute and free of NUL bytes.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/utf8.h"
#include "host/clipboard_formats.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (auto fragment = pw::fragment_of_clipboard_html(bytes); fragment && !pw::is_valid_utf8(*fragment)) std::abort();
    for (auto paths : {pw::uri_list_paths(bytes), pw::gnome_copied_files_paths(bytes)}) {
        if (!paths) continue;
        for (const auto& path : *paths) {
            if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) std::abort();
        }
    }
    return 0;
}
