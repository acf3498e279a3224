// Importing 1,000 pictures as two batches of 500 chosen files, against cp of
// the same files followed by sync: the figure is the ratio of the two
// times. Each route gets a fresh folder; the sources are read once first so
// both copy from the page cache.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "assets/media_files.h"
#include "assets/png_encode.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kPictures = 1000;
constexpr std::uint32_t kSide = 256;  // noise does not compress: about 256 KiB each

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string noise_png(unsigned seed) {
    std::string pixels(std::size_t{kSide} * kSide * 4, '\0');
    for (char& c : pixels) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 16);
    }
    return pw::encode_rgba_png(pixels, kSide, kSide).value();
}

}  // namespace

int main() {
    fs::path root = fs::temp_directory_path() / ("pw-media-bench-" + std::to_string(::getpid()));
    const fs::path sources = root / "chosen";
    const fs::path imported = root / "assets";
    const fs::path copied = root / "copied";
    for (const fs::path& folder : {sources, imported, copied}) fs::create_directories(folder);

    std::vector<std::string> paths;
    std::uintmax_t bytes = 0;
    for (int i = 0; i < kPictures; ++i) {
        const fs::path path = sources / ("picture-" + std::to_string(i) + ".png");
        const std::string png = noise_png(static_cast<unsigned>(i));
        std::ofstream(path, std::ios::binary) << png;
        bytes += png.size();
        paths.push_back(path.string());
    }
    std::system(("cat " + (sources / "*").string() + " > /dev/null && sync").c_str());

    const auto import_start = Clock::now();
    for (std::size_t first = 0; first < paths.size(); first += pw::kMaxImportBatch) {
        const std::vector<std::string> batch(paths.begin() + static_cast<long>(first),
                                             paths.begin() + static_cast<long>(first + pw::kMaxImportBatch));
        if (auto done = pw::import_media_files(batch, imported); !done) {
            std::fprintf(stderr, "import failed: %s\n", done.error().text.c_str());
            return 1;
        }
    }
    const double import_seconds = seconds_since(import_start);

    const auto copy_start = Clock::now();
    const std::string cp = "cp " + (sources / "*").string() + " " + copied.string() + "/ && sync";
    if (std::system(cp.c_str()) != 0) return 1;
    const double copy_seconds = seconds_since(copy_start);

    std::printf("media import: %d pictures, %.1f MiB, two import_files batches %.3f s, cp + sync %.3f s, ratio %.2f\n",
                kPictures, static_cast<double>(bytes) / (1 << 20), import_seconds, copy_seconds,
                import_seconds / copy_seconds);
    fs::remove_all(root);
    return 0;
}
