#pragma once
// Files dragged from another program onto a window's web view. WebKitGTK
// hands a page's drop handler neither files nor their addresses for such a
// drag, so the view's own drag signals take it: a drag that offers local
// files only is answered here and its paths go to `on_drop`; every other
// drag (text, links, pictures from a web page, drags inside the page) goes on
// to the engine and the page as before. Each window attaches its own.

#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <vector>

namespace pw {

struct FileDrop {
    std::vector<std::string> paths;
    // The drop point in the page's CSS pixels, from the view's top left.
    double x = 0;
    double y = 0;
};

// What a window hears of such a drag: its files once they are known (while
// the pointer is over the view), its leaving, and its drop.
struct FileDropHandlers {
    std::function<void(const std::vector<std::string>& paths)> on_over;
    std::function<void()> on_leave;
    std::function<void(FileDrop)> on_drop;
};

// Lives as long as the view.
void attach_file_drop_target(WebKitWebView* view, FileDropHandlers handlers);

}  // namespace pw
