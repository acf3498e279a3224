/*
 * Runs the web interface in GTK windows: it builds them around WebKit views, serves the pages' own
 * URI schemes, and carries commands from page to program and events back. init must succeed before
 * a window is built, because the web context and the media server go into each view. windows_ owns
 * the window records, while the GTK widgets and signal handlers hold raw pointers to them, so the
 * order of teardown matters. A page's command goes through a caller check, a size-limited body
 * read and a dispatch; its reply returns on the main loop. request_exit settles the exit code and
 * stops the loop, after which run_loop saves the window geometry.
 */
#include "host/gtk/gtk_host.h"

#include <glib-unix.h>
#include <glib/gstdio.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "host/gtk/file_drop_target.h"
#include "host/gtk/gtk_host_internal.h"
#include "host/gtk/software_gl.h"
#include "host/ipc_protocol.h"
#include "host/navigation.h"
#include "host/permissions.h"

namespace pw {
namespace {

constexpr int kEdgeGrip = 6;  // pixels at the border of a frameless window that resize it

// The page's fixed event dispatcher, called with the event name and the
// payload as JSON text; nothing of either is ever spliced into script.
constexpr const char* kDispatchBody =
    "const host = window.__PLUMWEFT_HOST__;"
    "if (host) host.events.dispatch(name, JSON.parse(payload));"
    "return null;";

// Files dropped from another program, with the drop point in CSS pixels.
constexpr std::string_view kFileDropEvent = "native-file-drop";

// Carries a std::function through GLib's untyped pointer; free_main_task is the destroy notify
// that deletes it after its single run.
struct MainTask {
    std::function<void()> task;
};

gboolean run_main_task(gpointer data) {
    static_cast<MainTask*>(data)->task();
    return G_SOURCE_REMOVE;
}

void free_main_task(gpointer data) { delete static_cast<MainTask*>(data); }

void free_string(gpointer data) { delete static_cast<std::string*>(data); }

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Finishes a scheme request with a whole body held in memory.
void finish_request(WebKitURISchemeRequest* request, int status, const std::string& content_type,
                    std::string body, const HeaderList& headers) {
    // The body moves into a heap string that GBytes wraps without copying. free_string deletes it
    // when the last reference goes, which may be well after this function returns, since WebKit
    // reads the stream later.
    auto* owned = new std::string(std::move(body));
    GBytesPtr bytes(g_bytes_new_with_free_func(owned->data(), owned->size(), free_string, owned));
    auto stream = adopt_gobject(g_memory_input_stream_new_from_bytes(bytes.get()));
    auto response = adopt_gobject(webkit_uri_scheme_response_new(stream.get(), g_bytes_get_size(bytes.get())));
    webkit_uri_scheme_response_set_status(response.get(), status, nullptr);
    if (!content_type.empty()) webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
    SoupMessageHeaders* soup_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // The headers given here replace the response's own, the type included.
    if (!content_type.empty()) soup_message_headers_replace(soup_headers, "Content-Type", content_type.c_str());
    // Appending, unlike replacing, lets a name that occurs twice in `headers` be sent twice.
    for (const auto& [name, value] : headers) soup_message_headers_append(soup_headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), soup_headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// An absent header gives nullopt and a present but empty one gives an empty string, so callers can
// tell the two apart.
std::optional<std::string> request_header(WebKitURISchemeRequest* request, const char* name) {
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    if (!headers) return std::nullopt;
    const char* value = soup_message_headers_get_one(headers, name);
    if (!value) return std::nullopt;
    return std::string(value);
}

// The pages and the ipc scheme are different origins, so without these headers the page's script
// could not read the answers. The allowed origin is fixed, not copied from the request.
HeaderList cors_headers() {
    return {{"Access-Control-Allow-Origin", std::string(kAppOrigin)}, {"Vary", "Origin"}};
}

// Keeps a request going while its body is read asynchronously. It holds its own reference to the
// request, and a copy of the label instead of a window pointer, because the window may close in
// the meantime.
struct IpcCall {
    GtkHost* host;
    GObjectPtr<WebKitURISchemeRequest> request;
    std::string command;
    std::string label;
};

// This and the next three functions are plain C entry points; `self` is the host pointer given at
// registration in init.
void on_app_scheme(WebKitURISchemeRequest* request, gpointer self) {
    static_cast<GtkHost*>(self)->on_app_request(request);
}
void on_ipc_scheme(WebKitURISchemeRequest* request, gpointer self) {
    static_cast<GtkHost*>(self)->on_ipc_request(request);
}
void on_asset_scheme(WebKitURISchemeRequest* request, gpointer self) {
    static_cast<GtkHost*>(self)->on_asset_request(request);
}
void on_cloudasset_scheme(WebKitURISchemeRequest* request, gpointer self) {
    static_cast<GtkHost*>(self)->on_cloudasset_request(request);
}

GtkWidget* on_create_web_view(WebKitAutomationSession*, gpointer self) {
    return static_cast<GtkHost*>(self)->view_for_automation();
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
    auto* host = static_cast<GtkHost*>(self);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, host->options().product_name.c_str());
    unsigned major = 0, minor = 0, micro = 0;
    // Parts the version lacks keep their zero: "2.5" gives 2, 5, 0. Parsing stops at the first
    // mismatch, so "1.4.2-beta" gives 1, 4, 2.
    std::sscanf(host->options().version.c_str(), "%u.%u.%u", &major, &minor, &micro);
    webkit_application_info_set_version(info, guint64(major), guint64(minor), guint64(micro));
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), self);
}

GtkHost* host_of(GtkWidget* widget) {
    return static_cast<GtkHost*>(g_object_get_data(G_OBJECT(widget), "pw-host"));
}
// Returns null once destroy_window has cleared the entry, which is why the signal handlers test it
// first. "pw-host" is not cleared, so host_of still works while the widget is being destroyed.
HostWindow* window_of(GtkWidget* widget) {
    return static_cast<HostWindow*>(g_object_get_data(G_OBJECT(widget), "pw-window"));
}

gboolean on_delete_event(GtkWidget* widget, GdkEvent*, gpointer) {
    if (auto* w = window_of(widget)) host_of(widget)->close_request(*w);
    return TRUE;  // the page decides; the host never lets the window manager destroy it
}

void on_destroy(GtkWidget* widget, gpointer) { host_of(widget)->on_window_destroyed(GTK_WINDOW(widget)); }

// The geometry is noted first, so a listener told of the change finds it already recorded. FALSE
// lets GTK go on with its own handling of the event.
gboolean on_configure(GtkWidget* widget, GdkEvent*, gpointer) {
    if (auto* w = window_of(widget)) {
        host_of(widget)->note_geometry(*w);
        host_of(widget)->notify_window_event(*w, WindowEventKind::Configured);
    }
    return FALSE;
}

gboolean on_focus_change(GtkWidget* widget, GdkEventFocus* event, gpointer) {
    if (auto* w = window_of(widget)) {
        host_of(widget)->notify_window_event(*w, event->in ? WindowEventKind::FocusIn : WindowEventKind::FocusOut);
    }
    return FALSE;
}

Json dragged_files_json(const std::vector<std::string>& paths) {
    Json files = Json::array();
    for (const std::string& path : paths) {
        GStatBuf info{};
        // A path that cannot be examined is still listed, with size 0.
        const double size = g_stat(path.c_str(), &info) == 0 ? double(info.st_size) : 0.0;
        gchar* name = g_path_get_basename(path.c_str());
        files.push_back(Json{{"name", name}, {"size", size}, {"path", path}});
        g_free(name);
    }
    return files;
}

gboolean on_window_state(GtkWidget* widget, GdkEventWindowState*, gpointer) {
    if (auto* w = window_of(widget)) host_of(widget)->note_geometry(*w);
    return FALSE;
}

// Corners are tested before sides, since a corner point satisfies both. In an 800 by 600 window
// the point (795, 3) is right (795 >= 794) and top (3 < 6), so it gives the north-east corner;
// (793, 300) touches no edge and gives nullopt.
std::optional<GdkWindowEdge> edge_at(GtkWindow* window, double x, double y) {
    int width = gtk_widget_get_allocated_width(GTK_WIDGET(window));
    int height = gtk_widget_get_allocated_height(GTK_WIDGET(window));
    bool left = x < kEdgeGrip, right = x >= width - kEdgeGrip;
    bool top = y < kEdgeGrip, bottom = y >= height - kEdgeGrip;
    if (top && left) return GDK_WINDOW_EDGE_NORTH_WEST;
    if (top && right) return GDK_WINDOW_EDGE_NORTH_EAST;
    if (bottom && left) return GDK_WINDOW_EDGE_SOUTH_WEST;
    if (bottom && right) return GDK_WINDOW_EDGE_SOUTH_EAST;
    if (top) return GDK_WINDOW_EDGE_NORTH;
    if (bottom) return GDK_WINDOW_EDGE_SOUTH;
    if (left) return GDK_WINDOW_EDGE_WEST;
    if (right) return GDK_WINDOW_EDGE_EAST;
    return std::nullopt;
}

// Records every press before deciding anything, because on_view_motion later needs the press point
// of presses that lie nowhere near an edge. It then starts a resize if a single primary press fell
// on the border of a frameless, resizable window. TRUE keeps that press from the page; in all
// other cases the page receives it.
gboolean on_view_button_press(GtkWidget* view, GdkEventButton* event, gpointer data) {
    auto* w = static_cast<HostWindow*>(data);
    w->press_button = event->button;
    w->press_x_root = event->x_root;
    w->press_y_root = event->y_root;
    w->press_time = event->time;
    w->button_held = true;
    // A new press cancels a window move still waiting from an earlier one.
    w->move_pending = false;
    if (event->type != GDK_BUTTON_PRESS || event->button != GDK_BUTTON_PRIMARY) return FALSE;
    if (gtk_window_get_decorated(w->window) || !gtk_window_get_resizable(w->window)) return FALSE;
    GdkWindowState state = gdk_window_get_state(gtk_widget_get_window(GTK_WIDGET(w->window)));
    if (state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) return FALSE;
    int x = 0, y = 0;
    // The event is measured from the view, whereas edge_at compares against the size of the whole
    // window.
    gtk_widget_translate_coordinates(view, GTK_WIDGET(w->window), int(event->x), int(event->y), &x, &y);
    auto edge = edge_at(w->window, x, y);
    if (!edge) return FALSE;
    gtk_window_begin_resize_drag(w->window, *edge, int(event->button), int(event->x_root), int(event->y_root),
                                 event->time);
    return TRUE;
}

gboolean on_view_button_release(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* w = static_cast<HostWindow*>(data);
    // Letting go of another button leaves the recorded press and its pending move alone.
    if (event->button == w->press_button) {
        w->button_held = false;
        w->move_pending = false;
    }
    return FALSE;
}

// Starts a pending window move once the pointer has gone far enough with the button still down.
// Everything here returns FALSE, so the page keeps receiving motion.
gboolean on_view_motion(GtkWidget* view, GdkEventMotion* event, gpointer data) {
    auto* w = static_cast<HostWindow*>(data);
    if (!w->move_pending) return FALSE;
    // GDK's five button masks are consecutive bits: button 3 shifts the first mask by 2 and gives
    // GDK_BUTTON3_MASK. Any other button gives 0, so the test below drops the pending move.
    const guint held_mask = w->press_button >= 1 && w->press_button <= 5 ? GDK_BUTTON1_MASK << (w->press_button - 1) : 0;
    if (!(event->state & held_mask)) {
        w->move_pending = false;  // released where the view could not see it
        return FALSE;
    }
    // Below the threshold the move stays pending, and the next motion is again measured from the
    // original press point, so slow drags add up.
    if (!gtk_drag_check_threshold(view, int(w->press_x_root), int(w->press_y_root), int(event->x_root),
                                  int(event->y_root))) {
        return FALSE;
    }
    w->move_pending = false;
    // Queued motion may trail a release already made: a move begun then
    // would hold the pointer until the next click.
    GdkModifierType now_held{};
    // Asks for the device's present state, as opposed to the state stored in the event.
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(view)));
    gdk_window_get_device_position(gtk_widget_get_window(view), pointer, nullptr, nullptr, &now_held);
    if (!(now_held & held_mask)) return FALSE;
    // From the press point, so the window keeps the spot the pointer took hold of.
    gtk_window_begin_move_drag(w->window, int(w->press_button), int(w->press_x_root), int(w->press_y_root),
                               event->time);
    return FALSE;
}

// The web UI draws its own menus; the engine's (Back, Reload, and without
// a spelling checker no suggestions either) never opens.
gboolean on_engine_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
    return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    auto* w = static_cast<HostWindow*>(data);
    return host_of(GTK_WIDGET(w->window))->on_decide_policy(*w, decision, type);
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* w = static_cast<HostWindow*>(data);
    host_of(GTK_WIDGET(w->window))->on_web_process_terminated(*w, reason);
}

// GLib calls this from the main loop and not from inside the signal handler, so the callback may
// do ordinary work. Keeping the source installed means a second signal is delivered too.
gboolean on_sigterm(gpointer self) {
    auto* host = static_cast<GtkHost*>(self);
    if (host->options().on_terminate) host->options().on_terminate(*host);
    return G_SOURCE_CONTINUE;
}

}  // namespace

// GDK reads GDK_BACKEND when it opens the display, so the variable has to be set before
// gtk_init_check.
Result<void> init_gtk_x11() {
    // Windows rely on X11 for shapes, stacking and the collector's placement.
    setenv("GDK_BACKEND", "x11", 1);
    choose_web_drawing_mode();
    if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the X display");
    return {};
}

Result<void> open_with_default_handler(const std::string& uri) {
    GError* raw_error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &raw_error)) {
        GErrorPtr error(raw_error);
        return fail(error ? error->message : "no program opens " + uri);
    }
    return {};
}

GtkHost::GtkHost(HostOptions options) : options_(std::move(options)) {}

// Tears down in a fixed order: the timer first, then the windows, then the loop. destroy_window
// consults both exit_code_ and loop_, and it erases the entry itself, so the while loop gets
// shorter on every pass.
GtkHost::~GtkHost() {
    if (!exit_code_) exit_code_ = 0;  // lets destroy_window take the main window down too
    // The timer's callback holds a raw pointer to this host and must not fire after it is gone.
    if (state_save_source_) g_source_remove(state_save_source_);
    while (!windows_.empty()) destroy_window(*windows_.begin()->second);
    if (loop_) g_main_loop_unref(loop_);
}

// The media server comes first because csp() and startup_script() read its addresses for each
// window. Any failing TRY returns at once, leaving the host without the parts that follow.
Result<void> GtkHost::init() {
    auto secret = TRY(random_secret_hex());
    media_ = TRY(MediaServer::start(scope_, std::move(secret)));

    auto manager = adopt_gobject(webkit_website_data_manager_new(
        "base-data-directory", (options_.data_dir / "webview").c_str(), "base-cache-directory",
        (options_.cache_dir / "webview").c_str(), nullptr));
    context_ = adopt_gobject(webkit_web_context_new_with_website_data_manager(manager.get()));
    WebKitWebContext* context = context_.get();
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_web_context_register_uri_scheme(context, "app", on_app_scheme, this, nullptr);
    webkit_web_context_register_uri_scheme(context, "ipc", on_ipc_scheme, this, nullptr);
    webkit_web_context_register_uri_scheme(context, "asset", on_asset_scheme, this, nullptr);
    webkit_web_context_register_uri_scheme(context, "cloudasset", on_cloudasset_scheme, this, nullptr);
    // Registered as secure, these schemes are not blocked as mixed content; registered for CORS,
    // they can be fetched across origins, as the app pages do with ipc.
    for (const char* scheme : {"app", "ipc", "asset", "cloudasset"}) {
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
    }

    if (options_.automation) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), this);
    }

    // A file that cannot be loaded counts as no saved geometry. This has to happen before any
    // window is built, since build_window restores from states_.
    states_ = load_window_states(options_.data_dir / kWindowStateFileName).value_or(WindowStates{});
    // Ctrl+C in a terminal and a closed terminal end the program the same way.
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(signal, on_sigterm, this);
    return {};
}

std::string GtkHost::csp() const { return options_.pages.content_security_policy(media_->origin()); }

// The refusal is encoded twice on purpose. The inner call makes the JSON text that serves as the
// response body, and the outer one makes that text a string within the limits object. A message
// abc thus reaches the script as the five characters "abc", quotes included, ready to send.
std::string GtkHost::body_limits_json() const {
    const IpcBodyLimits& limits = options_.bridge_body_limits;
    return to_json_text(Json{{"bytes", limits.bytes},
                             {"json", limits.json},
                             {"refusal", to_json_text(Json(std::string(kIpcBodyTooLarge)))}});
}

// A string body is counted exactly only when it might be too long: one UTF-16 unit takes at most 3
// UTF-8 bytes, so with a limit of 300 a string of 100 units passes uncounted and one of 101 is
// measured. A limit of 0 turns the check off, and body types it cannot size count as 0 and are
// sent. Each listen call makes its own entry, so the same function can be registered twice and
// removed separately; dispatch walks a copy, so listeners may add or remove entries meanwhile.
std::string GtkHost::startup_script(std::string_view label) const {
    // Only the app origin's top frame gets the desktop flag and the event hub.
    // The label, media base, cloud origin and website are the host's own
    // values, written as JSON literals.
    return R"JS((() => {
  if (window.top !== window || location.protocol !== 'app:' || location.host !== 'localhost') return;
  // WebKit copies a request body into the program before the bridge sees
  // it, so a body larger than any command takes is refused here, unsent,
  // with the answer the bridge would give it.
  const limits = )JS" + body_limits_json() + R"JS(;
  const sendFetch = window.fetch.bind(window);
  const utf8Length = (text) => {
    let n = 0;
    for (let i = 0; i < text.length; i++) {
      const c = text.charCodeAt(i);
      if (c < 0x80) n += 1; else if (c < 0x800) n += 2;
      else if (c >= 0xd800 && c < 0xdc00 && i + 1 < text.length) { n += 4; i++; } else n += 3;
    }
    return n;
  };
  const bodySize = (body, limit) => {
    if (typeof body === 'string') return body.length * 3 > limit ? utf8Length(body) : body.length;
    if (body instanceof ArrayBuffer || ArrayBuffer.isView(body)) return body.byteLength;
    if (body instanceof Blob) return body.size;
    return 0;
  };
  const isJson = (type) => String(type ?? '').split(';')[0].replace(/ +$/, '').toLowerCase() === 'application/json';
  window.fetch = function fetch(input, init) {
    const url = typeof input === 'string' ? input : input instanceof URL ? input.href : input?.url;
    const body = init?.body;
    if (body != null && String(url).startsWith('ipc://localhost/')) {
      const type = new Headers(init.headers ?? {}).get('content-type') ??
        (typeof body === 'string' ? 'text/plain;charset=UTF-8' : body instanceof Blob ? body.type : '');
      const limit = isJson(type) ? limits.json : limits.bytes;
      if (limit > 0 && bodySize(body, limit) > limit) {
        return Promise.resolve(new Response(limits.refusal, { status: 400, headers: { 'content-type': 'application/json' } }));
      }
    }
    return sendFetch(input, init);
  };
  const listeners = new Map();
  const events = Object.freeze({
    dispatch(name, payload) {
      const set = listeners.get(name);
      if (!set) return;
      for (const fn of [...set]) {
        try { fn(payload); } catch (error) { console.error(error); }
      }
    },
    listen(name, fn) {
      let set = listeners.get(name);
      if (!set) { set = new Set(); listeners.set(name, set); }
      const entry = (payload) => fn(payload);
      set.add(entry);
      return () => { set.delete(entry); };
    },
  });
  const host = Object.freeze({ label: )JS" +
           to_json_text(Json(std::string(label))) + ", mediaBase: " + to_json_text(Json(media_->base())) +
           ", cloudOrigin: " + to_json_text(options_.cloud_origin ? Json(*options_.cloud_origin) : Json(nullptr)) +
           ", website: " + to_json_text(options_.website.empty() ? Json(nullptr) : Json(options_.website)) +
           R"JS(, events });
  Object.defineProperty(window, '__PLUMWEFT_HOST__', { value: host });
  Object.defineProperty(window, '__PLUMWEFT_DESKTOP__', { value: true });
})();)JS";
}

// The handlers keep the label, not the window record, and emit_to looks it up each time; if the
// window is gone the result is an error that is dropped. Without a drag event name the page hears
// only the drop, with its position. With one, it hears "over", "leave" and "drop" under that name,
// with file names and sizes but no position.
FileDropHandlers GtkHost::file_drop_handlers(const WindowSpec& spec) {
    const std::string label = spec.label;
    if (spec.file_drag_event.empty()) {
        return FileDropHandlers{nullptr, nullptr, [this, label](FileDrop drop) {
                                    (void)emit_to(label, kFileDropEvent,
                                                  Json{{"paths", drop.paths}, {"x", drop.x}, {"y", drop.y}});
                                }};
    }
    const std::string event = spec.file_drag_event;
    const auto send = [this, label, event](const char* phase, const std::vector<std::string>& paths) {
        (void)emit_to(label, event, Json{{"phase", phase}, {"files", dragged_files_json(paths)}});
    };
    return FileDropHandlers{[send](const std::vector<std::string>& paths) { send("over", paths); },
                            [send] { send("leave", {}); }, [send](FileDrop drop) { send("drop", drop.paths); }};
}

void GtkHost::notify_window_event(HostWindow& window, WindowEventKind kind) {
    if (window_events_) window_events_(window.label, kind);
}

// Creates the window, its view and its record, and loads the start page. Labels are unique, so a
// repeated one fails before anything is made. The returned pointer is borrowed from windows_.
Result<HostWindow*> GtkHost::build_window(const WindowSpec& spec, const std::string& start_uri, int min_width,
                                          int min_height) {
    if (windows_.count(spec.label)) return fail("a window labelled " + spec.label + " already exists");
    // The record lives on the heap so that `w` stays valid for the signal handlers when ownership
    // moves into windows_ further down.
    auto owned = std::make_unique<HostWindow>();
    HostWindow* w = owned.get();
    w->label = spec.label;
    w->keeps_state = window_state_is_kept(spec.label);
    w->min_width = min_width;
    w->min_height = min_height;

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    w->window = GTK_WINDOW(window);
    // Both pointers are attached before any signal is connected, so host_of and window_of work
    // from the first event on.
    g_object_set_data(G_OBJECT(window), "pw-host", this);
    g_object_set_data(G_OBJECT(window), "pw-window", w);
    gtk_window_set_title(w->window, spec.title.c_str());
    gtk_window_set_default_size(w->window, spec.width, spec.height);
    gtk_window_set_decorated(w->window, spec.decorations);
    gtk_window_set_resizable(w->window, spec.resizable);
    gtk_window_set_keep_above(w->window, spec.always_on_top);
    w->keep_above = spec.always_on_top;
    gtk_window_set_skip_taskbar_hint(w->window, spec.skip_taskbar);
    gtk_window_set_accept_focus(w->window, spec.focus);
    // A tool window floats as a utility: it stays out of the pager, takes no focus when it
    // appears, and shows on every workspace.
    if (spec.tool_window) {
        gtk_window_set_type_hint(w->window, GDK_WINDOW_TYPE_HINT_UTILITY);
        gtk_window_set_skip_pager_hint(w->window, TRUE);
        gtk_window_set_focus_on_map(w->window, FALSE);
        gtk_window_stick(w->window);
    }
    if (min_width > 0 || min_height > 0) {
        GdkGeometry geometry{};
        geometry.min_width = min_width;
        geometry.min_height = min_height;
        gtk_window_set_geometry_hints(w->window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
    // Both coordinates are needed; with only one given the window is centred. A saved position
    // replaces either choice later on.
    if (spec.x && spec.y) {
        gtk_window_move(w->window, *spec.x, *spec.y);
    } else {
        gtk_window_set_position(w->window, GTK_WIN_POS_CENTER);
    }

    bool transparent = false;
    if (spec.transparent) {
        GdkScreen* screen = gtk_widget_get_screen(window);
        GdkVisual* visual = gdk_screen_get_rgba_visual(screen);
        // Transparency takes both a visual with an alpha channel and a running compositor;
        // otherwise the window stays opaque. The visual has to be set before the window is
        // realized.
        if (visual && gdk_screen_is_composited(screen)) {
            gtk_widget_set_visual(window, visual);
            gtk_widget_set_app_paintable(window, TRUE);
            transparent = true;
        }
    }

    auto content = adopt_gobject(webkit_user_content_manager_new());
    // Running at document start puts the host object in place before the page's own scripts look
    // for it.
    auto script = webkit_user_script_new(startup_script(spec.label).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content.get(), script);
    webkit_user_script_unref(script);

    auto settings = adopt_gobject(webkit_settings_new());
    g_object_set(settings.get(), "enable-developer-extras", options_.test_setting, "javascript-can-open-windows-automatically",
                 FALSE, "media-playback-requires-user-gesture", FALSE, "enable-write-console-messages-to-stdout",
                 options_.test_setting, nullptr);

    const std::string policy = csp();
    // The context, content manager, automation flag and content policy can be given to a web view
    // only while it is being constructed, hence one g_object_new call.
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(),
                                              "user-content-manager", content.get(), "settings", settings.get(),
                                              "is-controlled-by-automation", options_.automation,
                                              "default-content-security-policy", policy.c_str(), nullptr));
    w->view = WEBKIT_WEB_VIEW(view);
    if (transparent) {
        GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(w->view, &clear);
    }
    gtk_container_add(GTK_CONTAINER(window), view);
    // A window that cannot be resized takes the view's natural size unless told its own.
    if (spec.tool_window) gtk_widget_set_size_request(view, spec.width, spec.height);

    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete_event), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), nullptr);
    g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), nullptr);
    g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), nullptr);
    g_signal_connect(view, "button-press-event", G_CALLBACK(on_view_button_press), w);
    g_signal_connect(view, "button-release-event", G_CALLBACK(on_view_button_release), w);
    g_signal_connect(view, "motion-notify-event", G_CALLBACK(on_view_motion), w);
    g_signal_connect(view, "context-menu", G_CALLBACK(on_engine_context_menu), nullptr);
    // The pw:: prefix selects the free function; inside this class the bare name would find the
    // member of the same name.
    g_signal_connect(view, "decide-policy", G_CALLBACK(pw::on_decide_policy), w);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(pw::on_web_process_terminated), w);
    attach_file_drop_target(w->view, file_drop_handlers(spec));
    g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_change), nullptr);
    g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus_change), nullptr);

    // The record must be in the map before the page loads: the page's first command is matched to
    // its window by looking the view up in windows_.
    windows_.emplace(spec.label, std::move(owned));
    if (w->keeps_state) restore_window_state(*w);
    // The view is shown and loading starts even if the window itself stays hidden, so the page can
    // be ready when the window is shown later.
    gtk_widget_show(view);
    webkit_web_view_load_uri(w->view, start_uri.c_str());
    if (spec.visible) gtk_widget_show(window);
    return w;
}

Result<void> GtkHost::create_main_window(const MainWindowSettings& settings) {
    const WindowSpec& spec = settings.window;
    TRY(build_window(spec, std::string(kAppOrigin) + "/" + spec.page, settings.min_width, settings.min_height));
    return {};
}

Result<void> GtkHost::create_window(const WindowSpec& spec) {
    if (spec.label.empty()) return fail("a window needs a label");
    TRY(build_window(spec, std::string(kAppOrigin) + "/" + spec.page, 0, 0));
    return {};
}

// The pointer is borrowed and ends with the window, so code that waits should keep the label and
// look it up again.
HostWindow* GtkHost::find_window(std::string_view label) {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
}

// Maps a request's view back to its window; null means that no window here owns the view.
HostWindow* GtkHost::find_window(WebKitWebView* view) {
    for (auto& [label, w] : windows_) {
        if (w->view == view) return w.get();
    }
    return nullptr;
}

bool GtkHost::has_window(std::string_view label) const { return windows_.find(label) != windows_.end(); }

namespace {
Result<HostWindow*> require_window(GtkHost& host, std::string_view label) {
    HostWindow* w = host.find_window(label);
    if (!w) return fail("window not found: " + std::string(label));
    return w;
}
}  // namespace

Result<void> GtkHost::unminimize_window(std::string_view label) {
    HostWindow* w = TRY(require_window(*this, label));
    gtk_window_deiconify(w->window);
    return {};
}

Result<void> GtkHost::show_window(std::string_view label) {
    HostWindow* w = TRY(require_window(*this, label));
    gtk_widget_show(GTK_WIDGET(w->window));
    return {};
}

Result<void> GtkHost::focus_window(std::string_view label) {
    HostWindow* w = TRY(require_window(*this, label));
    // Presenting also shows a hidden window and restores a minimized one, so this does more than
    // move the focus.
    gtk_window_present(w->window);
    return {};
}

Result<void> GtkHost::hide_window(std::string_view label) {
    HostWindow* w = TRY(require_window(*this, label));
    gtk_widget_hide(GTK_WIDGET(w->window));
    return {};
}

// Success means the script call was handed to WebKit, not that a listener ran. The origin check
// keeps payloads, such as dropped file paths, from a view that has moved to some other page.
Result<void> GtkHost::emit_to(std::string_view label, std::string_view event, const Json& payload) {
    HostWindow* w = TRY(require_window(*this, label));
    const char* uri = webkit_web_view_get_uri(w->view);
    if (!uri || !is_app_origin_uri(uri)) return fail("window " + std::string(label) + " shows no application page");
    std::string name(event);
    // A GVariant string must be valid UTF-8, so the name is checked before it is wrapped.
    if (!g_utf8_validate(name.data(), gssize(name.size()), nullptr)) return fail("event name is not UTF-8");
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&args, "{sv}", "name", g_variant_new_string(name.c_str()));
    g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(to_json_text(payload).c_str()));
    // No world name is given, so this runs in the page's main script world, where the startup
    // script defined the host object.
    webkit_web_view_call_async_javascript_function(w->view, kDispatchBody, -1, g_variant_builder_end(&args),
                                                   nullptr, nullptr, nullptr, nullptr, nullptr);
    return {};
}

// Asks for the program's end; the run-event callback may prevent it. A prevented request leaves
// exit_code_ empty, so a later one is asked afresh, whereas after an accepted one further requests
// do nothing. If the loop does not exist yet, the stored code alone makes run_loop return without
// starting it.
void GtkHost::request_exit(std::optional<int> code) {
    post_to_main(
        [this, code] {
            if (exit_code_) return;
            RunEventAction action =
                options_.on_run_event ? options_.on_run_event(*this, ExitRequested{code}) : RunEventAction::Pass;
            if (action == RunEventAction::Prevent) return;
            exit_code_ = code.value_or(0);
            if (loop_) g_main_loop_quit(loop_);
        },
        std::chrono::milliseconds(0));
}

Result<TrayPresence> GtkHost::create_tray(TraySpec spec) {
    if (tray_) return fail("the tray exists already");
    tray_ = TRY(SniTray::create(std::move(spec)));
    return tray_->presence();
}

// Having no tray reads as NoHost, which close_request treats like any other state in which the
// icon is not shown.
TrayPresence GtkHost::tray_presence() const {
    return tray_ ? tray_->presence() : TrayPresence::NoHost;
}

// Runs the task once under the default main context. Without a delay, GLib may run it inside this
// very call when the calling thread owns that context, so callers must not count on returning
// first. From another thread it is queued for the loop. With a positive delay it is always a
// timer.
void GtkHost::post_to_main(std::function<void()> task, std::chrono::milliseconds delay) {
    auto* data = new MainTask{std::move(task)};
    if (delay.count() <= 0) {
        g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_main_task, data, free_main_task);
    } else {
        g_timeout_add_full(G_PRIORITY_DEFAULT, guint(delay.count()), run_main_task, data, free_main_task);
    }
}

// An exit accepted before this call skips the loop altogether. The geometry is saved on both
// paths, which catches changes whose one-second timer had not fired yet.
int GtkHost::run_loop() {
    if (!exit_code_) {
        loop_ = g_main_loop_new(nullptr, FALSE);
        g_main_loop_run(loop_);
    }
    (void)save_window_states_now();
    return exit_code_.value_or(0);
}

void GtkHost::hide_all_windows_now() {
    for (auto& [label, w] : windows_) gtk_widget_hide(GTK_WIDGET(w->window));
    // The loop has ended, so nothing else sends the requests out.
    if (GdkDisplay* display = gdk_display_get_default()) gdk_display_sync(display);
}

// Decides what closing means. Windows other than main are destroyed outright, and the record `w`
// refers to is gone afterwards. Main either leads to an exit request or is hidden, depending on
// the tray and on whether the page can still be told.
void GtkHost::close_request(HostWindow& w) {
    if (w.label != "main") {
        destroy_window(w);
        return;
    }
    const char* uri = webkit_web_view_get_uri(w.view);
    const bool page_hears = uri && is_app_origin_uri(uri);
    if (tray_presence() != TrayPresence::Shown) {
        // Linux form: without a tray icon nothing could bring a hidden window
        // back or end the program, so the close button quits, through the
        // page when it can save first.
        request_exit(page_hears ? std::nullopt : std::optional<int>(0));
        return;
    }
    // The page saves first and then hides the window; a page that cannot
    // hear the request (crashed, not the application) is hidden at once.
    if (!page_hears || !emit_to(w.label, "window-close-requested", nullptr)) gtk_widget_hide(GTK_WIDGET(w.window));
}

// Takes a window down from the program's side. While the loop runs and no exit has been accepted,
// main is only hidden; once exit_code_ is set, it is destroyed like the others.
void GtkHost::destroy_window(HostWindow& w) {
    if (w.label == "main" && loop_ && !exit_code_) {
        gtk_widget_hide(GTK_WIDGET(w.window));  // the main window lives as long as the process
        return;
    }
    GtkWidget* widget = GTK_WIDGET(w.window);
    // Events sent while GTK destroys the widget then find no record, instead of a pointer to a
    // freed one.
    g_object_set_data(G_OBJECT(widget), "pw-window", nullptr);
    // Erasing the entry destroys the record that `w` refers to, so the label is copied first and
    // `w` is not touched again.
    std::string label = w.label;
    windows_.erase(label);
    gtk_widget_destroy(widget);
}

// Handles a widget destroyed without destroy_window. When the call does come from there, the entry
// has already been erased and the search finds nothing.
void GtkHost::on_window_destroyed(GtkWindow* window) {
    for (auto it = windows_.begin(); it != windows_.end(); ++it) {
        if (it->second->window == window) {
            windows_.erase(it);
            return;
        }
    }
}

GtkWidget* GtkHost::view_for_automation() {
    HostWindow* w = find_window("main");
    return w ? GTK_WIDGET(w->view) : nullptr;
}

// Records where a window is, tells its page, and schedules a save. Hidden or not yet realized
// windows are passed over, so their remembered geometry survives.
void GtkHost::note_geometry(HostWindow& w) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.window));
    if (!gdk || !gtk_widget_get_visible(GTK_WIDGET(w.window))) return;
    GdkWindowState state = gdk_window_get_state(gdk);
    WindowGeometry& g = states_[w.label];
    const WindowGeometry before = g;
    g.maximized = state & GDK_WINDOW_STATE_MAXIMIZED;
    g.fullscreen = state & GDK_WINDOW_STATE_FULLSCREEN;
    int width = 0, height = 0;
    gtk_window_get_size(w.window, &width, &height);
    // Position and size are updated only in the normal state, so the values to return to are kept.
    // A window of 1000 by 700 that is maximized to 1920 by 1080 keeps 1000 by 700 with `maximized`
    // set, while the event below reports 1920 by 1080.
    if (!g.maximized && !g.fullscreen) {
        gtk_window_get_position(w.window, &g.x, &g.y);
        g.width = width;
        g.height = height;
    }
    // Repeated events that change nothing end here. A plain move does change x or y, so it also
    // sends "window-resized", with the same size as before.
    if (g == before) return;
    (void)emit_to(w.label, "window-resized", Json{{"width", width}, {"height", height}});
    if (w.keeps_state) schedule_state_save();
}

// Gathers bursts of changes into one write: the first starts a timer of about a second and later
// ones join it. Moves at 0.0, 0.3 and 0.8 seconds are thus saved together.
void GtkHost::schedule_state_save() {
    if (state_save_source_) return;
    state_save_source_ = g_timeout_add_seconds(
        1,
        [](gpointer self) -> gboolean {
            auto* host = static_cast<GtkHost*>(self);
            // Cleared because GLib removes this source on return; a leftover id would block later
            // saves and make the destructor remove a source that no longer exists.
            host->state_save_source_ = 0;
            (void)host->save_window_states_now();
            return G_SOURCE_REMOVE;
        },
        this);
}

Result<void> GtkHost::save_window_states_now() {
    WindowStates kept;
    for (const auto& [label, g] : states_) {
        // Entries without a positive size are left out, as are windows whose state is not kept. If
        // nothing remains, the existing file is not touched.
        if (window_state_is_kept(label) && g.width > 0 && g.height > 0) kept[label] = g;
    }
    if (kept.empty()) return {};
    std::error_code ec;
    std::filesystem::create_directories(options_.data_dir, ec);
    return save_window_states(options_.data_dir / kWindowStateFileName, kept);
}

// Applies saved geometry before the window is first shown, fitted to the primary monitor's work
// area and the window's minimum size. Without a primary monitor the area passed on is all zeros.
void GtkHost::restore_window_state(HostWindow& w) {
    auto it = states_.find(w.label);
    if (it == states_.end()) return;
    GdkRectangle area{0, 0, 0, 0};
    if (GdkMonitor* monitor = gdk_display_get_primary_monitor(gdk_display_get_default())) {
        gdk_monitor_get_workarea(monitor, &area);
    }
    WindowGeometry g =
        fit_to_work_area(it->second, {area.x, area.y, area.width, area.height}, w.min_width, w.min_height);
    // Withdraws the centring asked for in build_window, so that the move below decides the
    // position.
    gtk_window_set_position(w.window, GTK_WIN_POS_NONE);
    gtk_window_resize(w.window, g.width, g.height);
    gtk_window_move(w.window, g.x, g.y);
    // Comes after the resize and move, so that leaving the maximized state returns to the saved
    // normal size.
    if (g.maximized) gtk_window_maximize(w.window);
    if (g.fullscreen) gtk_window_fullscreen(w.window);
}

// Decides where a view may go. Responses are left to WebKit's default; the two remaining types
// both carry a navigation decision, so the cast below holds. TRUE tells WebKit that the decision
// has been made here.
gboolean GtkHost::on_decide_policy(HostWindow& w, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // The bypass set by load_unchecked is good for a single navigation and is used up here. A
    // request for a new window does not consume it.
    if (w.bypass_navigation_lock && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        w.bypass_navigation_lock = false;
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    // The Super key may be reported as Meta, Super or Mod4 depending on the keyboard setup, so the
    // three masks count as one modifier below.
    guint modifiers = webkit_navigation_action_get_modifiers(action);
    NavigationRequest request{
        .uri = uri ? uri : "",
        .kind = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ? NavigationKind::NewWindow
                                                                     : NavigationKind::Navigate,
        .link_click = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED,
        .mouse_button = webkit_navigation_action_get_mouse_button(action),
        .ctrl = (modifiers & GDK_CONTROL_MASK) != 0,
        .shift = (modifiers & GDK_SHIFT_MASK) != 0,
        .meta = (modifiers & (GDK_META_MASK | GDK_SUPER_MASK | GDK_MOD4_MASK)) != 0,
        .alt = (modifiers & GDK_MOD1_MASK) != 0,
    };
    switch (decide_navigation(request)) {
        case NavigationDecision::Allow:
            webkit_policy_decision_use(decision);
            break;
        case NavigationDecision::OpenExternally:
            webkit_policy_decision_ignore(decision);
            // The outcome is dropped: if no program opens the address, the view simply stays where
            // it is.
            if (options_.open_external) (void)options_.open_external(request.uri.data());
            break;
        case NavigationDecision::Refuse:
            webkit_policy_decision_ignore(decision);
            break;
    }
    return TRUE;
}

void GtkHost::on_web_process_terminated(HostWindow& w, WebKitWebProcessTerminationReason reason) {
    // A process ended through WebKit's own interface was stopped on request and does not count as
    // a crash.
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    // Linux form of a dead WebView: the page is reloaded; a second death
    // within a minute of the one before ends the program, as a crash would.
    if (w.crashes.on_crash(std::chrono::steady_clock::now()) == CrashAction::Reload) {
        webkit_web_view_reload(w.view);
        return;
    }
    // Only main ends the program. Another window whose page keeps dying is no longer reloaded, but
    // it stays open.
    if (w.label == "main") request_exit(0);
}

// Serves the interface's pages. An address outside the app origin gets an ordinary 404 response,
// while a page that cannot be served ends as a load error.
void GtkHost::on_app_request(WebKitURISchemeRequest* request) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    std::string_view u = uri ? uri : "";
    if (!is_app_origin_uri(u)) {
        finish_request(request, 404, "text/plain", "not found", {});
        return;
    }
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto served = options_.pages.serve(path ? path : "/", media_->origin());
    if (!served) {
        GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, served.error().text.c_str()));
        webkit_uri_scheme_request_finish_error(request, error.get());
        return;
    }
    HeaderList headers = served->headers;
    headers.emplace_back("Cache-Control", "no-cache");
    finish_request(request, 200, served->media_type, std::move(served->body), headers);
}

namespace {

// Runs on the main loop and consumes the weak reference, so it must be called no more than once
// per request. The strong reference is taken only to learn whether the view still exists; if it
// does not, the request is released unanswered.
void deliver_ipc_reply(GObjectPtr<WebKitURISchemeRequest> request, GWeakRef* view_ref, BridgeReply reply) {
    auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(view_ref));
    g_weak_ref_clear(view_ref);
    delete view_ref;
    if (!view) return;  // the window is gone; nobody is left to answer
    g_object_unref(view);
    IpcHttpResponse response = ipc_response_for(std::move(reply));
    finish_request(request.get(), response.status, response.content_type, std::move(response.body),
                   cors_headers());
}

// Header names are case-insensitive in HTTP; lower-casing them lets handlers compare against a
// single spelling.
void collect_headers(const char* name, const char* value, gpointer data) {
    std::string lower(name);
    for (auto& c : lower) c = static_cast<char>(g_ascii_tolower(c));
    static_cast<BridgeRequest*>(data)->headers.emplace_back(std::move(lower), value);
}

// The body's size as the request states it: its Content-Length, or the
// length of a stream that knows its end.
std::optional<std::uint64_t> declared_body_size(WebKitURISchemeRequest* request, GInputStream* body) {
    if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request)) {
        if (soup_message_headers_get_encoding(h) == SOUP_ENCODING_CONTENT_LENGTH) {
            return std::uint64_t(soup_message_headers_get_content_length(h));
        }
    }
    // With no stated length the size is found by seeking to the end and back. The old position
    // must be restored because the body is read from this same stream afterwards; if that fails,
    // the size counts as unknown.
    if (!G_IS_SEEKABLE(body) || !g_seekable_can_seek(G_SEEKABLE(body))) return std::nullopt;
    GSeekable* seekable = G_SEEKABLE(body);
    const goffset start = g_seekable_tell(seekable);
    if (!g_seekable_seek(seekable, 0, G_SEEK_END, nullptr, nullptr)) return std::nullopt;
    const goffset end = g_seekable_tell(seekable);
    if (!g_seekable_seek(seekable, start, G_SEEK_SET, nullptr, nullptr) || end < start) return std::nullopt;
    return std::uint64_t(end - start);
}

// A limit of 0 means unlimited. The largest value less one is used because read_body_chunk adds 1
// to the limit, which would wrap the full maximum round to 0.
std::size_t body_limit_of(WebKitURISchemeRequest* request, const IpcBodyLimits& limits) {
    auto type = request_header(request, "Content-Type");
    const std::size_t limit = ipc_body_limit(limits, type ? *type : "");
    return limit == 0 ? std::numeric_limits<std::size_t>::max() - 1 : limit;
}

// One mebibyte, 1,048,576 bytes, is the most a single read asks for.
constexpr std::size_t kBodyChunk = std::size_t(1) << 20;

// State of one asynchronous body read, passed from callback to callback as a raw pointer. It ends
// in one of two ways: refuse_body frees it together with the call, or the end of the stream hands
// the call to `next`. `bytes` is often longer than `filled`, because room is made before each
// read.
template <class Next>
struct BodyRead {
    IpcCall* call;
    GObjectPtr<GInputStream> stream;
    std::string bytes;  // [0, filled) is the body so far
    std::size_t limit;
    Next next;
    std::size_t filled = 0;
};

// Ends a read that cannot go on with the error answer.
template <class Next>
void refuse_body(BodyRead<Next>* read, std::string_view text) {
    // Both objects are taken over here, so the caller must return at once and not touch `read`
    // again.
    std::unique_ptr<BodyRead<Next>> owned(read);
    std::unique_ptr<IpcCall> call(read->call);
    IpcHttpResponse refusal = ipc_response_for(error_reply(std::string(text)));
    finish_request(call->request.get(), refusal.status, refusal.content_type, refusal.body, cors_headers());
}

template <class Next>
void on_body_chunk(GObject* source, GAsyncResult* result, gpointer data);

// `filled` never exceeds the limit here, so `room` is at least 1; a read of zero bytes would look
// like the end of the body. With a limit of 10, the first read asks for 11. A body of exactly 10
// bytes fills 10, and the next one-byte read returns 0 and ends it; a body of 12 reaches 11 and is
// refused.
template <class Next>
void read_body_chunk(BodyRead<Next>* read) {
    // One byte past the limit is asked for, so that an oversized body shows itself.
    const std::size_t room = std::min(kBodyChunk, read->limit + 1 - read->filled);
    if (read->bytes.size() < read->filled + room) read->bytes.resize(read->filled + room);
    // WebKit's stream writes straight into the string, so `bytes` must not be resized or moved
    // until the callback has run.
    g_input_stream_read_async(read->stream.get(), read->bytes.data() + read->filled, room, G_PRIORITY_DEFAULT,
                              nullptr, on_body_chunk<Next>, read);
}

template <class Next>
void on_body_chunk(GObject* source, GAsyncResult* result, gpointer data) {
    auto* read = static_cast<BodyRead<Next>*>(data);
    GError* raw_error = nullptr;
    const gssize got = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &raw_error);
    GErrorPtr error(raw_error);
    if (got < 0) return refuse_body(read, "the request body could not be read");
    // Zero bytes marks the end of the body. The spare room is cut off, and `next` takes over both
    // the bytes and the call.
    if (got == 0) {
        std::unique_ptr<BodyRead<Next>> owned(read);
        read->bytes.resize(read->filled);
        read->next(read->call, std::move(read->bytes));
        return;
    }
    read->filled += std::size_t(got);
    if (read->filled > read->limit) return refuse_body(read, kIpcBodyTooLarge);
    read_body_chunk(read);
}

}  // namespace

// Handles one command from a page. Who is asking is settled before anything else, the preflight
// included; then the address, method and calling window are checked, and last the body is read and
// dispatched. A request refused at the first check gets no CORS headers.
void GtkHost::on_ipc_request(WebKitURISchemeRequest* request) {
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    auto origin = request_header(request, "Origin");
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    const char* view_uri = view ? webkit_web_view_get_uri(view) : nullptr;
    std::optional<std::string_view> origin_view;
    // This view points into `origin`, which therefore has to outlive the check below.
    if (origin) origin_view = *origin;
    if (!ipc_caller_allowed(view_uri ? view_uri : "", origin_view)) {
        IpcHttpResponse refusal = ipc_refusal();
        finish_request(request, refusal.status, refusal.content_type, refusal.body, {});
        return;
    }
    // The browser engine asks first, because a JSON content type or the custom header makes the
    // request a non-simple one. The answer lets it remember the permission for 600 seconds, ten
    // minutes.
    if (method && std::string_view(method) == "OPTIONS") {
        HeaderList headers = cors_headers();
        headers.emplace_back("Access-Control-Allow-Methods", "POST");
        headers.emplace_back("Access-Control-Allow-Headers", "content-type, x-plumweft-generation");
        headers.emplace_back("Access-Control-Max-Age", "600");
        finish_request(request, 204, "", "", headers);
        return;
    }
    auto command = ipc_command_from_uri(webkit_uri_scheme_request_get_uri(request));
    HostWindow* caller = find_window(view);
    if (!command || !caller || !method || std::string_view(method) != "POST") {
        IpcHttpResponse bad = ipc_response_for(error_reply(caller ? "invalid IPC request"
                                                                  : "the calling web view is not a window"));
        finish_request(request, bad.status, bad.content_type, bad.body, cors_headers());
        return;
    }

    // Owned by hand from here on: dispatch, refuse_body or the oversize branch below takes it over
    // and frees it.
    auto* call = new IpcCall{this, ref_gobject(request), std::move(*command), caller->label};
    GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
    // Runs when the whole body is there, possibly long after on_ipc_request has returned. It
    // captures nothing and takes all it needs from `c`, whose host pointer must still be valid
    // then.
    auto dispatch = [](IpcCall* c, std::string body_bytes) {
        std::unique_ptr<IpcCall> owned(c);
        GtkHost* host = c->host;
        WebKitURISchemeRequest* req = c->request.get();
        BridgeRequest bridge;
        bridge.window_label = c->label;
        bridge.command = c->command;
        bridge.body = std::move(body_bytes);
        if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(req)) {
            soup_message_headers_foreach(h, collect_headers, &bridge);
            const char* type = soup_message_headers_get_content_type(h, nullptr);
            bridge.content_type = type ? type : "";
        }
        // A weak reference lets a closed window's view go away while its command is still running.
        // deliver_ipc_reply deletes it.
        auto* view_ref = new GWeakRef;
        g_weak_ref_init(view_ref, webkit_uri_scheme_request_get_web_view(req));
        // The task given to post_to_main must be copyable, which GObjectPtr is not, so the request
        // travels inside a shared pointer.
        auto request_ref = std::make_shared<GObjectPtr<WebKitURISchemeRequest>>(std::move(c->request));
        // A handler may answer later and from another thread; posting the reply brings the WebKit
        // calls back to the main loop.
        BridgeRespond respond = make_once_responder(bridge.command, [host, request_ref, view_ref](BridgeReply reply) {
            host->post_to_main(
                [request_ref, view_ref, reply = std::move(reply)]() mutable {
                    deliver_ipc_reply(std::move(*request_ref), view_ref, std::move(reply));
                },
                std::chrono::milliseconds(0));
        });
        // Looked up afresh by label, as the window may have closed while the body was being read.
        HostWindow* w = host->find_window(bridge.window_label);
        if (!w) {
            respond(error_reply("the calling web view is not a window"));
            return;
        }
        // Host operations are carried out here, after a permission check against the calling
        // window's label. Other names go on to the installed bridge handler.
        if (is_host_operation_name(bridge.command)) {
            PermissionOutcome outcome = check_permission(w->label, bridge.command);
            if (outcome != PermissionOutcome::Allowed) {
                respond(error_reply(permission_refusal_text(outcome, bridge.command)));
                return;
            }
            std::string name = bridge.command;
            host->run_host_operation(*w, name, bridge, std::move(respond));
            return;
        }
        // With no handler installed, a command is answered as an unknown one, so the page's call
        // still finishes.
        if (!host->bridge_) {
            respond(error_reply("Command " + bridge.command + " not found"));
            return;
        }
        host->bridge_(std::move(bridge), std::move(respond));
    };
    if (!body) {
        dispatch(call, {});
        return;
    }
    const std::size_t limit = body_limit_of(request, options_.bridge_body_limits);
    // A stated size over the limit is refused without reading a byte. A body of unknown size is
    // measured as it arrives, in on_body_chunk.
    const std::optional<std::uint64_t> declared = declared_body_size(request, body);
    if (declared && *declared > limit) {
        // No read has been started on this path, so the call and the stream reference are both
        // released here.
        std::unique_ptr<IpcCall> owned(call);
        g_object_unref(body);
        IpcHttpResponse refusal = ipc_response_for(error_reply(std::string(kIpcBodyTooLarge)));
        finish_request(request, refusal.status, refusal.content_type, refusal.body, cors_headers());
        return;
    }
    // The extra chunk reserved below covers the room each read asks for beyond what is filled. For
    // a body of 3 MiB under a larger limit, the final read, which only finds the end, may first
    // stretch the string to 4 MiB.
    auto* read = new BodyRead<decltype(dispatch)>{call, adopt_gobject(body), {}, limit, dispatch};
    // The body goes once from WebKit's stream into the string the command
    // gets; a known size is reserved so the string never regrows.
    if (declared) read->bytes.reserve(std::size_t(*declared) + kBodyChunk);
    read_body_chunk(read);
}

// The flag is set before the load, because on_decide_policy is asked about the navigation and
// consumes it there.
Result<void> GtkHost::load_unchecked(std::string_view label, std::string_view uri) {
    HostWindow* w = TRY(require_window(*this, label));
    w->bypass_navigation_lock = true;
    webkit_web_view_load_uri(w->view, std::string(uri).c_str());
    return {};
}

// Goes through the window's delete event, so close_request decides just as it does for the close
// button.
Result<void> GtkHost::request_close(std::string_view label) {
    HostWindow* w = TRY(require_window(*this, label));
    gtk_window_close(w->window);
    return {};
}

// Runs `body` as the inside of an async function and reports its result as JSON text. "return [1,
// 2]" gives [1,2], and a body that returns nothing gives null. An exception thrown in the page
// arrives as a failure. If the window does not exist, `done` is called before this returns.
void GtkHost::eval_in(std::string_view label, std::string body, std::function<void(Result<std::string>)> done) {
    HostWindow* w = find_window(label);
    if (!w) {
        done(fail("window not found: " + std::string(label)));
        return;
    }
    // Kept on the heap until WebKit reports back; the completion lambda takes ownership and frees
    // it on both of its paths.
    auto* callback = new std::function<void(Result<std::string>)>(std::move(done));
    std::string wrapped = "return JSON.stringify(await (async () => {" + body + "})() ?? null);";
    webkit_web_view_call_async_javascript_function(
        w->view, wrapped.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::function<void(Result<std::string>)>> cb(
                static_cast<std::function<void(Result<std::string>)>*>(data));
            GError* raw_error = nullptr;
            JSCValue* value =
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &raw_error);
            GErrorPtr error(raw_error);
            if (!value) {
                (*cb)(fail(error ? error->message : "script failed"));
                return;
            }
            GCharPtr text(jsc_value_to_string(value));
            g_object_unref(value);
            (*cb)(std::string(text ? text.get() : "null"));
        },
        callback);
}

GtkHostHandle::GtkHostHandle(std::unique_ptr<GtkHost> host) : host_(std::move(host)) {}
// Moving the handle moves only the pointer. The host keeps its address, which the signal handlers
// and scheme callbacks hold.
GtkHostHandle::GtkHostHandle(GtkHostHandle&&) noexcept = default;
GtkHostHandle& GtkHostHandle::operator=(GtkHostHandle&&) noexcept = default;
// Defaulted here, where GtkHost is a complete type, as deleting it through the unique_ptr
// requires.
GtkHostHandle::~GtkHostHandle() = default;

// A handle exists only for a host whose init succeeded; on failure the half-built host is
// destroyed as this returns the error.
Result<GtkHostHandle> GtkHostHandle::create(HostOptions options) {
    auto host = std::make_unique<GtkHost>(std::move(options));
    TRY(host->init());
    return GtkHostHandle(std::move(host));
}

HostApp& GtkHostHandle::app() { return *host_; }
void GtkHostHandle::set_bridge_handler(BridgeHandler handler) { host_->set_bridge_handler(std::move(handler)); }
void GtkHostHandle::set_scheme_services(SchemeServices services) { host_->set_scheme_services(std::move(services)); }
Result<void> GtkHostHandle::create_main_window(const MainWindowSettings& settings) {
    return host_->create_main_window(settings);
}
int GtkHostHandle::run_loop() { return host_->run_loop(); }
void GtkHostHandle::hide_all_windows_now() { host_->hide_all_windows_now(); }

}  // namespace pw
