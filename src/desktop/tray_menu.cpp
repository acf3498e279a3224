/*
 * Builds the tray menu and routes its events to the TrayActions callbacks, with the same id
 * constants on both sides.
 */
#include "desktop/tray_menu.h"

#include <string>

namespace pw {

std::vector<TrayMenuEntry> tray_menu_entries() {
    return {
        {std::string(kTrayOpenItem), "打开苇匣 / Open Plumweft"},
        {std::string(kTrayQuitItem), "退出苇匣 / Quit Plumweft"},
    };
}

// Callbacks are called unchecked, and an empty std::function throws, so both must be set.
void on_tray_menu_event(const TrayActions& actions, std::string_view item_id) {
    if (item_id == kTrayOpenItem) {
        actions.show_main_window();
    } else if (item_id == kTrayQuitItem) {
        actions.request_quit();
    }
}

void on_tray_icon_event(const TrayActions& actions, TrayIconEvent event) {
    if (event == TrayIconEvent::LeftButtonUp) actions.show_main_window();
}

}  // namespace pw
