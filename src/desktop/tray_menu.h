#pragma once
// The tray's menu and what its entries and the icon do.

#include <functional>
#include <string_view>
#include <vector>

#include "host/tray.h"

namespace pw {

inline constexpr std::string_view kTrayOpenItem = "open";
inline constexpr std::string_view kTrayQuitItem = "quit";

// "open" then "quit", with their fixed bilingual texts.
std::vector<TrayMenuEntry> tray_menu_entries();

struct TrayActions {
    std::function<void()> show_main_window;
    // Shows the main window and asks its page to quit.
    std::function<void()> request_quit;
};

// "open" shows the main window, "quit" asks for a quit; other ids do nothing.
void on_tray_menu_event(const TrayActions& actions, std::string_view item_id);

// Only the released left button (the host's activation) shows the main window.
void on_tray_icon_event(const TrayActions& actions, TrayIconEvent event);

}  // namespace pw
