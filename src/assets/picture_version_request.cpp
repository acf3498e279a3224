/*
 * Answers a picture request with a scaled version when the target carries a valid "w=" query, and
 * hands other requests to answer_asset_request. The order of checks matters: query, then method,
 * then the scope's resolve, and just then is a file opened. The open descriptor goes to
 * picture_version, whose result is a version file, a note that the source itself will do, or an
 * error that becomes a status.
 */
#include "assets/picture_version_request.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "assets/picture_decode.h"
#include "assets/picture_versions.h"
#include "core/unique_fd.h"

namespace pw {
namespace {

SchemeAnswer bare(int status) {
    SchemeAnswer answer;
    answer.status = status;
    answer.headers = {{"Cache-Control", "no-store"}, {"Content-Length", "0"}};
    return answer;
}

}  // namespace

Result<std::optional<std::uint32_t>> version_side_of_target(std::string_view target) {
    const auto mark = target.find('?');
    if (mark == std::string_view::npos) return std::optional<std::uint32_t>();
    const std::string_view query = target.substr(mark + 1);
    // The prefix test admits one parameter in one form: "w=256&x=1" passes it, but then "256&x=1"
    // reaches parse_version_side and is refused.
    if (!query.starts_with("w=")) return fail("unknown query");
    auto side = parse_version_side(query.substr(2));
    if (!side) return fail("unknown version side");
    return std::optional<std::uint32_t>(*side);
}

// Matched by prefix because ensure_versions appends the extension to the kNoDecoder text. Every
// other error text gives 422.
int version_failure_status(const Error& error) {
    return error.text.starts_with(picture_error::kNoDecoder) ? 415 : 422;
}

SchemeAnswer answer_asset_or_version(const AssetScope& scope, const SchemeRequest& request) {
    auto side = version_side_of_target(request.target);
    if (!side || !*side) return answer_asset_request(scope, request);
    if (request.method != "GET" && request.method != "HEAD") {
        SchemeAnswer answer = bare(405);
        answer.headers.emplace_back("Allow", "GET, HEAD");
        return answer;
    }
    const std::string_view path = std::string_view(request.target).substr(0, request.target.find('?'));
    auto requested = asset_path_from_url_path(path);
    if (!requested) return bare(403);
    auto real = scope.resolve(*requested);
    if (!real) return bare(403);
    // A version is never a source of versions of its own.
    if (real->parent_path().parent_path().filename() == kVersionsFolderName) return answer_asset_request(scope, request);
    UniqueFd source(::open(real->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!source.valid()) return bare(404);
    // Pixels come from the descriptor just opened, while the resolved path supplies the media
    // folder and the id that name the cached file.
    auto version = picture_version(real->parent_path(), real->filename().string(), source.get(), **side);
    if (!version) return bare(version_failure_status(version.error()));
    if (version->is_source) return answer_asset_request(scope, request);

    struct stat info {};
    if (::stat(version->path.c_str(), &info) != 0) return bare(404);
    const auto size = static_cast<std::uint64_t>(info.st_size);
    SchemeAnswer answer;
    answer.headers = {{"Content-Type", std::string(version->media_type)},
                      {"Cache-Control", "no-store"},
                      {"Content-Length", std::to_string(size)}};
    // HEAD gets the same headers, Content-Length included, but no file to send.
    if (request.method == "GET") answer.file = FileSlice{version->path, 0, size};
    return answer;
}

}  // namespace pw
