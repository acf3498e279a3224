/*
 * Turns the file: URIs of a drag into absolute local paths. A drop is split into lines, each line
 * is trimmed and checked on its own, and a single entry that is not a local file refuses the whole
 * drop. The check of one URI looks at scheme, host and path in turn, and decodes the escapes only
 * once the URI's structure has been judged.
 */
#include "host/file_drop.h"

#include <cctype>

#include "core/percent_decode.h"
#include "core/utf8.h"

namespace pw {
namespace {

// The prefix must be given in lower case, since only the text's letters are lowered.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    }
    return true;
}

// Strict: a "%" without two hex digits makes the URI unusable, as a path
// taken half-decoded would name another file.
std::optional<std::string> percent_decoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Both digits must lie inside the text: for "%4", i + 2 is 2 and the size is 2, so it is
        // refused.
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = hex_digit_value(text[i + 1]), low = hex_digit_value(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        // "%E5" gives 14 * 16 + 5 = 229, one byte of a UTF-8 sequence; whether the bytes fit
        // together is judged by the caller.
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

// The lines point into `data` and hold only while it lives.
std::vector<std::string_view> lines_of(std::string_view data) {
    std::vector<std::string_view> lines;
    while (!data.empty()) {
        const std::size_t end = data.find('\n');
        std::string_view line = data.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        data.remove_prefix(end + 1);
    }
    return lines;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\0')) text.remove_suffix(1);
    return text;
}

}  // namespace

std::optional<std::string> local_path_of_file_uri(std::string_view uri) {
    if (!starts_with_ignoring_case(uri, "file:")) return std::nullopt;
    std::string_view rest = uri.substr(5);
    if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
        const std::size_t slash = rest.find('/');
        if (slash == std::string_view::npos) return std::nullopt;
        const std::string_view host = rest.substr(0, slash);
        // The length is compared too, as a prefix match alone would take "localhost.evil" for this
        // machine.
        const bool local = host.empty() || (host.size() == 9 && starts_with_ignoring_case(host, "localhost"));
        if (!local) return std::nullopt;
        // The slash stays, being the first character of the absolute path.
        rest.remove_prefix(slash);
    }
    if (rest.empty() || rest.front() != '/') return std::nullopt;
    // A query or fragment names no file.
    if (rest.find_first_of("?#") != std::string_view::npos) return std::nullopt;
    // Decoded after the search for "?" and "#", so an escaped "%23" remains a plain "#" in the
    // file name.
    auto path = percent_decoded(rest);
    // NUL and broken UTF-8 can hide behind escapes such as "%00" and "%FF", so they are looked for
    // in the decoded path.
    if (!path || path->find('\0') != std::string::npos || !is_valid_utf8(*path)) return std::nullopt;
    return path;
}

std::optional<std::vector<std::string>> local_paths_of_drop(DropFormat format, std::string_view data) {
    std::vector<std::string_view> lines = lines_of(data);
    std::size_t first = 0;
    if (format == DropFormat::GnomeCopiedFiles && !lines.empty()) {
        const std::string_view action = trimmed(lines[0]);
        // A missing action line is accepted: the first line is then read as an entry.
        if (action == "copy" || action == "cut") first = 1;
    }
    std::vector<std::string> paths;
    for (std::size_t i = first; i < lines.size(); ++i) {
        const std::string_view line = trimmed(lines[i]);
        if (line.empty() || (format == DropFormat::UriList && line.front() == '#')) continue;
        auto path = local_path_of_file_uri(line);
        // Taking only some of the files would drop the rest unnoticed, so one bad entry ends the
        // reading.
        if (!path) return std::nullopt;
        paths.push_back(std::move(*path));
    }
    if (paths.empty()) return std::nullopt;
    return paths;
}

}  // namespace pw
