/*
 * Turns window geometry into JSON and back, stores it in a file, and fits a remembered geometry to
 * the current screen. Loading is lenient: unusable input costs the entry or the whole state but
 * raises no error, while saving reports its failures. The filter for labels runs both when reading
 * and when writing, so an excluded window found in an older file is dropped too.
 */
#include "host/window_state.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <system_error>

#include "core/json.h"

namespace pw {
namespace fs = std::filesystem;

bool window_state_is_kept(std::string_view label) { return label != "collector"; }

namespace {

// A float such as 1e12 is not an integer here and gives nothing. The range of a million either way
// keeps the later sums in fit_to_work_area() far from int overflow for ordinary screens.
std::optional<int> int_field(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer()) return std::nullopt;
    auto value = it->get<int64_t>();
    if (value < -1'000'000 || value > 1'000'000) return std::nullopt;
    return static_cast<int>(value);
}

// A missing or wrongly typed flag reads as false, so it does not cost the entry its geometry.
bool bool_field(const Json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

WindowStates parse_window_states(std::string_view text) {
    WindowStates states;
    auto parsed = parse_json(text);
    if (!parsed || !parsed->is_object()) return states;
    for (const auto& [label, entry] : parsed->items()) {
        if (!window_state_is_kept(label) || !entry.is_object()) continue;
        auto x = int_field(entry, "x"), y = int_field(entry, "y");
        auto width = int_field(entry, "width"), height = int_field(entry, "height");
        if (!x || !y || !width || !height || *width <= 0 || *height <= 0) continue;
        states[label] = WindowGeometry{*x, *y, *width, *height, bool_field(entry, "maximized"),
                                       bool_field(entry, "fullscreen")};
    }
    return states;
}

std::string serialize_window_states(const WindowStates& states) {
    Json out = Json::object();
    for (const auto& [label, g] : states) {
        if (!window_state_is_kept(label)) continue;
        out[label] = {{"x", g.x},           {"y", g.y},
                      {"width", g.width},   {"height", g.height},
                      {"maximized", g.maximized}, {"fullscreen", g.fullscreen}};
    }
    return to_pretty_json_text(out);
}

Result<WindowStates> load_window_states(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    // A file that cannot be opened, as on a first start, counts as no saved state.
    if (!in) return WindowStates{};
    std::ostringstream text;
    text << in.rdbuf();
    return parse_window_states(text.str());
}

Result<void> save_window_states(const fs::path& file, const WindowStates& states) {
    fs::path temp = file;
    temp += ".tmp";
    {
        // The inner block closes the stream before the rename. The flush comes before the check so
        // that a failed write, for instance on a full disk, is noticed while the old file is still
        // in place.
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << serialize_window_states(states);
        out.flush();
        if (!out) return fail("cannot write " + temp.string());
    }
    std::error_code ec;
    fs::rename(temp, file, ec);
    if (ec) return fail(ec.message() + " (os error " + std::to_string(ec.value()) + ")");
    return {};
}

WindowGeometry fit_to_work_area(const WindowGeometry& saved, const Rect& area, int min_width, int min_height) {
    WindowGeometry g = saved;
    g.width = std::max(g.width, min_width);
    g.height = std::max(g.height, min_height);
    // The upper limit is never below the minimum, so on an 800 pixel wide area with a minimum of
    // 960 the width ends at 960. An area without a size sets no limit.
    if (area.width > 0) g.width = std::min(g.width, std::max(area.width, min_width));
    if (area.height > 0) g.height = std::min(g.height, std::max(area.height, min_height));
    // Keep at least this much of the top edge on the work area so the
    // window can still be grabbed.
    constexpr int kGrip = 48;
    if (area.width > 0 && area.height > 0) {
        // For a 1440 wide window on an area from 0 to 1920, x stays within -1392 and 1872, which
        // leaves 48 pixels visible at either side. The top edge may not go above the area at all.
        g.x = std::clamp(g.x, area.x - g.width + kGrip, area.x + area.width - kGrip);
        g.y = std::clamp(g.y, area.y, area.y + area.height - kGrip);
    }
    return g;
}

}  // namespace pw
