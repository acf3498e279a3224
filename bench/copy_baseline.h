#pragma once
// What the benchmarks that race a file copy or another program share: a steady
// clock, the median of their rounds, a quiet machine between runs, a timed
// shell command, memory figures of a process, and the copy baseline itself (cp
// of a folder's files followed by a flush of exactly those copies and their
// folder: sync with the copies as arguments, not the whole machine).

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace pw::bench {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// A shell command's wall time; ends the program when it fails.
inline double time_command(const std::string& command) {
    const auto start = Clock::now();
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::exit(1);
    }
    return seconds_since(start);
}

// A field of /proc/<process>/status in KiB ("VmRSS:", "VmHWM:"); 0 when absent.
inline long status_kib(const char* field, const std::string& process = "self") {
    std::ifstream status("/proc/" + process + "/status");
    const std::string name(field);
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(name, 0) == 0) return std::atol(line.c_str() + name.size());
    }
    return 0;
}

// Resets the process's peak resident size (VmHWM) to its current one.
inline void reset_peak(const std::string& process = "self") {
    std::ofstream("/proc/" + process + "/clear_refs") << "5";
}

// Untimed: the previous run's writeback and deletions are finished.
inline void settle() { ::sync(); }

// The files of `sources` copied into a fresh `folder` and flushed; the folder
// is removed afterwards. Ends the program when the copy fails.
inline double time_copy_and_flush(const std::filesystem::path& sources, const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    settle();
    const std::string command = "cp " + (sources / "*").string() + " " + folder.string() + "/ && sync " +
                                (folder / "*").string() + " " + folder.string();
    const auto start = Clock::now();
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "cp + sync of the copies failed\n");
        std::exit(1);
    }
    const double seconds = seconds_since(start);
    std::filesystem::remove_all(folder);
    return seconds;
}

struct RoundTimes {
    double ours = 0;
    double baseline = 0;
};

// One round of both sides, the one going first alternating by round, so that neither
// always runs into the other's writeback.
template <class Ours, class Baseline>
RoundTimes time_round(int round, Ours&& ours, Baseline&& baseline) {
    RoundTimes times;
    if (round % 2 == 0) {
        times.ours = ours();
        times.baseline = baseline();
    } else {
        times.baseline = baseline();
        times.ours = ours();
    }
    return times;
}

}  // namespace pw::bench
