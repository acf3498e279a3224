// Importing 1,000 pictures as two batches of 500 chosen files, against cp of
// the same files followed by a flush of exactly those files and their folder
// (sync with the copies as arguments, not the whole machine). The two sides
// alternate over several rounds, each into a fresh folder, and the machine is
// left quiet between runs so that neither side pays for the other's
// writeback. The figure is our speed as a share of the baseline's: the
// baseline's time over ours, as the median of the rounds.
// Usage: media_import_bench [rounds]

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "assets/media_files.h"
#include "assets/png_encode.h"
#include "copy_baseline.h"

namespace {

namespace fs = std::filesystem;
using pw::bench::Clock;
using pw::bench::median;
using pw::bench::seconds_since;
using pw::bench::settle;

constexpr int kPictures = 1000;
constexpr std::uint32_t kSide = 256;  // noise does not compress: about 256 KiB each
constexpr double kGoal = 0.5;

std::string noise_png(unsigned seed) {
    std::string pixels(std::size_t{kSide} * kSide * 4, '\0');
    for (char& c : pixels) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 16);
    }
    return pw::encode_rgba_png(pixels, kSide, kSide).value();
}

double time_import(const std::vector<std::string>& paths, const fs::path& folder) {
    fs::create_directories(folder);
    settle();
    const auto start = Clock::now();
    for (std::size_t first = 0; first < paths.size(); first += pw::kMaxImportBatch) {
        const std::vector<std::string> batch(paths.begin() + static_cast<long>(first),
                                             paths.begin() + static_cast<long>(first + pw::kMaxImportBatch));
        if (auto done = pw::import_media_files(batch, folder); !done) {
            std::fprintf(stderr, "import failed: %s\n", done.error().text.c_str());
            std::exit(1);
        }
    }
    const double seconds = seconds_since(start);
    fs::remove_all(folder);
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    fs::path root = fs::temp_directory_path() / ("pw-media-bench-" + std::to_string(::getpid()));
    const fs::path sources = root / "chosen";
    fs::create_directories(sources);

    std::vector<std::string> paths;
    std::uintmax_t bytes = 0;
    for (int i = 0; i < kPictures; ++i) {
        const fs::path path = sources / ("picture-" + std::to_string(i) + ".png");
        const std::string png = noise_png(static_cast<unsigned>(i));
        std::ofstream(path, std::ios::binary) << png;
        bytes += png.size();
        paths.push_back(path.string());
    }
    // Both sides copy from the page cache.
    std::system(("cat " + (sources / "*").string() + " > /dev/null").c_str());

    std::vector<double> ours, baseline, shares;
    for (int round = 0; round < rounds; ++round) {
        const fs::path imported = root / ("assets-" + std::to_string(round));
        const fs::path copied = root / ("copied-" + std::to_string(round));
        const auto [import_seconds, copy_seconds] =
            pw::bench::time_round(round, [&] { return time_import(paths, imported); },
                                  [&] { return pw::bench::time_copy_and_flush(sources, copied); });
        ours.push_back(import_seconds);
        baseline.push_back(copy_seconds);
        shares.push_back(copy_seconds / import_seconds);
        std::printf("  round %d: import_files %.3f s, cp + flush %.3f s, %.2fx\n", round + 1, import_seconds,
                    copy_seconds, copy_seconds / import_seconds);
    }
    const double share = median(shares);
    std::printf(
        "media import: %d pictures (%.1f MiB) in two batches, %d alternating rounds, medians: import_files %.3f s, "
        "cp + flush of the copies %.3f s; speed %.2fx of the baseline (goal >= %.1fx): %s\n",
        kPictures, static_cast<double>(bytes) / (1 << 20), rounds, median(ours), median(baseline), share, kGoal,
        share >= kGoal ? "met" : "NOT met");
    fs::remove_all(root);
    return 0;
}
