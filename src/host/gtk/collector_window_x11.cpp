// The collector window on GTK 3 and X11: a shaped, undecorated utility
// window kept above others, whose stacking and full-screen questions are
// answered from the EWMH properties of the root and client windows.

// The host's headers first: Xlib's macros would rename their enumerators.
#include "host/gtk/gtk_host_internal.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

namespace pw {
namespace {

// The label under which the host keeps this window; every method looks the window up by it afresh
// instead of holding a pointer.
constexpr std::string_view kLabel = "collector";
// Caps the windows examined by stacking(), as each one costs several round trips to the X server.
constexpr std::size_t kStackingLimit = 512;
// The EWMH value of _NET_WM_DESKTOP for a window shown on all desktops.
constexpr unsigned long kAllDesktops = 0xFFFFFFFFul;

// X calls whose errors are trapped, so a window that vanished mid-question
// gives a failed answer instead of ending the program.
class ErrorTrap {
public:
    // Traps nest on GDK's stack, so each push needs exactly one pop: either ok() does it or the
    // destructor.
    explicit ErrorTrap(GdkDisplay* display) : display_(display) { gdk_x11_display_error_trap_push(display_); }
    ~ErrorTrap() {
        if (display_) gdk_x11_display_error_trap_pop_ignored(display_);
    }
    // True when no X error came since the trap was set.
    bool ok() {
        // The pop waits for the server where needed, so errors of requests already sent are
        // counted. Call it at most once, and after the last X call it should cover.
        const bool clean = gdk_x11_display_error_trap_pop(display_) == 0;
        // Tells the destructor that the trap is already gone.
        display_ = nullptr;
        return clean;
    }

private:
    GdkDisplay* display_;
};

// One property of a window as a list of 32-bit items (X hands them as longs).
std::optional<std::vector<unsigned long>> long_property(Display* dpy, Window window, const char* name, Atom type) {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const Atom property = XInternAtom(dpy, name, False);
    // Asks for at most 4096 items; a longer property is read only up to there.
    if (XGetWindowProperty(dpy, window, property, 0, 4096, False, type, &actual, &format, &count, &after, &data) !=
        Success) {
        return std::nullopt;
    }
    std::optional<std::vector<unsigned long>> items;
    if (actual == type && format == 32) {
        const auto* longs = reinterpret_cast<unsigned long*>(data);
        // Xlib stores 32-bit items as unsigned long, which is eight bytes wide on 64-bit Linux, so
        // the data must not be read as uint32_t.
        items.emplace(longs, longs + count);
    }
    // Xlib may allocate the buffer even when the type does not match, so it is freed on both ways.
    if (data) XFree(data);
    return items;
}

// An unreadable or missing property counts as not holding the atom, so a window that vanished
// answers false.
bool has_atom(Display* dpy, Window window, const char* property, const char* atom) {
    const auto items = long_property(dpy, window, property, XA_ATOM);
    if (!items) return false;
    const Atom wanted = XInternAtom(dpy, atom, False);
    return std::find(items->begin(), items->end(), wanted) != items->end();
}

// IsViewable needs the window and all its ancestors mapped. The hidden state is asked as well,
// because a window manager may keep a minimised window mapped.
bool viewable_and_not_hidden(Display* dpy, Window window) {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(dpy, window, &attributes) || attributes.map_state != IsViewable) return false;
    return !has_atom(dpy, window, "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN");
}

// Physical pixels: a GdkMonitor's rectangle is in logical ones.
std::vector<MonitorInfo> physical_monitors(GdkDisplay* display) {
    std::vector<MonitorInfo> list;
    const int n = gdk_display_get_n_monitors(display);
    for (int i = 0; i < n; ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        if (!monitor) continue;
        GdkRectangle r{};
        gdk_monitor_get_geometry(monitor, &r);
        // At scale 2 a monitor of 1920 by 1080 logical pixels is reported as 3840 by 2160. The
        // lower bound of 1 keeps the factor usable as a multiplier.
        const int s = std::max(1, gdk_monitor_get_scale_factor(monitor));
        list.push_back(MonitorInfo{{r.x * s, r.y * s, r.width * s, r.height * s}, double(s)});
    }
    return list;
}

// Answers the collector's questions by looking up the host's window on each call. Callers speak in
// physical pixels and GTK in logical ones, so rectangles are multiplied by the scale on the way
// out and divided on the way in; the raw X calls already use physical pixels. Signal handlers are
// static functions that get the object as their last or only argument, so it must stay at its
// address.
class X11CollectorWindow final : public CollectorWindow {
public:
    explicit X11CollectorWindow(GtkHost& host) : host_(host) {}
    ~X11CollectorWindow() override {
        if (menu_) gtk_widget_destroy(menu_);
        // Unsubscribing needs the connection, so it comes before the reference is given up.
        if (sleep_subscription_ && system_bus_) g_dbus_connection_signal_unsubscribe(system_bus_, sleep_subscription_);
        if (system_bus_) g_object_unref(system_bus_);
    }

    bool exists() const override { return host_.has_window(kLabel); }

    Result<void> create() override {
        WindowSpec spec;
        spec.label = std::string(kLabel);
        spec.page = "index.html?collector=1";
        spec.title = "Plumweft Collector";
        spec.width = 216;
        spec.height = 48;
        spec.x = 0;
        spec.y = 0;
        // Stays hidden until show(), which leaves time to set its place and shape.
        spec.visible = false;
        spec.decorations = false;
        spec.transparent = true;
        spec.resizable = false;
        spec.always_on_top = true;
        spec.skip_taskbar = true;
        spec.focus = false;
        spec.tool_window = true;
        spec.file_drag_event = "collector-file-drag";
        // A failure is handed on by TRY before anything is looked up.
        TRY(host_.create_window(spec));
        HostWindow* w = host_.find_window(kLabel);
        if (!w) return fail("the collector window vanished");
        GdkGeometry geometry{};
        // A floor in logical pixels for the window manager; the starting size below lies on it in
        // height and well above it in width.
        geometry.min_width = 48;
        geometry.min_height = 48;
        gtk_window_set_geometry_hints(w->window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
        gtk_window_resize(w->window, 216, 48);
        // Realised now, so the shape and the place can be set before it is first shown.
        gtk_widget_realize(GTK_WIDGET(w->window));
        return {};
    }

    std::optional<MonitorInfo> current_monitor() override {
        HostWindow* w = host_.find_window(kLabel);
        GdkDisplay* display = gdk_display_get_default();
        GdkMonitor* monitor = nullptr;
        if (w && gtk_widget_get_window(GTK_WIDGET(w->window))) {
            // Needs a realised window; before that, the primary monitor stands in, and then the
            // first one listed.
            monitor = gdk_display_get_monitor_at_window(display, gtk_widget_get_window(GTK_WIDGET(w->window)));
        }
        if (!monitor) monitor = gdk_display_get_primary_monitor(display);
        if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
        if (!monitor) return std::nullopt;
        GdkRectangle r{};
        gdk_monitor_get_geometry(monitor, &r);
        const int s = std::max(1, gdk_monitor_get_scale_factor(monitor));
        return MonitorInfo{{r.x * s, r.y * s, r.width * s, r.height * s}, double(s)};
    }

    Result<ScreenRect> outer_rect() override {
        HostWindow* w = TRY(window());
        const int s = scale_of(*w);
        int x = 0, y = 0, width = 0, height = 0;
        // Position and size come from GTK in logical pixels: at scale 2, a window at 100, 50 of
        // 216 by 48 is reported at 200, 100 with 432 by 96.
        gtk_window_get_position(w->window, &x, &y);
        gtk_window_get_size(w->window, &width, &height);
        return ScreenRect{x * s, y * s, width * s, height * s};
    }

    Result<double> scale_factor() override {
        HostWindow* w = TRY(window());
        return double(scale_of(*w));
    }

    Result<std::vector<MonitorInfo>> monitors() override { return physical_monitors(gdk_display_get_default()); }

    Result<void> set_rect(const ScreenRect& rect) override {
        HostWindow* w = TRY(window());
        const int s = scale_of(*w);
        // Division drops the remainder, so 97 physical pixels at scale 2 become 48 logical ones.
        // GTK accepts no size below 1.
        const int width = std::max(1, rect.width / s), height = std::max(1, rect.height / s);
        // A GTK window that is not resizable takes its size from what its content requests, so the
        // web view is given the size too; resizing the window alone would not be enough.
        gtk_widget_set_size_request(GTK_WIDGET(w->view), width, height);
        gtk_window_resize(w->window, width, height);
        gtk_window_move(w->window, rect.x / s, rect.y / s);
        return {};
    }

    Result<void> set_shape(const std::vector<ShapeRect>& rects) override {
        HostWindow* w = TRY(window());
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w->window));
        // The shape belongs to the X window, which exists only after realising; create() sees to
        // that.
        if (!gdk) return fail("the collector window is not realised");
        std::vector<XRectangle> xr;
        xr.reserve(rects.size());
        for (const ShapeRect& r : rects) {
            // Empty or inverted rectangles are left out, as a negative width would turn into a
            // huge unsigned one.
            if (r.right <= r.left || r.bottom <= r.top) continue;
            // XRectangle holds 16-bit fields: signed for the corner, unsigned for the size. Values
            // outside are clamped instead of wrapping round to the other side.
            xr.push_back(XRectangle{short(std::clamp(r.left, -32768, 32767)), short(std::clamp(r.top, -32768, 32767)),
                                    static_cast<unsigned short>(std::min(r.right - r.left, 65535)),
                                    static_cast<unsigned short>(std::min(r.bottom - r.top, 65535))});
        }
        GdkDisplay* display = gdk_window_get_display(gdk);
        Display* dpy = GDK_DISPLAY_XDISPLAY(display);
        const Window xid = GDK_WINDOW_XID(gdk);
        ErrorTrap trap(display);
        // Bounding cuts what is seen and input cuts what takes the pointer, so clicks outside the
        // rectangles reach the window below. ShapeSet replaces the former shape; an empty list
        // leaves nothing visible or clickable.
        for (int kind : {ShapeBounding, ShapeInput}) {
            XShapeCombineRectangles(dpy, xid, kind, 0, 0, xr.data(), int(xr.size()), ShapeSet, Unsorted);
        }
        // Sends the requests and waits for the server, so that a refusal is known before the trap
        // is asked.
        XSync(dpy, False);
        if (!trap.ok()) return fail("the collector window's shape was refused");
        return {};
    }

    Result<void> redraw() override {
        HostWindow* w = TRY(window());
        gtk_widget_queue_draw(GTK_WIDGET(w->window));
        return {};
    }

    Result<bool> is_visible() override {
        HostWindow* w = TRY(window());
        return bool(gtk_widget_get_visible(GTK_WIDGET(w->window)));
    }

    // Does nothing when the window is gone. The wish to stay above others is repeated on each
    // show.
    void show() override {
        if (HostWindow* w = host_.find_window(kLabel)) {
            gtk_widget_show(GTK_WIDGET(w->window));
            gtk_window_set_keep_above(w->window, TRUE);
        }
    }

    void hide() override {
        if (HostWindow* w = host_.find_window(kLabel)) gtk_widget_hide(GTK_WIDGET(w->window));
    }

    std::optional<ScreenRect> front_window_rect() override {
        GdkDisplay* display = gdk_display_get_default();
        // The macros that follow are valid only on an X11 display.
        if (!GDK_IS_X11_DISPLAY(display)) return std::nullopt;
        Display* dpy = GDK_DISPLAY_XDISPLAY(display);
        const Window root = DefaultRootWindow(dpy);
        ErrorTrap trap(display);
        const auto active = long_property(dpy, root, "_NET_ACTIVE_WINDOW", XA_WINDOW);
        // A window manager reports None here when no window is active. Early returns are covered
        // by the trap's destructor.
        if (!active || active->empty() || (*active)[0] == None) return std::nullopt;
        const Window front = (*active)[0];
        if (has_atom(dpy, front, "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_DESKTOP")) return std::nullopt;
        if (!viewable_and_not_hidden(dpy, front)) return std::nullopt;
        Window geometry_root = None, child = None;
        int gx = 0, gy = 0, rx = 0, ry = 0;
        unsigned width = 0, height = 0, border = 0, depth = 0;
        if (!XGetGeometry(dpy, front, &geometry_root, &gx, &gy, &width, &height, &border, &depth)) return std::nullopt;
        // XGetGeometry gives a position relative to the parent, often the window manager's frame,
        // so the client's corner is translated to the root instead. Only width and height are used
        // from the geometry.
        if (!XTranslateCoordinates(dpy, front, root, 0, 0, &rx, &ry, &child)) return std::nullopt;
        // Asked last, since the window may vanish between two of the calls above; a rectangle put
        // together from such answers is not given out.
        if (!trap.ok()) return std::nullopt;
        return ScreenRect{rx, ry, int(width), int(height)};
    }

    std::optional<StackingFacts> stacking() override {
        HostWindow* w = host_.find_window(kLabel);
        GdkWindow* gdk = w ? gtk_widget_get_window(GTK_WIDGET(w->window)) : nullptr;
        if (!gdk) return std::nullopt;
        GdkDisplay* display = gdk_window_get_display(gdk);
        Display* dpy = GDK_DISPLAY_XDISPLAY(display);
        const Window root = DefaultRootWindow(dpy), ours = GDK_WINDOW_XID(gdk);
        ErrorTrap trap(display);
        // EWMH lists the windows from bottom to top, so those behind ours in the list lie above it
        // on the screen.
        const auto stack = long_property(dpy, root, "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
        if (!stack) return std::nullopt;
        const auto at = std::find(stack->begin(), stack->end(), ours);
        // A window the window manager does not list has no place to judge from, for instance while
        // it is not mapped.
        if (at == stack->end()) return std::nullopt;
        const auto current = long_property(dpy, root, "_NET_CURRENT_DESKTOP", XA_CARDINAL);
        StackingFacts facts;
        // Read from the window's state property, which shows what the window manager has in force
        // and not merely what was asked for.
        facts.collector_topmost = has_atom(dpy, ours, "_NET_WM_STATE", "_NET_WM_STATE_ABOVE");
        // Starts just above ours, which gives the order nearest first.
        for (auto it = std::next(at); it != stack->end() && facts.above.size() < kStackingLimit; ++it) {
            StackedWindow above;
            // A window that vanished meanwhile fails its query and is listed as not visible, so
            // the rest of the stack still counts.
            above.visible = viewable_and_not_hidden(dpy, *it);
            above.topmost = has_atom(dpy, *it, "_NET_WM_STATE", "_NET_WM_STATE_ABOVE");
            const auto desktop = long_property(dpy, *it, "_NET_WM_DESKTOP", XA_CARDINAL);
            // Without both desktop numbers nothing can be compared, and the window counts as being
            // on this desktop.
            if (desktop && !desktop->empty() && current && !current->empty()) {
                above.cloaked = (*desktop)[0] != (*current)[0] && (*desktop)[0] != kAllDesktops;
            }
            facts.above.push_back(above);
        }
        (void)trap.ok();
        return facts;
    }

    void reassert_topmost() override {
        HostWindow* w = host_.find_window(kLabel);
        GdkWindow* gdk = w ? gtk_widget_get_window(GTK_WIDGET(w->window)) : nullptr;
        if (!gdk) return;
        gtk_window_set_keep_above(w->window, TRUE);
        // Raising changes the stacking only and does not ask for the focus.
        gdk_window_raise(gdk);
    }

    Result<void> begin_move_drag() override {
        HostWindow* w = TRY(window());
        GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w->window));
        GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
        if (!pointer) return fail("no pointer to drag with");
        int x = 0, y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        // From the press point while the button is still held: the window keeps the spot the
        // pointer took hold of instead of trailing by the page's threshold and the call's way.
        if (w->button_held && w->press_button == GDK_BUTTON_PRIMARY) {
            x = int(w->press_x_root);
            y = int(w->press_y_root);
        }
        // The window manager takes over from here and moves the window until the button is
        // released. The coordinates are root ones in logical pixels, as GDK gives them.
        gtk_window_begin_move_drag(w->window, GDK_BUTTON_PRIMARY, x, y, GDK_CURRENT_TIME);
        return {};
    }

    bool mouse_buttons_down() override {
        GdkDisplay* display = gdk_display_get_default();
        GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
        if (!pointer) return false;
        GdkModifierType mask{};
        // Asks for the pointer's state now instead of relying on events, which may have gone to
        // another window.
        gdk_window_get_device_position(gdk_get_default_root_window(), pointer, nullptr, nullptr, &mask);
        // The primary and the secondary button count; the middle one does not.
        return mask & (GDK_BUTTON1_MASK | GDK_BUTTON3_MASK);
    }

    Result<void> popup_menu(const std::vector<CollectorMenuItem>& items,
                            std::function<void(std::string id)> chosen) override {
        HostWindow* w = TRY(window());
        // A menu lives on after it closes and goes only when the next one is built or this object
        // ends, so its entries are still there when a choice is reported.
        if (menu_) gtk_widget_destroy(menu_);
        menu_ = gtk_menu_new();
        chosen_ = std::move(chosen);
        for (const CollectorMenuItem& item : items) {
            GtkWidget* entry = item.id.empty() ? gtk_separator_menu_item_new() : gtk_menu_item_new_with_label(item.text.c_str());
            if (!item.id.empty()) {
                // The entry owns a copy of the id, freed with the entry, so `items` need not
                // outlive the call.
                g_object_set_data_full(G_OBJECT(entry), "pw-menu-id", g_strdup(item.id.c_str()), g_free);
                g_signal_connect(entry, "activate", G_CALLBACK(on_menu_activate), this);
            }
            gtk_menu_shell_append(GTK_MENU_SHELL(menu_), entry);
        }
        gtk_menu_attach_to_widget(GTK_MENU(menu_), GTK_WIDGET(w->window), nullptr);
        gtk_widget_show_all(menu_);
        // The command arrives after the click's events are gone: GTK needs a trigger event to
        // place the menu and take its grab, so one stands in for the click at the pointer.
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w->window));
        GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w->window));
        GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
        if (!gdk || !pointer) return fail("no pointer to show the menu at");
        int root_x = 0, root_y = 0, origin_x = 0, origin_y = 0;
        gdk_device_get_position(pointer, nullptr, &root_x, &root_y);
        gdk_window_get_origin(gdk, &origin_x, &origin_y);
        GdkEvent* trigger = gdk_event_new(GDK_BUTTON_PRESS);
        // Freeing the event gives up a reference to its window, so the event gets one of its own;
        // otherwise the window would lose one with each menu.
        trigger->button.window = GDK_WINDOW(g_object_ref(gdk));
        trigger->button.send_event = TRUE;
        trigger->button.time = gtk_get_current_event_time();
        // Relative to the window: a pointer at 500 over a window starting at 420 gives 80. The
        // root position goes in beside it unchanged.
        trigger->button.x = root_x - origin_x;
        trigger->button.y = root_y - origin_y;
        trigger->button.x_root = root_x;
        trigger->button.y_root = root_y;
        trigger->button.button = GDK_BUTTON_SECONDARY;
        // GTK takes the menu's position and grab from the event's device, which a newly made event
        // does not have.
        gdk_event_set_device(trigger, pointer);
        gtk_menu_popup_at_pointer(GTK_MENU(menu_), trigger);
        gdk_event_free(trigger);
        return {};
    }

    void on_display_change(std::function<void()> changed) override {
        // A later call replaces the callback only; the signals are connected once, or each change
        // would be reported several times.
        changed_ = std::move(changed);
        if (watching_) return;
        watching_ = true;
        GdkScreen* screen = gdk_screen_get_default();
        // The swapped form passes this object first, so one handler of one parameter serves
        // signals with different arguments.
        for (const char* signal : {"monitors-changed", "size-changed", "composited-changed"}) {
            g_signal_connect_swapped(screen, signal, G_CALLBACK(on_changed), this);
        }
        // The scale is watched only if the window is there by now, so create() has to come before
        // the first call.
        if (HostWindow* w = host_.find_window(kLabel)) {
            g_signal_connect_swapped(w->window, "notify::scale-factor", G_CALLBACK(on_changed), this);
        }
        g_signal_connect_swapped(gtk_settings_get_default(), "notify::gtk-theme-name", G_CALLBACK(on_changed), this);
        // Answers later on the main loop, so start-up does not wait for the bus.
        g_bus_get(G_BUS_TYPE_SYSTEM, nullptr, on_system_bus, this);
    }

private:
    // For methods that report failure; those that return nothing or an optional look the window up
    // themselves and treat its absence as nothing to do or no answer.
    Result<HostWindow*> window() {
        HostWindow* w = host_.find_window(kLabel);
        if (!w) return fail("window not found: collector");
        return w;
    }
    static int scale_of(HostWindow& w) { return std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(w.window))); }

    static void on_menu_activate(GtkMenuItem* item, gpointer self) {
        auto* me = static_cast<X11CollectorWindow*>(self);
        const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "pw-menu-id"));
        // `chosen_` belongs to the latest popup_menu call, as does the menu, so a choice reaches
        // the callback it was opened with.
        if (id && me->chosen_) me->chosen_(id);
    }
    static void on_changed(gpointer self) {
        auto* me = static_cast<X11CollectorWindow*>(self);
        if (me->changed_) me->changed_();
    }
    static void on_system_bus(GObject*, GAsyncResult* result, gpointer self) {
        GDBusConnection* bus = g_bus_get_finish(result, nullptr);
        if (!bus) return;  // no system bus: nothing tells of resumes
        auto* me = static_cast<X11CollectorWindow*>(self);
        // The finished call hands over a reference, kept until the destructor because the
        // subscription depends on it.
        me->system_bus_ = bus;
        me->sleep_subscription_ = g_dbus_connection_signal_subscribe(
            bus, "org.freedesktop.login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
            "/org/freedesktop/login1", nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_prepare_for_sleep, me, nullptr);
    }
    // Only the wake-up refreshes; going to sleep does not.
    static void on_prepare_for_sleep(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                     GVariant* parameters, gpointer self) {
        // Starts as TRUE so that a signal with unexpected arguments is not taken for a wake-up.
        // The system sends true before sleeping and false after resuming.
        gboolean sleeping = TRUE;
        if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) g_variant_get(parameters, "(b)", &sleeping);
        if (!sleeping) on_changed(self);
    }

    GtkHost& host_;
    // Owned here from popup_menu until the next one or the destructor.
    GtkWidget* menu_ = nullptr;
    std::function<void(std::string)> chosen_;
    std::function<void()> changed_;
    bool watching_ = false;
    GDBusConnection* system_bus_ = nullptr;
    guint sleep_subscription_ = 0;
};

}  // namespace

std::shared_ptr<CollectorWindow> GtkHost::collector_window() {
    // Made on first use and then shared by all callers, so they also share its menu and its change
    // callback. It keeps a reference to the host, which must outlive its use.
    if (!collector_) collector_ = std::make_shared<X11CollectorWindow>(*this);
    return collector_;
}

}  // namespace pw
