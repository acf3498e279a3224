/*
 * Turns a manifest body into an offer, with three outcomes: an error for a malformed manifest or a
 * foreign url, an empty optional when there is nothing to install, and an OfferedUpdate otherwise.
 * The version is judged first, so a manifest that is not newer ends the call before its platforms
 * are looked at. The package url is reduced to a path by package_path_on_origin.
 */
#include "desktop/updates/update_manifest.h"

#include <algorithm>

#include "desktop/updates/release_version.h"

namespace pw {
namespace {

constexpr std::string_view kInvalidManifest = "Invalid update manifest";

bool plain_path_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-' || c == '/';
}

}  // namespace

std::optional<std::string> package_path_on_origin(std::string_view url, std::string_view origin) {
    if (origin.empty() || !url.starts_with(origin)) return std::nullopt;
    const std::string_view path = url.substr(origin.size());
    // The slash keeps the origin from matching as a mere prefix: with an origin ending in ".com",
    // a url going on as ".com.net/x" leaves ".net/x" and is refused. The character set has no "%",
    // "?" or "#", so escapes and queries are out.
    if (!path.starts_with('/') || path.size() < 2 || !std::all_of(path.begin(), path.end(), plain_path_char)) {
        return std::nullopt;
    }
    // This refuses two dots in a row anywhere, also inside a name such as "a..b".
    if (path.find("..") != std::string_view::npos || path.find("//") != std::string_view::npos ||
        path.ends_with('/')) {
        return std::nullopt;
    }
    return std::string(path);
}

std::string release_trusted_comment(std::string_view version) {
    return "plumweft " + std::string(version) + " " + std::string(kUpdatePlatform);
}

Result<std::optional<OfferedUpdate>> read_update_manifest(std::string_view body, std::string_view running_version,
                                                          std::string_view origin) {
    if (body.size() > kUpdateManifestLimit) return fail(std::string(kInvalidManifest));
    auto parsed = parse_json(body);
    if (!parsed || !parsed->is_object()) return fail(std::string(kInvalidManifest));
    const Json& manifest = *parsed;

    auto version = manifest.find("version");
    if (version == manifest.end() || !version->is_string()) return fail(std::string(kInvalidManifest));
    // A version that does not parse also ends here as no update, not as an error.
    if (!is_newer_release(version->get<std::string>(), running_version)) return std::nullopt;
    auto platforms = manifest.find("platforms");
    if (platforms == manifest.end() || !platforms->is_object()) return fail(std::string(kInvalidManifest));
    auto entry = platforms->find(kUpdatePlatform);
    if (entry == platforms->end()) return std::nullopt;
    if (!entry->is_object()) return fail(std::string(kInvalidManifest));

    auto url = entry->find("url");
    auto signature = entry->find("signature");
    auto size = entry->find("size");
    // is_number_unsigned turns away negative and fractional sizes, so the get below cannot wrap or
    // round.
    if (url == entry->end() || !url->is_string() || signature == entry->end() || !signature->is_string() ||
        size == entry->end() || !size->is_number_unsigned()) {
        return fail(std::string(kInvalidManifest));
    }
    const std::uint64_t bytes = size->get<std::uint64_t>();
    if (bytes == 0 || bytes > kUpdatePackageLimit) return fail(std::string(kInvalidManifest));
    auto path = package_path_on_origin(url->get<std::string>(), origin);
    if (!path) return fail("Untrusted update source");

    OfferedUpdate update;
    update.version = version->get<std::string>();
    // Notes are optional: if they are missing or not a string, the offer goes out without them.
    if (auto notes = manifest.find("notes"); notes != manifest.end() && notes->is_string()) {
        update.notes = notes->get<std::string>();
    }
    update.manifest = manifest;
    update.package_path = std::move(*path);
    update.signature = signature->get<std::string>();
    update.size = bytes;
    return std::optional<OfferedUpdate>(std::move(update));
}

}  // namespace pw
