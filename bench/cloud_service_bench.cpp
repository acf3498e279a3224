// The cloud service under clients that misbehave, as figures (never a pass
// or fail): /me while slow and idle clients hold connections, /me and a
// correct sign-in while two addresses flood the sign-in with wrong passwords,
// resident memory while many password sign-ins arrive together, code
// requests for known and unknown addresses, and /me on a kept-alive
// connection against a new one.
// Everything runs against a real plumweft-cloud on 127.0.0.0/8, in bounded
// loops.

#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "service_bench.h"
#include "support/temp_dir.h"

namespace {

using namespace pw;
using namespace pw::testing;
using namespace pw::bench;
using Clock = std::chrono::steady_clock;

const std::string kApi = "/api/cloud/v1";
const std::string kPassword = "bench password";

std::optional<RawAnswer> ask(RawConnection& connection, const std::string& request) {
    if (!connection.send(request)) return std::nullopt;
    return connection.read_answer();
}

// "<prefix><n>@example.com", one address for each n.
std::string numbered_address(const char* prefix, int n) {
    std::string address = prefix;
    address += std::to_string(n);
    address += "@example.com";
    return address;
}

std::string control(const std::string& path, const Json& body) {
    return json_request(path, body, {"X-Plumweft-CSRF: 1"});
}

std::string me_request(const std::string& credential) {
    return http_request("GET", kApi + "/auth/native/me", "", {"Authorization: Bearer " + credential});
}

std::string login_request(const std::string& email) {
    return json_request(kApi + "/auth/native/password/login",
                        {{"email", email}, {"password", kPassword}, {"deviceId", "6f1c2a4e-8b0d-4e9a-9c3f-1a2b3c4d5e6f"}});
}

long peak_resident_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return 0;
}

// User and system time a process has spent so far, in seconds.
double cpu_seconds(const std::string& pid) {
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int n = 3; n <= 15 && fields >> field; ++n) {
        if (n == 14 || n == 15) ticks += std::stod(field);
    }
    return ticks / double(::sysconf(_SC_CLK_TCK));
}

std::vector<double> me_times(const Service& s, const std::string& credential, int count, bool keep_alive) {
    std::vector<double> times;
    auto kept = keep_alive ? RawConnection::open(s.port(), s.ca) : nullptr;
    for (int i = 0; i < count; ++i) {
        const auto start = Clock::now();
        auto answer = keep_alive ? ask(*kept, me_request(credential)) : ask_new(s, me_request(credential));
        if (answer && answer->status == 200) times.push_back(millis_since(start));
    }
    return times;
}

void keep_alive_against_new(const Service& s, const std::string& credential) {
    me_times(s, credential, 20, true);
    const double kept = quantile(me_times(s, credential, 300, true), 0.5);
    const double fresh = quantile(me_times(s, credential, 300, false), 0.5);
    std::printf("me_keep_alive_median_ms %.3f\nme_new_connection_median_ms %.3f\n", kept, fresh);
    std::printf("me_keep_alive_vs_new_ratio %.3f (goal <= 1)\n", kept / fresh);
}

void me_under_slow_clients(const Service& s, const std::string& credential) {
    const double calm = quantile(me_times(s, credential, 300, false), 0.99);
    std::vector<std::unique_ptr<RawConnection>> idle, slow;
    for (int i = 0; i < 200; ++i) idle.push_back(RawConnection::open(s.port(), "", "127.0.0." + std::to_string(2 + i / 50)));
    for (int i = 0; i < 64; ++i) {
        slow.push_back(RawConnection::open(s.port(), s.ca, "127.0.0." + std::to_string(6 + i / 32)));
        if (slow.back()) slow.back()->send("G");
    }
    std::atomic<bool> done{false};
    std::thread drip([&] {
        for (int round = 0; round < 30 && !done; ++round) {
            for (auto& c : slow) {
                if (c) c->send("E");
            }
            for (int wait = 0; wait < 20 && !done; ++wait) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    const auto loaded_times = me_times(s, credential, 300, false);
    done = true;
    drip.join();
    const double loaded = quantile(loaded_times, 0.99);
    std::printf("me_p99_ms_calm %.3f\nme_p99_ms_slow_and_idle_clients %.3f (answered %zu of 300)\n", calm, loaded,
                loaded_times.size());
    std::printf("me_p99_slow_clients_ratio %.3f (goal <= 2)\n", loaded / calm);
}

// From a device of their own, so that the sign-ins end no session measured.
std::vector<double> sign_in_times(const Service& s, const std::string& email, int count) {
    const std::string request = json_request(
        kApi + "/auth/native/password/login",
        {{"email", email}, {"password", kPassword}, {"deviceId", "0a9b8c7d-6e5f-4a3b-8c2d-1e0f9a8b7c6d"}});
    std::vector<double> times;
    for (int i = 0; i < count; ++i) {
        const auto start = Clock::now();
        auto answer = ask_new(s, request, "127.0.8." + std::to_string(1 + i % 200));
        if (answer && answer->status == 200) times.push_back(millis_since(start));
    }
    return times;
}

// An attacker's processors are not the service's. On one machine of four or
// more cores the flood gets the upper half of them, and the service and the
// client that measures it the lower half, for the quiet and the flooded
// measurement alike: a flood that spins on refused connections would
// otherwise be measured as the service's slowness. Each of the service's
// threads is moved; those it starts later inherit their parent's cores.
struct CoreHalves {
    cpu_set_t lower, upper;
    bool split = false;
};

CoreHalves core_halves() {
    CoreHalves halves;
    const long cores = ::sysconf(_SC_NPROCESSORS_ONLN);
    if (cores < 4) return halves;
    CPU_ZERO(&halves.lower);
    CPU_ZERO(&halves.upper);
    for (long core = 0; core < cores; ++core) CPU_SET(core, core < cores / 2 ? &halves.lower : &halves.upper);
    halves.split = true;
    return halves;
}

void keep_on(pid_t process, const cpu_set_t& cores) {
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(process) + "/task", error)) {
        const pid_t thread = static_cast<pid_t>(std::stol(task.path().filename().string()));
        ::sched_setaffinity(thread, sizeof cores, &cores);
    }
}

// 128 connections from two addresses sending wrong passwords for made-up
// addresses, over and over, until the pipe closes; then the count of answers
// goes back through `report`. In a child process at the lowest priority: an
// attacker's own processor is not the service's, and on one machine the
// flood's TLS client work would otherwise be measured as the service's
// slowness. What the service spends on the flood is still its own.
[[noreturn]] void run_sign_in_flood(const Service& s, int stop, int report, const CoreHalves& cores) {
    ::setpriority(PRIO_PROCESS, 0, 19);
    if (cores.split) ::sched_setaffinity(0, sizeof cores.upper, &cores.upper);
    std::atomic<bool> done{false};
    std::atomic<int> sent{0};
    std::vector<std::thread> flood;
    for (int t = 0; t < 128; ++t) {
        flood.emplace_back([&, t] {
            for (int n = 0; !done; ++n) {
                auto connection = RawConnection::open(s.port(), s.ca, t % 2 ? "127.0.9.1" : "127.0.9.2");
                if (!connection) continue;
                const std::string email = "f" + std::to_string(t) + "-" + std::to_string(n) + "@example.com";
                ask(*connection,
                    json_request(kApi + "/auth/native/password/login",
                                 {{"email", email}, {"password", "wrong"}, {"deviceId", "6f1c2a4e-8b0d-4e9a-9c3f-1a2b3c4d5e6f"}}));
                ++sent;
            }
        });
    }
    char byte = 0;
    while (::read(stop, &byte, 1) > 0) {
    }
    done = true;
    for (auto& thread : flood) thread.join();
    const int answered = sent.load();
    (void)!::write(report, &answered, sizeof answered);
    std::_Exit(0);
}

void during_sign_in_flood(const Service& s, const std::string& credential) {
    const std::string service_pid = std::to_string(s.process.pid());
    const CoreHalves cores = core_halves();
    cpu_set_t before;
    ::sched_getaffinity(0, sizeof before, &before);
    if (cores.split) {
        keep_on(s.process.pid(), cores.lower);
        ::sched_setaffinity(0, sizeof cores.lower, &cores.lower);
        std::printf("sign_in_flood_cores service and client %ld, attackers %ld\n", static_cast<long>(CPU_COUNT(&cores.lower)),
                    static_cast<long>(CPU_COUNT(&cores.upper)));
    }
    const double quiet_cpu = cpu_seconds(service_pid);
    const auto quiet_start = Clock::now();
    const double me_quiet = quantile(me_times(s, credential, 200, false), 0.99);
    const double login_quiet = quantile(sign_in_times(s, "bench@example.com", 40), 0.99);
    const double quiet_seconds = millis_since(quiet_start) / 1000;
    std::printf("quiet_cpu_cores_service %.2f (over %.1f s)\n", (cpu_seconds(service_pid) - quiet_cpu) / quiet_seconds,
                quiet_seconds);
    int stop[2], report[2];
    if (::pipe(stop) != 0 || ::pipe(report) != 0) return;
    const pid_t attackers = ::fork();
    if (attackers < 0) return;
    if (attackers == 0) {
        ::close(stop[1]);
        ::close(report[0]);
        run_sign_in_flood(s, stop[0], report[1], cores);
    }
    ::close(stop[0]);
    ::close(report[1]);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const std::string flood_pid = std::to_string(attackers);
    const double service_cpu = cpu_seconds(service_pid), flood_cpu = cpu_seconds(flood_pid);
    const auto measured = Clock::now();
    const auto me_flooded = me_times(s, credential, 200, false);
    const auto login_flooded = sign_in_times(s, "bench@example.com", 40);
    const double seconds = millis_since(measured) / 1000;
    std::printf("sign_in_flood_cpu_cores_service %.2f\nsign_in_flood_cpu_cores_attackers %.2f (over %.1f s)\n",
                (cpu_seconds(service_pid) - service_cpu) / seconds, (cpu_seconds(flood_pid) - flood_cpu) / seconds,
                seconds);
    ::close(stop[1]);
    int sent = 0;
    if (::read(report[0], &sent, sizeof sent) != sizeof sent) sent = -1;
    ::close(report[0]);
    ::waitpid(attackers, nullptr, 0);
    if (cores.split) {
        keep_on(s.process.pid(), before);
        ::sched_setaffinity(0, sizeof before, &before);
    }
    const double me_loaded = quantile(me_flooded, 0.99), login_loaded = quantile(login_flooded, 0.99);
    std::printf("me_median_ms_sign_in_flood %.3f\nsign_in_median_ms_sign_in_flood %.3f\n", quantile(me_flooded, 0.5),
                quantile(login_flooded, 0.5));
    std::printf("me_p99_ms_quiet %.3f\nme_p99_ms_sign_in_flood %.3f (answered %zu of 200; %d flood requests)\n", me_quiet,
                me_loaded, me_flooded.size(), sent);
    std::printf("me_p99_sign_in_flood_ratio %.3f (goal <= 3)\n", me_loaded / me_quiet);
    std::printf("sign_in_p99_ms_quiet %.3f\nsign_in_p99_ms_sign_in_flood %.3f (signed in %zu of 40)\n", login_quiet,
                login_loaded, login_flooded.size());
    std::printf("sign_in_p99_sign_in_flood_ratio %.3f (goal <= 5)\n", login_loaded / login_quiet);
}

// Sixty-four accounts, so that no address's cap on attempts is what stops
// a sign-in.
void memory_during_sign_ins(const Service& s) {
    std::vector<std::string> logins;
    for (int i = 0; i < 64; ++i) {
        const std::string email = numbered_address("m", i);
        ask_new(s, control("/__test/accounts", {{"email", email}, {"password", kPassword}}));
        logins.push_back(login_request(email));
    }
    const long before = peak_resident_kib(s.process.pid());
    const auto start = Clock::now();
    int signed_in = 0;
    for (const auto& answer : send_at_once(s.port(), s.ca, logins, 8)) signed_in += answer.status == 200;
    const double took = millis_since(start);
    const long after = peak_resident_kib(s.process.pid());
    std::printf("peak_resident_mib_before_sign_ins %.1f\n", double(before) / 1024);
    std::printf("peak_resident_mib_64_sign_ins %.1f (goal <= 512; %d of 64 signed in, %.0f ms)\n", double(after) / 1024,
                signed_in, took);
}

void code_request_times(const Service& s) {
    constexpr int kPairs = 200;
    for (int i = 0; i < kPairs; ++i) ask_new(s, control("/__test/accounts", {{"email", numbered_address("k", i)}}));
    std::vector<double> known, unknown;
    std::unique_ptr<RawConnection> connection;
    for (int i = 0; i < kPairs; ++i) {
        // A new client every few requests: the per-client bound on new
        // challenges is not what is measured.
        if (i % 5 == 0) connection = RawConnection::open(s.port(), s.ca, "127.0.1." + std::to_string(1 + i / 5));
        // Each kind goes first every other time.
        for (bool exists : {i % 2 == 0, i % 2 != 0}) {
            const std::string email = numbered_address(exists ? "k" : "u", i);
            const auto start = Clock::now();
            auto answer = ask(*connection, json_request(kApi + "/auth/native/otp/request", {{"email", email}}));
            if (answer && answer->status == 202) (exists ? known : unknown).push_back(millis_since(start));
        }
    }
    const double k = quantile(known, 0.5), u = quantile(unknown, 0.5);
    std::printf("code_request_median_ms_known %.3f (%zu)\ncode_request_median_ms_unknown %.3f (%zu)\n", k, known.size(),
                u, unknown.size());
    std::printf("code_request_known_vs_unknown_ratio %.3f (goal within 1.1)\n", k / u);
}

}  // namespace

// With names given, only those parts run: keep_alive, slow_clients,
// sign_in_flood, memory, code_requests.
int main(int argc, char** argv) {
    const std::vector<std::string> only(argv + 1, argv + argc);
    auto runs = [&](const char* part) { return only.empty() || std::find(only.begin(), only.end(), part) != only.end(); };
    std::signal(SIGPIPE, SIG_IGN);  // a connection the service ends is part of what is measured
    TempDir data;
    ServiceProcess process(data.path() / "service");
    const Service s{process, process.ca_file().string()};
    ask_new(s, control("/__test/accounts", {{"email", "bench@example.com"}, {"password", kPassword}}));
    const auto login = ask_new(s, login_request("bench@example.com"));
    const std::string credential = login && login->json() ? login->json()->value("credential", "") : "";
    if (credential.empty()) {
        std::fprintf(stderr, "cloud_service_bench: no sign-in\n");
        return 1;
    }
    if (runs("keep_alive")) keep_alive_against_new(s, credential);
    if (runs("slow_clients")) me_under_slow_clients(s, credential);
    if (runs("sign_in_flood")) during_sign_in_flood(s, credential);
    if (runs("memory")) memory_during_sign_ins(s);
    if (runs("code_requests")) code_request_times(s);
    return process.stop() == 0 ? 0 : 1;
}
