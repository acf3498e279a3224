/*
 * Checks the argument reader against real rows of the command table: which key a bad call is
 * blamed on, the exact cause text, and how absent, null and secret values come out. Most cases go
 * through one helper that finds the row and reads a JSON call, while the byte-body and
 * content-type cases build the call themselves. A last test walks the table and pins its counts
 * and its thread rules. Changing the order, type or name of an argument in the table can therefore
 * change the results expected here.
 */
#include "commands/command_args.h"

#include <gtest/gtest.h>

#include <set>

#include "commands/testing/dispatch_fixture.h"

namespace pw {
namespace {

using testing::bytes_call;
using testing::json_call;

// Goes through the real table row, so the keys, their order and the generation rule come from the
// table and not from the test.
Result<CommandArgs> read(std::string_view command, std::string body) {
    const CommandSpec* spec = find_command(command);
    EXPECT_NE(spec, nullptr) << command;
    return read_command_args(*spec, json_call(std::string(command), std::move(body)));
}

// Fixed head of a failure text. Tests append the exact cause, or use rfind with position 0 as a
// starts-with check where the rest of the wording is left open.
std::string prefix(std::string_view key, std::string_view command) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: ";
}

TEST(CommandArgs, FailuresNameTheFirstFailingKeyWithItsCause) {
    struct Case {
        const char* command;
        const char* body;
        const char* key;
        std::string cause;
    } cases[] = {
        {"export_asset", R"({"path":"/tmp/x"})", "id", "command export_asset missing required key id"},
        {"export_asset", R"({"id":null,"path":"/tmp/x"})", "id", "invalid type: null, expected a string"},
        {"export_asset", R"({"id":"a","path":7})", "path", "invalid type: integer `7`, expected a string"},
        {"desktop_reopen_after_update", R"({"pending":"yes"})", "pending",
         "invalid type: string \"yes\", expected a boolean"},
        {"restore_backup", R"({"id":1.5})", "id", "invalid type: floating point `1.5`, expected i64"},
        {"restore_backup", R"({"id":9223372036854775808})", "id",
         "invalid value: integer `9223372036854775808`, expected i64"},
        {"cloud_asset_upload_part",
         R"({"expectedGeneration":1,"assetId":"a","source":"local","uploadId":"u","partNumber":4294967296,"sha256":"s"})",
         "partNumber", "invalid value: integer `4294967296`, expected u32"},
        {"media_usage", R"({"keep":["a",2]})", "keep", "invalid type: integer `2`, expected a string"},
        {"media_usage", R"({"keep":"a"})", "keep", "invalid type: string \"a\", expected a sequence"},
        // The order rule: own keys before an optional generation...
        {"save_workspace", R"({"expectedGeneration":"1"})", "workspace",
         "command save_workspace missing required key workspace"},
        {"save_workspace", R"({"workspace":{},"expectedGeneration":"1"})", "expectedGeneration",
         "invalid type: string \"1\", expected u64"},
        // ...and a required generation before them.
        {"cloud_outbox_get", R"({"canvasId":5})", "expectedGeneration",
         "command cloud_outbox_get missing required key expectedGeneration"},
        {"cloud_outbox_get", R"({"expectedGeneration":1,"canvasId":5})", "canvasId",
         "invalid type: integer `5`, expected a string"},
        {"cloud_outbox_list", R"({})", "expectedGeneration",
         "command cloud_outbox_list missing required key expectedGeneration"},
        {"cloud_outbox_list", R"({"expectedGeneration":null})", "expectedGeneration",
         "invalid type: null, expected u64"},
        {"cloud_workspace_select", R"({"expectedGeneration":1,"mode":"Cloud"})", "mode",
         "unknown variant `Cloud`, expected `local` or `cloud`"},
        {"cloud_outbox_resume", R"({"expectedGeneration":1,"canvasId":"c","reason":"offline"})", "reason",
         "unknown variant `offline`, expected one of `needs_login`, `quota_exceeded`, `conflict`, "
         "`remote_deleted`, `error`"},
        // A body that is not an object has no keys.
        {"export_asset", R"(["id","path"])", "id", "command export_asset missing required key id"},
    };
    for (const Case& c : cases) {
        auto args = read(c.command, c.body);
        // Stops the test when a read succeeds unexpectedly, since the next line needs an error to
        // look at.
        ASSERT_FALSE(args) << c.command << " " << c.body;
        EXPECT_EQ(args.error().text, prefix(c.key, c.command) + c.cause) << c.body;
    }
}

// Covers both ends of the range: 18446744073709551615 is 2^64 - 1 and passes, the next integer
// does not. 1.0 is refused although it is whole, because a number written with a fraction does not
// count as an integer.
TEST(CommandArgs, ExpectedGenerationIsAnUnsigned64BitInteger) {
    struct Case {
        const char* value;
        bool ok;
    } cases[] = {
        {"0", true},          {"18446744073709551615", true}, {"18446744073709551616", false},
        {"1.5", false},       {"1.0", false},                 {"-1", false},
        {"\"1\"", false},     {"true", false},                {"[1]", false},
    };
    for (const Case& c : cases) {
        auto args = read("cloud_outbox_list", std::string(R"({"expectedGeneration":)") + c.value + "}");
        EXPECT_EQ(args.has_value(), c.ok) << c.value;
        if (!c.ok) {
            // Checks just the head of the text, because the cause differs between a fraction, a
            // negative number, a string and a list.
            EXPECT_EQ(args.error().text.rfind(prefix("expectedGeneration", "cloud_outbox_list"), 0), 0u);
        }
    }
    // Reads the largest value back exactly. A detour through double would round it up to 2^64 and
    // lose it.
    EXPECT_EQ(read("cloud_outbox_list", R"({"expectedGeneration":18446744073709551615})")->generation,
              18446744073709551615u);
}

// Null means none for an optional argument and for an optional generation, but it is a real value
// for a required JSON argument.
TEST(CommandArgs, OptionalValuesReadAbsentOrNullAsNone) {
    auto absent = read("save_workspace", R"({"workspace":{"a":1}})");
    ASSERT_TRUE(absent);
    EXPECT_FALSE(absent->generation);
    auto null_generation = read("save_workspace", R"({"workspace":null,"expectedGeneration":null})");
    ASSERT_TRUE(null_generation);
    EXPECT_FALSE(null_generation->generation);
    EXPECT_TRUE(null_generation->json("workspace").is_null());  // a JSON value may be null

    // The required generation arrives as 3, body is present but null, and revision is absent; the
    // last two must both read as none.
    auto api = read("cloud_api_request",
                    R"({"expectedGeneration":3,"method":"GET","path":"/x","body":null})");
    ASSERT_TRUE(api);
    EXPECT_EQ(api->generation, 3u);
    EXPECT_FALSE(api->optional_json("body"));
    EXPECT_FALSE(api->optional_text("revision"));

    auto presentation = read("set_mac_window_presentation", R"({"immersive":true})");
    ASSERT_TRUE(presentation);
    EXPECT_FALSE(presentation->optional_bool("dark"));
    // Giving the optional dark does not make up for the missing immersive, which the row requires.
    EXPECT_FALSE(read("set_mac_window_presentation", R"({"dark":true})"));

    // Empty text has no keys, and the one key load_workspace reads is its optional generation, so
    // nothing is missing.
    auto empty = read("load_workspace", "");
    EXPECT_TRUE(empty);
}

// Pairs keep the order of the body, both between entries and inside each one. A wrong shape is
// blamed on the argument entries, with a cause that tells whether the list, a pair or a member of
// a pair was wrong.
TEST(CommandArgs, ListsOfPairs) {
    auto ok = read("export_originals", R"({"entries":[["a.png","Photo.png"],["b.mp4","Clip"]],"folder":"/f"})");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->text_pairs("entries"),
              (TextPairs{{"a.png", "Photo.png"}, {"b.mp4", "Clip"}}));
    // An empty list is a valid value for the reader; no minimum length applies here.
    EXPECT_TRUE(read("export_originals", R"({"entries":[],"folder":"/f"})"));
    struct Case {
        const char* entries;
        const char* cause;
    } cases[] = {
        {R"([["a"]])", "invalid length 1, expected a tuple of size 2"},
        {R"([["a","b","c"]])", "invalid length 3, expected a tuple of size 2"},
        {R"([["a",1]])", "invalid type: integer `1`, expected a string"},
        {R"(["ab"])", "invalid type: string \"ab\", expected a tuple of size 2"},
        {R"({"a":"b"})", "invalid type: map, expected a sequence"},
    };
    for (const Case& c : cases) {
        auto args = read("export_originals", std::string(R"({"entries":)") + c.entries + R"(,"folder":"/f"})");
        ASSERT_FALSE(args) << c.entries;
        EXPECT_EQ(args.error().text, prefix("entries", "export_originals") + c.cause);
    }
}

// A raw body has no keys to offer, so a JSON command fails at the key it would read first. For
// save_workspace that is workspace, because its optional generation is read last.
TEST(CommandArgs, BytesBodyFailsTheFirstKeyAndByteCommandsReadNothing) {
    const auto save = read_command_args(*find_command("save_workspace"), bytes_call("save_workspace", "\x01\x02"));
    ASSERT_FALSE(save);
    EXPECT_EQ(save.error().text,
              prefix("workspace", "save_workspace") +
                  "command save_workspace expected a value for key workspace but the IPC call used a bytes payload");
    // Even a command whose only key is its optional generation.
    const auto load = read_command_args(*find_command("load_workspace"), bytes_call("load_workspace", "x"));
    // The same command accepts an empty JSON text, so the failure comes from the kind of body and
    // not from a missing generation.
    ASSERT_FALSE(load);
    EXPECT_EQ(load.error().text.rfind(prefix("expectedGeneration", "load_workspace"), 0), 0u);

    // import_bytes is a byte-body row, so the reader leaves the payload alone and succeeds with no
    // arguments.
    EXPECT_TRUE(read_command_args(*find_command("import_bytes"), bytes_call("import_bytes", "\x89PNG")));

    // The media type must match regardless of letter case and with a charset parameter after it.
    auto charset = json_call("export_asset", R"({"id":"a","path":"p"})");
    charset.content_type = "Application/JSON; charset=utf-8";
    EXPECT_TRUE(read_command_args(*find_command("export_asset"), charset));
}

TEST(CommandArgs, OnlyThePasswordIsASecretAndItIsWipedOnRequest) {
    auto args = read("cloud_auth_password", R"({"email":"a@b","password":"hunter2 密"})");
    ASSERT_TRUE(args);
    // Pointer and length are taken before the wipe, because afterwards the text reports size 0.
    // The length counts bytes, so the three UTF-8 bytes of the last character are checked too.
    const char* stored = args->text("password").data();
    const std::size_t length = args->text("password").size();
    args->wipe_secrets();
    // The key stays registered after the wipe, so asking for it gives an empty text and does not
    // abort.
    EXPECT_EQ(args->text("password"), "");
    // The buffer itself (still owned by the emptied text) holds zeros.
    EXPECT_EQ(std::string(stored, length), std::string(length, '\0'));
    // A text that was not marked secret survives the wipe.
    EXPECT_EQ(args->text("email"), "a@b");
    // A wrong type reads like any text argument.
    EXPECT_EQ(read("cloud_auth_password", R"({"email":"a@b","password":1})").error().text,
              "invalid args `password` for command `cloud_auth_password`: invalid type: integer `1`, expected a string");

    EXPECT_TRUE(carries_secret(*find_command("cloud_auth_password")));
    // The argument type in the table decides: these rows have no SecretText argument, so their
    // bodies are not zeroed.
    for (const char* plain : {"cloud_auth_request", "cloud_auth_verify", "save_workspace"}) {
        EXPECT_FALSE(carries_secret(*find_command(plain))) << plain;
    }
}

// A parse error has no key of its own, so it is reported under the first key the command reads. A
// command that reads no key does not notice the broken body.
TEST(CommandArgs, UnparsableJsonFailsTheFirstKeyRead) {
    auto args = read("export_asset", "{\"id\":");
    ASSERT_FALSE(args);
    EXPECT_EQ(args.error().text.rfind(prefix("id", "export_asset") + "invalid JSON: ", 0), 0u);
    EXPECT_TRUE(read("desktop_show", "{not json"));  // nothing to read, nothing to fail
}

// Offsets count from zero in the whole body: {"workspace":{}} is 16 bytes long, so a NUL right
// after it is at offset 16. The s suffix keeps the NUL inside the std::string; a plain literal
// would end there.
TEST(CommandArgs, NulBytesAndDeepNestingAreInvalidJson) {
    using namespace std::string_literals;
    const std::string cause = prefix("workspace", "save_workspace") + "invalid JSON: ";
    struct Case {
        std::string body;
        std::string error;
    } cases[] = {
        {"{\"workspace\":{}}\0{\"workspace\":1}"s, cause + "raw NUL byte at offset 16"},
        {"{\"workspace\":\"a\0\"}"s, cause + "raw NUL byte at offset 15"},
        {"\0"s, cause + "raw NUL byte at offset 0"},
        {"{\"workspace\":" + std::string(300'000, '[') + std::string(300'000, ']') + "}",
         cause + "nested deeper than 512 levels"},
    };
    for (const Case& c : cases) {
        auto args = read("save_workspace", c.body);
        ASSERT_FALSE(args) << c.error;
        EXPECT_EQ(args.error().text, c.error);
    }
    // At the limit the value is read whole.
    const std::size_t depth = kMaxJsonDepth - 1;  // the body's object is one level
    // One level below the limit for the arrays plus one for the surrounding object reaches the
    // limit exactly, which must still pass.
    auto args = read("save_workspace",
                     "{\"workspace\":" + std::string(depth, '[') + std::string(depth, ']') + "}");
    ASSERT_TRUE(args) << args.error().text;
    const Json* inner = &args->json("workspace");
    std::size_t seen = 0;
    while (inner->is_array() && !inner->empty()) inner = &inner->at(0), ++seen;
    // The walk stops at the innermost array, which is empty and not counted, hence the + 1. With a
    // limit of 512, depth is 511 and seen ends at 510.
    EXPECT_EQ(seen + 1, depth);
}

// Guards rules that the row builders do not enforce by themselves, so a new row has to satisfy
// these checks and its counts have to be updated here.
TEST(CommandTable, SeventyUniqueCommandsWithConsistentRules) {
    const auto table = command_table();
    ASSERT_EQ(table.size(), 70u);
    std::set<std::string_view> names;
    int inline_count = 0;
    int spawned = 0;
    for (const CommandSpec& spec : table) {
        EXPECT_TRUE(names.insert(spec.name).second) << spec.name;
        // Compares addresses: the lookup must return the table's own row and not an equal copy.
        EXPECT_EQ(find_command(spec.name), &spec);
        // The bounds are the real extremes, media_usage with 11 characters and
        // cloud_outbox_resolve_conflict with 29. A shorter or longer new name needs them moved.
        EXPECT_GE(spec.name.size(), 11u);
        EXPECT_LE(spec.name.size(), 29u);
        inline_count += spec.kind == CommandKind::Inline;
        spawned += spec.kind == CommandKind::Spawned;
        // Nothing that takes the session lock may run on the main loop.
        if (spec.generation != GenerationRule::None || spec.name.starts_with("cloud_auth")) {
            EXPECT_EQ(spec.thread, CommandThread::BlockingPool) << spec.name;
        }
        if (spec.kind == CommandKind::Inline) {
            EXPECT_EQ(spec.thread, CommandThread::MainLoop) << spec.name;
        }
    }
    // The other 13 rows are 9 synchronous ones and 4 started by the dispatcher, which together
    // with these make 70.
    EXPECT_EQ(inline_count, 9);
    EXPECT_EQ(spawned, 48);
    // A different letter case or a trailing space must miss, as no trimming or folding takes
    // place.
    EXPECT_EQ(find_command("Desktop_show"), nullptr);
    EXPECT_EQ(find_command("desktop_show "), nullptr);
}

}  // namespace
}  // namespace pw
