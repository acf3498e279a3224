#pragma once
// The `plumweft` URL scheme for the current user, in the desktop's form: a
// desktop entry in the user's applications folder that declares the scheme
// handler and passes the link as the one argument, and the user's default
// association of the scheme with that entry in mimeapps.list. Both files are
// read back first and rewritten only when they differ from what this
// executable needs.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "desktop/xdg_dirs.h"

namespace pw {

inline constexpr std::string_view kUrlScheme = "plumweft";
inline constexpr std::string_view kUrlSchemeMimeType = "x-scheme-handler/plumweft";
inline constexpr std::string_view kDefaultApplicationsGroup = "Default Applications";

struct UrlSchemePlaces {
    std::filesystem::path desktop_entry;  // data home / "applications" / identifier + ".desktop"
    std::filesystem::path mimeapps_list;  // config home / "mimeapps.list"
};

Result<UrlSchemePlaces> url_scheme_places(std::string_view identifier, const GetEnv& get_env = process_env);

// The whole desktop entry for this executable.
Result<std::string> url_scheme_entry(std::string_view identifier, std::string_view product_name,
                                     const std::filesystem::path& executable);

// The list with `desktop_id` as the first default handler of `mime_type`, or
// nothing when it already is. Every other line stays as it was.
std::optional<std::string> with_default_handler(std::string_view list, std::string_view mime_type,
                                                std::string_view desktop_id);

// Writes what differs, the entry before the association, and stops at the
// first failure.
Result<void> register_url_scheme(const UrlSchemePlaces& places, std::string_view identifier,
                                 std::string_view product_name, const std::filesystem::path& executable);

}  // namespace pw
