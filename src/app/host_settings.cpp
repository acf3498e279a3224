/*
 * Translates the built-in configuration, the embedded web table and the import caps into the
 * structures the window host takes. The functions share no state and can be called in any order.
 */
#include "app/host_settings.h"

#include <algorithm>
#include <string>
#include <utility>

#include "assets/media_commands.h"
#include "assets/media_files.h"
#include "web_assets/content_security_policy.h"

namespace pw {

// Fields are copied one by one, so a new one in MainWindowConfig has no effect on the host until
// it is added here.
MainWindowSettings main_window_settings(const MainWindowConfig& config) {
    MainWindowSettings settings;
    WindowSpec& spec = settings.window;
    spec.label = std::string(config.label);
    spec.page = std::string(config.content);
    spec.title = std::string(config.title);
    spec.width = config.size.width;
    spec.height = config.size.height;
    spec.visible = config.visible_at_creation;
    spec.decorations = config.decorations;
    spec.transparent = config.transparent;
    spec.resizable = config.resizable;
    spec.always_on_top = config.always_on_top;
    spec.skip_taskbar = config.skip_taskbar;
    spec.focus = config.focused;
    settings.min_width = config.min_size.width;
    settings.min_height = config.min_size.height;
    return settings;
}

PageSource embedded_pages(const WebAssetTable& table) {
    PageSource pages;
    // The table is held by reference. The media origin arrives with each call and goes into the
    // policy, as it does in the callback below, so both must build it alike.
    pages.serve = [&table](std::string_view path, std::string_view media_origin) -> Result<ServedPage> {
        ServedWebAsset served = TRY(serve_web_asset(table, path, {.media_src = {std::string(media_origin)}}));
        return ServedPage{std::move(served.media_type), std::move(served.body), std::move(served.headers)};
    };
    pages.content_security_policy = [](std::string_view media_origin) {
        return content_security_policy({.media_src = {std::string(media_origin)}});
    };
    return pages;
}

IpcBodyLimits bridge_body_limits() {
    const std::size_t bytes = std::max<std::size_t>(kMaxPastedMediaBytes, kMaxRgbaBodyBytes);
    // "255," per byte, the brackets, and room for the other arguments.
    constexpr std::size_t kJsonRoom = 64 * 1024;
    // A byte takes at most four characters in JSON, so 1,000 raw bytes would need 4,000 plus the
    // 65,536 of room.
    return IpcBodyLimits{bytes, bytes * 4 + kJsonRoom};
}

}  // namespace pw
