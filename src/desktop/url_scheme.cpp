/*
 * Builds the desktop entry and the edited association list as plain strings, and touches files
 * only in register_url_scheme. That function compares the entry with the one on disk, then passes
 * the list through with_default_handler, which edits it line by line so that unrelated groups,
 * keys and remarks survive. An empty result from there means that no write is needed.
 */
#include "desktop/url_scheme.h"

#include <vector>

#include "desktop/desktop_entry.h"

namespace pw {
namespace {

namespace fs = std::filesystem;

std::string desktop_id_of(std::string_view identifier) { return std::string(identifier) + ".desktop"; }

// A final newline adds no empty last line: "a\nb\n" and "a\nb" both give two lines. Empty lines in
// between are kept.
std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        lines.emplace_back(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    return lines;
}

bool is_group_line(std::string_view line) { return trim_blanks(line).starts_with('['); }

// Compares the whole key with blanks around it ignored, so "key = value" matches and a longer key
// that merely begins the same does not.
bool is_key_line(std::string_view line, std::string_view key) {
    line = trim_blanks(line);
    const size_t equals = line.find('=');
    return equals != std::string_view::npos && trim_blanks(line.substr(0, equals)) == key;
}

// Without a ";" find returns npos and the whole value is the entry.
std::string_view first_list_entry(std::string_view value) {
    return trim_blanks(value.substr(0, value.find(';')));
}

}  // namespace

Result<UrlSchemePlaces> url_scheme_places(std::string_view identifier, const GetEnv& get_env) {
    const fs::path data = TRY(xdg_data_home(get_env));
    const fs::path config = TRY(xdg_config_home(get_env));
    return UrlSchemePlaces{data / "applications" / desktop_id_of(identifier), config / "mimeapps.list"};
}

Result<std::string> url_scheme_entry(std::string_view identifier, std::string_view product_name,
                                     const fs::path& executable) {
    // "%u" is the desktop entry code for a single link. It goes in apart from the path, so it
    // stays unquoted even when the path needs quotes.
    const std::string exec = TRY(exec_value(executable, {}, "%u"));
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=" + std::string(product_name) + "\n"
           "Comment=URL:" + std::string(identifier) + " protocol\n"
           "Exec=" + exec + "\n"
           "Terminal=false\n"
           "NoDisplay=true\n"
           "MimeType=" + std::string(kUrlSchemeMimeType) + ";\n";
}

std::optional<std::string> with_default_handler(std::string_view list, std::string_view mime_type,
                                                std::string_view desktop_id) {
    // Only the first entry counts. With "other.desktop;ours.desktop;" the other program still
    // comes first, so the line is rewritten.
    if (auto current = desktop_entry_value(list, kDefaultApplicationsGroup, mime_type);
        current && first_list_entry(*current) == desktop_id) {
        return std::nullopt;
    }
    const std::string header = "[" + std::string(kDefaultApplicationsGroup) + "]";
    const std::string wanted = std::string(mime_type) + "=" + std::string(desktop_id) + ";";
    std::vector<std::string> lines = split_lines(list);
    std::vector<std::string> out;
    bool in_group = false;
    bool placed = false;
    for (std::string& line : lines) {
        if (is_group_line(line)) {
            // A group that ends without the key gets it as its last line.
            if (in_group && !placed) {
                out.push_back(wanted);
                placed = true;
            }
            // Recomputed at every group line, so the same key in another group, such as "Added
            // Associations", is left alone.
            in_group = trim_blanks(line) == header;
        } else if (in_group && is_key_line(line, mime_type)) {
            // The first match is replaced where it stands and later ones are dropped, so two lines
            // for the type become one.
            if (!placed) out.push_back(wanted);
            placed = true;
            continue;
        }
        out.push_back(std::move(line));
    }
    // Either the list ended inside the group, and the key simply follows, or the group does not
    // occur at all and is added, set off by a blank line unless one is already there.
    if (!placed) {
        if (!in_group) {
            if (!out.empty() && !trim_blanks(out.back()).empty()) out.emplace_back();
            out.push_back(header);
        }
        out.push_back(wanted);
    }
    // Each line gets a newline, so a list without a final one gains it.
    std::string text;
    for (const std::string& line : out) text += line + "\n";
    return text;
}

Result<void> register_url_scheme(const UrlSchemePlaces& places, std::string_view identifier,
                                 std::string_view product_name, const fs::path& executable) {
    const std::string entry = TRY(url_scheme_entry(identifier, product_name, executable));
    // A missing file never equals the entry, so it is written too. The entry comes first so that
    // the association does not name an entry that failed to be written.
    if (TRY(read_user_file(places.desktop_entry)) != entry) TRY(write_user_file(places.desktop_entry, entry));
    const std::string list = TRY(read_user_file(places.mimeapps_list)).value_or("");
    if (auto changed = with_default_handler(list, kUrlSchemeMimeType, desktop_id_of(identifier))) {
        TRY(write_user_file(places.mimeapps_list, *changed));
    }
    return {};
}

}  // namespace pw
