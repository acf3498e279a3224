#include "app/run.h"

#include <pthread.h>
#include <unistd.h>

#include <chrono>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "app/app_config.h"
#include "app/host_settings.h"
#include "app/later_launches.h"
#include "app/quit_deadline.h"
#include "app/update_wiring.h"
#include "assets/media_commands.h"
#include "assets/media_usage.h"
#include "assets/original_commands.h"
#include "assets/package_commands.h"
#include "assets/picture_version_request.h"
#include "assets/picture_versions.h"
#include "clipboard/clipboard_commands.h"
#include "cloud/asset_commands.h"
#include "cloud/browser_sign_in_commands.h"
#include "cloud/http_client.h"
#include "cloud/cloud_api_commands.h"
#include "cloud/outbox/cloud_workspace_commands.h"
#include "cloud/outbox/outbox_commands.h"
#include "cloud/copy_local_project.h"
#include "cloud/workspace_select.h"
#include "cloud/session_commands.h"
#include "commands/dispatcher.h"
#include "app/media_scheme_wiring.h"

#include "core/atomic_file.h"
#include "core/blocking_pool.h"
#include "core/process_shutdown.h"
#include "host/gtk/engine_processes.h"
#include "host/gtk/gtk_clipboard.h"
#include "remote/remote_commands.h"
#include "host/gtk/gtk_host.h"
#include "storage/workspace_commands.h"
#include "web_assets/web_assets.h"

namespace pw {
namespace {

constexpr size_t kContextStack = 8 * 1024 * 1024;
// A restart's wait for the engine's helpers to end, well inside the quit
// bound; they take a few milliseconds unless one is stuck.
constexpr std::chrono::milliseconds kEngineEndBound{2000};
// The same once the quit bound is reached, where the restart is already late.
constexpr std::chrono::milliseconds kStuckEngineEndBound{400};

// What the built-in configuration gives the host.
struct AppContext {
    const AppIdentity* identity = nullptr;
    const MainWindowConfig* main_window = nullptr;
    const WebAssetTable* web_assets = nullptr;
};

Result<AppContext> generate_context() {
    AppContext context{&app_identity(), &main_window_config(), &embedded_web_assets()};
    if (context.web_assets->entries.empty()) return fail("the embedded web UI is empty");
    return context;
}

// The configuration is built on a thread of its own with a large stack, as
// the start-up has always done, and joined before anything else happens.
std::optional<Result<AppContext>> build_context_on_big_stack() {
    struct Slot {
        std::optional<Result<AppContext>> result;
    } slot;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kContextStack);
    pthread_t thread;
    int rc = pthread_create(
        &thread, &attr,
        [](void* data) -> void* {
            static_cast<Slot*>(data)->result = generate_context();
            return nullptr;
        },
        &slot);
    pthread_attr_destroy(&attr);
    if (rc != 0) return std::nullopt;
    pthread_join(thread, nullptr);
    return std::move(slot.result);
}

std::filesystem::path xdg_dir(const char* variable, const char* fallback_under_home) {
    const char* value = std::getenv(variable);
    if (value && *value == '/') return value;
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home ? home : "/") / fallback_under_home;
}

// Commands run on the pool; what they hand to windows goes through here.
// The host runs undelayed work at once when called on the main thread; a
// timer always queues it, as MainLoop promises.
constexpr std::chrono::milliseconds kQueued{1};

class HostMainLoop final : public MainLoop {
public:
    explicit HostMainLoop(HostApp& app) : app_(app) {}
    void post(std::function<void()> work) override { app_.post_to_main(std::move(work), kQueued); }

private:
    HostApp& app_;
};

void answer_not_found(BridgeRequest request, BridgeRespond respond) {
    respond(BridgeReply{BridgeReply::Kind::Error, "Command " + request.command + " not found"});
}

[[noreturn]] void stop_start_up(const std::string& error) {
    std::fprintf(stderr, "无法启动苇匣: %s\n", error.c_str());
    std::exit(1);
}

}  // namespace

void show_main_window(HostApp& app) {
    (void)app.unminimize_window("main");
    (void)app.show_window("main");
    (void)app.focus_window("main");
}

Result<void> emit_to_main(HostApp& app, std::string_view event) { return app.emit_to("main", event, nullptr); }

void request_quit(HostApp& app) {
    show_main_window(app);
    (void)emit_to_main(app, "desktop-quit-request");
}

RunEventAction on_run_event(HostApp& app, const ExitRequested& event) {
    if (event.code) return RunEventAction::Pass;
    request_quit(app);
    return RunEventAction::Prevent;
}

void on_terminate_signal(HostApp& app) {
    (void)emit_to_main(app, "desktop-quit-request");
    app.post_to_main([&app] { app.request_exit(0); },
                     std::chrono::duration_cast<std::chrono::milliseconds>(kTerminateGrace));
}

// After the loop: nothing stays on screen, waits that can stop do, and the
// process ends (or restarts) within the bound whatever a task does.
void end_within_bound(GtkHostHandle& host, int code, char** argv, const char* restart_program) {
    host.hide_all_windows_now();
    begin_process_shutdown();
    // Taken now, while allocating is safe: when the bound is reached, a stuck
    // thread may hold any lock, the allocator's among them.
    EngineHelperHandles helpers;
    if (code == kRestartExitCode) helpers = take_engine_helper_handles();
    arm_quit_deadline(kQuitBound, [code, argv, helpers, restart_program]() mutable {
        // No stdio here: a stream lock held by a stuck thread would hold this one too.
        if (code == kRestartExitCode) {
            end_engine_helpers_now(helpers, kStuckEngineEndBound);
            execv(restart_program, argv);
        }
        _exit(code == kRestartExitCode ? 1 : code);
    });
}

int run(int argc, char** argv, RunHooks hooks) {
    std::vector<std::string> args(argv, argv + argc);
    // Before any window or database: a later launch only hands itself over.
    InstanceStart instance = start_single_instance(args, app_identity().identifier);
    if (instance.ends_here) return instance.exit_code;

    auto context = build_context_on_big_stack();
    if (!context) {
        std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
        std::abort();
    }
    if (!*context) {
        std::fprintf(stderr, "building the application configuration failed: %s\n", context->error().text.c_str());
        return 101;
    }
    const AppContext& ctx = **context;

    const char* test_setting = std::getenv("PLUMWEFT_TEST_AUTOMATION");
    HostOptions options;
    options.args = args;
    options.identifier = std::string(ctx.identity->identifier);
    options.product_name = std::string(ctx.identity->product_name);
    options.version = std::string(ctx.identity->version);
    options.data_dir = xdg_dir("XDG_DATA_HOME", ".local/share") / options.identifier;
    options.cache_dir = xdg_dir("XDG_CACHE_HOME", ".cache") / options.identifier;
    options.pages = embedded_pages(hooks.web_assets ? *hooks.web_assets : *ctx.web_assets);
    if (auto endpoint = cloud_endpoint_from_environment(); endpoint.origin) {
        if (auto origin = CloudOrigin::parse(*endpoint.origin)) options.cloud_origin = origin->text();
    }
    options.test_setting = test_setting && std::string_view(test_setting) == "1";
    const std::string website = update_website(options.test_setting);
    options.website = website;
    // A WebDriver session may drive the program only in a test run; an
    // installed program ignores the switch.
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--automation") options.automation = options.test_setting;
    }
    options.bridge_body_limits = bridge_body_limits();
    options.on_run_event = on_run_event;
    options.on_terminate = on_terminate_signal;
    options.open_external = hooks.open_external ? hooks.open_external : open_with_default_handler;
    options.answer_file_dialog = hooks.answer_file_dialog;
    auto updates = std::make_shared<UpdateWiring>(UpdateWiringSettings{
        options.identifier, options.product_name, options.version, options.data_dir, options.test_setting});
    options.updater = [updates](UpdaterCall call) { updates->handle(std::move(call)); };

    // The data folder holds the user's boards and sessions: owner only. A
    // failure here shows again, with its text, where the folder is needed.
    (void)create_private_folders(options.data_dir);
    if (auto ok = init_gtk_x11(); !ok) stop_start_up(ok.error().text);
    auto host = GtkHostHandle::create(std::move(options));
    if (!host) stop_start_up(host.error().text);
    HostApp& app = host->app();

    // The asset scheme's scope grows in the setup step, once the local store
    // (and with it the media folder) has opened.
    if (auto ok = host->create_main_window(main_window_settings(*ctx.main_window)); !ok) stop_start_up(ok.error().text);
    std::optional<ProgramSetup> program;
    if (hooks.setup) {
        auto made = hooks.setup(app);
        if (!made) stop_start_up(made.error().text);
        program = std::move(*made);
    }
    if (instance.instance) {
        auto pending = program ? program->desktop.pending_open_canvas : std::make_shared<PendingOpenCanvas>();
        listen_for_later_launches(*instance.instance, app, std::move(pending), std::move(hooks.observe_later_launch),
                                  hooks.later_launch_deadline);
    }

    // Declared after the host so they go first: the pool waits for running
    // tasks while the host can still deliver their answers.
    HostMainLoop main_loop(app);
    BlockingPool pool;
    updates->set_runner([&pool](std::function<void()> work, std::function<void()> on_incomplete) {
        pool.spawn(std::move(work), [on_incomplete = std::move(on_incomplete)](std::string) { on_incomplete(); });
    });
    std::optional<Dispatcher> dispatcher;
    BridgeHandler handler = answer_not_found;
    auto clipboard = std::make_shared<ClipboardLine>(make_gtk_clipboard());
    if (program) {
        dispatcher.emplace(program->app_state, pool, main_loop);
        add_desktop_commands(*dispatcher, std::move(program->desktop));
        add_session_commands(*dispatcher);
        add_cloud_api_commands(*dispatcher);
        // One queue for every way a picture arrives: imports and cloud downloads
        // share its few decoding workers.
        auto picture_versions = std::make_shared<PictureVersionQueue>();
        add_asset_commands(*dispatcher, AssetCommandOptions{picture_versions});
        add_browser_sign_in_commands(*dispatcher, BrowserSignInServices{[&app] { show_main_window(app); },
                                                                        std::string(ctx.identity->product_name)});
        add_workspace_commands(*dispatcher, cloud_workspace_work());
        MediaCommandOptions media;
        media.account_media_folder = account_media_folder;
        media.versions = picture_versions;
        add_media_commands(*dispatcher, std::move(media));
        OriginalCommandOptions originals;
        originals.account_media_folder = account_media_folder;
        add_original_commands(*dispatcher, std::move(originals));
        MediaUsageIo media_usage_io = system_media_usage_io();
        if (hooks.media_usage_clock) media_usage_io.now = hooks.media_usage_clock;
        add_media_usage_commands(*dispatcher, std::move(media_usage_io));
        PackageCommandOptions packages;
        packages.account_media_folder = account_media_folder;
        add_package_commands(*dispatcher, std::move(packages));
        RemoteCommandOptions remote;
        if (hooks.remote_policy) remote.policy = *hooks.remote_policy;
        remote.account_media_folder = account_media_folder;
        remote.update_page_url = website;
        add_remote_commands(*dispatcher, std::move(remote));
        add_workspace_select_command(*dispatcher);
        add_copy_local_project_command(*dispatcher);
        add_outbox_commands(*dispatcher);
        add_cloud_transition_commands(*dispatcher);
        ClipboardCommandOptions clipboard_options;
        clipboard_options.line = clipboard;
        clipboard_options.account_media_folder = account_media_folder;
        add_clipboard_commands(*dispatcher, std::move(clipboard_options));
        handler = dispatcher->bridge_handler();
    }
    if (hooks.dispatcher) handler = hooks.dispatcher(app, std::move(handler));
    host->set_bridge_handler(std::move(handler));
    host->set_scheme_services(SchemeServices{
        [&pool](std::function<void()> work, std::function<void()> on_incomplete) {
            pool.spawn(std::move(work), [on_incomplete = std::move(on_incomplete)](std::string) { on_incomplete(); });
        },
        program ? cloudasset_scheme_handler(program->app_state) : SchemeHandler{}, answer_asset_or_version});

    int code = host->run_loop();
    // Copies still waiting on the clipboard fail now rather than at their bound.
    clipboard->stop();
    store_gtk_clipboard();
    // A restart after an update runs the installed copy, not the old one.
    const std::string restart_program = updates->restart_program();
    end_within_bound(*host, code, argv, restart_program.c_str());
    pool.shutdown();
    if (code == kRestartExitCode) {
        end_engine_processes(kEngineEndBound);
        execv(restart_program.c_str(), argv);
        std::fprintf(stderr, "restart failed\n");
        return 1;
    }
    return code;
}

}  // namespace pw
