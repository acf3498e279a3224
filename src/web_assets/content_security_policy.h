#pragma once
// The policy every page of the web UI runs under, in the windows and in the
// web edition.

#include <string>
#include <vector>

namespace pw {

// Sources the host adds when it serves a page, such as the origin of the
// loopback media server that <video> and <audio> load from.
struct CspAdditions {
    std::vector<std::string> media_src = {};
    std::vector<std::string> connect_src = {};
};

// The page's content security policy, directives in their fixed order.
std::string content_security_policy(const CspAdditions& additions = {});

// Whether this build loads the UI from the development server (port 1420).
bool loads_ui_from_dev_server();

}  // namespace pw
