/*
 * Sorts each navigation request by two prefix tests, the opener's scope and the app origin: a
 * qualifying link click is handed outside first, then a plain load within the app origin is
 * allowed, and whatever is left is refused.
 */
#include "host/navigation.h"

#include "host/permissions.h"

namespace pw {

bool is_app_origin_uri(std::string_view uri) {
    if (!uri.starts_with(kAppOrigin)) return false;
    std::string_view rest = uri.substr(kAppOrigin.size());
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

NavigationDecision decide_navigation(const NavigationRequest& request) {
    const bool external_scheme = opener_url_in_scope(request.uri);
    if (request.link_click && external_scheme && !request.meta && !request.alt) {
        // A new-window request needs the primary button, whereas Ctrl or Shift sends out a click
        // of either kind.
        const bool blank_primary = request.kind == NavigationKind::NewWindow && request.mouse_button == 1;
        if (blank_primary || request.ctrl || request.shift) return NavigationDecision::OpenExternally;
    }
    if (request.kind == NavigationKind::Navigate && is_app_origin_uri(request.uri)) {
        // Modified clicks on in-app links would otherwise leave it to WebKit
        // to open a second window.
        if (request.link_click && (request.ctrl || request.shift || request.meta || request.alt)) {
            return NavigationDecision::Refuse;
        }
        return NavigationDecision::Allow;
    }
    return NavigationDecision::Refuse;
}

}  // namespace pw
