// copy_selection and read_clipboard_selection through the real dispatcher, on
// a fake clipboard served by a main loop of its own, with real media folders
// and pictures made here.

#include "clipboard/clipboard_commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "assets/png_encode.h"
#include "assets/testing/picture_fixtures.h"
#include "assets/testing/quadrants.h"
#include "clipboard/clipboard_copy.h"
#include "clipboard/clipboard_memory.h"
#include "clipboard/testing/thread_main_loop.h"
#include "commands/testing/dispatch_fixture.h"
#include "core/base64.h"
#include "host/clipboard_formats.h"
#include "host/testing/fake_clipboard.h"
#include "storage/testing/mixed_workspace.h"
#include "support/temp_dir.h"

namespace pw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ContextFixture;
using testing::FakeClipboard;
using testing::json_call;
using testing::TempDir;
using testing::ThreadMainLoop;

constexpr auto kBound = 400ms;

// Erases textRuns along with replacing the content, so the item's text is the given content alone.
Json note(std::size_t n, const std::string& content) {
    Json item = testing::mixed_detail::note(n);
    item["content"] = content;
    item.erase("textRuns");
    return item;
}

// Sets the asset id without creating a file, so a test can also name media that is absent from the
// folder.
Json media_item(std::size_t n, const char* type, const std::string& asset) {
    Json item = testing::mixed_detail::picture(n, type);
    item["assetId"] = asset;
    return item;
}

// value() throws when encoding fails, so a broken test picture ends the test instead of passing as
// odd clipboard content.
std::string png_of(const Pixels& p) {
    return encode_rgba_png(std::string_view(reinterpret_cast<const char*>(p.data.data()), p.data.size()), p.width,
                           p.height)
        .value();
}

// Member order matters: the fake posts its work to loop through the captured this, and the
// dispatcher is built from app, pool and loop, so each is declared after what it uses. Destruction
// runs the other way round.
struct Fixture {
    TempDir dir;
    fs::path media = dir / "assets";
    ContextFixture cloud;
    std::shared_ptr<AppState> app = testing::app_state_for(cloud.context);
    ThreadMainLoop loop;
    std::shared_ptr<FakeClipboard> fake =
        std::make_shared<FakeClipboard>([this](std::function<void()> work) { loop.post(std::move(work)); });
    BlockingPool pool;
    Dispatcher dispatcher{app, pool, loop};

    // The folder is made before app points to it. Only the line is filled in; the other options
    // keep their defaults.
    Fixture() {
        fs::create_directory(media);
        app->media_folder = media;
        ClipboardCommandOptions options;
        options.line = std::make_shared<ClipboardLine>(fake, kBound);
        add_clipboard_commands(dispatcher, std::move(options));
    }
    // A destructor body runs before the members are destroyed, so the loop ends while the fake,
    // the pool and the dispatcher its work may use still exist.
    ~Fixture() { loop.end(); }

    // Fills in the current generation unless the test passes its own, as the stale-session test
    // does with 99. A missing answer turns into an error reply, so the comparison fails with a
    // readable text.
    BridgeReply call(const std::string& command, Json args) {
        if (!args.contains("expectedGeneration")) args["expectedGeneration"] = generation;
        testing::ReplyLog log;
        dispatcher.handle(json_call(command, to_json_text(args)), log.responder());
        auto reply = log.wait();
        return reply ? *reply : testing::error_reply("<no answer>");
    }
    // null on success, the error text otherwise.
    Json copy(const std::string& kind, const Json& items, const std::string& text = "", const std::string& html = "",
              const std::string& png = "", std::optional<std::string> asset = std::nullopt) {
        Json args{{"kind", kind}, {"items", items}, {"text", text}, {"html", html}, {"png", png}};
        // Without an asset the key is left out altogether rather than sent as null.
        if (asset) args["asset"] = *asset;
        return answer(call("copy_selection", args));
    }
    Json paste() { return answer(call("read_clipboard_selection", Json::object())); }
    // Folds both outcomes into one Json value, so a test compares success and failure with the
    // same EXPECT_EQ; a plain success is JSON null.
    static Json answer(const BridgeReply& reply) {
        if (reply.kind == BridgeReply::Kind::Error) return Json{{"error", reply.payload}};
        return *parse_json(reply.payload);
    }
    // Writes under the asset id inside the media folder, which is where a copy looks for the file.
    std::string stored(const std::string& id, std::string_view bytes) {
        testing::write_file_text(media / id, bytes);
        return (media / id).string();
    }
    // Writes beside the media folder, not in it, so the file counts as another program's and has
    // to be imported.
    std::string outside(const std::string& name, std::string_view bytes) {
        testing::write_file_text(dir / name, bytes);
        return (dir / name).string();
    }
    // Looks into the slot itself, because a paste answering null cannot tell a forgotten copy from
    // one that merely no longer matches.
    bool remembers() {
        auto slot = app->clipboard->lock("poisoned");
        return (*slot)->memory != nullptr;
    }
    // Moves the session's generation and the fixture's together; otherwise the next call would be
    // refused as stale before it reached the clipboard memory.
    void switch_workspace() {
        cloud.edit([](SessionState& s) { ++s.generation; });
        ++generation;
    }
    std::uint64_t generation = 0;
};

Json error(std::string_view text) { return Json{{"error", std::string(text)}}; }
Json own(const Json& items) { return Json{{"kind", "items"}, {"items", items}}; }

// Both ids have the accepted form, but no file exists until a test calls stored, so the same id
// also serves the missing-file cases.
const std::string kPicture = "3f2c9a1e-7b4d-4e8a-9c61-000000000001.jpg";
const std::string kAudio = "3f2c9a1e-7b4d-4e8a-9c61-000000000002.mp3";

// Each row fails at one check while passing the earlier ones, which fixes their order. For
// example, kind "Image" with "!!!!" answers the base64 error, and with an empty picture the format
// error, so the picture text is decoded before the kind is judged.
TEST(ClipboardCopy, SelectionFormatAndPictureAreCheckedInOrder) {
    Fixture f;
    const Json notes = Json::array({note(1, "a")});
    Json many = Json::array();
    // Builds 10,001 notes; the copy below loses one, so the two lists sit on either side of the
    // item limit.
    for (std::size_t i = 0; i < 10'001; ++i) many.push_back(note(i, "n"));
    Json exactly = many;
    exactly.erase(exactly.size() - 1);
    // A run of 'A' is valid base64, and a text copy does not need its picture to be a PNG, so only
    // the length can decide these two rows.
    const std::string longest(kMaxClipboardPngText, 'A');

    struct Case {
        const char* name;
        std::string kind;
        Json items;
        std::string png;
        std::optional<std::string> asset;
        Json expected;
    } cases[] = {
        {"no items", "text", Json::array(), "", {}, error("Invalid clipboard selection")},
        {"items as an object", "text", Json::object(), "", {}, error("Invalid clipboard selection")},
        {"10,001 items", "text", many, "", {}, error("Invalid clipboard selection")},
        {"10,000 items", "text", exactly, "", {}, nullptr},
        {"an invalid canvas item", "text", Json::array({Json{{"id", 3}}}), "", {}, nullptr},
        {"capital kind without asset, after the picture", "Image", notes, "", {}, error("Invalid clipboard format")},
        {"capital kind with a broken picture", "Image", notes, "!!!!", {}, error("Invalid binary data")},
        {"asset for a text copy", "text", notes, "", kPicture, error("Invalid clipboard format")},
        {"longest picture text passes the length check", "text", notes, longest, {}, nullptr},
        {"one more character", "text", notes, longest + "A", {}, error("Clipboard image too large")},
        {"text copy with a picture that is not base64", "text", notes, "Zm9v!", {}, error("Invalid binary data")},
        {"image copy without a picture", "image", notes, "", {}, error(rgba_error::kNotPng)},
        {"image copy of a JPEG", "image", notes, base64_encode(testing::halves_jpeg(8, 8)), {}, error(rgba_error::kNotPng)},
        {"asset with a bad id", "image", notes, "", "../x.png", error("Invalid asset")},
        {"asset without its file", "image", notes, "", kPicture, error("Media file is missing")},
    };
    for (Case& c : cases) {
        Json got = f.copy(c.kind, c.items, "t", "<b>t</b>", c.png, c.asset);
        // The wording comes from the canvas validation, so this row ignores its expected value and
        // asks only for an error other than the one for a bad item count.
        if (std::string(c.name) == "an invalid canvas item") {
            ASSERT_TRUE(got.contains("error")) << c.name;
            EXPECT_NE(got["error"], "Invalid clipboard selection") << c.name;
            continue;
        }
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

// The generation 99 is wrong in both calls. With the wrong kind the format error wins, so that
// check comes first; once the kind is right, the same arguments get the stale-session answer, even
// before the absent file is noticed.
TEST(ClipboardCopy, AnAssetCopyWithAWrongKindFailsBeforeAnyScopeIsTaken) {
    Fixture f;
    Json args{{"kind", "Image"}, {"items", Json::array({note(1, "a")})}, {"text", ""}, {"html", ""}, {"png", ""},
              {"asset", kPicture}, {"expectedGeneration", 99}};
    EXPECT_EQ(Fixture::answer(f.call("copy_selection", args)), error("Invalid clipboard format"));
    args["kind"] = "image";
    EXPECT_EQ(Fixture::answer(f.call("copy_selection", args)), error("cloud_stale_session"));
}

TEST(ClipboardCopy, NotesGoOutAsTextAndHtmlAndPasteBackAsTheirItems) {
    Fixture f;
    const Json notes = Json::array({note(1, "第一"), note(2, "second")});
    ASSERT_EQ(f.copy("text", notes, "第一\n\nsecond", "<p><b>第一</b></p><p>second</p>"), nullptr);
    EXPECT_EQ(f.fake->content(std::string(kClipboardTextTarget)), "第一\n\nsecond");
    EXPECT_EQ(f.fake->content("text/html"), "<meta charset=\"utf-8\"><p><b>第一</b></p><p>second</p>");
    EXPECT_EQ(f.paste(), own(notes));
    // A second paste gives the same items, since reading does not use up the memory.
    EXPECT_EQ(f.paste(), own(notes));

    // Another program copies exactly the same text and fragment: indistinguishable.
    f.fake->set_foreign({{std::string(kClipboardTextTarget), "第一\n\nsecond"},
                         {"text/html", "<html><body><!--StartFragment--><p><b>第一</b></p><p>second</p><!--EndFragment-->"}});
    // The wrapper differs from the meta prefix the copy wrote, but both are cut down to the same
    // fragment before hashing, so the fingerprints agree.
    EXPECT_EQ(f.paste(), own(notes));

    f.fake->set_foreign({{std::string(kClipboardTextTarget), "changed"}});
    EXPECT_EQ(f.paste(), nullptr);
    EXPECT_TRUE(f.remembers());  // a read never changes the memory
}

// A text copy has no fingerprint of its own in advance and depends on reading the clipboard back.
// When that read fails, the content is already out, so the answer is success but the slot is
// emptied.
TEST(ClipboardCopy, AFailedReadBackAnswersSuccessAndRemembersNothing) {
    Fixture f;
    f.fake->read_failures[std::string(kClipboardTextTarget)] = std::string(clipboard_error::kConversion);
    EXPECT_EQ(f.copy("text", Json::array({note(1, "a")}), "a", "a"), nullptr);
    EXPECT_FALSE(f.remembers());
    f.fake->read_failures.clear();
    // The same text and fragment would match a remembered copy; null here shows that nothing was
    // kept to compare with.
    f.fake->set_foreign({{std::string(kClipboardTextTarget), "a"}, {"text/html", "a"}});
    EXPECT_EQ(f.paste(), nullptr);
}

TEST(ClipboardCopy, MediaCopyAsFilesAndAFileManagerCopyOfTheSamePathsPastesTheItems) {
    Fixture f;
    // The media folder reached through a link: other programs get the final paths.
    fs::rename(f.media, f.dir / "real-assets");
    fs::create_directory_symlink(f.dir / "real-assets", f.media);
    f.stored(kPicture, testing::halves_jpeg(8, 8));
    f.stored(kAudio, "ID3 audio");
    const std::string picture = fs::canonical(f.media / kPicture).string();
    const std::string audio = fs::canonical(f.media / kAudio).string();
    // Guards the setup: if the link did not change the path, the checks below could not tell a
    // resolved path from an unresolved one.
    ASSERT_NE(picture, (f.media / kPicture).string());
    const Json items = Json::array({media_item(1, "image", kPicture), media_item(2, "audio", kAudio)});
    ASSERT_EQ(f.copy("files", items), nullptr);
    EXPECT_EQ(f.fake->content("x-special/gnome-copied-files"), gnome_copied_files_of_paths({picture, audio}));
    EXPECT_EQ(f.fake->content("text/uri-list"), uri_list_of_paths({picture, audio}));
    EXPECT_EQ(f.fake->content(std::string(kClipboardTextTarget)), picture + "\n" + audio);
    EXPECT_EQ(f.paste(), own(items));

    // Only the URI list is offered now, without GNOME's. The fingerprint is taken over the paths,
    // not over the format they came in, so the items still come back.
    f.fake->set_foreign({{"text/uri-list", uri_list_of_paths({picture, audio})}});
    EXPECT_EQ(f.paste(), own(items));
    // The clipboard later holds no file list at all.
    f.fake->set_foreign({{std::string(kClipboardTextTarget), "x"}});
    EXPECT_EQ(f.paste(), nullptr);

    // The first two items have their files, so the error can come only from the note at the end.
    Json with_note = items;
    with_note.push_back(note(3, "a"));
    EXPECT_EQ(f.copy("files", with_note), error("Only media can be copied as files"));
    EXPECT_EQ(f.copy("files", Json::array({media_item(1, "video", "3f2c9a1e-7b4d-4e8a-9c61-000000000009.mp4")})),
              error("Media file is missing"));
}

TEST(ClipboardPaste, FilesOfAnotherProgramAreImportedAndFailuresSkipped) {
    Fixture f;
    // An own text copy does not hide files copied later: the list is looked at first.
    ASSERT_EQ(f.copy("text", Json::array({note(1, "a")}), "a", "a"), nullptr);
    const std::string png = f.outside("a.png", png_of(testing::quadrants()));
    const std::string mp4 = f.outside("b.mp4", "not really a video");
    // A directory with a picture's extension gets through a check by name but cannot be imported,
    // which makes it the one skipped entry.
    fs::create_directory(f.dir / "folder.png");
    f.fake->set_foreign({{"x-special/gnome-copied-files",
                          gnome_copied_files_of_paths({png, (f.dir / "folder.png").string(), mp4})}});
    Json got = f.paste();
    ASSERT_EQ(got["kind"], "files") << got;
    EXPECT_EQ(got["skipped"], 1);
    ASSERT_EQ(got["assets"].size(), 2u);
    EXPECT_EQ(got["assets"][0]["name"], "a.png");
    EXPECT_EQ(got["assets"][0]["width"], 32);
    EXPECT_EQ(got["assets"][1]["name"], "b.mp4");
    // Counts what really landed in the media folder: the two imports, with nothing left behind by
    // the skipped entry.
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(f.media)) files += entry.is_regular_file();
    EXPECT_EQ(files, 2u);

    const std::string text = f.outside("notes.txt", "x");
    const std::string doc = f.outside("more.doc", "x");
    f.fake->set_foreign({{"text/uri-list", uri_list_of_paths({text, doc})}});
    // When no file at all can be imported, the paste is an error naming the first one, not an
    // empty list with a skip count.
    EXPECT_EQ(f.paste(), error("不支持的素材格式：notes.txt"));

    // One path more than the 500 that the message allows; repeating the same file still counts
    // each time.
    std::vector<std::string> many(501, png);
    f.fake->set_foreign({{"text/uri-list", uri_list_of_paths(many)}});
    EXPECT_EQ(f.paste(), error("一次请选择 1 至 500 个文件"));

    // A URI on another host is no local file, so the list yields nothing. The remembered text copy
    // does not match either, because no text is offered.
    f.fake->set_foreign({{"text/uri-list", "file://otherhost/a.png\r\n"}});
    EXPECT_EQ(f.paste(), nullptr);
}

TEST(ClipboardCopy, AStoredPictureReachesTheClipboardUprightAndIsRecognisedAfterAReoffer) {
    Fixture f;
    // Orientation 6 means a quarter turn, so the stored 40 by 20 picture must come out 20 wide and
    // 40 high.
    f.stored(kPicture, testing::with_orientation(testing::halves_jpeg(40, 20), 6));
    const Json items = Json::array({media_item(1, "image", kPicture)});
    ASSERT_EQ(f.copy("image", items, "", "", "", kPicture), nullptr);
    const auto png = f.fake->content("image/png");
    ASSERT_TRUE(png);
    auto pixels = decode_rgba(*png, kStoredPictureLimits);
    ASSERT_TRUE(pixels);
    EXPECT_EQ(pixels->width, 20u);
    EXPECT_EQ(pixels->height, 40u);
    // Samples column 10 of rows 2 and 37, well inside each half: (2 * 20 + 10) * 4 is byte 200,
    // the red of that pixel. The loose threshold of 150 leaves room for JPEG loss.
    const std::uint8_t* top = &pixels->data[(2 * 20 + 10) * 4];
    const std::uint8_t* bottom = &pixels->data[(37 * 20 + 10) * 4];
    EXPECT_GT(top[0], 150);  // the stored left (red) half is now on top
    EXPECT_GT(bottom[2], 150);
    EXPECT_EQ(f.paste(), own(items));

    // A clipboard manager offers our very bytes again; another program the same
    // picture encoded its own way.
    f.fake->set_foreign({{"image/png", *png}});
    EXPECT_EQ(f.paste(), own(items));
    // The read count shows that the next answer comes from looking at the new picture. Its bytes
    // differ from the offered PNG, so the match has to come from the decoded pixels.
    const int reads_before = f.fake->reads;
    f.fake->set_foreign({{"image/png", png_of(*pixels)}});
    EXPECT_EQ(f.paste(), own(items));
    EXPECT_GT(f.fake->reads, reads_before);
    // A picture of another size is not decoded to be told apart.
    f.fake->set_foreign({{"image/png", png_of(testing::quadrants(20, 41))}});
    EXPECT_EQ(f.paste(), nullptr);
    // Same size but one channel of the first pixel inverted: the header check lets it through and
    // only the pixel hash can tell it apart.
    Pixels changed = *pixels;
    changed.data[0] ^= 0xFF;
    f.fake->set_foreign({{"image/png", png_of(changed)}});
    EXPECT_EQ(f.paste(), nullptr);
}

TEST(ClipboardCopy, APictureFromTheWebUiIsCheckedAsPng) {
    Fixture f;
    const Json items = Json::array({media_item(1, "image", kPicture)});
    for (const bool translucent : {false, true}) {
        Pixels sent = testing::quadrants();
        // Byte 7 is the alpha of the second pixel. The exact comparison below shows that partial
        // transparency survives decoding and encoding again.
        if (translucent) sent.data[7] = 128;
        ASSERT_EQ(f.copy("image", items, "", "", base64_encode(png_of(sent))), nullptr);
        auto pixels = decode_rgba(f.fake->content("image/png").value(), kStoredPictureLimits);
        ASSERT_TRUE(pixels);
        EXPECT_EQ(pixels->data, sent.data) << translucent;
    }
    // No file was stored for this asset, yet the items return, because a paste takes them from the
    // memory.
    EXPECT_EQ(f.paste(), own(items));
}

TEST(ClipboardMemoryRules, AWorkspaceSwitchForgetsTheCopy) {
    Fixture f;
    const Json notes = Json::array({note(1, "a")});
    ASSERT_EQ(f.copy("text", notes, "a", "a"), nullptr);
    f.switch_workspace();
    // The copied text is still on the clipboard, so null here comes from the switch and not from
    // changed content.
    EXPECT_EQ(f.paste(), nullptr);
    EXPECT_FALSE(f.remembers());

    // A copy after a switch whose own write fails leaves no memory either.
    ASSERT_EQ(f.copy("text", notes, "a", "a"), nullptr);
    f.switch_workspace();
    // write_clipboard returns at a failed offer without touching the slot, so the old memory has
    // to be dropped because of the switch, not by the write.
    f.fake->offer_failure = std::string(clipboard_error::kUnknownPrefix) + "Could not place the content";
    EXPECT_EQ(f.copy("text", notes, "b", "b"), error(*f.fake->offer_failure));
    EXPECT_FALSE(f.remembers());
}

TEST(ClipboardMemoryRules, APoisonedLockFailsBothCommands) {
    Fixture f;
    try {
        // The exception leaves while the guard is held, and unwinding through it is what poisons
        // the lock.
        auto slot = f.app->clipboard->lock("x");
        throw std::runtime_error("a task failed inside");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(f.copy("text", Json::array({note(1, "a")}), "a", "a"), error("poisoned lock: another task failed inside"));
    EXPECT_EQ(f.paste(), error("poisoned lock: another task failed inside"));
}

// The owner of the clipboard never answers, so the paste can end only through the line's bound.
// The save stands for any other user of the session lock, which must not wait much longer than
// that.
TEST(ClipboardMemoryRules, ASilentOwnerFreesTheSessionLockWithinTheBoundWhileASaveWaits) {
    Fixture f;
    f.fake->silent = true;
    const auto start = std::chrono::steady_clock::now();
    auto paste = std::async(std::launch::async, [&] { return f.paste(); });
    // Once the owner sits on the read, the read holds the session lock; a save queues behind it.
    while (f.fake->parked() == 0 && std::chrono::steady_clock::now() - start < 20s) std::this_thread::yield();
    auto waited = std::async(std::launch::async, [&] {
        auto session = f.cloud.context->lock_session();
        return std::chrono::steady_clock::now() - start;
    });
    EXPECT_EQ(paste.get(), error(clipboard_error::kHeld));
    // The time runs from before the paste, so it includes the paste's own start as well as the
    // wait for the lock.
    EXPECT_LT(waited.get(), kBound * 4);
    f.fake->silent = false;
    f.fake->answer_parked();  // late answers land nowhere
}

}  // namespace
}  // namespace pw
