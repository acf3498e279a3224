// Times launches from exec to exit: a baseline command and a measured one,
// started alternately the same way (posix_spawn, the same environment), and
// prints both medians and their ratio. Every launch must end with code 0.
// Usage: launch_timer <runs> <baseline...> -- <measured...>

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double launch_ms(const std::vector<char*>& argv) {
    const auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "cannot start %s\n", argv[0]);
        std::exit(1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const auto end = Clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s did not end with 0 (status %d)\n", argv[0], status);
        std::exit(1);
    }
    return std::chrono::duration<double, std::milli>(end - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: launch_timer <runs> <baseline...> -- <measured...>\n");
        return 2;
    }
    const int runs = std::max(1, std::atoi(argv[1]));
    std::vector<char*> baseline, measured;
    bool after = false;
    for (int i = 2; i < argc; ++i) {
        if (!after && std::string(argv[i]) == "--") {
            after = true;
            continue;
        }
        (after ? measured : baseline).push_back(argv[i]);
    }
    if (baseline.empty() || measured.empty()) return 2;
    baseline.push_back(nullptr);
    measured.push_back(nullptr);

    std::vector<double> base_ms, measured_ms;
    for (int i = 0; i < runs; ++i) {
        base_ms.push_back(launch_ms(baseline));
        measured_ms.push_back(launch_ms(measured));
    }
    const double b = median(base_ms), m = median(measured_ms);
    std::printf("  %-28s %8.2f ms\n  %-28s %8.2f ms\n  ratio: %.1fx\n", baseline[0], b, measured[0], m, m / b);
    return 0;
}
