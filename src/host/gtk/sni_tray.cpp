/*
 * Puts an icon with a menu into the desktop's panel by answering D-Bus calls on the session bus.
 * One object speaks two interfaces: the item (icon, title, clicks) and its menu, which a host can
 * draw by itself from the menu interface or have shown here as a GTK popup. Startup exports both
 * objects, then takes a bus name, then watches for the watcher service and registers that name
 * whenever one appears. Incoming calls pass through one dispatcher into the handler of their
 * interface, and clicks end in the callbacks of the spec. The spec and the decoded icons stay as
 * they were at construction, so the menu layout is constant too.
 */
#include "host/gtk/sni_tray.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/gtk/gobject_ptr.h"

namespace pw {
namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
// Used twice, as the path the menu object is exported at and as the value of the item's Menu
// property. Hosts follow the property to find the object, so the two have to agree.
constexpr const char* kMenuPath = "/MenuBar";
// Serves both as the bus name to watch and as the interface name of the registration call.
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr int kRootId = 0;
constexpr guint kLayoutRevision = 1;
// The presence query blocks the caller of start(), so this bounds the wait for a bus that does not
// answer to one second.
constexpr int kPresenceQueryMs = 1000;

// GIO checks incoming calls against this description before a handler runs, signatures included.
// That is why the handlers below unpack their parameters with fixed formats and no type checks. A
// method or argument changed here needs the matching change in item_method or menu_method, and a
// property needs a branch of the same type in item_property or menu_property.
constexpr const char* kInterfaces = R"XML(
<node>
  <interface name="org.kde.StatusNotifierItem">
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
  <interface name="com.canonical.dbusmenu">
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/>
      <arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/>
      <arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/>
      <arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/>
      <arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/>
      <arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/>
      <arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <signal name="ItemsPropertiesUpdated">
      <arg type="a(ia{sv})" name="updatedProps"/>
      <arg type="a(ia(s))" name="removedProps"/>
    </signal>
    <signal name="LayoutUpdated"><arg type="u" name="revision"/><arg type="i" name="parent"/></signal>
  </interface>
</node>)XML";

struct NodeInfoUnref {
    void operator()(GDBusNodeInfo* info) const {
        if (info) g_dbus_node_info_unref(info);
    }
};

// Decodes one PNG into the host's pixel form; an undecodable size is left out.
std::optional<TrayPixmap> pixmap_from_png(std::string_view png) {
    // The loader is tied to PNG, so data in another image format fails instead of being detected
    // and decoded.
    auto loader = adopt_gobject(gdk_pixbuf_loader_new_with_type("png", nullptr));
    if (!loader) return std::nullopt;
    bool written = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(png.data()), png.size(),
                                           nullptr);
    // Closed even when the write failed, because a loader must be closed before its last reference
    // goes. Closing is also what reports a truncated image, so both results count below.
    bool closed = gdk_pixbuf_loader_close(loader.get(), nullptr);
    // Borrowed from the loader, which has to stay alive until the pixels have been converted.
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
    if (!written || !closed || !pixbuf || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8) return std::nullopt;
    const int height = gdk_pixbuf_get_height(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
    // The real byte length, not height times stride, since the last row may lack its padding. An
    // RGB image of 3 by 2 pixels with a stride of 12 has 12 + 9 = 21 bytes, not 24.
    const gsize length = gdk_pixbuf_get_byte_length(pixbuf);
    auto pixmap = tray_pixmap_from_rgba(std::string_view(reinterpret_cast<const char*>(pixels), length),
                                        gdk_pixbuf_get_width(pixbuf), height, stride, gdk_pixbuf_get_has_alpha(pixbuf));
    if (!pixmap) return std::nullopt;
    return std::move(*pixmap);
}

// No bus address and no bus at the runtime folder's usual place means no
// session: asking GIO anyway would start a bus of its own through X11.
bool session_bus_is_configured() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // A variable that is set but empty counts as no address, and the runtime folder is tried next.
    if (address && *address) return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::error_code ec;
    // With the error code overload a folder that cannot be read yields false instead of an
    // exception. This tests that the path exists, not that a bus is listening there.
    return runtime && *runtime && std::filesystem::exists(std::filesystem::path(runtime) / "bus", ec);
}

// GIO and GTK hold a plain pointer to this object as callback data, so it must stay at one address
// from start() until the destructor has withdrawn the callbacks. Those callbacks run in the main
// context that was the thread's default when start() ran, which is why the fields have no lock.
class DbusTray final : public SniTray {
public:
    // The icons are decoded once, here. An image that fails is skipped, and if all of them fail
    // the tray still works but reports an empty pixmap list.
    explicit DbusTray(TraySpec spec) : spec_(std::move(spec)) {
        for (std::string_view png : spec_.icon.png_files) {
            if (auto pixmap = pixmap_from_png(png)) pixmaps_.push_back(std::move(*pixmap));
        }
    }

    // The session connection is shared within the process and can outlive this object, so whatever
    // was handed `this` has to be taken back explicitly. The checks let it run after a start()
    // that stopped at any step: ids still at 0 are passed over, and object_ids_ holds just the
    // registrations that succeeded.
    ~DbusTray() override {
        if (watch_id_) g_bus_unwatch_name(watch_id_);
        if (connection_) {
            for (guint id : object_ids_) g_dbus_connection_unregister_object(connection_.get(), id);
        }
        if (owner_id_) g_bus_unown_name(owner_id_);
        // Destroying the menu takes its items and their "activate" handlers along, which also
        // point at this object.
        if (menu_) gtk_widget_destroy(GTK_WIDGET(menu_.get()));
    }

    // A missing session bus is a success that leaves presence_ at NoHost; failure is kept for
    // interfaces that do not parse or cannot be registered. The objects are exported before the
    // name is requested and before the watch can register it, so a host that follows the name
    // finds something to talk to.
    Result<void> start() {
        if (!session_bus_is_configured()) return {};
        GError* raw_error = nullptr;
        connection_ = adopt_gobject(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error));
        GErrorPtr error(raw_error);
        if (!connection_) return {};  // no session bus: nothing shows the icon, which is not fatal
        // A bus that goes away must not take the program with it.
        g_dbus_connection_set_exit_on_close(connection_.get(), FALSE);

        raw_error = nullptr;
        node_.reset(g_dbus_node_info_new_for_xml(kInterfaces, &raw_error));
        error.reset(raw_error);
        if (!node_) return fail(std::string("the tray's interfaces do not parse: ") + error->message);
        TRY(export_object(kItemPath, "org.kde.StatusNotifierItem"));
        TRY(export_object(kMenuPath, "com.canonical.dbusmenu"));

        // Process 4242 gets "org.kde.StatusNotifierItem-4242-1". The last part is fixed, so the
        // name tells processes apart, not several trays within one process. It is kept in a field
        // because every later registration sends it again.
        bus_name_ = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
        owner_id_ = g_bus_own_name_on_connection(connection_.get(), bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                                 nullptr, nullptr, nullptr, nullptr);
        // The watch set up next reports through the main loop, which has not run yet at this
        // point. Asking synchronously gives presence() a meaningful answer as soon as create()
        // returns.
        presence_ = watcher_present() ? TrayPresence::Shown : TrayPresence::NoHost;
        // Called at once when a watcher is there, and again each time one
        // (re)appears: each gets the item registered.
        watch_id_ = g_bus_watch_name_on_connection(connection_.get(), kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                   on_watcher_appeared, on_watcher_vanished, this, nullptr);
        return {};
    }

    TrayPresence presence() const override { return presence_; }

private:
    // Registers one interface at one path, with `this` as the callback data. The table has no
    // setter, which fits the XML, where every property is read-only.
    Result<void> export_object(const char* path, const char* interface) {
        static const GDBusInterfaceVTable vtable{on_method_call, on_get_property, nullptr, {}};
        // Borrowed from node_, so it is not freed here.
        GDBusInterfaceInfo* info = g_dbus_node_info_lookup_interface(node_.get(), interface);
        GError* raw_error = nullptr;
        guint id = g_dbus_connection_register_object(connection_.get(), path, info, &vtable, this, nullptr,
                                                     &raw_error);
        GErrorPtr error(raw_error);
        if (id == 0) return fail(std::string("the tray cannot be put on the session bus: ") + error->message);
        // Remembered for the destructor; an id of 0 means failure and never gets this far.
        object_ids_.push_back(id);
        return {};
    }

    bool watcher_present() {
        // Naming the reply type makes GIO turn any other reply into an error, so the unpacking
        // below can rely on a boolean. An error or a timeout counts as no watcher; if one is there
        // after all, on_watcher_appeared corrects presence_ later.
        GVariant* reply = g_dbus_connection_call_sync(
            connection_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "NameHasOwner", g_variant_new("(s)", kWatcherName), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
            kPresenceQueryMs, nullptr, nullptr);
        if (!reply) return false;
        gboolean owned = FALSE;
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
        return owned;
    }

    static void on_watcher_appeared(GDBusConnection* connection, const gchar*, const gchar* owner, gpointer self) {
        auto* tray = static_cast<DbusTray*>(self);
        tray->presence_ = TrayPresence::Shown;
        // Addressed to the unique name of the owner that just appeared, so the call reaches that
        // very process even if the well-known name changes hands. No reply is awaited: Shown means
        // that a watcher is on the bus, not that it has accepted the item.
        g_dbus_connection_call(connection, owner, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
                               g_variant_new("(s)", tray->bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                               nullptr, nullptr, nullptr);
    }

    // A panel that ends (or restarts) takes the icon with it.
    static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer self) {
        static_cast<DbusTray*>(self)->presence_ = TrayPresence::NoHost;
    }

    // ---- org.kde.StatusNotifierItem ----

    GVariant* icon_pixmaps() const {
        // The builder gets its full type up front, so an empty pixmaps_ still gives a correctly
        // typed empty array.
        GVariantBuilder list;
        g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
        for (const TrayPixmap& p : pixmaps_) {
            // Copies the pixels, so the reply does not depend on pixmaps_ staying alive. The "@ay"
            // below inserts this finished value as it is.
            GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, p.argb.data(), p.argb.size(), 1);
            g_variant_builder_add(&list, "(ii@ay)", p.width, p.height, bytes);
        }
        return g_variant_builder_end(&list);
    }

    // An array without elements has nothing to infer its type from, so the element type is spelled
    // out.
    static GVariant* no_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

    // Returns a new floating value that the receiver takes over, or null for an unknown name,
    // which on_get_property turns into a D-Bus error. The type of each value must match the one
    // declared in kInterfaces.
    GVariant* item_property(std::string_view name) const {
        if (name == "Category") return g_variant_new_string("ApplicationStatus");
        if (name == "Id") return g_variant_new_string(spec_.id.c_str());
        if (name == "Title") return g_variant_new_string(spec_.title.c_str());
        if (name == "Status") return g_variant_new_string("Active");
        if (name == "WindowId") return g_variant_new_int32(0);
        if (name == "IconPixmap") return icon_pixmaps();
        if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return no_pixmaps();
        if (name == "IconName" || name == "OverlayIconName" || name == "AttentionIconName" ||
            name == "AttentionMovieName") {
            return g_variant_new_string("");
        }
        if (name == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", no_pixmaps(), spec_.title.c_str(), "");
        // FALSE tells the host that the item is more than a menu, so a plain click should come as
        // Activate instead of opening the menu.
        if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
        if (name == "Menu") return g_variant_new_object_path(kMenuPath);
        return nullptr;
    }

    void icon_event(TrayIconEvent event) {
        if (spec_.on_icon_event) spec_.on_icon_event(event);
    }

    // Both ways of showing the menu end here: the GTK popup through on_popup_item, and a menu
    // drawn by the host through menu_method.
    void menu_event(std::string id) {
        if (spec_.on_menu_event) spec_.on_menu_event(id);
    }

    static void on_popup_item(GtkMenuItem* item, gpointer self) {
        const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "pw-tray-id"));
        if (id) static_cast<DbusTray*>(self)->menu_event(id);
    }

    // For hosts that ask the item to show its menu instead of drawing it.
    void show_popup(int x, int y) {
        // Built on the first request and reused afterwards, which works because the entries do not
        // change.
        if (!menu_) {
            GtkWidget* menu = gtk_menu_new();
            // A new widget starts with a floating reference; sinking it gives menu_ a real one to
            // hold.
            g_object_ref_sink(menu);
            menu_.reset(GTK_MENU(menu));
            for (const TrayMenuEntry& entry : spec_.menu) {
                GtkWidget* item = gtk_menu_item_new_with_label(entry.text.c_str());
                // The item owns this copy of the id and frees it when it is destroyed, so
                // on_popup_item can read it without a lookup in spec_.
                g_object_set_data_full(G_OBJECT(item), "pw-tray-id", g_strdup(entry.id.c_str()), g_free);
                g_signal_connect(item, "activate", G_CALLBACK(on_popup_item), this);
                gtk_menu_shell_append(GTK_MENU_SHELL(menu_.get()), item);
            }
            gtk_widget_show_all(GTK_WIDGET(menu_.get()));
        }
        GdkWindow* root = gdk_get_default_root_window();
        // A rectangle of one pixel in root window coordinates. With both anchors at the north
        // west, a request for (1200, 30) puts the menu's top left corner there, unless GTK has to
        // move it to fit the screen.
        GdkRectangle at{x, y, 1, 1};
        // The host's request comes over the bus, not as an input event of ours: the menu gets
        // a press of the pointer as its trigger, which it grabs with (GTK warns without one).
        GdkEvent* trigger = gdk_event_new(GDK_BUTTON_PRESS);
        // Freeing the event drops a reference to its window, so the event needs one of its own;
        // without it the root window would lose a reference on every popup.
        trigger->button.window = GDK_WINDOW(g_object_ref(root));
        trigger->button.time = GDK_CURRENT_TIME;
        trigger->button.button = GDK_BUTTON_SECONDARY;
        gdk_event_set_device(trigger, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(root))));
        gtk_menu_popup_at_rect(menu_.get(), root, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, trigger);
        gdk_event_free(trigger);
    }

    // Activate becomes a left click and ContextMenu opens the popup. SecondaryActivate and Scroll
    // both arrive as Other, and the amount and direction of a scroll are dropped.
    void item_method(const std::string& method, GVariant* parameters, GDBusMethodInvocation* invocation) {
        gint32 x = 0, y = 0;
        if (method == "ContextMenu" || method == "Activate" || method == "SecondaryActivate") {
            g_variant_get(parameters, "(ii)", &x, &y);
        }
        // Answered before acting, so the host does not wait while the program's callback runs or
        // the popup opens. The reply consumes the invocation, which is why the coordinates are
        // read first.
        g_dbus_method_invocation_return_value(invocation, nullptr);
        if (method == "Activate") {
            icon_event(TrayIconEvent::LeftButtonUp);
        } else if (method == "ContextMenu") {
            show_popup(x, y);
        } else {
            icon_event(TrayIconEvent::Other);
        }
    }

    // ---- com.canonical.dbusmenu ----
    // Item n (from 1) is the menu's n-th entry; 0 is the root.

    bool is_item(gint32 id) const { return id >= 1 && std::size_t(id) <= spec_.menu.size(); }

    // The id must be the root or satisfy is_item, since it is used as an index without a check: id
    // 3 reads menu[2]. The callers test it first. The list of wanted property names that a host
    // may send is not applied, so it gets the full set.
    GVariant* item_properties(gint32 id) const {
        GVariantBuilder props;
        g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
        if (id == kRootId) {
            // Tells the host that the root has children to show; without it the menu may be taken
            // for a plain entry.
            g_variant_builder_add(&props, "{sv}", "children-display", g_variant_new_string("submenu"));
        } else {
            const TrayMenuEntry& entry = spec_.menu[std::size_t(id) - 1];
            g_variant_builder_add(&props, "{sv}", "type", g_variant_new_string("standard"));
            g_variant_builder_add(&props, "{sv}", "label", g_variant_new_string(entry.text.c_str()));
            g_variant_builder_add(&props, "{sv}", "enabled", g_variant_new_boolean(TRUE));
            g_variant_builder_add(&props, "{sv}", "visible", g_variant_new_boolean(TRUE));
        }
        return g_variant_builder_end(&props);
    }

    // Builds the node (id, properties, children). A depth of 0 leaves the children out, 1 includes
    // the entries, and a negative depth, meaning no limit, also passes the test. The recursion
    // ends after one level whatever the depth, because entries have no children.
    GVariant* layout_of(gint32 id, gint32 depth) const {
        GVariantBuilder children;
        g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
        if (id == kRootId && depth != 0) {
            for (gint32 child = 1; is_item(child); ++child) {
                g_variant_builder_add(&children, "v", layout_of(child, depth - 1));
            }
        }
        return g_variant_new("(i@a{sv}av)", id, item_properties(id), &children);
    }

    GVariant* group_properties(GVariant* ids) const {
        GVariantBuilder list;
        g_variant_builder_init(&list, G_VARIANT_TYPE("a(ia{sv})"));
        gsize count = 0;
        // Points into ids rather than at a copy, so the caller may release ids only after this
        // method has returned.
        const auto* wanted = static_cast<const gint32*>(g_variant_get_fixed_array(ids, &count, sizeof(gint32)));
        // An empty request means the whole menu. With 3 entries the loop yields ids 0 to 3 and
        // stops at 4, the first that is neither root nor item.
        if (count == 0) {
            for (gint32 id = 0; id == kRootId || is_item(id); ++id) {
                g_variant_builder_add(&list, "(i@a{sv})", id, item_properties(id));
            }
        }
        for (gsize i = 0; i < count; ++i) {
            // Unknown ids are left out without an error, and repeated ones are answered again:
            // with 3 entries, a request for 2, 9, 2 gives two records for item 2.
            if (wanted[i] == kRootId || is_item(wanted[i])) {
                g_variant_builder_add(&list, "(i@a{sv})", wanted[i], item_properties(wanted[i]));
            }
        }
        return g_variant_builder_end(&list);
    }

    // Answers whether the id is known; a "clicked" on an entry reaches the
    // program after the caller has its answer.
    bool menu_item_event(gint32 id, const char* event_id, std::vector<std::string>& clicked) const {
        // The root is a known id, so its events are accepted although they do nothing. Events
        // other than "clicked" on an entry are likewise accepted and ignored.
        if (id != kRootId && !is_item(id)) return false;
        if (is_item(id) && std::string_view(event_id) == "clicked") clicked.push_back(spec_.menu[std::size_t(id) - 1].id);
        return true;
    }

    // Each branch answers the invocation exactly once. Clicks are gathered as copies of the entry
    // ids and delivered at the very end, when the parameters and the invocation are no longer
    // needed.
    void menu_method(const std::string& method, GVariant* parameters, GDBusMethodInvocation* invocation) {
        std::vector<std::string> clicked;
        if (method == "GetLayout") {
            gint32 parent = 0, depth = 0;
            g_variant_get_child(parameters, 0, "i", &parent);
            g_variant_get_child(parameters, 1, "i", &depth);
            // Checked here because layout_of does not check, and an unknown id would index past
            // the end of the menu.
            if (parent != kRootId && !is_item(parent)) {
                g_dbus_method_invocation_return_dbus_error(invocation, "com.canonical.dbusmenu.Error.UnknownId",
                                                           "no such menu item");
                return;
            }
            g_dbus_method_invocation_return_value(invocation,
                                                  g_variant_new("(u@(ia{sv}av))", kLayoutRevision, layout_of(parent, depth)));
        } else if (method == "GetGroupProperties") {
            // This is a reference of our own, held until the reply has been built from it.
            GVariant* ids = g_variant_get_child_value(parameters, 0);
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(@a(ia{sv}))", group_properties(ids)));
            g_variant_unref(ids);
        } else if (method == "GetProperty") {
            gint32 id = 0;
            const char* name = nullptr;
            g_variant_get(parameters, "(i&s)", &id, &name);
            // The value is looked up in the full property set, which keeps one source for all
            // three query methods. An unknown id and an unknown name both end in the same error.
            GVariant* props = (id == kRootId || is_item(id)) ? item_properties(id) : nullptr;
            GVariant* value = props ? g_variant_lookup_value(props, name, nullptr) : nullptr;
            // The set is still floating, so it is sunk before being released. The value found in
            // it has its own reference and survives.
            if (props) g_variant_unref(g_variant_ref_sink(props));
            if (!value) {
                g_dbus_method_invocation_return_dbus_error(invocation, "com.canonical.dbusmenu.Error.UnknownProperty",
                                                           "no such property");
                return;
            }
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
            g_variant_unref(value);
        } else if (method == "Event") {
            gint32 id = 0;
            const char* event_id = nullptr;
            g_variant_get_child(parameters, 0, "i", &id);
            // "&s" borrows the string from the parameters, so it must be used before the
            // invocation is answered.
            g_variant_get_child(parameters, 1, "&s", &event_id);
            if (!menu_item_event(id, event_id, clicked)) {
                g_dbus_method_invocation_return_dbus_error(invocation, "com.canonical.dbusmenu.Error.UnknownId",
                                                           "no such menu item");
                return;
            }
            g_dbus_method_invocation_return_value(invocation, nullptr);
        } else if (method == "EventGroup") {
            GVariantIter* events = nullptr;
            g_variant_get(parameters, "(a(isvu))", &events);
            GVariantBuilder errors;
            g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
            gint32 id = 0;
            const char* event_id = nullptr;
            GVariant* data = nullptr;
            guint32 timestamp = 0;
            // The loop function releases `data` before each new round and after the last one.
            // Leaving the loop early would make that release the caller's job.
            while (g_variant_iter_loop(events, "(i&svu)", &id, &event_id, &data, &timestamp)) {
                // A bad id does not stop the rest. With 2 entries, clicks on 1 and 9 give the
                // reply [9], and the click on entry 1 is still delivered.
                if (!menu_item_event(id, event_id, clicked)) g_variant_builder_add(&errors, "i", id);
            }
            g_variant_iter_free(events);
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(ai)", &errors));
        } else if (method == "AboutToShow") {
            // No update is ever needed, since the layout handed out before still holds.
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
        } else if (method == "AboutToShowGroup") {
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai@ai)",
                                                                            g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                                                                            g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
        } else {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                                       "no such method");
        }
        // Runs after the reply, so a callback that takes long does not keep the host waiting. The
        // error branches that return early have no clicks to lose.
        for (std::string& id : clicked) menu_event(std::move(id));
    }

    GVariant* menu_property(std::string_view name) const {
        if (name == "Version") return g_variant_new_uint32(3);
        if (name == "TextDirection") return g_variant_new_string("ltr");
        if (name == "Status") return g_variant_new_string("normal");
        // A length of 0 gives an empty string array, and the null pointer is not read.
        if (name == "IconThemePath") return g_variant_new_strv(nullptr, 0);
        return nullptr;
    }

    // Both objects share this entry point. GIO passes on calls to the two registered interfaces,
    // so whatever is not the menu's belongs to the item.
    static void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar* interface,
                               const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                               gpointer self) {
        auto* tray = static_cast<DbusTray*>(self);
        if (std::string_view(interface) == "com.canonical.dbusmenu") {
            tray->menu_method(method, parameters, invocation);
        } else {
            tray->item_method(method, parameters, invocation);
        }
    }

    static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar* interface,
                                     const gchar* name, GError** error, gpointer self) {
        auto* tray = static_cast<DbusTray*>(self);
        GVariant* value = std::string_view(interface) == "com.canonical.dbusmenu" ? tray->menu_property(name)
                                                                                 : tray->item_property(name);
        // GIO expects the error to be set whenever a getter returns null.
        if (!value) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
        return value;
    }

    TraySpec spec_;
    // In the order of the spec's images, minus those that did not decode.
    std::vector<TrayPixmap> pixmaps_;
    // Stays null when there is no session bus; the destructor tests it before unregistering.
    GObjectPtr<GDBusConnection> connection_;
    std::unique_ptr<GDBusNodeInfo, NodeInfoUnref> node_;
    std::vector<guint> object_ids_;
    std::string bus_name_;
    guint owner_id_ = 0;
    guint watch_id_ = 0;
    TrayPresence presence_ = TrayPresence::NoHost;
    // Null until a host first asks for the popup.
    GObjectPtr<GtkMenu> menu_;
};

}  // namespace

// The object is on the heap before start() hands out its address, and moving the pointer out
// leaves it in place. If start() fails, the tray is destroyed here and its destructor undoes the
// steps already taken.
Result<std::unique_ptr<SniTray>> SniTray::create(TraySpec spec) {
    auto tray = std::make_unique<DbusTray>(std::move(spec));
    TRY(tray->start());
    return std::unique_ptr<SniTray>(std::move(tray));
}

}  // namespace pw
