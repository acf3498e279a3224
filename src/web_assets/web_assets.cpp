/*
 * Answers a request path from a table of compressed files. The path is normalised and tried under
 * several keys by binary search, and the first entry found is decompressed whole into a new
 * string. HTML answers also get the content security policy. The answer keeps a pointer into the
 * table's entries, so these must outlive it.
 */
#include "web_assets/web_assets.h"

#include <brotli/decode.h>

#include <algorithm>

#include "core/percent_decode.h"

namespace pw {
namespace {

bool is_html(const WebAssetEntry& entry) { return entry.media_type == "text/html"; }

}  // namespace

const WebAssetEntry* find_web_asset(const WebAssetTable& table, std::string_view key) {
    // The search relies on entries ascending by key in byte order; in an unsorted table it can
    // miss a key that is present.
    auto it = std::lower_bound(table.entries.begin(), table.entries.end(), key,
                               [](const WebAssetEntry& e, std::string_view k) { return e.key < k; });
    if (it == table.entries.end() || it->key != key) return nullptr;
    return &*it;
}

Result<std::string> decompress_web_asset(const WebAssetTable& table, const WebAssetEntry& entry) {
    std::string plain(entry.plain_size, '\0');
    // Passes in the room in the buffer and comes back as the bytes written, so a stream shorter
    // than plain_size is refused too.
    size_t size = plain.size();
    auto rc = BrotliDecoderDecompress(entry.size, table.blob + entry.offset, &size,
                                      reinterpret_cast<uint8_t*>(plain.data()));
    if (rc != BROTLI_DECODER_RESULT_SUCCESS || size != entry.plain_size) {
        return fail("asset not found: " + std::string(entry.key));
    }
    return plain;
}

Result<ServedWebAsset> serve_web_asset(const WebAssetTable& table, std::string_view request_path,
                                       const CspAdditions& csp) {
    std::string_view trimmed = request_path;
    if (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
    std::string path = percent_decode_path(trimmed);
    if (path.empty()) {
        path = "index.html";
    } else if (path.front() == '/') {
        // The lookup puts one slash back, so "/docs" and "docs" both try the key "/docs". Only one
        // is removed: "//docs" keeps its second slash and misses.
        path.erase(0, 1);
    }

    const WebAssetEntry* entry = nullptr;
    for (const std::string& candidate : {path, path + ".html", path + "/index.html", std::string("index.html")}) {
        entry = find_web_asset(table, "/" + candidate);
        if (entry) break;
    }
    if (!entry) return fail("asset not found: " + path);

    ServedWebAsset served;
    served.entry = entry;
    served.media_type = std::string(entry->media_type);
    served.body = TRY(decompress_web_asset(table, *entry));
    if (is_html(*entry)) served.headers.emplace_back("Content-Security-Policy", content_security_policy(csp));
    return served;
}

}  // namespace pw
