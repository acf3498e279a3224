// A StatusNotifierWatcher for the desktop suite, standing in for a panel's:
// it owns the watcher's name on the session bus, accepts items and reports
// each registration as one JSON line on standard output. "ready" comes first,
// once the name is owned. SIGTERM ends it.

#include <gio/gio.h>
#include <glib-unix.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Answers D-Bus calls from a GLib main loop, with one Watcher as the state every callback shares.
// Registrations append to its item list, property reads build their reply from that list, and the
// loop runs until SIGTERM or the loss of the name quits it. The object is exported before the name
// is requested, so a client that sees the name appear finds the object already there.
constexpr const char* kInterface = R"XML(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  </interface>
</node>)XML";

// Items stay in order of registration; a service that registers twice is listed twice, and nothing
// removes an entry.
struct Watcher {
    GMainLoop* loop = nullptr;
    std::vector<std::string> items;
};

// Quotes the text and puts a backslash before each quote or backslash, so a"b comes out as "a\"b".
// The text must not be null.
std::string json_string(const char* text) {
    std::string out = "\"";
    for (const char* c = text; *c; ++c) {
        if (*c == '"' || *c == '\\') out += '\\';
        out += *c;
    }
    return out + "\"";
}

void on_call(GDBusConnection* connection, const gchar* sender, const gchar*, const gchar*, const gchar* method,
             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* watcher = static_cast<Watcher*>(data);
    const char* service = nullptr;
    // Borrows the string from parameters, hence the copy into items. GDBus checks arguments
    // against the interface XML first, so both methods arrive here with exactly one string.
    g_variant_get(parameters, "(&s)", &service);
    if (std::string(method) == "RegisterStatusNotifierItem") {
        watcher->items.emplace_back(service);
        std::printf("{\"registered\":%s,\"sender\":%s}\n", json_string(service).c_str(), json_string(sender).c_str());
        // Output to a pipe is buffered in blocks; without the flush a reader would not see the
        // line yet.
        std::fflush(stdout);
        g_dbus_connection_emit_signal(connection, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                      "StatusNotifierItemRegistered", g_variant_new("(s)", service), nullptr);
    }
    // Neither method declares a result, so null sends an empty reply. A host registration gets
    // this reply and changes nothing.
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                 gpointer data) {
    auto* watcher = static_cast<Watcher*>(data);
    std::string property(name);
    if (property == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
    if (property == "ProtocolVersion") return g_variant_new_int32(0);
    // Reached for RegisteredStatusNotifierItems, the one declared property left; with no items it
    // yields an empty array.
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
    for (const std::string& item : watcher->items) g_variant_builder_add(&list, "s", item.c_str());
    return g_variant_builder_end(&list);
}

void on_name_acquired(GDBusConnection*, const gchar*, gpointer) {
    std::printf("ready\n");
    std::fflush(stdout);
}

void on_name_lost(GDBusConnection*, const gchar*, gpointer data) {
    std::fprintf(stderr, "the watcher's name is taken or the bus is gone\n");
    g_main_loop_quit(static_cast<Watcher*>(data)->loop);
}

gboolean on_sigterm(gpointer data) {
    g_main_loop_quit(static_cast<Watcher*>(data)->loop);
    return G_SOURCE_REMOVE;
}

}  // namespace

int main() {
    Watcher watcher;
    watcher.loop = g_main_loop_new(nullptr, FALSE);
    GError* error = nullptr;
    GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!connection) {
        std::fprintf(stderr, "no session bus: %s\n", error->message);
        return 1;
    }
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, nullptr);
    static const GDBusInterfaceVTable vtable{on_call, on_get, nullptr, {}};
    g_dbus_connection_register_object(connection, "/StatusNotifierWatcher", node->interfaces[0], &vtable, &watcher,
                                      nullptr, nullptr);
    // Without queueing, a name owned by another process ends the run through on_name_lost instead
    // of waiting for it.
    guint owner = g_bus_own_name_on_connection(connection, "org.kde.StatusNotifierWatcher",
                                               G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, on_name_acquired, on_name_lost,
                                               &watcher, nullptr);
    // GLib runs the handler from the main loop, not in signal context, so it may quit the loop
    // directly.
    g_unix_signal_add(SIGTERM, on_sigterm, &watcher);
    g_main_loop_run(watcher.loop);
    g_bus_unown_name(owner);
    g_dbus_node_info_unref(node);
    g_object_unref(connection);
    g_main_loop_unref(watcher.loop);
    return 0;
}
