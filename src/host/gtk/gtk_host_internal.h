#pragma once
// The GTK backend's shared state, used by gtk_host.cpp (windows, schemes,
// bridge, events) and host_operations.cpp (what pages may ask of the host).

// gtk_host.h first: the bridge contract must be seen before the JSON alias.
#include "host/gtk/gtk_host.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <string>

#include "core/json.h"
#include "host/crash_count.h"
#include "host/gtk/file_drop_target.h"
#include "host/gtk/gobject_ptr.h"
#include "host/gtk/sni_tray.h"
#include "host/media_server.h"
#include "host/window_state.h"

namespace pw {

struct HostWindow {
    std::string label;
    GtkWindow* window = nullptr;  // owned by GTK until destroyed
    WebKitWebView* view = nullptr;
    // The last press on the page, for moves and resizes the page starts.
    guint press_button = 0;
    double press_x_root = 0;
    double press_y_root = 0;
    guint32 press_time = 0;
    // A press on the page not yet released, and a move the page asked for
    // during it: the move starts only once the pointer has travelled, so
    // that the second press of a double-click still reaches the page.
    bool button_held = false;
    bool move_pending = false;
    CrashCount crashes;
    bool bypass_navigation_lock = false;
    bool keeps_state = false;
    bool keep_above = false;
    int min_width = 0;
    int min_height = 0;
};

class GtkHost final : public HostApp, public HostTestControl {
public:
    explicit GtkHost(HostOptions options);
    ~GtkHost() override;

    Result<void> init();

    // HostApp
    const std::vector<std::string>& args() const override { return options_.args; }
    const std::filesystem::path& data_dir() const override { return options_.data_dir; }
    std::string_view identifier() const override { return options_.identifier; }
    AssetScope& asset_scope() override { return scope_; }
    bool has_window(std::string_view label) const override;
    Result<void> create_window(const WindowSpec& spec) override;
    Result<void> unminimize_window(std::string_view label) override;
    Result<void> show_window(std::string_view label) override;
    Result<void> focus_window(std::string_view label) override;
    Result<void> hide_window(std::string_view label) override;
    Result<void> emit_to(std::string_view label, std::string_view event, const Json& payload) override;
    void request_exit(std::optional<int> code) override;
    void post_to_main(std::function<void()> task, std::chrono::milliseconds delay) override;
    HostTestControl* test_control() override { return options_.test_setting ? this : nullptr; }
    Result<TrayPresence> create_tray(TraySpec spec) override;
    void set_window_event_observer(WindowEventObserver observer) override { window_events_ = std::move(observer); }
    std::shared_ptr<CollectorWindow> collector_window() override;  // collector_window_x11.cpp
    TrayPresence tray_presence() const override;

    // HostTestControl
    Result<void> load_unchecked(std::string_view label, std::string_view uri) override;
    Result<void> request_close(std::string_view label) override;
    void eval_in(std::string_view label, std::string body, std::function<void(Result<std::string>)> done) override;

    void set_bridge_handler(BridgeHandler handler) { bridge_ = std::move(handler); }
    void set_scheme_services(SchemeServices services);  // media_schemes.cpp
    Result<void> create_main_window(const MainWindowSettings& settings);
    int run_loop();
    // Unmaps every window and waits until the display server has done it.
    void hide_all_windows_now();

    // Host operations (host_operations.cpp). `respond` is exactly-once.
    void run_host_operation(HostWindow& caller, const std::string& name, const BridgeRequest& request,
                            BridgeRespond respond);

    HostWindow* find_window(std::string_view label);
    HostWindow* find_window(WebKitWebView* view);
    const HostOptions& options() const { return options_; }
    void close_request(HostWindow& window);
    void destroy_window(HostWindow& window);
    Result<void> save_window_states_now();
    void restore_window_state(HostWindow& window);

    // Signal trampolines need these.
    void on_ipc_request(WebKitURISchemeRequest* request);
    void on_app_request(WebKitURISchemeRequest* request);
    void on_asset_request(WebKitURISchemeRequest* request);
    void on_cloudasset_request(WebKitURISchemeRequest* request);
    gboolean on_decide_policy(HostWindow& window, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
    void on_web_process_terminated(HostWindow& window, WebKitWebProcessTerminationReason reason);
    void on_window_destroyed(GtkWindow* window);
    void note_geometry(HostWindow& window);
    void notify_window_event(HostWindow& window, WindowEventKind kind);
    GtkWidget* view_for_automation();

private:
    Result<HostWindow*> build_window(const WindowSpec& spec, const std::string& start_uri, int min_width,
                                     int min_height);
    std::string startup_script(std::string_view label) const;
    FileDropHandlers file_drop_handlers(const WindowSpec& spec);
    std::string body_limits_json() const;
    std::string csp() const;
    void schedule_state_save();
    void serve_scheme(WebKitURISchemeRequest* request, std::string_view origin_prefix, SchemeHandler handler);

    HostOptions options_;
    AssetScope scope_;
    std::unique_ptr<MediaServer> media_;
    GObjectPtr<WebKitWebContext> context_;
    BridgeHandler bridge_;
    SchemeServices schemes_;
    std::map<std::string, std::unique_ptr<HostWindow>, std::less<>> windows_;
    WindowStates states_;
    guint state_save_source_ = 0;
    std::optional<int> exit_code_;
    GMainLoop* loop_ = nullptr;
    std::unique_ptr<SniTray> tray_;
    WindowEventObserver window_events_;
    std::shared_ptr<CollectorWindow> collector_;
};

}  // namespace pw
