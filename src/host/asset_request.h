#pragma once
// The local media transport behind the `asset` scheme and the loopback media
// server: a path scope over real paths, and one request handler (method, path,
// headers -> status, headers, body) that answers Range requests with 206.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

namespace pw {

// Folders whose files (at any depth) the page may load. Every comparison is
// made on real paths, both for the allowed folders and for the requested file,
// so neither a link inside the folder nor a data folder that itself lies
// behind a link changes what is reachable. Thread-safe: the media server reads
// it from its own threads while setup widens it on the main thread.
class AssetScope {
public:
    // Adds a folder and everything below it; it need not exist yet.
    Result<void> allow_directory(const std::filesystem::path& folder);

    // The real path of `requested` when it names a regular file inside the
    // scope; nothing otherwise.
    std::optional<std::filesystem::path> resolve(const std::filesystem::path& requested) const;

private:
    mutable std::mutex mutex_;
    std::vector<std::filesystem::path> roots_;  // canonical
};

struct AssetRequest {
    std::string_view method;  // "GET" or "HEAD"; anything else is refused
    std::string_view path;    // URL path: "/" + percent-encoded absolute file path
    std::optional<std::string_view> range;  // the Range header, if any
};

// A part of a file the transport streams as the body.
struct FileSlice {
    std::filesystem::path path;
    uint64_t offset = 0;
    uint64_t length = 0;
};

struct AssetResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<FileSlice> file;  // no body for HEAD and errors
};

AssetResponse handle_asset_request(const AssetScope& scope, const AssetRequest& request);

// The file system path an asset URL path names: "/%2Fhome%2Fu%2Fa.png" or
// "/home/u/a.png" alike; nothing when the decoded text is not absolute or
// holds a NUL.
std::optional<std::filesystem::path> asset_path_from_url_path(std::string_view url_path);

// The media type by extension ("application/octet-stream" when unknown).
std::string_view media_type_for_path(const std::filesystem::path& path);

struct ByteRange {
    uint64_t first;
    uint64_t last;  // inclusive
};

enum class RangeKind { None, Satisfiable, Unsatisfiable };

struct ParsedRange {
    RangeKind kind = RangeKind::None;
    ByteRange range{};
};

// One "bytes=" range against a file of `size` bytes: "a-b", "a-" or "-n".
// A header that is malformed or asks for several ranges is ignored (the whole
// file is sent), as HTTP allows.
ParsedRange parse_range_header(std::string_view header, uint64_t size);

// Reads a slice into memory (tests and small bodies).
Result<std::string> read_file_slice(const FileSlice& slice);

}  // namespace pw
