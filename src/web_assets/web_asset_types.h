#pragma once
// Media types of the files the web UI build produces. Shared by the build-time
// packer, which stores the type in the table, and by anything that serves a
// file of the same build.

#include <string_view>

namespace pw {

// By extension first (JavaScript modules are "text/javascript"); a name
// without a known extension is sniffed: UTF-8 text without NUL bytes is
// "text/plain", anything else "application/octet-stream".
std::string_view web_asset_media_type(std::string_view path, std::string_view content);

}  // namespace pw
