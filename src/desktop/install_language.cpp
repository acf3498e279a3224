/*
 * Finds a start-up language from two independent sources. install_language reads a small text file
 * next to the executable and accepts only three exact spellings; system_language copies GLib's
 * list of names and lets system_language_from pick the first one that names a real language. Every
 * failure ends as an empty optional.
 */
#include "desktop/install_language.h"

#include <glib.h>

#include <fstream>
#include <iterator>
#include <system_error>

namespace pw {
namespace {

namespace fs = std::filesystem;

// A hint is a word; anything larger is not one.
constexpr std::uintmax_t kHintMax = 4096;

std::optional<std::string> read_hint(const fs::path& path) {
    std::error_code error;
    // A folder or a missing file counts as no hint, which lets the caller try the other name.
    if (!fs::is_regular_file(path, error) || fs::file_size(path, error) > kHintMax || error) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string trim(const std::string& text) {
    const char* space = " \t\r\n\f\v";
    const size_t start = text.find_first_not_of(space);
    if (start == std::string::npos) return {};
    return text.substr(start, text.find_last_not_of(space) - start + 1);
}

}  // namespace

std::optional<std::string> install_language(const std::optional<fs::path>& executable_folder) {
    if (!executable_folder) return std::nullopt;
    auto text = read_hint(*executable_folder / "plumweft-language.txt");
    // Tried only when the first file could not be read; unusable text in the first does not lead
    // here.
    if (!text) text = read_hint(*executable_folder / "brolt-language.txt");
    if (!text || !g_utf8_validate(text->data(), gssize(text->size()), nullptr)) return std::nullopt;
    const std::string language = trim(*text);
    if (language == "en" || language == "zh-TW" || language == "zh-CN") return language;
    return std::nullopt;
}

std::optional<std::string> system_language_from(const std::vector<std::string>& language_names) {
    for (const std::string& name : language_names) {
        // "zh_TW.UTF-8" becomes "zh_TW"; without "." or "@" the search gives npos and substr keeps
        // the whole name.
        const std::string cut = name.substr(0, name.find_first_of(".@"));
        if (cut.empty() || cut == "C" || cut == "POSIX") continue;
        return cut;
    }
    return std::nullopt;
}

std::optional<std::string> system_language() {
    std::vector<std::string> names;
    for (const gchar* const* name = g_get_language_names(); name && *name; ++name) names.emplace_back(*name);
    return system_language_from(names);
}

}  // namespace pw
