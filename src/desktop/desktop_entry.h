#pragma once
// The few pieces of the desktop entry format this program writes and reads
// back: the Exec= value (each argument quoted by the format's rules, then the
// whole value escaped as a string value, so a launcher parses back exactly
// the program path it was given) and plain key lookups in a group.

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace pw {

// One argument as it stands in an Exec= value: "%" doubled, quoted with `"`
// when it holds a reserved character (and `"`, "`", "$" and "\" escaped
// inside the quotes), then backslashes doubled for the string value. Fails
// for text a desktop entry cannot carry: invalid UTF-8 or control characters.
Result<std::string> exec_argument(std::string_view argument);

// program, then each literal argument, then the field code ("%u") if any.
Result<std::string> exec_value(const std::filesystem::path& program, std::initializer_list<std::string_view> arguments,
                               std::string_view field_code = {});

// Without the spaces and tabs around it (and a carriage return at its end).
std::string_view trim_blanks(std::string_view text);

// The raw value of `key` in `[group]` (spaces around "=" ignored; the last
// occurrence wins, as key file readers do), or nothing.
std::optional<std::string> desktop_entry_value(std::string_view text, std::string_view group, std::string_view key);

}  // namespace pw

namespace pw {

// A per-user desktop file as it is now: nothing when missing; a link or any
// other kind of file in its place is refused, so a file the user keeps
// elsewhere (a linked dotfile) is never replaced behind their back.
Result<std::optional<std::string>> read_user_file(const std::filesystem::path& path);

// Creates the folder with its parents and replaces the file atomically.
Result<void> write_user_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace pw
