// plumweft-cloud: the cloud service. Prints one JSON line with its ports and
// the CA certificate to trust once it listens, then serves until SIGTERM or
// SIGINT.

#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "core/json.h"
#include "service/asset_records.h"
#include "service/part_store.h"
#include "service/options.h"
#include "service/server.h"

namespace {

constexpr time_t kSweepSeconds = 5;

using namespace pw;
using namespace pw::service;

// Sets the service up step by step and returns the exit status: 1 when a step of the start fails,
// 0 after the server was stopped. Locals are destroyed in reverse order, so the server goes before
// the context, stores and mailbox it works with.
int run(const ServiceOptions& options) {
    std::error_code ec;
    std::filesystem::create_directories(options.data_dir, ec);
    if (ec) {
        std::fprintf(stderr, "plumweft-cloud: cannot create %s\n", options.data_dir.c_str());
        return 1;
    }
    ::chmod(options.data_dir.c_str(), 0700);
    auto tls = ensure_tls_files(options.data_dir);
    auto store = Store::open(options.data_dir / "cloud.sqlite3");
    auto ui = options.ui_dir ? folder_web_ui(*options.ui_dir) : Result<std::unique_ptr<WebUi>>(embedded_web_ui());
    // A null pointer stands for success; of the three results made above, the first failure in
    // this order is the one reported.
    for (const Error* error : {tls ? nullptr : &tls.error(), store ? nullptr : &store.error(),
                               ui ? nullptr : &ui.error()}) {
        if (error) {
            std::fprintf(stderr, "plumweft-cloud: %s\n", error->text.c_str());
            return 1;
        }
    }
    ServiceClock clock;
    Mailbox mailbox(options.data_dir / "mailbox", system_random(),
                    options.print_mail ? MailEcho::StandardError : MailEcho::Off);
    ServiceContext ctx{**store, clock, system_random(), mailbox};
    auto assets = AssetRecords::open(**store);
    auto parts = FilePartStore::open(options.data_dir / "parts", system_random());
    for (const Error* error : {assets ? nullptr : &assets.error(), parts ? nullptr : &parts.error()}) {
        if (error) {
            std::fprintf(stderr, "plumweft-cloud: %s\n", error->text.c_str());
            return 1;
        }
    }
    ctx.assets = assets->get();
    ctx.updates_dir = options.updates_dir;
    ctx.parts = parts->get();
    auto kept = (*assets)->kept_part_names();
    // Has to run before the server starts, since it deletes temporary files, which an upload in
    // progress would still need. The test of kept comes first because a failed read gives no list
    // to compare with.
    if (!kept || !(*parts)->remove_leftovers(*kept)) {
        std::fprintf(stderr, "plumweft-cloud: cannot tidy the part files\n");
        return 1;
    }
    std::optional<TestControl> test_control;
    if (options.test_control) {
        test_control.emplace();
        test_control->assets().attach(ctx, **parts);
    }

    auto server = CloudServer::start(ctx, **ui, *tls,
                                     {options.host, options.https_port, options.http_port, options.connections},
                                     test_control ? &*test_control : nullptr);
    if (!server) {
        std::fprintf(stderr, "plumweft-cloud: %s\n", server.error().text.c_str());
        return 1;
    }
    // A host with a colon is an IPv6 address and gets brackets, or its last group could be read as
    // the port.
    const std::string host = options.host.find(':') != std::string::npos ? "[" + options.host + "]" : options.host;
    const Json line = {{"https", (*server)->https_port()},
                       {"http", (*server)->http_port() ? Json(*(*server)->http_port()) : Json(nullptr)},
                       {"ca", tls->ca_cert.string()},
                       {"origin", "https://" + host + ":" + std::to_string((*server)->https_port())}};
    std::printf("%s\n", to_json_text(line).c_str());
    // Into a pipe stdout is buffered in blocks; without the flush a program waiting for this line
    // might not see it while the service runs.
    std::fflush(stdout);

    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    // Between stop signals, what ran out of time is swept.
    const timespec sweep_every{kSweepSeconds, 0};
    // A signal number ends the loop; -1 with EAGAIN means five seconds passed, and EINTR an early
    // wake-up, which sweeps too. Another error also ends in a stop of the server.
    while (sigtimedwait(&stop_signals, nullptr, &sweep_every) < 0) {
        if (errno != EAGAIN && errno != EINTR) break;
        (*server)->sweep_expired(ctx);
    }
    (*server)->stop();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Blocked before any thread starts, so only sigwait below receives them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    // Threads inherit this mask. A signal that comes during start-up stays pending until run()
    // waits for it, so it stops the service just after the start.
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    // Writing to a connection the peer has closed then fails with EPIPE instead of ending the
    // process.
    signal(SIGPIPE, SIG_IGN);

    auto options = parse_options({argv + 1, std::size_t(argc - 1)});
    if (!options) {
        std::fprintf(stderr, "%s\n", options.error().text.c_str());
        return 2;
    }
    if (options->help) {
        std::fwrite(service_usage().data(), 1, service_usage().size(), stdout);
        return 0;
    }
    return run(*options);
}
