// The cloud service under clients that misbehave, as figures (never a pass
// or fail): /me while slow and idle clients hold connections, resident memory
// while many password sign-ins arrive together, code requests for known and
// unknown addresses, and /me on a kept-alive connection against a new one.
// Everything runs against a real plumweft-cloud on 127.0.0.0/8, in bounded
// loops.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "cloud_contract/raw_connection.h"
#include "cloud_contract/service_process.h"
#include "support/temp_dir.h"

namespace {

using namespace pw;
using namespace pw::testing;
using Clock = std::chrono::steady_clock;

const std::string kApi = "/api/cloud/v1";
const std::string kPassword = "bench password";

struct Service {
    ServiceProcess& process;
    std::string ca;
    int port() const { return process.https_port(); }
};

double millis_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double quantile(std::vector<double> values, double q) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(q * double(values.size())))];
}

std::optional<RawAnswer> ask(RawConnection& connection, const std::string& request) {
    if (!connection.send(request)) return std::nullopt;
    return connection.read_answer();
}

std::optional<RawAnswer> ask_new(const Service& s, const std::string& request, const std::string& source = "127.0.0.1") {
    auto connection = RawConnection::open(s.port(), s.ca, source);
    if (!connection) return std::nullopt;
    return ask(*connection, request);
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

int main() {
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
    keep_alive_against_new(s, credential);
    me_under_slow_clients(s, credential);
    memory_during_sign_ins(s);
    code_request_times(s);
    return process.stop() == 0 ? 0 : 1;
}
