#include "web_assets/content_security_policy.h"

#include <string_view>
#include <utility>

namespace pw {

bool loads_ui_from_dev_server() {
#ifdef PLUMWEFT_DEV_SERVER
    return true;
#else
    return false;
#endif
}

std::string content_security_policy(const CspAdditions& additions) {
    // The custom schemes are named as scheme sources only. Web-origin forms of
    // them (http://<scheme>.localhost) do not exist on this host; listing them
    // would admit any local server on port 80.
    std::string media = "'self' cloudasset: asset: blob:";
    for (const auto& origin : additions.media_src) {
        media += ' ';
        media += origin;
    }
    std::string connect = "'self' ipc:";
    if (loads_ui_from_dev_server()) connect += " http://localhost:1420 ws://localhost:1420";
    for (const auto& source : additions.connect_src) {
        connect += ' ';
        connect += source;
    }

    const std::pair<std::string_view, std::string> directives[] = {
        {"default-src", "'self'"},
        {"img-src", "'self' cloudasset: asset: blob: data:"},
        {"media-src", media},
        {"style-src", "'self' 'unsafe-inline'"},
        {"script-src", "'self'"},
        {"connect-src", connect},
        {"font-src", "'self' data:"},
        {"object-src", "'none'"},
        {"frame-src", "'none'"},
    };
    std::string out;
    for (const auto& [name, sources] : directives) {
        if (!out.empty()) out += "; ";
        out += name;
        out += ' ';
        out += sources;
    }
    return out;
}

}  // namespace pw
