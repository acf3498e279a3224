#pragma once
// The web UI embedded in the executable: a read-only table of brotli-compressed
// files, sorted by key ("/index.html", "/assets/index-1a2b3c4d.js", ...), and
// the serving rules the windows and the web edition rely on.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "web_assets/content_security_policy.h"

namespace pw {

struct WebAssetEntry {
    std::string_view key;
    uint32_t offset;       // into the blob
    uint32_t size;         // compressed bytes
    uint32_t plain_size;   // bytes after decompression
    std::string_view media_type;
};

struct WebAssetTable {
    std::span<const WebAssetEntry> entries;  // ascending by key, byte order
    const unsigned char* blob;
};

// The table linked into this executable.
const WebAssetTable& embedded_web_assets();

// Exact, case-sensitive lookup; nullptr when the key is absent.
const WebAssetEntry* find_web_asset(const WebAssetTable& table, std::string_view key);

// Decompresses one entry into memory (done per request; nothing is cached).
Result<std::string> decompress_web_asset(const WebAssetTable& table, const WebAssetEntry& entry);

struct ServedWebAsset {
    const WebAssetEntry* entry = nullptr;  // the entry that answered
    std::string media_type;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

// Answers a request path: trailing "/" dropped, escapes decoded, then the path,
// path + ".html", path + "/index.html" and finally "index.html", the first hit
// winning, so unknown paths get the application page. HTML answers carry the
// content security policy header. Fails with "asset not found: <path>" only
// when even "index.html" is missing.
Result<ServedWebAsset> serve_web_asset(const WebAssetTable& table, std::string_view request_path,
                                       const CspAdditions& csp = {});

}  // namespace pw
