// The three import commands through the dispatcher, on a real media folder:
// their transport, the order in which faults are found, the scope checks on
// both sides of the work, and the PNG a bitmap paste becomes.

#include "assets/media_commands.h"

#include <png.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <chrono>
#include <set>
#include <thread>

#include "assets/testing/picture_fixtures.h"
#include "commands/testing/dispatch_fixture.h"
#include "core/json.h"
#include "support/temp_dir.h"

namespace pw {
namespace {

namespace fs = std::filesystem;
using testing::bytes_call;
using testing::ContextFixture;
using testing::DispatchFixture;
using testing::error_reply;
using testing::json_call;
using testing::TempDir;

constexpr std::int64_t kPasteTime = 1'700'000'000;  // 2023-11-14 22:13:20 UTC

// A dispatcher with the three commands, a temporary media folder and a clock fixed at kPasteTime.
// The fault hook captures this, so a Fixture must stay where it was built.
struct Fixture {
    TempDir dir;
    DispatchFixture dispatch;
    // Built from dir, so it has to be declared after it.
    fs::path media = dir / "assets";
    std::function<void(MediaStep)> on_step;  // runs as each file step is reached

    explicit Fixture(SessionState state = {}, AccountMediaFolder account = {}) : dispatch(std::move(state)) {
        // Made here because the import code does not create the folder when it resolves it, and
        // stored() would throw on a missing one.
        fs::create_directory(media);
        dispatch.app->media_folder = media;
        MediaCommandOptions options;
        options.clock = std::make_shared<FakeClock>(kPasteTime);
        // Every file step passes through here, which lets a test change the session in the middle
        // of a write. Returning 0 lets the step go ahead. on_step is read at each call, so tests
        // can set it after construction.
        options.io.fault = [this](MediaStep step) {
            if (on_step) on_step(step);
            return 0;
        };
        options.account_media_folder = std::move(account);
        add_media_commands(dispatch.dispatcher, std::move(options));
    }

    // Lists the entries directly in the folder, not those further down. A .versions folder would
    // count as one name.
    std::set<std::string> stored() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(media)) names.insert(entry.path().filename().string());
        return names;
    }

    BridgeReply import_files(const std::vector<std::string>& paths, std::optional<std::uint64_t> generation = {}) {
        Json args = {{"paths", paths}};
        // Without a generation the key is left out altogether, which is the case the dispatcher
        // treats as generation 0.
        if (generation) args["expectedGeneration"] = *generation;
        return dispatch.call(json_call("import_files", to_json_text(args)));
    }

    // Sources are written beside the assets folder, not in it, so they never show up in stored().
    std::string source(std::string_view name, std::string_view bytes) {
        const fs::path path = dir / name;
        testing::write_file_text(path, bytes);
        return path.string();
    }

    // Makes each scope captured so far stale, as a session switch would.
    void move_generation() {
        dispatch.cloud.edit([](SessionState& state) { ++state.generation; });
    }
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// With json set, the body is the text of a JSON array of byte values; otherwise it is the raw
// bytes. The given headers replace the whole list of the request.
BridgeRequest byte_call(std::string command, std::string body, Headers headers, bool json = false) {
    BridgeRequest request = json ? json_call(std::move(command), std::move(body))
                                 : bytes_call(std::move(command), std::move(body));
    request.headers = std::move(headers);
    return request;
}

// Returns a value, so it cannot use ASSERT. A reply of the wrong kind is reported with its
// payload, and an unparsable one gives an empty Json, which the size checks in the callers then
// catch.
Json answer_json(const BridgeReply& reply) {
    EXPECT_EQ(reply.kind, BridgeReply::Kind::JsonValue) << reply.payload;
    auto parsed = parse_json(reply.payload);
    return parsed ? *parsed : Json();
}

TEST(ImportFiles, AnswersTheRecordsInOrderWithTheirKeysInOrder) {
    Fixture f;
    const std::string picture =
        f.source("shot.PNG", testing::read_file_text(fs::path(std::getenv("PLUMWEFT_SOURCE_DIR")) /
                                                     "testdata/media/picture.png"));
    const std::string sound = f.source("tone.ogg", "OggS");
    const BridgeReply reply = f.import_files({picture, sound});
    const Json records = answer_json(reply);
    ASSERT_EQ(records.size(), 2u);
    const std::string first_id = records[0]["id"];
    // Compared on the raw text, since looking keys up in the parsed object would not show their
    // order. The name also keeps its upper-case extension.
    EXPECT_EQ(reply.payload.substr(0, reply.payload.find(",\"mime\"")),
              "[{\"id\":\"" + first_id + "\",\"name\":\"shot.PNG\"");
    EXPECT_EQ(records[0]["width"], 7);
    EXPECT_EQ(records[0]["height"], 5);
    EXPECT_EQ(records[1]["name"], "tone.ogg");
    // A sound has no width key at all, not a zero or a null.
    EXPECT_FALSE(records[1].contains("width"));
    // The id is the file's name in the media folder, so the ids and the folder's contents must
    // match exactly, with no temporary file left over.
    EXPECT_EQ(f.stored(), (std::set<std::string>{first_id, records[1]["id"]}));
}

TEST(ImportFiles, ScaledVersionsOfImportedPhotographsFollowInTheBackground) {
    Fixture f;
    const std::string photo = f.source("photo.jpg", testing::halves_jpeg(1200, 800));
    const Json records = answer_json(f.import_files({photo}));
    ASSERT_EQ(records.size(), 1u);
    const fs::path versions = f.media / ".versions" / std::string(records[0]["id"]);
    // Collects the part of each file name before the first dash, which is the side length. The
    // error_code overloads matter: until the background work has created the folder, the iterator
    // reports an error and the set is simply empty, where the throwing form would end the test.
    auto sides_made = [&] {
        std::set<std::string> sides;
        std::error_code ec;
        for (fs::directory_iterator it(versions, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            // Names starting with .tmp are skipped, so they cannot end the polling early.
            if (!name.starts_with(".tmp")) sides.insert(name.substr(0, name.find('-')));
        }
        return sides;
    };
    // Polled: the versions are made after the answer.
    for (int i = 0; i < 2000 && sides_made().size() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Polling stops after at most 2000 waits of 10 ms, about 20 seconds. The set is then read once
    // more, so a timeout shows up as the missing sides, and an unexpected extra side fails as
    // well.
    const std::set<std::string> sides = sides_made();
    EXPECT_EQ(sides, (std::set<std::string>{"256", "1024"}));
}

TEST(ImportFiles, TheScopeIsCheckedBeforeAndAfterTheCopies) {
    SessionState switched;
    switched.generation = 2;
    Fixture f(switched);
    const std::string song = f.source("song.mp3", "frames");

    // Without expectedGeneration only generation 0 is accepted.
    EXPECT_EQ(f.import_files({song}), error_reply("cloud_stale_session"));
    // The refusal comes before any file work, so the folder is untouched.
    EXPECT_TRUE(f.stored().empty());
    ASSERT_EQ(answer_json(f.import_files({song}, 2)).size(), 1u);

    // A switch while the files are copied: the scope's code is the answer,
    // and the copies stay behind, unreferenced.
    f.on_step = [&](MediaStep step) {
        // Moves at every copy, so the generation goes past 2 on the first file. The second file is
        // still copied, because the scope is not checked between files.
        if (step == MediaStep::Copy) f.move_generation();
    };
    EXPECT_EQ(f.import_files({song, song}, 2), error_reply("cloud_stale_session"));
    // One file from the accepted import and two from the refused one. The same path given twice
    // makes two separate files.
    EXPECT_EQ(f.stored().size(), 3u);
}

TEST(ImportFiles, TheMediaFolderIsResolvedFromTheScope) {
    {
        Fixture f;
        // The folder is read from the app at each call, so replacing it after the commands are
        // registered takes effect. Its error text must come back unchanged.
        f.dispatch.app->media_folder = fail("无法创建素材目录：Permission denied (os error 13)");
        EXPECT_EQ(f.import_files({f.source("a.mp3", "x")}),
                  error_reply("无法创建素材目录：Permission denied (os error 13)"));
    }
    SessionState cloud;
    cloud.generation = 4;
    cloud.mode = WorkspaceMode::Cloud;
    cloud.session = ContextFixture::session();
    {
        // Cloud mode without the account's store never falls back to the
        // local folder.
        Fixture f(cloud);
        // The generation is correct here, so the refusal comes from resolving the folder and not
        // from a stale session.
        EXPECT_EQ(f.import_files({f.source("a.mp3", "x")}, 4), error_reply("cloud_storage_failed"));
        EXPECT_TRUE(f.stored().empty());
    }
    TempDir account_folder;
    fs::create_directory(account_folder / "assets");
    // The handle is opaque here: the resolver given by the store's owner is
    // the only reader, and this one only checks it is the scope's.
    auto owner = std::make_shared<int>(0);
    // The aliasing constructor shares ownership with the int but points at its address as an
    // AccountStore. The resolver below only compares that address and never reads through it.
    const std::shared_ptr<AccountStore> handle(owner, reinterpret_cast<AccountStore*>(owner.get()));
    cloud.cloud_store = handle;
    // Captured by reference, so the same Fixture can first answer with the account folder and
    // later fail, without registering the commands again.
    std::string store_error;
    Fixture f(cloud, [&](const AccountStore& store) -> Result<fs::path> {
        EXPECT_EQ(&store, handle.get());
        if (!store_error.empty()) return fail(store_error);
        return account_folder / "assets";
    });
    const Json records = answer_json(f.import_files({f.source("a.mp3", "x")}, 4));
    ASSERT_EQ(records.size(), 1u);
    // The file must be in the account's folder, and the next line checks that nothing reached the
    // local one.
    EXPECT_TRUE(fs::exists(account_folder / "assets" / records[0]["id"].get<std::string>()));
    EXPECT_TRUE(f.stored().empty());
    store_error = "cloud_outbox_open_failed";
    // The resolver's own error text is the answer, not the general cloud_storage_failed.
    EXPECT_EQ(f.import_files({f.source("a.mp3", "x")}, 4), error_reply("cloud_outbox_open_failed"));
}

TEST(ImportBytes, StoresTheBodyUnderTheDecodedName) {
    Fixture f;
    const Json raw = answer_json(f.dispatch.call(byte_call("import_bytes", "GIF89a", {{"x-name", "%E5%9B%BE.gif"}})));
    EXPECT_EQ(raw["name"], "图.gif");
    EXPECT_EQ(raw["mime"], "image/gif");
    EXPECT_EQ(raw["size"], 6);
    // The six bytes are stored as they came; a bare GIF signature with no picture behind it is
    // accepted.
    EXPECT_EQ(testing::read_file_text(f.media / raw["id"].get<std::string>()), "GIF89a");

    // The array elements 104 and 105 are the bytes of "hi". The name decodes to dir/hi.mp3 first
    // and is then cut to its last component, so an escaped slash cannot lead into a subfolder.
    const Json array =
        answer_json(f.dispatch.call(byte_call("import_bytes", "[104, 105]", {{"x-name", "dir%2Fhi.mp3"}}, true)));
    EXPECT_EQ(array["name"], "hi.mp3");
    EXPECT_EQ(testing::read_file_text(f.media / array["id"].get<std::string>()), "hi");

    // An empty body passes the transport and is refused by the store.
    EXPECT_EQ(f.dispatch.call(byte_call("import_bytes", "", {{"x-name", "a.png"}})), error_reply("无法导入空文件"));
}

TEST(ImportBytes, FaultsAreFoundInTheTransportOrderBeforeTheScope) {
    Fixture f;
    const std::string too_large(kMaxPastedMediaBytes + 1, 'x');
    // Several cases carry two faults at once, and the expected text shows which is found first:
    // name, then body, then generation. A raw non-ASCII byte makes the name count as missing,
    // while a malformed escape has an error of its own.
    struct Case {
        const char* what;
        BridgeRequest request;
        std::string expected;
    } cases[] = {
        {"no name, bad body", byte_call("import_bytes", "{}", {}, true), "Missing x-name"},
        {"raw byte in the name", byte_call("import_bytes", "x", {{"x-name", "\xE5.png"}}), "Missing x-name"},
        {"bad escape before bad body", byte_call("import_bytes", "{}", {{"x-name", "%zz.png"}}, true),
         "Invalid encoded header"},
        {"object body", byte_call("import_bytes", "{\"a\":1}", {{"x-name", "a.png"}}, true), "Expected binary data"},
        {"bad element before bad generation",
         byte_call("import_bytes", "[1.5]", {{"x-name", "a.png"}, {"x-plumweft-generation", "abc"}}, true),
         "Invalid binary data"},
        {"one byte past the cap", byte_call("import_bytes", too_large, {{"x-name", "a.png"}}),
         "Binary payload too large"},
        {"unreadable generation", byte_call("import_bytes", "x", {{"x-name", "a.png"}, {"x-plumweft-generation", "abc"}}),
         "cloud_stale_session"},
        {"stale generation", byte_call("import_bytes", "x", {{"x-name", "a.png"}, {"x-plumweft-generation", "1"}}),
         "cloud_stale_session"},
        {"unsupported name", byte_call("import_bytes", "x", {{"x-name", "a.exe"}}), "不支持的素材格式：a.exe"},
    };
    // The request is moved out, so each case can run once; what names the failing case in the
    // output.
    for (Case& c : cases) EXPECT_EQ(f.dispatch.call(std::move(c.request)), error_reply(c.expected)) << c.what;
    // Covers the unsupported name too, which passes transport and scope and is refused only by the
    // store, before it leaves a file.
    EXPECT_TRUE(f.stored().empty());

    // The generation header stands in for expectedGeneration.
    EXPECT_EQ(answer_json(f.dispatch.call(byte_call("import_bytes", "x",
                                                    {{"x-name", "a.png"}, {"x-plumweft-generation", "+0"}})))["size"],
              1);
}

TEST(ImportBytes, ASwitchDuringTheWriteReplacesTheAnswer) {
    Fixture f;
    f.on_step = [&](MediaStep step) {
        // Rename is reached after the first scope check, so only the second check can notice the
        // switch.
        if (step == MediaStep::Rename) f.move_generation();
    };
    EXPECT_EQ(f.dispatch.call(byte_call("import_bytes", "x", {{"x-name", "a.png"}})),
              error_reply("cloud_stale_session"));
    // The rename itself still went through: one file is left, under its final name and not a
    // temporary one.
    ASSERT_EQ(f.stored().size(), 1u);
    EXPECT_TRUE(f.stored().begin()->ends_with(".png"));
}

// The PNG's pixels, decoded by libpng.
std::string decoded_rgba(const fs::path& png, std::uint32_t& width, std::uint32_t& height) {
    png_image image;
    // The simplified libpng API requires the struct to be zeroed and its version set before the
    // first call.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, png.c_str())) return "unreadable";
    // Set after the header is read, because that call fills in the file's own format, and before
    // PNG_IMAGE_SIZE, which computes the buffer size from it.
    image.format = PNG_FORMAT_RGBA;
    std::string pixels(PNG_IMAGE_SIZE(image), '\0');
    // A row stride of 0 means tightly packed rows, the same layout the import receives. No
    // background is needed, as the alpha channel is kept.
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return "undecodable";
    width = image.width;
    height = image.height;
    return pixels;
}

// Width and height are text, so malformed values such as 1e3 can be sent as well.
BridgeRequest rgba_call(std::string pixels, std::string width, std::string height) {
    return byte_call("import_rgba", std::move(pixels), {{"x-width", std::move(width)}, {"x-height", std::move(height)}});
}

TEST(ImportRgba, StoresTheBitmapAsALosslessPng) {
    Fixture f;
    // Three pixels in a row: opaque red, partly transparent green and fully transparent blue. The
    // length is given because the bytes contain zeros, which would otherwise end the string after
    // the first byte. The blue one would lose its colour if alpha were multiplied in or clear
    // pixels were blanked.
    const std::string pixels("\xFF\x00\x00\xFF" "\x00\x80\x00\x40" "\x00\x00\xFF\x00", 12);
    const BridgeReply reply = f.dispatch.call(rgba_call(pixels, "3", "1"));
    const Json asset = answer_json(reply);
    EXPECT_EQ(asset["name"], "粘贴图片-20231114-221320.png");
    EXPECT_EQ(asset["mime"], "image/png");
    EXPECT_EQ(asset["width"], 3);
    EXPECT_EQ(asset["height"], 1);
    const fs::path stored = f.media / asset["id"].get<std::string>();
    // The size reported is that of the PNG on disk, not the 12 bytes of raw pixels.
    EXPECT_EQ(asset["size"], fs::file_size(stored));
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    EXPECT_EQ(decoded_rgba(stored, width, height), pixels);
    EXPECT_EQ(width, 3u);

    // Two pastes in one second share the name, never the id.
    const Json again = answer_json(f.dispatch.call(rgba_call(pixels, "3", "1")));
    EXPECT_EQ(again["name"], asset["name"]);
    EXPECT_NE(again["id"], asset["id"]);
}

TEST(ImportRgba, SizeRulesInTheirOrder) {
    Fixture f;
    // Written out instead of taken from the constant, so a change to the message users see fails
    // here.
    const std::string bad_size = "剪贴板图片尺寸无效或超过 3200 万像素，请改用文件导入";
    // 128,000,000 bytes, used twice: with 8001 x 4000, which is 32,004,000 pixels and refused by
    // the pixel cap, and with 8000 x 4000, which fits exactly.
    const std::string at_cap(kMaxRgbaBodyBytes, '\0');
    // The 262,144-byte body is 65536 * 4, just what a wrapped 32-bit product would ask for, so
    // only the 64-bit count refuses it. A body of 128,016,000 bytes is stopped by the transport
    // cap before its dimensions are compared with it.
    struct Case {
        const char* what;
        BridgeRequest request;
        std::string expected;
    } cases[] = {
        {"width missing", byte_call("import_rgba", "", {{"x-height", "1"}}), "Missing x-width"},
        {"height missing", byte_call("import_rgba", "", {{"x-width", "1"}}), "Missing x-height"},
        {"exponent", rgba_call("", "1e3", "1"), "剪贴板图片数据无效"},
        {"empty width", rgba_call("", "", "1"), "剪贴板图片数据无效"},
        {"width 0", rgba_call(std::string(4, 'x'), "0", "1"), bad_size},
        {"one byte short", rgba_call(std::string(399, 'x'), "10", "10"), bad_size},
        {"one byte over", rgba_call(std::string(401, 'x'), "10", "10"), bad_size},
        // 65536 x 65537 pixels would be 65536 in 32-bit arithmetic.
        {"width times height past 32 bits", rgba_call(std::string(262'144, 'x'), "65536", "65537"), bad_size},
        {"8001 x 4000 within the body cap", rgba_call(at_cap, "8001", "4000"), bad_size},
        {"8001 x 4000 with its own byte count", rgba_call(std::string(128'016'000, '\0'), "8001", "4000"),
         "Binary payload too large"},
        {"dimensions before generation", byte_call("import_rgba", "", {{"x-plumweft-generation", "x"}}),
         "Missing x-width"},
    };
    for (Case& c : cases) EXPECT_EQ(f.dispatch.call(std::move(c.request)), error_reply(c.expected)) << c.what;
    EXPECT_TRUE(f.stored().empty());

    // 32,000,000 pixels exactly are stored.
    const Json largest = answer_json(f.dispatch.call(rgba_call(at_cap, "8000", "4000")));
    // 8000 x 4000 x 4 is 128,000,000 bytes, so this call sits on the pixel cap and the body cap at
    // once, and both must be inclusive.
    EXPECT_EQ(largest["width"], 8000);
    EXPECT_EQ(largest["height"], 4000);
}

TEST(ImportRgba, PastedNamesUseUtc) {
    EXPECT_EQ(pasted_picture_name(0), "粘贴图片-19700101-000000.png");
    // A leap day in a century year, which a plain divisible-by-100 rule would turn into 1 March.
    EXPECT_EQ(pasted_picture_name(951'782'400), "粘贴图片-20000229-000000.png");
    // Past 2,147,483,647, the largest signed 32-bit time, so the seconds must stay 64-bit all the
    // way through.
    EXPECT_EQ(pasted_picture_name(4'102'444'799), "粘贴图片-20991231-235959.png");
}

}  // namespace
}  // namespace pw
