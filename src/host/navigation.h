#pragma once
// The navigation lock of every window: a page never leaves the app origin, and
// the few link clicks meant for another program go to the system's default
// handler instead. Pure decisions; the GTK backend feeds them from WebKit's
// policy requests.

#include <string_view>

namespace pw {

inline constexpr std::string_view kAppOrigin = "app://localhost";

enum class NavigationKind {
    Navigate,   // the view itself would load the address
    NewWindow,  // a target="_blank" link or window.open
};

struct NavigationRequest {
    std::string_view uri;
    NavigationKind kind = NavigationKind::Navigate;
    bool link_click = false;  // a click on a link the page did not handle
    unsigned mouse_button = 0;  // 1 = primary; 0 = none
    bool ctrl = false;
    bool shift = false;
    bool meta = false;  // Super/Meta
    bool alt = false;
};

enum class NavigationDecision { Allow, OpenExternally, Refuse };

NavigationDecision decide_navigation(const NavigationRequest& request);

// Whether an address lies in the app origin: "app://localhost" followed by
// nothing, "/", "?" or "#".
bool is_app_origin_uri(std::string_view uri);

}  // namespace pw
