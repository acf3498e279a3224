/*
 * Holds the product's identity and main window settings as compile-time constants. The returned
 * references and the text they view stay valid for the whole run.
 */
#include "app/app_config.h"

namespace pw {

const AppIdentity& app_identity() {
    static constexpr AppIdentity identity{
        .product_name = "Plumweft",
        .version = "1.1.2",
        .identifier = kProductionIdentifier,
        .description = "A local multimedia reference board",
        .package_name = "plumweft",
    };
    return identity;
}

const MainWindowConfig& main_window_config() {
    // Designated initialisers must keep the order of the struct's fields, and a field left out
    // silently becomes zero, false or empty.
    static constexpr MainWindowConfig config{
        .label = "main",
        .title = "苇匣",
        .content = "index.html",
        .size = {1440, 960},
        .min_size = {960, 640},
        .centered = true,
        .visible_at_creation = false,
        .decorations = false,
        .transparent = true,
        .shadow = true,
        .resizable = true,
        .maximizable = true,
        .minimizable = true,
        .closable = true,
        .focused = true,
        .always_on_top = false,
        .skip_taskbar = false,
        .native_file_drop = false,
    };
    return config;
}

}  // namespace pw
