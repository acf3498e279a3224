#pragma once
// The tray on the session bus: a StatusNotifierItem registered with the
// desktop's StatusNotifierWatcher, its menu exported as a dbusmenu object for
// hosts that draw menus themselves, and the same menu as a GTK popup for
// hosts that ask the item to show it.

#include <memory>

#include "core/result.h"
#include "host/tray.h"

namespace pw {

class SniTray {
public:
    // Without a session bus or a watcher the tray still exists, shows
    // nothing and registers once a watcher appears; only a bus that refuses
    // the item's objects fails.
    static Result<std::unique_ptr<SniTray>> create(TraySpec spec);
    virtual ~SniTray() = default;
    // Whether a watcher shows the icon now: it follows watchers coming and going.
    virtual TrayPresence presence() const = 0;
};

}  // namespace pw
