// The GTK clipboard against another X client (xclip) on an X server of the
// test's own, both ways and target by target.

#include "host/gtk/gtk_clipboard.h"

#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "host/clipboard_formats.h"
#include "host/testing/own_x_display.h"

namespace pw {
namespace {

using namespace std::chrono_literals;

using testing::OwnXDisplay;
using testing::program_on_path;

// Runs a shell command on a thread while this thread serves the GTK loop:
// xclip asks us for the selection and we must answer meanwhile.
std::string run_serving(const std::string& command) {
    // Atomic because the runner sets it while this thread polls it. `out` needs no lock: it is
    // read only after the join.
    std::atomic<bool> done{false};
    std::string out;
    std::thread runner([&] {
        if (FILE* pipe = popen(command.c_str(), "r")) {
            char buffer[4096];
            std::size_t n;
            while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
            pclose(pipe);
        }
        done = true;
    });
    // The loop is polled without blocking, since a finished command does not wake the GLib context
    // and a blocking iteration could sleep past it.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!done && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, FALSE);
    runner.join();
    return out;
}

// Turns a callback interface into a return value: it starts the request, then serves the main loop
// until the callback fills `answer`. The callback may also run inside `start`, in which case the
// loop is skipped. An empty optional means 60 seconds passed.
template <class T>
std::optional<T> wait_for(const std::function<void(std::function<void(T)>)>& start) {
    std::optional<T> answer;
    start([&](T value) { answer = std::move(value); });
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!answer && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, FALSE);
    return answer;
}

class GtkClipboardTest : public ::testing::Test {
protected:
    // One X server serves the whole suite. When a program is missing ready_ stays false, and SetUp
    // skips each test instead of failing it.
    static void SetUpTestSuite() {
        if (!program_on_path("Xvfb") || !program_on_path("xclip")) return;
        display_ = new OwnXDisplay;
        // The server has to be up before GTK tries to open a display; if it does not start, GTK is
        // left uninitialised.
        ready_ = display_->start() && gtk_init_check(nullptr, nullptr);
    }
    static void TearDownTestSuite() {
        delete display_;
        display_ = nullptr;
    }
    void SetUp() override {
        if (!ready_) GTEST_SKIP() << "needs Xvfb and xclip";
        clipboard_ = make_gtk_clipboard();
    }
    Result<std::string> read(const std::string& target) {
        return *wait_for<Result<std::string>>(
            [&](auto done) { clipboard_->read(target, [done](Result<std::string> r) { done(std::move(r)); }); });
    }
    std::vector<std::string> targets() {
        return wait_for<Result<std::vector<std::string>>>([&](auto done) {
                   clipboard_->targets([done](Result<std::vector<std::string>> r) { done(std::move(r)); });
               })
            ->value();
    }
    void offer(std::vector<ClipboardOffer> offers) {
        // The local `done` holds the outcome twice over: the optional is empty on a timeout, and
        // the Result inside it is false when GTK refused the offer. The assertion covers both.
        auto done = wait_for<Result<void>>(
            [&](auto finish) { clipboard_->offer(std::move(offers), [finish](Result<void> r) { finish(r); }); });
        ASSERT_TRUE(done && *done);
    }

    static inline OwnXDisplay* display_ = nullptr;
    static inline bool ready_ = false;
    std::shared_ptr<Clipboard> clipboard_;
};

// The length is given because the data holds NUL bytes, the first at index 8, where construction
// from a plain C string would stop. It shows that binary content passes through uncut.
const std::string kPng("\x89PNG\r\n\x1A\n\0\0\0\rIHDR binary \xFF\x00 tail", 30);

// Offers several formats at once and has xclip fetch them one by one, then reads back through our
// own interface, which takes the same route through GTK.
TEST_F(GtkClipboardTest, AnotherProgramReadsEveryTargetWeOffer) {
    const std::vector<std::string> paths = {"/tmp/a b.png", "/tmp/视频.mp4"};
    offer({{std::string(kClipboardTextTarget), "文字 text"},
           {"text/html", clipboard_html_of_fragment("<b>粗</b>")},
           {"image/png", kPng},
           {"x-special/gnome-copied-files", gnome_copied_files_of_paths(paths)},
           {"text/uri-list", uri_list_of_paths(paths)}});
    EXPECT_TRUE(clipboard_->still_ours());
    const std::string out = "xclip -selection clipboard -o -t ";
    // The single text offer has to answer under both of these names, which GTK's text target list
    // adds for it.
    EXPECT_EQ(run_serving(out + "UTF8_STRING"), "文字 text");
    // The quotes keep the shell from ending the command at the semicolon.
    EXPECT_EQ(run_serving(out + "'text/plain;charset=utf-8'"), "文字 text");
    EXPECT_EQ(run_serving(out + "text/html"), "<meta charset=\"utf-8\"><b>粗</b>");
    EXPECT_EQ(run_serving(out + "image/png"), kPng);
    EXPECT_EQ(run_serving(out + "x-special/gnome-copied-files"), gnome_copied_files_of_paths(paths));
    EXPECT_EQ(run_serving(out + "text/uri-list"), uri_list_of_paths(paths));
    const std::string names = run_serving(out + "TARGETS");
    for (const char* name : {"UTF8_STRING", "text/html", "image/png", "text/uri-list", "x-special/gnome-copied-files"}) {
        EXPECT_NE(names.find(name), std::string::npos) << name;
    }
    // Our own reads go the same way.
    EXPECT_EQ(read("image/png"), Result<std::string>(kPng));
    const auto ours = targets();
    EXPECT_NE(std::find(ours.begin(), ours.end(), std::string(kClipboardTextTarget)), ours.end());
    // A target nobody offered must come back as an error, not as an empty success.
    auto missing = read("image/x-never");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text, clipboard_error::kNotAvailable);
}

// Each round starts with our own offer standing, lets xclip take the selection, waits until the
// loss is noticed, and then reads xclip's bytes.
TEST_F(GtkClipboardTest, WeReadEveryTargetAnotherProgramOffers) {
    offer({{"text/html", "ours"}});
    char name[] = "/tmp/pw-clipboard-XXXXXX";
    // mkstemp is used only to reserve a unique name; the file is reopened by name for each case.
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    struct Case {
        const char* target;
        std::string bytes;
    } cases[] = {{"text/html", "<i>theirs</i>"},
                 {"image/png", kPng},
                 {"text/uri-list", "file:///tmp/x.png\r\n"},
                 {"x-special/gnome-copied-files", "copy\nfile:///tmp/x.png"}};
    for (const Case& c : cases) {
        // The temporary stream is destroyed at the end of this statement, so the bytes are flushed
        // and the file closed before xclip opens it. Opening it again truncates the previous
        // case's content.
        std::ofstream(name, std::ios::binary) << c.bytes;
        // xclip stays behind serving the selection until someone else takes it.
        ASSERT_EQ(std::system(("xclip -selection clipboard -t " + std::string(c.target) + " -i " + name).c_str()), 0);
        // The loss of ownership arrives as an X event, so still_ours changes only while the main
        // loop is being served.
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (clipboard_->still_ours() && std::chrono::steady_clock::now() < deadline) {
            g_main_context_iteration(nullptr, FALSE);
        }
        EXPECT_FALSE(clipboard_->still_ours()) << c.target;
        EXPECT_EQ(read(c.target), Result<std::string>(c.bytes)) << c.target;
        // Taking the selection back releases the waiting xclip and makes still_ours true again, so
        // the next round can watch it turn false.
        offer({{"text/html", "ours again"}});
    }
    // Without -t xclip offers its content as text, which checks the text route of read() and the
    // folding of text atoms in targets().
    std::ofstream(name) << "plain words";
    ASSERT_EQ(std::system((std::string("xclip -selection clipboard -i ") + name).c_str()), 0);
    while (clipboard_->still_ours()) g_main_context_iteration(nullptr, FALSE);
    EXPECT_EQ(read(std::string(kClipboardTextTarget)), Result<std::string>("plain words"));
    const auto theirs = targets();
    EXPECT_NE(std::find(theirs.begin(), theirs.end(), std::string(kClipboardTextTarget)), theirs.end());
    // The last offer takes the selection from xclip, so no process is left behind serving it.
    offer({{"text/html", "ours at the end"}});
    unlink(name);
}

}  // namespace
}  // namespace pw
