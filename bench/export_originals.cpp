// Exporting 100 originals of 10 MB into a folder, as export_originals does
// (new files, 8 KiB pieces, each flushed), against cp of the same files
// followed by a flush of exactly those copies and their folder (sync with the
// copies as arguments). The two sides alternate over several rounds, each
// into a fresh folder, with the machine left quiet between runs so that
// neither pays for the other's writeback. The figure is our time over the
// baseline's, the median of the rounds.
// Usage: export_originals [rounds]

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "assets/original_export.h"
#include "copy_baseline.h"

namespace {

namespace fs = std::filesystem;
using pw::bench::Clock;
using pw::bench::median;
using pw::bench::seconds_since;
using pw::bench::settle;

constexpr int kFiles = 100;
constexpr std::size_t kFileBytes = 10'000'000;
constexpr double kGoal = 1.5;

void write_noise(const fs::path& path, unsigned seed) {
    std::string bytes(kFileBytes, '\0');
    for (char& c : bytes) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 16);
    }
    std::ofstream(path, std::ios::binary) << bytes;
}

double time_export(const fs::path& media, const std::vector<std::pair<std::string, std::string>>& entries,
                   const fs::path& folder) {
    fs::create_directories(folder);
    settle();
    const auto start = Clock::now();
    const auto results = pw::run_export_originals_task(media, entries, folder);
    const double seconds = seconds_since(start);
    for (const auto& result : results) {
        if (!result.saved) {
            std::fprintf(stderr, "export failed: %s\n", result.error.value_or("?").c_str());
            std::exit(1);
        }
    }
    fs::remove_all(folder);
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const fs::path root = fs::temp_directory_path() / ("pw-export-bench-" + std::to_string(::getpid()));
    const fs::path media = root / "assets";
    fs::create_directories(media);

    std::vector<std::pair<std::string, std::string>> entries;
    for (int i = 0; i < kFiles; ++i) {
        const std::string id = "original-" + std::to_string(i) + ".mp4";
        write_noise(media / id, static_cast<unsigned>(i));
        entries.emplace_back(id, "Clip " + std::to_string(i));
    }
    // Both sides copy from the page cache.
    std::system(("cat " + (media / "*").string() + " > /dev/null").c_str());

    std::vector<double> ours, baseline, ratios;
    for (int round = 0; round < rounds; ++round) {
        const fs::path exported = root / ("exported-" + std::to_string(round));
        const fs::path copied = root / ("copied-" + std::to_string(round));
        const auto [export_seconds, copy_seconds] =
            pw::bench::time_round(round, [&] { return time_export(media, entries, exported); },
                                  [&] { return pw::bench::time_copy_and_flush(media, copied); });
        ours.push_back(export_seconds);
        baseline.push_back(copy_seconds);
        ratios.push_back(export_seconds / copy_seconds);
        std::printf("  round %d: export_originals %.3f s, cp + flush %.3f s, %.2fx\n", round + 1, export_seconds,
                    copy_seconds, export_seconds / copy_seconds);
    }
    const double ratio = median(ratios);
    std::printf(
        "export originals: %d files of %zu bytes into a folder, %d alternating rounds, medians: export_originals "
        "%.3f s, cp + flush of the copies %.3f s; time %.2fx of the baseline's (goal <= %.1fx): %s\n",
        kFiles, kFileBytes, rounds, median(ours), median(baseline), ratio, kGoal, ratio <= kGoal ? "met" : "NOT met");
    fs::remove_all(root);
    return 0;
}
