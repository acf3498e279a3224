/*
 * Writes and reads the small part of the desktop entry format the program needs, and guards the
 * user's files around it. For writing, a program path and its arguments are checked, quoted and
 * escaped one by one, then joined into an Exec value. For reading, a single pass over the text
 * picks one key out of one group. File access refuses what is not a plain file and replaces
 * content atomically.
 */
#include "desktop/desktop_entry.h"

#include <glib.h>

#include <string>

#include "core/atomic_file.h"
#include "desktop/marker_files.h"

namespace pw {
namespace {

// Characters that make an Exec argument need quotes.
constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
// Characters escaped with a backslash inside the quotes.
constexpr std::string_view kEscapedInQuotes = "\"`$\\";
// Far above any desktop file or mimeapps.list a person keeps.
constexpr std::size_t kUserFileLimit = 1024 * 1024;

// Given a length, g_utf8_validate also rejects embedded NULs. The unsigned loop variable matters:
// bytes of multi-byte characters are 0x80 or more and must not compare as negative, which would
// count as control characters.
bool carriable(std::string_view text) {
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return false;
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F) return false;
    }
    return true;
}

}  // namespace

std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

// Two layers of escaping, innermost first. For a$b the "$" forces quotes, giving "a\$b", and
// doubling the backslash gives "a\\$b". A single backslash in a path therefore ends up as four.
Result<std::string> exec_argument(std::string_view argument) {
    if (!carriable(argument)) return fail("the text cannot be written into a desktop entry");
    // An empty argument needs quotes too, or it would vanish between the blanks.
    const bool quoted = argument.empty() || argument.find_first_of(kReserved) != std::string_view::npos;
    std::string shell;
    if (quoted) shell += '"';
    for (char c : argument) {
        if (quoted && kEscapedInQuotes.find(c) != std::string_view::npos) shell += '\\';
        shell += c;
        if (c == '%') shell += '%';
    }
    if (quoted) shell += '"';
    // The string value's own escape is applied before the quoting is read.
    std::string value;
    for (char c : shell) {
        if (c == '\\') value += '\\';
        value += c;
    }
    return value;
}

Result<std::string> exec_value(const std::filesystem::path& program, std::initializer_list<std::string_view> arguments,
                               std::string_view field_code) {
    std::string value = TRY(exec_argument(program.native()));
    for (std::string_view argument : arguments) value += " " + TRY(exec_argument(argument));
    // Appended raw: exec_argument would double its "%" and turn the field code into literal text.
    if (!field_code.empty()) value += " " + std::string(field_code);
    return value;
}

std::optional<std::string> desktop_entry_value(std::string_view text, std::string_view group, std::string_view key) {
    std::optional<std::string> found;
    bool in_group = false;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        // Without a final newline `end` is npos, and substr then takes the rest, so the last line
        // is read as well.
        std::string_view line = trim_blanks(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            in_group = line == "[" + std::string(group) + "]";
            continue;
        }
        const size_t equals = line.find('=');
        if (!in_group || equals == std::string_view::npos) continue;
        // Splits at the first "=", so a value may contain more of them. Overwriting `found` lets
        // the last occurrence win, even across a repeated group.
        if (trim_blanks(line.substr(0, equals)) == key) found = std::string(trim_blanks(line.substr(equals + 1)));
    }
    return found;
}

Result<std::optional<std::string>> read_user_file(const std::filesystem::path& path) {
    // The kind is checked before reading, so a missing file is an empty success while a link or
    // folder is an error.
    const PathKind kind = TRY(path_kind(path));
    if (kind == PathKind::Missing) return std::optional<std::string>{};
    if (kind != PathKind::File) return fail(path.string() + " is not a plain file");
    return std::optional<std::string>(TRY(read_small_file(path, kUserFileLimit)));
}

Result<void> write_user_file(const std::filesystem::path& path, std::string_view bytes) {
    TRY(create_folder_with_parents(path.parent_path()));
    return replace_file_atomically(path, bytes);
}

}  // namespace pw
