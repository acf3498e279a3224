// The system clipboard against what other programs do, on an X server of the
// bench's own, in the same run:
// - copying a stored 24-megapixel JPEG (a quarter turn recorded in its EXIF)
//   until `xclip -o -t image/png` holds it, against an image viewer's copy
//   (gdk-pixbuf load with orientation, gtk_clipboard_set_image, the same read):
//   time at most 1.0x, peak memory above idle at most 1.6x the RGBA size;
// - recognising the own copy after another program re-offers its PNG,
//   against `xclip -o` and one libpng decode: at most 1.3x;
// - pasting three 512 MiB files copied in a file manager, against cp + sync:
//   at most 1.2x.
// Each copy round runs in a fresh process, so its peak memory is its own.

#include <gtk/gtk.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "assets/media_files.h"
#include "assets/picture_decode.h"
#include "assets/png_encode.h"
#include "assets/testing/picture_fixtures.h"
#include "clipboard/clipboard_line.h"
#include "../copy_baseline.h"
#include "clipboard/clipboard_content.h"
#include "clipboard/clipboard_copy.h"
#include "clipboard/clipboard_hash.h"
#include "host/gtk/gtk_clipboard.h"
#include "host/testing/own_x_display.h"

namespace fs = std::filesystem;
using namespace pw;
using Steady = pw::bench::Clock;
using pw::bench::median;
using pw::bench::seconds_since;
using pw::bench::status_kib;

namespace {

// 6000 x 4000 is 24,000,000 pixels, or 96,000,000 bytes as RGBA.
constexpr std::uint32_t kWidth = 6000, kHeight = 4000;
constexpr int kRounds = 5;
// Names the file written into the media directory and is also the key the decoder is given, so
// both sides must use this constant.
const char* const kAsset = "3f2c9a1e-7b4d-4e8a-9c61-000000000024.jpg";

// Reads the whole target through xclip while this thread serves the GTK loop.
std::size_t xclip_read_serving(const char* target) {
    std::atomic<bool> done{false};
    // Stays 0 when xclip cannot be started or delivers nothing, which callers take as a failed
    // copy. The reader thread writes it and this thread looks at it after the join.
    std::size_t length = 0;
    // xclip gets its data by asking the clipboard's owner, which is this very process. Reading on
    // the GTK thread would block the loop that has to answer, and both would wait forever.
    std::thread reader([&] {
        const std::string command = std::string("xclip -o -selection clipboard -t ") + target;
        if (FILE* pipe = popen(command.c_str(), "r")) {
            std::vector<char> buffer(1 << 20);
            std::size_t n;
            while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) length += n;
            pclose(pipe);
        }
        // Set last, after the pipe is closed. The serving loop polls without blocking, so it
        // notices the flag with no wake-up.
        done = true;
    });
    while (!done) g_main_context_iteration(nullptr, FALSE);
    reader.join();
    return length;
}

// Sent through a pipe as raw bytes, so it must keep to plain values, with no pointers or strings.
struct CopyRound {
    double seconds = 0;
    long peak_kib = 0;  // above idle
};

// Runs `work` in a child with its own GTK connection; answers its time and peak.
CopyRound in_child(const std::function<void()>& work) {
    int fds[2];
    if (pipe(fds) != 0) std::exit(1);
    // GTK is initialised after the fork, in the child, because an X connection cannot be shared
    // between two processes.
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        if (!gtk_init_check(nullptr, nullptr)) _exit(2);
        // Taken once GTK is up, so the toolkit's own footprint counts as idle and not as part of
        // the copy.
        const long idle = status_kib("VmRSS:");
        const auto start = Steady::now();
        work();
        // Braced initialisers are evaluated left to right, so the clock is read before the time
        // spent reading the memory figure.
        CopyRound round{seconds_since(start), status_kib("VmHWM:") - idle};
        if (write(fds[1], &round, sizeof round) != sizeof round) _exit(3);
        // _exit skips the exit handlers and does not flush stdio buffers inherited from the
        // parent, which could otherwise be printed twice.
        _exit(0);
    }
    // With the parent's write end closed, a child that dies early gives end of file here instead
    // of a read that never returns.
    close(fds[1]);
    CopyRound round;
    const bool read_all = read(fds[0], &round, sizeof round) == sizeof round;
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // Needs both a full result and a clean exit, so a round that failed halfway ends the bench and
    // never enters a median.
    if (!read_all || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "a copy round failed\n");
        std::exit(1);
    }
    return round;
}

// One timed copy: decode the stored file, build the offers, take the clipboard and serve xclip. It
// runs inside the child, so a failure leaves through _exit with a code the parent sees.
void our_copy(const fs::path& media) {
    auto clipboard = make_gtk_clipboard();
    Pixels pixels = decode_stored_picture(media, kAsset).value();
    ClipboardWrite write = picture_write(std::move(pixels)).value();
    bool offered = false;
    // The callback writes to a local that is read on the next line, so the round counts as failed
    // unless the offer was answered before this call returned.
    clipboard->offer(std::move(write.offers), [&](Result<void> r) { offered = r.has_value(); });
    if (!offered || xclip_read_serving("image/png") == 0) _exit(4);
}

// The baseline copy. GTK encodes the PNG when a reader asks for it, so the xclip read has to be
// inside the timed work for the encoding to count.
void viewer_copy(const fs::path& file) {
    GError* error = nullptr;
    GdkPixbuf* loaded = gdk_pixbuf_new_from_file(file.c_str(), &error);
    if (!loaded) _exit(5);
    // Returns a reference of its own even when no turn was needed, so both pixbufs are released
    // separately.
    GdkPixbuf* upright = gdk_pixbuf_apply_embedded_orientation(loaded);
    g_object_unref(loaded);
    gtk_clipboard_set_image(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), upright);
    g_object_unref(upright);
    if (xclip_read_serving("image/png") == 0) _exit(6);
}

// Clipboard calls from a worker, answered by the GTK loop this thread runs.
class GlibLoop final : public MainLoop {
public:
    void post(std::function<void()> work) override {
        // The work outlives this call, so it moves to the heap; the last callback deletes it once
        // GLib is done with the task.
        auto* task = new std::function<void()>(std::move(work));
        g_main_context_invoke_full(
            nullptr, G_PRIORITY_DEFAULT,
            [](gpointer data) {
                (*static_cast<std::function<void()>*>(data))();
                // Removes the source after one run, so a posted task is not repeated.
                return G_SOURCE_REMOVE;
            },
            task, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    }
};

// Returns how long recognising the picture takes, divided by the time of a plain read and decode.
// The PNG must be the one the memory was recorded from, or the content is not recognised as the
// app's own and the round fails.
double own_copy_check(const std::string& png, const ClipboardMemory& memory, const fs::path& dir) {
    const fs::path file = dir / "offered.png";
    // The temporary stream closes at the end of this statement, so the file is complete before
    // xclip opens it.
    std::ofstream(file, std::ios::binary) << png;
    int fds[2];
    if (pipe(fds) != 0) std::exit(1);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        if (!gtk_init_check(nullptr, nullptr)) _exit(2);
        // Another program takes the clipboard with the same picture.
        const std::string offer = "xclip -selection clipboard -t image/png -i " + file.string();
        // xclip goes into the background once it owns the clipboard, so this returns while it
        // keeps serving the picture.
        if (std::system(offer.c_str()) != 0) _exit(3);
        auto line = std::make_shared<ClipboardLine>(make_gtk_clipboard(), std::chrono::seconds(60));
        GlibLoop loop;
        std::atomic<bool> done{false};
        bool own = false;
        const auto start = Steady::now();
        // The read waits for clipboard calls that the GTK loop answers, so it runs on a worker
        // while this thread turns the loop.
        std::thread worker([&] {
            auto content = read_clipboard_content(ClipboardCalls{*line, loop}, &memory);
            own = content && std::holds_alternative<OwnItems>(*content);
            done = true;
            // The loop below sleeps until something happens, so it has to be woken. The flag is
            // set first; the other way round, the loop could wake, see it unset and sleep again.
            g_main_context_wakeup(nullptr);
        });
        while (!done) g_main_context_iteration(nullptr, TRUE);
        worker.join();
        const double seconds = seconds_since(start);
        // Any answer other than the app's own items ends the round as failed, so a wrong result
        // cannot pass as a fast one.
        if (!own) _exit(4);
        // The baseline, against the same owner.
        const auto base_start = Steady::now();
        std::string read;
        if (FILE* pipe = popen("xclip -o -selection clipboard -t image/png", "r")) {
            std::vector<char> buffer(1 << 20);
            std::size_t n;
            while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) read.append(buffer.data(), n);
            pclose(pipe);
        }
        // The decode belongs to the baseline: the clock started before the xclip read and is read
        // on the next line.
        if (!decode_rgba(read, kStoredPictureLimits)) _exit(5);
        const double ratio = seconds / seconds_since(base_start);
        gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "", 0);  // ends xclip
        if (write(fds[1], &ratio, sizeof ratio) != sizeof ratio) _exit(6);
        _exit(0);
    }
    close(fds[1]);
    double ratio = 0;
    const bool read_all = read(fds[0], &ratio, sizeof ratio) == sizeof ratio;
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!read_all || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "an own-copy round failed\n");
        std::exit(1);
    }
    return ratio;
}

double paste_files_ratio(const fs::path& dir) {
    const fs::path sources = dir / "copied", media = dir / "media";
    fs::create_directories(sources);
    std::vector<std::string> paths;
    std::vector<char> block(1 << 20);
    for (int i = 0; i < 3; ++i) {
        const fs::path path = sources / ("clip" + std::to_string(i) + ".mp4");
        std::ofstream out(path, std::ios::binary);
        for (int mb = 0; mb < 512; ++mb) {
            // Changes the fill byte with each block and shifts it by 31 from file to file, so the
            // three files differ: block 0 is 0, 31 and 62.
            std::memset(block.data(), (i * 31 + mb) & 0xFF, block.size());
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
        paths.push_back(path.string());
    }
    std::vector<double> ours, baseline;
    for (int round = 0; round < 3; ++round) {
        auto times = pw::bench::time_round(
            round,
            [&] {
                // Made before the clock starts and removed after it stops, so each round imports
                // into an empty directory and the cleanup is not timed.
                fs::create_directories(media);
                pw::bench::settle();
                const auto start = Steady::now();
                auto imported = import_clipboard_media_files(paths, media);
                const double seconds = seconds_since(start);
                // An import that brought in fewer than three files ends the bench, since its time
                // would look too good.
                if (!imported || imported->assets.size() != 3) std::exit(1);
                fs::remove_all(media);
                return seconds;
            },
            [&] { return pw::bench::time_copy_and_flush(sources, dir / "baseline"); });
        ours.push_back(times.ours);
        baseline.push_back(times.baseline);
    }
    fs::remove_all(sources);
    return median(ours) / median(baseline);
}

}  // namespace

int main() {
    if (!testing::program_on_path("Xvfb") || !testing::program_on_path("xclip")) {
        std::fprintf(stderr, "needs Xvfb and xclip\n");
        return 1;
    }
    // Must be running before the first fork, because each child opens its own GTK connection to
    // it.
    testing::OwnXDisplay display;
    if (!display.start()) return 1;
    // The process id keeps two runs at the same time out of each other's files.
    const fs::path dir = fs::temp_directory_path() / ("pw-clipboard-bench-" + std::to_string(getpid()));
    const fs::path media = dir / "assets";
    fs::create_directories(media);

    // A photograph-like picture, stored with a quarter turn recorded.
    Pixels source;
    source.width = kWidth;
    source.height = kHeight;
    // Three bytes a pixel, 72,000,000 in all; the cast widens the product to size_t before
    // multiplying.
    source.data.resize(std::size_t{kWidth} * kHeight * 3);
    for (std::uint32_t y = 0; y < kHeight; ++y) {
        for (std::uint32_t x = 0; x < kWidth; ++x) {
            std::uint8_t* p = &source.data[(std::size_t{y} * kWidth + x) * 3];
            // Red ramps across and green down, so x = 3000 gives 3000 * 255 / 6000 = 127. The XOR
            // below adds fine detail that smooth ramps lack.
            p[0] = static_cast<std::uint8_t>(x * 255 / kWidth);
            p[1] = static_cast<std::uint8_t>(y * 255 / kHeight);
            p[2] = static_cast<std::uint8_t>((x ^ y) & 0xFF);
        }
    }
    // EXIF orientation 6 is a quarter turn, so the upright picture is 4000 x 6000 and both copies
    // have to rotate it.
    const std::string jpeg = testing::with_orientation(encode_jpeg(source, 90).value(), 6);
    // Frees the raw pixels before any child is forked, so the children do not inherit them.
    source = Pixels();
    std::ofstream(media / kAsset, std::ios::binary) << jpeg;

    std::vector<double> ours, viewer;
    long peak = 0;
    for (int round = 0; round < kRounds; ++round) {
        auto times = pw::bench::time_round(
            round,
            [&] {
                const CopyRound r = in_child([&] { our_copy(media); });
                // Keeps the worst round and not the median, so the memory goal has to hold in each
                // of them.
                peak = std::max(peak, r.peak_kib);
                return r.seconds;
            },
            [&] { return in_child([&] { viewer_copy(media / kAsset); }).seconds; });
        ours.push_back(times.ours);
        viewer.push_back(times.baseline);
    }
    // 6000 * 4000 * 4 / 1024 is 93,750 KiB, so the goal of 1.6x allows 150,000 KiB.
    const double rgba_kib = double(kWidth) * kHeight * 4 / 1024;
    std::printf("copy of a stored 24-megapixel JPEG until xclip holds it: %.2fx an image viewer's copy (goal <= 1.0x); "
                "%.0f ms against %.0f ms\n",
                median(ours) / median(viewer), median(ours) * 1000, median(viewer) * 1000);
    std::printf("peak memory of that copy above idle: %.2fx the RGBA size (goal <= 1.6x)\n", double(peak) / rgba_kib);

    // The own copy's memory, as the copy would have left it.
    ClipboardWrite copied = picture_write(decode_stored_picture(media, kAsset).value()).value();
    // Takes the first offer as the PNG, so this depends on the order in which the offers are
    // listed.
    const std::string png = std::move(copied.offers.front().bytes);
    // Fingerprint, picture and hash come from the same copy as the PNG above, and must be taken
    // before the next line clears it.
    ClipboardMemory memory{"image", *copied.picture_fingerprint, Json::array(), copied.picture, copied.png_hash};
    copied = ClipboardWrite();
    std::vector<double> checks;
    for (int round = 0; round < kRounds; ++round) checks.push_back(own_copy_check(png, memory, dir));
    std::printf("own-copy check after another program re-offers the PNG: %.2fx xclip -o and one libpng decode "
                "(goal <= 1.3x)\n",
                median(checks));

    std::printf("pasting three 512 MiB files copied in a file manager: %.2fx cp + sync (goal <= 1.2x)\n",
                paste_files_ratio(dir));
    fs::remove_all(dir);
    return 0;
}
