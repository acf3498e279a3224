#pragma once
// The remembered geometry of windows (".window-state.json" in the data
// folder): size, position, maximised and full-screen state per window label.
// Visibility and decorations are never stored, and neither is the collector,
// whose place follows the desktop.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace pw {

inline constexpr std::string_view kWindowStateFileName = ".window-state.json";

struct WindowGeometry {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool maximized = false;
    bool fullscreen = false;

    bool operator==(const WindowGeometry&) const = default;
};

using WindowStates = std::map<std::string, WindowGeometry, std::less<>>;

bool window_state_is_kept(std::string_view label);

// A damaged or foreign file reads as no state; entries with a size of zero or
// less, or of a window that is not kept, are dropped.
WindowStates parse_window_states(std::string_view text);
std::string serialize_window_states(const WindowStates& states);

Result<WindowStates> load_window_states(const std::filesystem::path& file);
// Replaces the file through a temporary name, so a crash never leaves half a file.
Result<void> save_window_states(const std::filesystem::path& file, const WindowStates& states);

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// Where a restored window goes: its size no smaller than `min_width` x
// `min_height` and no larger than the work area, and moved back onto the work
// area when less than a strip of its top edge would be reachable there.
WindowGeometry fit_to_work_area(const WindowGeometry& saved, const Rect& work_area, int min_width, int min_height);

}  // namespace pw
