/*
 * Turns "plumweft" links into pending canvas ids. A link is parsed and written back by GLib before
 * its prefix is compared, so an upper-case scheme or a needless escape does not matter. The id is
 * stored before the window is shown and the page told, so a page that asks on hearing the event
 * finds it. A second launch sends its argument down the same path and then decides about showing
 * the window.
 */
#include "desktop/deep_links.h"

#include <glib.h>

#include <memory>

namespace pw {
namespace {

// Both prefixes end at the "=", so everything after them has to be the id: "abc&x=1" fails at the
// "&".
constexpr std::string_view kOpenPrefix = "plumweft://open?canvas=";
constexpr std::string_view kOpenSlashPrefix = "plumweft://open/?canvas=";
constexpr std::size_t kMaxCanvasIdLength = 128;

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

struct UriUnref {
    void operator()(GUri* uri) const { g_uri_unref(uri); }
};

struct ParsedUrl {
    std::string scheme;
    std::string text;
};

std::optional<ParsedUrl> parse_url(std::string_view text) {
    // GLib needs a terminated string, which a string_view does not promise.
    const std::string owned(text);
    // Encoded: escapes stay as they came (GLib still decodes those of
    // unreserved characters), so "%26" never turns into a second parameter.
    std::unique_ptr<GUri, UriUnref> uri(g_uri_parse(owned.c_str(), G_URI_FLAGS_ENCODED, nullptr));
    if (!uri) return std::nullopt;
    std::unique_ptr<char, decltype(&g_free)> written(g_uri_to_string(uri.get()), g_free);
    // The scheme pointer belongs to the URI, so both texts are copied before the owners free them.
    return ParsedUrl{g_uri_get_scheme(uri.get()), written.get()};
}

}  // namespace

bool is_canvas_id(std::string_view id) {
    // The empty check must precede front(), which is undefined on an empty view.
    if (id.empty() || id.size() > kMaxCanvasIdLength || !is_ascii_alnum(id.front())) return false;
    for (char c : id) {
        if (!is_ascii_alnum(c) && c != '_' && c != '-') return false;
    }
    return true;
}

std::optional<std::string> normalised_url(std::string_view text) {
    auto parsed = parse_url(text);
    if (!parsed) return std::nullopt;
    return std::move(parsed->text);
}

std::optional<std::string> open_canvas_id(std::string_view url) {
    const std::optional<std::string> text = normalised_url(url);
    if (!text) return std::nullopt;
    std::string_view rest(*text);
    if (rest.starts_with(kOpenPrefix)) {
        rest.remove_prefix(kOpenPrefix.size());
    } else if (rest.starts_with(kOpenSlashPrefix)) {
        rest.remove_prefix(kOpenSlashPrefix.size());
    } else {
        return std::nullopt;
    }
    if (!is_canvas_id(rest)) return std::nullopt;
    return std::string(rest);
}

std::vector<std::string> deep_link_urls(const std::vector<std::string>& args) {
    if (args.size() != 2) return {};
    const auto parsed = parse_url(args[1]);
    if (!parsed || parsed->scheme != kDeepLinkScheme) return {};
    return {args[1]};
}

void handle_open_urls(const std::vector<std::string>& urls, PendingOpenCanvas& pending,
                      const MainWindowActions& main_window) {
    for (const std::string& url : urls) {
        std::optional<std::string> id = open_canvas_id(url);
        if (!id) continue;
        // A poisoned slot keeps what it had; the page is told all the same.
        pending.put(std::move(*id));
        main_window.show();
        main_window.emit(kOpenCanvasEvent);
        return;
    }
}

void handle_second_instance(const std::vector<std::string>& args, const std::string& /*cwd*/,
                            PendingOpenCanvas& pending, const MainWindowActions& main_window) {
    handle_open_urls(deep_link_urls(args), pending, main_window);
    // Starts at 1 to pass over the program path. An accepted link has already shown the window, so
    // it is shown a second time below.
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--background") return;
    }
    main_window.show();
}

}  // namespace pw
