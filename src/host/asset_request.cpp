/*
 * Answers GET and HEAD requests for local files, whole or by byte range. A request has its method
 * checked, its URL path decoded to a file path and that path resolved against the allowed folders;
 * a failure in any of these ends it with an error status. Only then are the file's size and the
 * Range header looked at. The response carries no bytes, just a FileSlice saying what to read
 * later. The list of allowed folders is shared between threads under the scope's mutex, and a
 * folder must be added before requests below it can succeed.
 */
#include "host/asset_request.h"

#include <charconv>
#include <fstream>
#include <system_error>

#include "core/ascii_text.h"
#include "core/percent_decode.h"

namespace pw {
namespace fs = std::filesystem;

namespace {

// Compares whole path components, so /a/data does not contain /a/database, which a text prefix
// test would accept. It does not interpret ".." or links, so both paths must already be real ones.
// A path counts as inside itself.
bool is_inside(const fs::path& root, const fs::path& candidate) {
    auto r = root.begin();
    auto c = candidate.begin();
    for (; r != root.end(); ++r, ++c) {
        if (c == candidate.end() || *r != *c) return false;
    }
    return true;
}

std::optional<uint64_t> parse_u64(std::string_view text) {
    if (text.empty()) return std::nullopt;
    uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character it cannot use, so the end check is what rejects
    // "12x" instead of reading it as 12. Signs and numbers beyond 64 bits fail as well.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

AssetResponse plain_status(int status) {
    AssetResponse response;
    response.status = status;
    response.headers.emplace_back("Content-Length", "0");
    return response;
}

}  // namespace

Result<void> AssetScope::allow_directory(const fs::path& folder) {
    // A folder that does not exist yet is kept by the real path of its
    // existing part, so creating it later needs no second call; if it is
    // then created as a link elsewhere, files behind it resolve outside.
    std::error_code ec;
    // Making the path absolute first ties a relative folder to the current directory of this
    // moment, so changing directory later does not move the root.
    fs::path real = fs::weakly_canonical(fs::absolute(folder, ec), ec);
    if (ec) return fail(ec.message() + " (os error " + std::to_string(ec.value()) + ")");
    if (fs::exists(real, ec) && !fs::is_directory(real, ec)) return fail("Not a directory (os error 20)");
    // Taken only once the path is settled, so the disk lookups above do not hold up threads that
    // are resolving.
    std::lock_guard lock(mutex_);
    roots_.push_back(std::move(real));
    return {};
}

std::optional<fs::path> AssetScope::resolve(const fs::path& requested) const {
    std::error_code ec;
    // canonical follows links and "..", so a link is judged by where it leads. It also fails for a
    // file that does not exist, which therefore gives the same empty result as one outside the
    // scope.
    fs::path real = fs::canonical(requested, ec);
    if (ec || !fs::is_regular_file(real, ec)) return std::nullopt;
    std::lock_guard lock(mutex_);
    for (const auto& root : roots_) {
        // is_inside also accepts the root itself. That case can arise when a root that did not
        // exist when it was added is later created as a regular file.
        if (is_inside(root, real) && real != root) return real;
    }
    return std::nullopt;
}

std::optional<fs::path> asset_path_from_url_path(std::string_view url_path) {
    std::string decoded = percent_decode_path(url_path);
    // Both "/%2Fhome%2F..." and "/home/..." reach here; the first decodes to "//home/...".
    while (decoded.size() > 1 && decoded[0] == '/' && decoded[1] == '/') decoded.erase(0, 1);
    // Has to follow decoding, because %00 becomes a NUL only there. File system calls take a NUL
    // as the end of the path and would look at a shorter one.
    if (decoded.empty() || decoded.front() != '/' || decoded.find('\0') != std::string::npos) return std::nullopt;
    return fs::path(decoded);
}

std::string_view media_type_for_path(const fs::path& path) {
    std::string ext = path.extension().string();
    // Lets ".PNG" match ".png". The cast is needed because tolower is undefined for negative char
    // values.
    for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
        {".png", "image/png"},   {".jpg", "image/jpeg"},   {".jpeg", "image/jpeg"},  {".gif", "image/gif"},
        {".webp", "image/webp"}, {".bmp", "image/bmp"},    {".svg", "image/svg+xml"}, {".avif", "image/avif"},
        {".mp4", "video/mp4"},   {".m4v", "video/mp4"},    {".webm", "video/webm"},  {".mov", "video/quicktime"},
        {".ogv", "video/ogg"},   {".mkv", "video/x-matroska"},
        {".mp3", "audio/mpeg"},  {".wav", "audio/wav"},    {".ogg", "audio/ogg"},    {".oga", "audio/ogg"},
        {".m4a", "audio/mp4"},   {".aac", "audio/aac"},    {".flac", "audio/flac"},  {".opus", "audio/ogg"},
    };
    for (const auto& [e, type] : kTypes) {
        if (ext == e) return type;
    }
    return "application/octet-stream";
}

ParsedRange parse_range_header(std::string_view header, uint64_t size) {
    header = trim_spaces_and_tabs(header);
    if (!header.starts_with("bytes=")) return {};
    std::string_view spec = trim_spaces_and_tabs(header.substr(6));
    if (spec.find(',') != std::string_view::npos) return {};
    auto dash = spec.find('-');
    if (dash == std::string_view::npos) return {};
    std::string_view first_text = trim_spaces_and_tabs(spec.substr(0, dash));
    std::string_view last_text = trim_spaces_and_tabs(spec.substr(dash + 1));
    const ParsedRange unsatisfiable{RangeKind::Unsatisfiable, {}};

    if (first_text.empty()) {  // suffix: the last n bytes
        auto n = parse_u64(last_text);
        if (!n) return {};
        // Must come before the subtractions below: with size 0, size - 1 would wrap around.
        if (*n == 0 || size == 0) return unsatisfiable;
        // In a file of 10 bytes, "-3" gives 7 to 9, while "-30" is cut to 10 bytes and gives 0 to
        // 9.
        uint64_t len = std::min(*n, size);
        return {RangeKind::Satisfiable, {size - len, size - 1}};
    }
    auto first = parse_u64(first_text);
    if (!first) return {};
    // Size 0 is set apart to avoid wrapping around. The 0 is never returned, since any first
    // position is then at or past the size.
    uint64_t last = size == 0 ? 0 : size - 1;
    if (!last_text.empty()) {
        auto parsed_last = parse_u64(last_text);
        // Compares the numbers as sent, before the end is clamped. With 10 bytes, "5-2" is ignored
        // as malformed, but "20-30" passes here and ends as unsatisfiable; clamping first would
        // turn it into 20 to 9 and have it ignored too.
        if (!parsed_last || *parsed_last < *first) return {};
        last = std::min(*parsed_last, last);
    }
    if (*first >= size) return unsatisfiable;
    return {RangeKind::Satisfiable, {*first, last}};
}

AssetResponse handle_asset_request(const AssetScope& scope, const AssetRequest& request) {
    const bool head = request.method == "HEAD";
    if (!head && request.method != "GET") {
        AssetResponse response = plain_status(405);
        response.headers.emplace_back("Allow", "GET, HEAD");
        return response;
    }
    auto requested = asset_path_from_url_path(request.path);
    if (!requested) return plain_status(403);
    auto real = scope.resolve(*requested);
    // Missing files, folders and files outside the scope all get this 403, so the status does not
    // tell them apart.
    if (!real) return plain_status(403);

    std::error_code ec;
    uint64_t size = fs::file_size(*real, ec);
    // Reached when the size cannot be read although resolve has just found the file, for instance
    // because it was deleted in between.
    if (ec) return plain_status(404);

    AssetResponse response;
    response.headers.emplace_back("Content-Type", std::string(media_type_for_path(*real)));
    response.headers.emplace_back("Accept-Ranges", "bytes");
    response.headers.emplace_back("Cache-Control", "no-store");

    ParsedRange range = request.range ? parse_range_header(*request.range, size) : ParsedRange{};
    // Starts as the whole file, which is what goes out without a usable range. It uses the
    // resolved path, so the body is read from the path that was checked against the scope.
    FileSlice slice{*real, 0, size};
    switch (range.kind) {
        case RangeKind::Unsatisfiable:
            response.status = 416;
            response.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
            response.headers.emplace_back("Content-Length", "0");
            return response;
        case RangeKind::Satisfiable:
            response.status = 206;
            slice.offset = range.range.first;
            // Both ends are inclusive, hence the + 1: 0 to 3 is 4 bytes.
            slice.length = range.range.last - range.range.first + 1;
            response.headers.emplace_back("Content-Range", "bytes " + std::to_string(range.range.first) + "-" +
                                                               std::to_string(range.range.last) + "/" +
                                                               std::to_string(size));
            break;
        case RangeKind::None:
            response.status = 200;
            break;
    }
    response.headers.emplace_back("Content-Length", std::to_string(slice.length));
    // HEAD keeps the status, length and range headers a GET would get and drops only the body.
    if (!head) response.file = std::move(slice);
    return response;
}

Result<std::string> read_file_slice(const FileSlice& slice) {
    std::ifstream in(slice.path, std::ios::binary);
    if (!in) return fail("cannot open " + slice.path.string());
    in.seekg(static_cast<std::streamoff>(slice.offset));
    std::string out(slice.length, '\0');
    in.read(out.data(), static_cast<std::streamsize>(slice.length));
    // The buffer is filled with NULs beforehand, so without this check a file that shrank after it
    // was sized would come back padded with them.
    if (static_cast<uint64_t>(in.gcount()) != slice.length) return fail("short read of " + slice.path.string());
    return out;
}

}  // namespace pw
