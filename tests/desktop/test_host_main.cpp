// The desktop program with test-only commands for the end-to-end suite. None
// of these exists in the product's command set; the product's own dispatcher
// answers everything else.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/program_setup.h"
#include "assets/media_usage.h"
#include "app/run.h"
#include "commands/app_state.h"
#include "core/json.h"
#include "desktop/collector/collector.h"
#include "desktop/single_instance.h"
#include "host/ipc_protocol.h"
#include "remote/testing/loopback_policy.h"
#include "support/time_scale.h"
#include "test_host_web_assets.h"

namespace {

using pw::BridgeReply;
using pw::BridgeRequest;
using pw::BridgeRespond;
using pw::HostApp;
using pw::Json;

std::atomic<int> echo_calls{0};
std::atomic<bool> hold_exit{false};  // a page that does not finish quitting
Json later_launches = Json::array();  // main thread only

// test_fail_saves: the next `count` save_workspace calls fail with `message` before they
// reach the product's dispatcher, as a full or broken disk would make them fail.
struct SaveFailures {
    std::mutex lock;
    int remaining = 0;
    std::string message;

    void arm(int count, std::string text) {
        std::lock_guard guard(lock);
        remaining = count;
        message = std::move(text);
    }
    std::optional<std::string> take() {
        std::lock_guard guard(lock);
        if (remaining <= 0) return std::nullopt;
        --remaining;
        return message;
    }
};
SaveFailures save_failures;

// test_hold_store: the local store's lock is taken by a thread that never gives it back, as a
// task stuck on a disk that stopped answering would hold it; every store command after it
// waits on a pool thread, where nothing can cut the wait short.
struct StuckStore {
    std::mutex lock;
    std::condition_variable changed;
    std::shared_ptr<pw::PoisonableMutex<pw::StoreSlot>> store;  // set by the setup step
    bool held = false;

    pw::Result<void> hold() {
        std::unique_lock wait(lock);
        if (!store) return pw::fail("no local store in this run");
        if (held) return {};
        std::thread([this] {
            auto guard = store->lock("");
            std::unique_lock inner(lock);
            held = true;
            changed.notify_all();
            changed.wait(inner, [] { return false; });
        }).detach();
        changed.wait(wait, [this] { return held; });
        return {};
    }
};
StuckStore stuck_store;

// test_collector_checks: how many visibility checks the collector has finished, so that a test
// can wait for the watchdog to have looked again instead of waiting for time to pass.
std::weak_ptr<pw::Collector> collector_of_run;

// test_answer_dialogs: the next file dialogs are answered with these choices
// (null for a cancelled one) instead of being shown; test_dialogs lists what
// each answered dialog was asked with ({op, args}).
struct DialogAnswers {
    std::mutex lock;
    std::vector<Json> queued;
    Json asked = Json::array();

    std::optional<std::string> answer(const std::string& op, const std::string& args) {
        std::lock_guard guard(lock);
        if (queued.empty()) return std::nullopt;
        Json choice = std::move(queued.front());
        queued.erase(queued.begin());
        asked.push_back({{"op", op}, {"args", pw::parse_json(args).value_or(Json())}});
        return pw::to_json_text(choice);
    }
};
DialogAnswers dialog_answers;

Json args_of(const BridgeRequest& request) {
    auto parsed = pw::parse_json(request.body);
    return parsed && parsed->is_object() ? *parsed : Json::object();
}

std::string text(const Json& args, const char* key) { return args.value(key, std::string()); }

void answer(BridgeRespond& respond, const pw::Result<void>& result) {
    if (result) {
        respond(pw::json_reply("null"));
    } else {
        respond(pw::error_reply(result.error().text));
    }
}

// True when the command was one of the test commands.
bool handle_test_command(HostApp& app, BridgeRequest& request, BridgeRespond& respond) {
    const std::string& name = request.command;
    if (name == "test_echo") {
        ++echo_calls;
        if (request.content_type.starts_with("application/json")) {
            Json headers = Json::object();
            for (const auto& [key, value] : request.headers) headers[key] = value;
            respond(pw::json_reply(pw::to_json_text(
                {{"window", request.window_label}, {"args", args_of(request)}, {"headers", headers}})));
        } else {
            respond({BridgeReply::Kind::Bytes, std::move(request.body)});
        }
        return true;
    }
    if (name == "test_later_launches") {
        respond(pw::json_reply(pw::to_json_text(later_launches)));
        return true;
    }
    if (name == "test_echo_calls") {
        respond(pw::json_reply(std::to_string(echo_calls.load())));
        return true;
    }
    if (name == "test_fail") {
        respond(pw::error_reply(text(args_of(request), "message")));
        return true;
    }
    if (name == "test_fail_saves") {
        Json args = args_of(request);
        int count = args.contains("count") && args["count"].is_number_integer() ? args["count"].get<int>() : 0;
        std::string message = text(args, "message");
        save_failures.arm(count, message.empty() ? "disk I/O error" : message);
        respond(pw::json_reply("null"));
        return true;
    }
    if (name == "save_workspace") {
        if (auto failure = save_failures.take()) {
            respond(pw::error_reply(*failure));
            return true;
        }
        return false;
    }
    if (name == "test_answer_dialogs") {
        Json args = args_of(request);
        std::lock_guard guard(dialog_answers.lock);
        dialog_answers.queued.clear();
        dialog_answers.asked = Json::array();
        for (const Json& choice : args.value("answers", Json::array())) dialog_answers.queued.push_back(choice);
        respond(pw::json_reply("null"));
        return true;
    }
    if (name == "test_dialogs") {
        std::lock_guard guard(dialog_answers.lock);
        respond(pw::json_reply(pw::to_json_text(dialog_answers.asked)));
        return true;
    }
    if (name == "test_collector_checks") {
        auto collector = collector_of_run.lock();
        if (!collector) {
            respond(pw::error_reply("no collector in this run"));
        } else {
            respond(pw::json_reply(std::to_string(collector->state().visibility_checks.load())));
        }
        return true;
    }
    if (name == "test_hold_store") {
        answer(respond, stuck_store.hold());
        return true;
    }
    if (name == "test_drop") {  // never answers: the host must answer anyway
        return true;
    }
    if (name == "test_open_collector") {
        // The main view may have made the real one already.
        if (app.has_window("collector")) {
            respond(pw::json_reply("null"));
            return true;
        }
        pw::WindowSpec spec;
        spec.label = "collector";
        spec.page = "index.html?collector=1";
        spec.title = "collector";
        spec.width = 320;
        spec.height = 240;
        spec.decorations = false;
        answer(respond, app.create_window(spec));
        return true;
    }
    if (name == "test_emit") {
        Json args = args_of(request);
        answer(respond, app.emit_to(text(args, "label"), text(args, "event"), args.value("payload", Json())));
        return true;
    }
    if (name == "test_exit_request") {
        Json args = args_of(request);
        std::optional<int> code;
        if (args.contains("code") && args["code"].is_number_integer()) code = args["code"].get<int>();
        respond(pw::json_reply("null"));
        app.request_exit(code);
        return true;
    }
    if (name == "test_hold_exit") {  // from now on the page's desktop_exit is answered but not obeyed
        hold_exit = true;
        respond(pw::json_reply("null"));
        return true;
    }
    if (name == "desktop_exit" && hold_exit) {
        respond(pw::json_reply("null"));
        return true;
    }
    if (auto* control = app.test_control()) {
        Json args = args_of(request);
        if (name == "test_load_unchecked") {
            answer(respond, control->load_unchecked(text(args, "label"), text(args, "uri")));
            return true;
        }
        if (name == "test_request_close") {
            answer(respond, control->request_close(text(args, "label")));
            return true;
        }
        if (name == "test_eval") {
            control->eval_in(text(args, "label"), text(args, "body"),
                             [respond](pw::Result<std::string> result) mutable {
                                 if (result) {
                                     respond(pw::json_reply(*result));
                                 } else {
                                     respond(pw::error_reply(result.error().text));
                                 }
                             });
            return true;
        }
    }
    return false;
}

// For the start-up benchmark: once the main window's page shows the UI and
// has painted two frames, print the wall-clock time (ns) and end.
void report_first_frame(HostApp& app) {
    auto* control = app.test_control();
    if (!control) return;
    control->eval_in("main",
                     "if (document.readyState !== 'complete' || !document.querySelector('#root *')) return false;"
                     "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));"
                     "return true;",
                     [&app](pw::Result<std::string> painted) {
                         if (painted && *painted == "true") {
                             timespec ts{};
                             clock_gettime(CLOCK_REALTIME, &ts);
                             std::printf("%lld\n", static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec);
                             std::fflush(stdout);
                             app.request_exit(0);
                             return;
                         }
                         app.post_to_main([&app] { report_first_frame(app); }, std::chrono::milliseconds(5));
                     });
}

pw::Result<void> record_opened(const std::string& uri) {
    const char* log = std::getenv("PLUMWEFT_TEST_OPENED_LOG");
    if (!log) return pw::fail("no opener in this test run");
    std::ofstream(log, std::ios::app) << uri << '\n';
    return {};
}

// The remote fetch policy of a suite that serves web pictures and pages
// from loopback: PLUMWEFT_TEST_REMOTE_HOSTS ("name=address,..."),
// PLUMWEFT_TEST_REMOTE_PUBLIC (addresses that count as public) and
// PLUMWEFT_TEST_REMOTE_CA (the suite's CA file). Without them no name
// resolves and nothing counts as public: a test run never reaches out.
pw::RemotePolicy remote_policy_from_environment() {
    const char* hosts = std::getenv("PLUMWEFT_TEST_REMOTE_HOSTS");
    if (hosts == nullptr) hosts = "";
    auto world = std::make_shared<pw::testing::LoopbackWorld>();
    auto each = [](std::string_view list, auto&& take) {
        while (!list.empty()) {
            const std::size_t comma = list.find(',');
            take(list.substr(0, comma));
            if (comma == std::string_view::npos) break;
            list.remove_prefix(comma + 1);
        }
    };
    each(hosts, [&](std::string_view entry) {
        const std::size_t equals = entry.find('=');
        if (equals == std::string_view::npos) return;
        if (auto address = pw::IpAddress::parse(entry.substr(equals + 1))) {
            world->names[std::string(entry.substr(0, equals))].push_back({*address});
        }
    });
    if (const char* open = std::getenv("PLUMWEFT_TEST_REMOTE_PUBLIC")) {
        each(open, [&](std::string_view address) { world->public_addresses.emplace(address); });
    }
    // A fetch outside loopback in a test run is a fault of the test itself.
    world->on_foreign_address = [](const pw::IpAddress& address) {
        std::fprintf(stderr, "test host: refused a remote fetch to %s\n", address.text().c_str());
    };
    std::optional<std::filesystem::path> ca;
    if (const char* file = std::getenv("PLUMWEFT_TEST_REMOTE_CA")) ca = file;
    return pw::testing::loopback_policy(std::move(world), std::move(ca));
}

// PLUMWEFT_TEST_MEDIA_CLOCK_SHIFT: seconds the media clean-up's clock runs
// ahead of the system's, so that files written by a test count as old.
std::function<std::int64_t()> media_usage_clock_from_environment() {
    const char* shift = std::getenv("PLUMWEFT_TEST_MEDIA_CLOCK_SHIFT");
    if (shift == nullptr) return {};
    const std::int64_t ahead = std::strtoll(shift, nullptr, 10) * 1'000'000'000;
    return [ahead, system = pw::system_media_usage_io().now] { return system() + ahead; };
}

}  // namespace

int main(int argc, char** argv) {
    pw::RunHooks hooks;
    hooks.setup = [](HostApp& app) -> pw::Result<pw::ProgramSetup> {
        auto program = pw::setup_program(app);
        if (program) stuck_store.store = program->app_state->store;
        if (program) collector_of_run = program->desktop.collector;
        if (program && std::getenv("PLUMWEFT_BENCH_FIRST_FRAME")) report_first_frame(app);
        return program;
    };
    hooks.dispatcher = [](HostApp& app, pw::BridgeHandler program) -> pw::BridgeHandler {
        return [&app, program = std::move(program)](BridgeRequest request, BridgeRespond respond) {
            if (handle_test_command(app, request, respond)) return;
            program(std::move(request), std::move(respond));
        };
    };
    hooks.open_external = record_opened;
    hooks.answer_file_dialog = [](const std::string& op, const std::string& args) {
        return dialog_answers.answer(op, args);
    };
    hooks.observe_later_launch = [](const pw::SecondLaunch& launch) {
        later_launches.push_back({{"args", launch.args}, {"cwd", launch.cwd}});
    };
    hooks.web_assets = &test_host_web_assets();
    hooks.remote_policy = remote_policy_from_environment();
    hooks.media_usage_clock = media_usage_clock_from_environment();
    // A later launch of this build starts under the sanitizers, on a machine the suites load:
    // its message may come seconds later than the product's deadline expects of a real launch
    // (the suites' time factor alone on the product's 2 s was still too little in a full run).
    hooks.later_launch_deadline = pw::testing::scaled(std::chrono::seconds(5));
    return pw::run(argc, argv, std::move(hooks));
}
