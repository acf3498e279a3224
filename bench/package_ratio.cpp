// A canvas package of a 1 GiB video and 200 pictures of 4 MiB: its export
// (run_export_project_task) against `zip -0 -X -q` of the same files followed
// by a flush of the archive (sync with it as argument), and its import
// (read_canvas_package into a fresh media folder) against `unzip -q` followed
// by a flush of exactly the extracted files and their folders. Same run, same
// folder, the two sides alternating over the rounds with the machine left
// quiet between runs. The figures are our time over the baseline's, the
// median of the rounds, and how far this process's peak resident size grew
// while ours ran.
// Usage: package_ratio [rounds]

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "assets/canvas_package.h"
#include "copy_baseline.h"

namespace {

namespace fs = std::filesystem;
using pw::bench::Clock;
using pw::bench::median;
using pw::bench::seconds_since;
using pw::bench::settle;

// Builds a media folder of noise files and a canvas that refers to them, then times four lambdas
// per round: our export, zip, our import and unzip. Both imports read one reference package
// written before the rounds, while each export writes an archive that is deleted again. Every
// lambda prepares its target and settles the machine before starting the clock, and deletes its
// output after stopping it. Any failing step ends the program, but a missed goal is only printed.
constexpr std::uint64_t kVideoBytes = 1ULL << 30;
constexpr int kPictures = 200;
constexpr std::uint64_t kPictureBytes = 4ULL << 20;
// An upper limit on our time over the baseline's, for export and import alike: 1.7 s against 2.0 s
// is 0.85 and meets it.
constexpr double kGoal = 0.9;
constexpr double kMemoryGoalMib = 16;

// Noise in 1 MiB pieces, so that making the files does not raise the peak.
void write_noise(const fs::path& path, std::uint64_t size, unsigned seed) {
    std::ofstream out(path, std::ios::binary);
    std::string piece(1 << 20, '\0');
    for (std::uint64_t done = 0; done < size; done += piece.size()) {
        for (char& c : piece) {
            // Unsigned arithmetic wraps, which this generator relies on. The byte comes from bits
            // 16 to 23 because the lowest bits of such a generator repeat after short periods. The
            // seed runs on from piece to piece, so the pieces of a file are not copies of each
            // other.
            seed = seed * 1103515245u + 12345u;
            c = static_cast<char>(seed >> 16);
        }
        // The last piece is cut to what remains: a size of 2.5 MiB would be written as 1, 1 and
        // 0.5 MiB.
        out.write(piece.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(piece.size(), size - done)));
    }
}

// The asset is the bare file name inside the media folder, the same name write_noise was given,
// which ties the item to its file.
pw::Json item(const std::string& id, const std::string& type, const std::string& asset) {
    return {{"id", id}, {"type", type}, {"title", id}, {"createdAt", "2026-01-02T03:04:05.678Z"}, {"x", 0},
            {"y", 0}, {"width", 100}, {"height", 100}, {"assetId", asset}};
}

// Linux reports ru_maxrss in KiB, so 51200 becomes 50 MiB. It is a high-water mark that never
// falls, and RUSAGE_SELF leaves out child processes such as zip and unzip.
double peak_resident_mib() {
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void run_or_exit(const std::string& command, const char* what) {
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "%s failed\n", what);
        std::exit(1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Without an argument there are 3 rounds. Text that is not a number reads as 0 and is raised
    // to 1, so the medians always have a value.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const fs::path root = fs::temp_directory_path() / ("pw-package-bench-" + std::to_string(::getpid()));
    const fs::path media = root / "assets";
    fs::create_directories(media);

    std::vector<std::string> names;
    pw::Json items = pw::Json::array();
    names.push_back("video.mp4");
    write_noise(media / names.back(), kVideoBytes, 1);
    items.push_back(item("video", "video", names.back()));
    for (int i = 0; i < kPictures; ++i) {
        names.push_back("picture-" + std::to_string(i) + ".png");
        // Pictures use seeds 2 to 201 and the video seed 1, so no two files start from the same
        // seed.
        write_noise(media / names.back(), kPictureBytes, static_cast<unsigned>(i + 2));
        items.push_back(item("picture-" + std::to_string(i), "image", names.back()));
    }
    const pw::Json canvas = {{"id", "bench"}, {"name", "Bench"}, {"createdAt", "2026-01-02T03:04:05.678Z"},
                             {"updatedAt", "2026-01-02T03:04:05.678Z"},
                             {"viewport", {{"x", 0}, {"y", 0}, {"zoom", 1}}}, {"items", items}};
    // Both sides read from the page cache.
    run_or_exit("cat " + (media / "*").string() + " > /dev/null", "reading the media");

    // Made once, outside the timing, and kept until the end: both import sides unpack this same
    // archive in every round.
    const fs::path package = root / "reference.pweft";
    if (auto ok = pw::run_export_project_task(canvas, package, media); !ok) {
        std::fprintf(stderr, "export failed: %s\n", ok.error().text.c_str());
        return 1;
    }
    const double peak_before = peak_resident_mib();

    std::vector<double> export_ratios, import_ratios, ours_export, zip_times, ours_import, unzip_times;
    for (int round = 0; round < rounds; ++round) {
        const std::string n = std::to_string(round);
        const auto ours_out = [&] {
            const fs::path target = root / ("ours-" + n + ".pweft");
            // Settling comes before the clock starts, so waiting for earlier writes is not charged
            // to this run.
            settle();
            const auto start = Clock::now();
            if (auto ok = pw::run_export_project_task(canvas, target, media); !ok) {
                std::fprintf(stderr, "export failed: %s\n", ok.error().text.c_str());
                std::exit(1);
            }
            const double seconds = seconds_since(start);
            fs::remove(target);
            return seconds;
        };
        const auto zip_out = [&] {
            const fs::path target = root / ("zip-" + n + ".zip");
            settle();
            const auto start = Clock::now();
            // The cd makes the archive's entries relative, as assets/..., and && lets a failure of
            // any step reach run_or_exit. The time includes starting the shell and flushing the
            // archive.
            run_or_exit("cd " + root.string() + " && zip -0 -X -q " + target.string() + " assets/* && sync " +
                            target.string(),
                        "zip + sync");
            const double seconds = seconds_since(start);
            fs::remove(target);
            return seconds;
        };
        const auto ours_in = [&] {
            const fs::path folder = root / ("imported-" + n);
            // A new folder for each round, created before the clock starts, so no run meets files
            // left by another.
            fs::create_directories(folder);
            settle();
            const auto start = Clock::now();
            if (auto ok = pw::read_canvas_package(package, folder); !ok) {
                std::fprintf(stderr, "import failed: %s\n", ok.error().text.c_str());
                std::exit(1);
            }
            const double seconds = seconds_since(start);
            fs::remove_all(folder);
            return seconds;
        };
        const auto unzip_in = [&] {
            const fs::path folder = root / ("unzipped-" + n);
            fs::create_directories(folder);
            settle();
            const auto start = Clock::now();
            // Flushes the extracted files and also both folders, whose entries need a flush of
            // their own. The package must hold project.json and an assets folder, or sync fails
            // and the program exits.
            run_or_exit("unzip -q " + package.string() + " -d " + folder.string() + " && sync " +
                            (folder / "assets" / "*").string() + " " + (folder / "project.json").string() + " " +
                            (folder / "assets").string() + " " + folder.string(),
                        "unzip + sync");
            const double seconds = seconds_since(start);
            fs::remove_all(folder);
            return seconds;
        };
        // Export and import are timed as separate pairs, so each of our times is compared with a
        // baseline from the same round.
        const auto out = pw::bench::time_round(round, ours_out, zip_out);
        const auto in = pw::bench::time_round(round, ours_in, unzip_in);
        ours_export.push_back(out.ours);
        zip_times.push_back(out.baseline);
        ours_import.push_back(in.ours);
        unzip_times.push_back(in.baseline);
        export_ratios.push_back(out.ours / out.baseline);
        import_ratios.push_back(in.ours / in.baseline);
        std::printf("  round %d: export %.3f s, zip -0 + sync %.3f s (%.2fx); import %.3f s, unzip + sync %.3f s (%.2fx)\n",
                    round + 1, out.ours, out.baseline, export_ratios.back(), in.ours, in.baseline,
                    import_ratios.back());
    }
    const double growth = peak_resident_mib() - peak_before;
    // This is the median of the rounds' ratios, not the ratio of the medians printed beside it,
    // and the two can differ. Times of 1, 3 and 4 s against 2, 2 and 5 s give ratios 0.5, 1.5 and
    // 0.8, so 0.8, while the medians 3 and 2 would give 1.5.
    const double export_ratio = median(export_ratios);
    const double import_ratio = median(import_ratios);
    std::printf(
        "canvas package: a 1 GiB video and %d pictures of 4 MiB, %d alternating rounds, medians: export %.3f s, "
        "zip -0 -X -q + sync %.3f s, %.2fx (goal <= %.1fx): %s; import %.3f s, unzip -q + sync %.3f s, %.2fx "
        "(goal <= %.1fx): %s; peak resident growth %.1f MiB (goal <= %.0f MiB): %s\n",
        kPictures, rounds, median(ours_export), median(zip_times), export_ratio, kGoal,
        export_ratio <= kGoal ? "met" : "NOT met", median(ours_import), median(unzip_times), import_ratio, kGoal,
        import_ratio <= kGoal ? "met" : "NOT met", growth, kMemoryGoalMib, growth <= kMemoryGoalMib ? "met" : "NOT met");
    fs::remove_all(root);
    return 0;
}
