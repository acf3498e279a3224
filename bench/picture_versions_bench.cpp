// Scaled versions of a board of photographs: 300 JPEGs of 4000 x 3000 with
// noise (12 different pictures, each stored 25 times, as files of their own).
// Prints the import's answer time without and with the versions queued after
// it (goal: at most 1.1 times), and the time until every version is ready
// against one full libjpeg-turbo decode of each file in the same run (goal:
// less).
//
//   picture_versions_bench [count] [folder to leave the photographs in]
//
// With a folder given, the photographs are made there and kept (the board
// bench shows them), and nothing is measured.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

#include "assets/media_files.h"
#include "assets/picture_decode.h"
#include "assets/picture_versions.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint32_t kWidth = 4000;
constexpr std::uint32_t kHeight = 3000;
constexpr int kDistinct = 12;

// A full decode with libjpeg-turbo's default settings, as a page decodes a file it shows.
bool full_decode(const std::string& data) {
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(data.data()), static_cast<unsigned long>(data.size()));
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    std::vector<unsigned char> pixels(std::size_t{info.output_width} * info.output_height * 3);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = pixels.data() + std::size_t{info.output_scanline} * info.output_width * 3;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return !pixels.empty();
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Smooth colour fields with sensor-like noise on top: what a camera file costs to decode.
std::string photograph(int seed) {
    pw::Pixels p;
    p.width = kWidth;
    p.height = kHeight;
    p.channels = 3;
    p.data.resize(std::size_t{kWidth} * kHeight * 3);
    std::uint32_t state = 0x9E3779B9u * static_cast<std::uint32_t>(seed + 1);
    for (std::uint32_t y = 0; y < kHeight; ++y) {
        for (std::uint32_t x = 0; x < kWidth; ++x) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            const int noise = static_cast<int>(state % 41) - 20;
            std::uint8_t* px = &p.data[(std::size_t{y} * kWidth + x) * 3];
            const int base[3] = {static_cast<int>((x * 255) / kWidth), static_cast<int>((y * 255) / kHeight),
                                 (seed * 37 + static_cast<int>((x + y) / 40)) % 256};
            for (int k = 0; k < 3; ++k) px[k] = static_cast<std::uint8_t>(std::clamp(base[k] + noise, 0, 255));
        }
    }
    return pw::encode_jpeg(p, 90).value();
}

std::vector<fs::path> make_photographs(const fs::path& folder, int count) {
    fs::create_directories(folder);
    std::vector<std::string> distinct;
    for (int i = 0; i < kDistinct; ++i) distinct.push_back(photograph(i));
    std::vector<fs::path> paths;
    for (int i = 0; i < count; ++i) {
        fs::path path = folder / ("photo-" + std::to_string(i) + ".jpg");
        std::ofstream(path, std::ios::binary) << distinct[static_cast<std::size_t>(i % kDistinct)];
        paths.push_back(path);
    }
    return paths;
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 300;
    if (argc > 2) {
        make_photographs(argv[2], count);
        return 0;
    }
    const fs::path root = fs::temp_directory_path() / ("pw-photos-bench-" + std::to_string(::getpid()));
    const auto paths = make_photographs(root / "sources", count);
    std::vector<std::string> chosen;
    for (const auto& path : paths) chosen.push_back(path.string());
    std::uintmax_t bytes = 0;
    for (const auto& path : paths) bytes += fs::file_size(path);
    std::printf("%d photographs of %u x %u, %.0f MB\n", count, kWidth, kHeight, static_cast<double>(bytes) / 1e6);

    // One full decode of each file, as the page would decode it.
    auto started = Clock::now();
    for (const auto& path : paths) {
        std::ifstream in(path, std::ios::binary);
        const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!full_decode(data)) return 1;
    }
    const double full_decodes = seconds_since(started);

    // The disk is shared: the plain import is timed before and after, and the better one counts.
    auto plain_import = [&](const std::string& name) {
        fs::create_directories(root / name);
        const auto start = Clock::now();
        if (!pw::import_media_files(chosen, root / name)) std::exit(1);
        const double took = seconds_since(start);
        fs::remove_all(root / name);
        return took;
    };
    double plain_answer = plain_import("plain");

    const fs::path media = root / "media";
    fs::create_directories(media);
    double answer = 0;
    double versions = 0;
    {
        pw::PictureVersionQueue queue;
        started = Clock::now();
        auto imported = pw::import_media_files(chosen, media);
        if (!imported) return 1;
        for (const auto& asset : *imported) queue.add(media, asset.id);
        answer = seconds_since(started);
        queue.wait_idle();
        versions = seconds_since(started);
    }
    plain_answer = std::min(plain_answer, plain_import("plain-again"));
    std::size_t made = 0;
    for (const auto& entry : fs::recursive_directory_iterator(media / ".versions")) made += entry.is_regular_file() ? 1 : 0;

    std::printf("import answer: %.2f s without versions, %.2f s with versions queued: ratio %.2f (goal <= 1.1)\n",
                plain_answer, answer, answer / plain_answer);
    std::printf("all %zu versions ready %.2f s after the import started; one full decode of each file %.2f s: "
                "ratio %.2f (goal < 1)\n",
                made, versions, full_decodes, versions / full_decodes);
    fs::remove_all(root);
    return 0;
}
