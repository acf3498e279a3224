#pragma once
// The two language facts the web UI asks for at start-up: the language the
// installer chose, from a hint file beside the running executable, and the
// desktop session's language from GLib's list of the user's languages.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pw {

// "en", "zh-TW" or "zh-CN" from "plumweft-language.txt", else from
// "brolt-language.txt", trimmed; anything else and every failure is none.
std::optional<std::string> install_language(const std::optional<std::filesystem::path>& executable_folder);

// The first name, cut at "." and "@", that is not "C" or "POSIX".
std::optional<std::string> system_language_from(const std::vector<std::string>& language_names);
// The same over g_get_language_names().
std::optional<std::string> system_language();

}  // namespace pw
