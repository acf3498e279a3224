/*
 * Serves one cached media file per request, whole or as one byte range, and turns each refusal
 * into a status with an empty body. A request passes the Origin, method, target, workspace, media
 * type and file checks in that order, then gets its range and its bytes. The workspace generation
 * in the path ties the request to a session. That scope is checked again when the file is opened,
 * before each part is read and once more before the answer is built, so a session that ends midway
 * yields a refusal instead of a body.
 */
#include "cloud/cloud_media_request.h"

#include <algorithm>
#include <limits>

#include "assets/binary_payload.h"
#include "assets/picture_version_request.h"
#include "assets/picture_versions.h"
#include "core/ascii_text.h"
#include "core/atomic_file.h"
#include "cloud/identifiers.h"

namespace pw {
namespace {

// Returns every occurrence instead of the first, so that the caller can refuse a repeated header.
// The views point into `headers` and must not outlive it.
std::vector<std::string_view> header_values(const MediaHeaders& headers, std::string_view name) {
    std::vector<std::string_view> values;
    for (const auto& [n, v] : headers) {
        if (equals_ignoring_ascii_case(n, name)) values.push_back(v);
    }
    return values;
}

// Tab and 0x20 to 0x7E pass, and so does empty text. The cast matters where char is signed: a byte
// such as 0xC3 would otherwise compare as a negative number.
bool visible_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b == '\t' || (b >= 0x20 && b <= 0x7E);
    });
}

// An answer without a body that still carries the CORS headers, so the page can read the status.
// `size` shows up only when `unsatisfiable` is set.
MediaAnswer bare_status(int status, std::string_view origin, std::uint64_t size = 0, bool unsatisfiable = false) {
    return build_media_response(status, origin, unsatisfiable, size);
}

// Keeps only the outcome of the recheck. Reading and finishing both call it, because the session
// can change between any two steps.
Result<void> session_gate(const CloudContext& context, const WorkspaceScope& scope) {
    TRY(recheck_workspace_scope(context, scope));
    return {};
}

struct MediaPath {
    std::uint64_t generation = 0;
    std::string local_asset_id;
};

// Expects the path already percent-decoded, so "/7%2Fname" and "/7/name" give the same result.
std::optional<MediaPath> parse_media_path(std::string_view decoded) {
    if (!decoded.starts_with('/')) return std::nullopt;
    std::string_view rest = decoded.substr(1);
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    std::string_view generation_text = rest.substr(0, slash);
    std::string_view id = rest.substr(slash + 1);
    auto generation = parse_decimal_u64(generation_text);
    // Writing the number back and comparing allows one spelling per generation: "0007" parses to
    // 7, which prints as "7" and is refused.
    if (!generation || std::to_string(*generation) != generation_text) return std::nullopt;
    if (!is_stored_asset_name(id)) return std::nullopt;  // also refuses a further "/"
    return MediaPath{*generation, std::string(id)};
}

}  // namespace

std::optional<std::uint64_t> parse_decimal_u64(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests for overflow before multiplying. With value 1844674407370955161, a last digit of 5
        // gives a bound of 1844674407370955161 and passes as the largest 64-bit number, while a 6
        // lowers the bound by one and is refused.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// Looks at what follows the last dot and compares it exactly, so "PNG" is not found. The returned
// view points at a string literal and stays valid after the argument is gone.
std::optional<std::string_view> cloud_media_type(std::string_view local_asset_id) {
    const auto dot = local_asset_id.rfind('.');
    if (dot == std::string_view::npos) return std::nullopt;
    const std::string_view ext = local_asset_id.substr(dot + 1);
    static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
        {"png", "image/png"},         {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},         {"webp", "image/webp"},       {"bmp", "image/bmp"},
        {"ico", "image/x-icon"},      {"tif", "image/tiff"},        {"tiff", "image/tiff"},
        {"avif", "image/avif"},       {"mp4", "video/mp4"},         {"m4v", "video/mp4"},
        {"mov", "video/quicktime"},   {"mkv", "video/x-matroska"},  {"avi", "video/x-msvideo"},
        {"ogv", "video/ogg"},         {"webm", "video/webm"},       {"mp3", "audio/mpeg"},
        {"wav", "audio/wav"},         {"m4a", "audio/mp4"},         {"aac", "audio/aac"},
        {"ogg", "audio/ogg"},         {"oga", "audio/ogg"},         {"opus", "audio/ogg"},
        {"flac", "audio/flac"},       {"aif", "audio/aiff"},        {"aiff", "audio/aiff"},
    };
    for (const auto& [e, type] : kTypes) {
        if (ext == e) return type;
    }
    return std::nullopt;
}

std::optional<MediaRange> parse_media_range(std::optional<std::string_view> value, std::uint64_t size) {
    // Every branch below computes size - 1, which would wrap around for an empty file.
    if (size == 0) return std::nullopt;
    if (!value) {
        // A whole answer is held in memory, so above this limit the request has to name a range.
        if (size > kMaxWholeMediaGet) return std::nullopt;
        return MediaRange{0, size - 1, false};
    }
    if (!value->starts_with("bytes=")) return std::nullopt;
    const std::string_view spec = value->substr(6);
    // Splits at the first dash only. Anything extra stays in the second half, where the number
    // parser refuses it: "0-1,4-5" leaves "1,4-5".
    const auto dash = spec.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    const std::string_view before = spec.substr(0, dash);
    const std::string_view after = spec.substr(dash + 1);
    MediaRange range;
    if (!before.empty()) {
        auto start = parse_decimal_u64(before);
        if (!start) return std::nullopt;
        range.start = *start;
        range.end = size - 1;
        if (!after.empty()) {
            auto end = parse_decimal_u64(after);
            if (!end) return std::nullopt;
            // An end past the file is cut to the last byte: "990-5000" of 1000 bytes becomes 990
            // to 999.
            range.end = std::min(size - 1, *end);
        }
        if (range.start >= size || range.end < range.start) return std::nullopt;
    } else {
        // A suffix such as "-500" counts from the end. A lone "-" arrives here with empty text and
        // is refused by the parser.
        auto n = parse_decimal_u64(after);
        if (!n || *n == 0) return std::nullopt;
        // A suffix longer than the file means the whole file, and the comparison keeps the
        // subtraction from wrapping: of 1000 bytes, "-500" starts at 500 and "-5000" at 0.
        range.start = *n > size ? 0 : size - *n;
        range.end = size - 1;
    }
    // A range answer holds at most one part's length, counted from its own start and not from a
    // part boundary. The sum is held at the largest 64-bit value, since a start near the top would
    // wrap and put the end before the start.
    const std::uint64_t limit = range.start > std::numeric_limits<std::uint64_t>::max() - (kMediaPartSize - 1)
                                    ? std::numeric_limits<std::uint64_t>::max()
                                    : range.start + (kMediaPartSize - 1);
    range.end = std::min(range.end, limit);
    // Set even when the range covers the whole file, so "bytes=0-" is answered with 206 and not
    // 200.
    range.partial = true;
    return range;
}

// The base of every answer except the one given when there is no context. Content-Length begins as
// "0", which is right for refusals; finish_media_response overwrites it. Without an origin the two
// CORS headers are left out, so a foreign page cannot read the answer.
MediaAnswer build_media_response(int status, std::optional<std::string_view> origin, bool unsatisfiable,
                                 std::uint64_t size) {
    MediaAnswer answer;
    answer.status = status;
    answer.headers = {{"Cache-Control", "no-store"},
                      {"X-Content-Type-Options", "nosniff"},
                      {"Accept-Ranges", "bytes"},
                      {"Vary", "Origin"},
                      {"Content-Length", "0"}};
    if (origin) {
        answer.headers.emplace_back("Access-Control-Allow-Origin", std::string(*origin));
        answer.headers.emplace_back("Access-Control-Expose-Headers", "Content-Length, Content-Range, Accept-Ranges");
    }
    if (unsatisfiable) answer.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
    return answer;
}

// Rechecks the scope before touching the folder, and gives both failures the same text, so the
// caller cannot tell a dead session from a missing file.
Result<CloudMedia> open_cloud_media(const CloudContext& context, const WorkspaceScope& scope,
                                    const std::filesystem::path& media_folder, std::string_view local_asset_id) {
    auto gate = recheck_workspace_scope(context, scope);
    if (!gate) return fail(std::string(kCloudMediaUnavailable));
    auto file = open_file_in_folder(media_folder, local_asset_id);
    if (!file) return fail(std::string(kCloudMediaUnavailable));
    return std::move(*file);
}

Result<std::string> read_cloud_media_part(const CloudContext& context, const WorkspaceScope& scope,
                                          const CloudMedia& media, std::uint64_t part_number, std::uint64_t first,
                                          std::uint64_t last) {
    TRY(session_gate(context, scope));
    const std::uint64_t part_start = (part_number - 1) * kMediaPartSize;
    // Inclusive, like `last`. The final part ends with the file, not at a full part's length.
    const std::uint64_t part_end = std::min(part_start + kMediaPartSize, media.size) - 1;
    const std::uint64_t from = std::max(first, part_start);
    const std::uint64_t to = std::min(last, part_end);
    // Must come before the read, because to - from + 1 would wrap if the part and the range did
    // not overlap.
    if (part_start >= media.size || from > to) return fail("cloud media part out of range");
    // Only the slice within the range is read: a short range near a part's
    // end must not cost a whole part's buffer beside the body.
    auto bytes = read_file_range(media, from, to - from + 1);
    if (!bytes) {
        return fail(bytes.error() == CloudTransferError::ChangedDuringTransfer ? "cloud media changed while read"
                                                                              : "cloud media read failed");
    }
    return std::move(*bytes);
}

// The last gate before bytes leave: the body is complete by now, but a session that ended while it
// was read still turns the answer into a failure. The length comes from the range and not from the
// body, so HEAD reports the same length as GET.
Result<MediaAnswer> finish_media_response(const CloudContext& context, const WorkspaceScope& scope,
                                          const MediaRange& range, std::uint64_t size, std::string_view media_type,
                                          std::string body, std::string_view origin) {
    TRY(session_gate(context, scope));
    MediaAnswer answer = build_media_response(range.partial ? 206 : 200, origin, false, size);
    // Replaces the value where it stands, which keeps one Content-Length and the header order.
    for (auto& [name, value] : answer.headers) {
        if (name == "Content-Length") value = std::to_string(range.end - range.start + 1);
    }
    answer.headers.emplace_back("Content-Type", std::string(media_type));
    if (range.partial) {
        answer.headers.emplace_back("Content-Range", "bytes " + std::to_string(range.start) + "-" +
                                                         std::to_string(range.end) + "/" + std::to_string(size));
    }
    answer.body = std::move(body);
    return answer;
}

MediaAnswer serve_cloudasset_request(const Result<std::shared_ptr<CloudContext>>& context_or_error,
                                     const MediaRequest& request, const CloudMediaServices& services) {
    // Stands apart from the other refusals: no CORS headers, only "no-store".
    if (!context_or_error || !*context_or_error) {
        MediaAnswer answer;
        answer.status = 503;
        answer.headers = {{"Cache-Control", "no-store"}};
        return answer;
    }
    const CloudContext& context = **context_or_error;

    const auto origins = header_values(request.headers, "Origin");
    // Two Origin headers are refused even when they agree. These refusals pass no origin, so they
    // carry no CORS headers.
    if (origins.size() > 1) return build_media_response(403, std::nullopt, false, 0);
    if (origins.size() == 1 && (!visible_ascii(origins[0]) || origins[0] != kCloudMediaOrigin)) {
        return build_media_response(403, std::nullopt, false, 0);
    }
    const std::string_view origin = kCloudMediaOrigin;

    const bool head = request.method == "HEAD";
    if (!head && request.method != "GET") {
        MediaAnswer answer = bare_status(405, origin);
        answer.headers.emplace_back("Allow", "GET, HEAD");
        return answer;
    }
    // The one query allowed asks for a scaled version of a picture.
    auto version_side = version_side_of_target(request.target);
    if (!version_side) return bare_status(400, origin);
    // The query is cut off before decoding, so an encoded "%3F" stays part of the path.
    const std::string_view target = std::string_view(request.target).substr(0, request.target.find('?'));
    const std::string_view raw_path = target.empty() ? std::string_view("/") : target;
    auto decoded = percent_decode_header(raw_path);
    if (!decoded) return bare_status(400, origin);
    auto path = parse_media_path(*decoded);
    if (!path) return bare_status(400, origin);

    // The scope taken here is the one all later rechecks compare against.
    auto scope = check_workspace_scope(context, path->generation);
    if (!scope || scope->mode != WorkspaceMode::Cloud || !scope->account_id) return bare_status(403, origin);

    // Decided from the name before the file is opened, so an unlisted extension gets 415 whether
    // or not the file exists.
    auto media_type = cloud_media_type(path->local_asset_id);
    if (!media_type) return bare_status(415, origin);

    auto folder = services.media_folder ? services.media_folder(*scope)
                                        : Result<std::filesystem::path>(scope->store_path / "assets");
    if (!folder) return bare_status(404, origin);
    auto media = open_cloud_media(context, *scope, *folder, path->local_asset_id);
    if (!media) return bare_status(404, origin);
    std::uint64_t size = media->size;

    std::optional<std::string> version_bytes;
    if (*version_side) {
        auto version = picture_version(*folder, path->local_asset_id, media->fd.get(), **version_side);
        if (!version) return bare_status(version_failure_status(version.error()), origin);
        // When the source itself is the answer, it goes on through the part reads below. Otherwise
        // type, size and bytes are all replaced together, so that ranges count within the scaled
        // version.
        if (!version->is_source) {
            auto bytes = read_small_file(version->path, kMaxWholeMediaGet);
            if (!bytes || bytes->empty()) return bare_status(404, origin);
            media_type = version->media_type;
            size = bytes->size();
            version_bytes = std::move(*bytes);
        }
    }

    const auto ranges = header_values(request.headers, "Range");
    std::optional<MediaRange> range;
    if (ranges.size() > 1 || (ranges.size() == 1 && !visible_ascii(ranges[0]))) {
        range = std::nullopt;
    } else if (ranges.size() == 1) {
        range = parse_media_range(ranges[0], size);
    } else if (head) {
        // HEAD sends no body, so the whole-file limit does not apply: 65 MiB gets 200 here, where
        // GET gets 416.
        range = MediaRange{0, size - 1, false};
    } else {
        range = parse_media_range(std::nullopt, size);
    }
    if (!range) return bare_status(416, origin, size, true);

    std::string body;
    std::shared_ptr<void> share;
    if (!head) {
        const std::uint64_t length = range->end - range->start + 1;
        // Taken before the body is reserved, since the call can wait until other answers give back
        // their share.
        if (services.budget) share = services.budget->acquire(length);
        body.reserve(length);
        if (version_bytes) {
            body = version_bytes->substr(range->start, length);
        } else {
            // Part numbers start at 1. With 8 MiB parts, bytes 8388000 to 8389000 touch parts 1
            // and 2, giving 608 and 393 bytes, 1001 in all.
            for (std::uint64_t part = range->start / kMediaPartSize + 1; part <= range->end / kMediaPartSize + 1;
                 ++part) {
                auto bytes = read_cloud_media_part(context, *scope, *media, part, range->start, range->end);
                // What was gathered so far is dropped, and the budget share is released as it goes
                // out of scope. A file that changed while read ends here too.
                if (!bytes) return bare_status(403, origin);
                body += *bytes;
            }
        }
    }
    auto answer = finish_media_response(context, *scope, *range, size, *media_type, std::move(body), origin);
    if (!answer) return bare_status(403, origin);
    // The share travels with the answer, so the budget counts the body until the answer is
    // destroyed and not just until this function returns.
    answer->budget_share = std::move(share);
    return std::move(*answer);
}

}  // namespace pw
