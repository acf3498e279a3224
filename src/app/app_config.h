#pragma once
// The application's identity and main window, fixed at build time. No
// configuration file is read at start; everything the window host needs about
// the product comes from here.

#include <string_view>

namespace pw {

struct AppIdentity {
    std::string_view product_name;
    std::string_view version;
    std::string_view identifier;
    std::string_view description;
    std::string_view package_name;
};

// Registration of the URL scheme and the first-start markers happen only when
// the running identifier is exactly this one.
inline constexpr std::string_view kProductionIdentifier = "com.brolt.reference";

const AppIdentity& app_identity();

struct WindowSize {
    int width;
    int height;
};

// The one window built from configuration; the collector is made at run time.
struct MainWindowConfig {
    std::string_view label;
    std::string_view title;
    std::string_view content;  // page of the embedded table
    WindowSize size;
    WindowSize min_size;
    bool centered;
    bool visible_at_creation;
    bool decorations;
    bool transparent;
    bool shadow;
    bool resizable;
    bool maximizable;
    bool minimizable;
    bool closable;
    bool focused;
    bool always_on_top;
    bool skip_taskbar;
    bool native_file_drop;
};

const MainWindowConfig& main_window_config();

}  // namespace pw
