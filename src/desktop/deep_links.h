#pragma once
// Deep links of the "plumweft" scheme and what a later launch asks of the
// running instance. A link "plumweft://open?canvas=<id>" (or with "/" before
// the "?") names a cloud canvas for the main view: the id waits in
// PendingOpenCanvas until the page takes it, and the page hears
// "desktop-open-canvas".

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/app_state.h"

namespace pw {

inline constexpr std::string_view kDeepLinkScheme = "plumweft";
inline constexpr std::string_view kOpenCanvasEvent = "desktop-open-canvas";

// What the deep links and later launches do to the main window.
struct MainWindowActions {
    std::function<void()> show;
    std::function<void(std::string_view event)> emit;
};

// 1 to 128 characters; the first an ASCII letter or digit, the others ASCII
// letters, digits, "_" or "-".
bool is_canvas_id(std::string_view id);

// The URL as GLib's URI parser reads it back (scheme in lower case, escapes
// of unreserved characters decoded, others kept); nullopt when it does not
// parse as an absolute URI.
std::optional<std::string> normalised_url(std::string_view text);

// The canvas id of a link, or nullopt when the link is not one we take.
std::optional<std::string> open_canvas_id(std::string_view url);

// The launch's deep link: argument 1 when it is the only argument after the
// program path and parses as a URL of the deep-link scheme.
std::vector<std::string> deep_link_urls(const std::vector<std::string>& args);

// The first acceptable link replaces the pending canvas, shows the main
// window and tells its page; the links after it are dropped.
void handle_open_urls(const std::vector<std::string>& urls, PendingOpenCanvas& pending,
                      const MainWindowActions& main_window);

// A later launch of the program: its deep link is handled; unless it asked
// for the background, the main window is shown.
void handle_second_instance(const std::vector<std::string>& args, const std::string& cwd,
                            PendingOpenCanvas& pending, const MainWindowActions& main_window);

}  // namespace pw
