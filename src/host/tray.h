#pragma once
// The tray icon and its menu as the program describes them. The desktop
// draws them through its status notifier host (gtk/sni_tray.*); a desktop
// without one shows nothing, which the program has to live with.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace pw {

struct TrayMenuEntry {
    std::string id;
    std::string text;
};

// The icon in several sizes, each a PNG file's bytes.
struct TrayIconImages {
    std::vector<std::string_view> png_files;
};

// What reaches the program from the icon itself: the host's activation is
// the released left button; everything else a host may report (middle
// button, scroll) is "other".
enum class TrayIconEvent { LeftButtonUp, Other };

struct TraySpec {
    std::string id;
    std::string title;
    TrayIconImages icon;
    std::vector<TrayMenuEntry> menu;
    std::function<void(std::string_view item_id)> on_menu_event;
    std::function<void(TrayIconEvent)> on_icon_event;
};

// Whether a status notifier host was there to show the icon when the tray
// was made; one that comes later still gets the icon.
enum class TrayPresence { Shown, NoHost };

// One icon image as a status notifier host wants it: ARGB32 pixels in
// network byte order, not premultiplied.
struct TrayPixmap {
    int width = 0;
    int height = 0;
    std::string argb;
};

// Converts rows of non-premultiplied RGBA (or RGB, without alpha) pixels,
// `stride` bytes apart, into a pixmap; fails on sizes the rows cannot hold.
Result<TrayPixmap> tray_pixmap_from_rgba(std::string_view pixels, int width, int height, int stride,
                                         bool has_alpha);

}  // namespace pw
