/*
 * Runs the inactive catalog command through the dispatcher against real SQLite files in temporary
 * folders and compares whole JSON replies or exact error texts. Each test builds its own Catalog,
 * which signs in and installs a local store; the test then fills the local database or the outbox,
 * sets the mode and calls. Without cloud_mode the local workspace counts as open, so the command
 * reads the outbox.
 */
#include "cloud/canvas_catalog.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "cloud/cloud_api_commands.h"
#include "cloud/outbox/outbox_database.h"
#include "cloud/testing/sign_in_fixture.h"
#include "commands/testing/dispatch_fixture.h"
#include "storage/local_store.h"
#include "support/temp_dir.h"

namespace pw {
namespace {

namespace fs = std::filesystem;
using testing::error_reply;
using testing::generation_body;
using testing::json_call;
using testing::kTestAccount;
using testing::SignInFixture;

// Used both for signing in and for the call, because the command checks the generation it is given
// against the session.
constexpr std::uint64_t kGeneration = 2;
constexpr const char* kOtherAccount = "account_1b6f2a4c-1d3e-4f5a-8b7c-9d0e1f2a3b4c";

// Two canvases stored in the opposite order of their ids, so an answer in
// id or row order would show.
constexpr const char* kWorkspaceJson =
    R"({"projects":[{"id":"b-canvas","name":"第二","updatedAt":"2026-01-02","items":[1,2,3]},)"
    R"({"id":"a-canvas","name":"First","updatedAt":"2026-01-01","items":[]}]})";

// The order of the members matters: app is built from cloud.context and dispatch from app, and C++
// initialises them as declared.
struct Catalog {
    SignInFixture cloud;
    testing::TempDir local_folder;
    std::shared_ptr<AppState> app = testing::app_state_for(cloud.context);
    testing::DispatchFixture dispatch{app};

    Catalog() {
        add_cloud_api_commands(dispatch.dispatcher);
        cloud.sign_in_directly(kGeneration);
        auto store = open_local_store(local_folder.path());
        if (!store) std::abort();
        // Installed after dispatch was built; the command still finds it because the store is
        // looked up in the shared AppState at each call.
        app->store = std::make_shared<PoisonableMutex<StoreSlot>>(StoreSlot(std::shared_ptr<LocalStore>(std::move(*store))));
    }

    // The folder names are written out, so a change to the on-disk layout makes these tests fail
    // instead of following along.
    fs::path account_folder() const {
        return cloud.context->data_folder() / "cloud-v1" / "production" / kTestAccount;
    }
    fs::path outbox_file() const { return account_folder() / "outbox-v1.sqlite3"; }

    void local_sql(const std::string& sql) {
        // The lock ends with this function, so the command can take it afterwards. The three stars
        // go through the lock result, the guard and the slot to reach the store pointer.
        auto slot = app->store->lock("poisoned");
        if (!sqlite_exec((***slot)->db(), sql.c_str())) std::abort();
    }

    // An outbox made the way the outbox code makes it, then filled by hand.
    void make_outbox(const std::string& sql, const std::string& account = kTestAccount) {
        // Also opens an outbox that exists already, which lets a test call this twice to alter the
        // same file. The handle is gone on return, before the command opens the file itself.
        auto outbox = open_outbox_database(cloud.context->data_folder(), account);
        if (!outbox) std::abort();
        if (!sqlite_exec(outbox->db(), sql.c_str())) std::abort();
    }

    void cloud_mode() {
        // Changes the mode alone; the sign-in from the constructor stays in force.
        cloud.edit([](SessionState& s) { s.mode = WorkspaceMode::Cloud; });
    }

    BridgeReply call() {
        return dispatch.call(
            json_call("cloud_inactive_canvas_catalog", generation_body(kGeneration)));
    }
    Json answer() {
        const BridgeReply reply = call();
        EXPECT_EQ(reply.kind, BridgeReply::Kind::JsonValue) << reply.payload;
        auto parsed = parse_json(reply.payload);
        // A reply that does not parse becomes a null Json, so the comparison in the test fails
        // instead of an empty result being dereferenced.
        return parsed ? *parsed : Json();
    }
};

std::string outbox_text(OutboxError code) { return std::string(outbox_error_text(code)); }

TEST(InactiveCatalog, AccountWithoutOutboxHasAnEmptyListAndStillNoFile) {
    Catalog f;
    EXPECT_EQ(f.answer(), (Json{{"accountId", kTestAccount}, {"projects", Json::array()}}));
    // Looks at the account folder and not just the file, so a read that left an empty folder
    // behind would fail too.
    EXPECT_FALSE(fs::exists(f.cloud.context->data_folder() / "cloud-v1" / "production" / kTestAccount));
}

TEST(InactiveCatalog, LocalModeListsTheOutboxCopyWithItsBindings) {
    Catalog f;
    // Only a-canvas gets a binding row, so one answer covers both a revision and a null.
    f.make_outbox(std::string("INSERT INTO cloud_workspace VALUES (1, '") + kWorkspaceJson +
                  "'); INSERT INTO live_bindings VALUES ('a-canvas', 'rev-7');");
    const Json expected = {
        {"accountId", kTestAccount},
        {"projects",
         {{{"id", "b-canvas"}, {"name", "第二"}, {"updatedAt", "2026-01-02"}, {"itemCount", 3}, {"binding", nullptr}},
          {{"id", "a-canvas"}, {"name", "First"}, {"updatedAt", "2026-01-01"}, {"itemCount", 0}, {"binding", "rev-7"}}}}};
    EXPECT_EQ(f.answer(), expected);

    // An outbox from before live bindings existed.
    f.make_outbox("DROP TABLE live_bindings;");
    Json unbound = expected;
    // Index 1 is a-canvas, the second one stored. b-canvas was null already, so this is the one
    // value that changes without the table.
    unbound["projects"][1]["binding"] = nullptr;
    EXPECT_EQ(f.answer(), unbound);
}

// The expected objects have no "binding" key at all; a null there would make the comparison fail.
TEST(InactiveCatalog, CloudModeListsTheLocalWorkspaceInOrderWithoutBindings) {
    Catalog f;
    f.local_sql(std::string("INSERT INTO workspace VALUES (1, '") + kWorkspaceJson + "', 't');");
    f.cloud_mode();
    const Json expected = {
        {"accountId", kTestAccount},
        {"projects",
         {{{"id", "b-canvas"}, {"name", "第二"}, {"updatedAt", "2026-01-02"}, {"itemCount", 3}},
          {{"id", "a-canvas"}, {"name", "First"}, {"updatedAt", "2026-01-01"}, {"itemCount", 0}}}}};
    EXPECT_EQ(f.answer(), expected);
}

TEST(InactiveCatalog, LocalRowWithoutANameIsADatabaseFailure) {
    Catalog f;
    // The missing name comes out of json_extract as NULL and fails the row in entry_of.
    f.local_sql(R"(INSERT INTO workspace VALUES (1, '{"projects":[{"id":"x","updatedAt":"t","items":[]}]}', 't');)");
    f.cloud_mode();
    const BridgeReply reply = f.call();
    EXPECT_EQ(reply.kind, BridgeReply::Kind::Error);
    // rfind with position 0 tests for a prefix, which leaves the detail after the store's sentence
    // free to differ.
    EXPECT_EQ(reply.payload.rfind(local_store_message::kDatabaseFailed, 0), 0u) << reply.payload;
}

TEST(InactiveCatalog, CloudModeAnswersTheStoreTextWhenTheStoreIsMissing) {
    Catalog f;
    // Puts an error in the slot where a store would be, as after a failed open; its text must
    // arrive word for word.
    f.app->store = std::make_shared<PoisonableMutex<StoreSlot>>(StoreSlot(fail("本地数据库完整性检查未通过。")));
    f.cloud_mode();
    EXPECT_EQ(f.call(), error_reply("本地数据库完整性检查未通过。"));
}

// The session is required before a side is chosen, so both modes must give the same refusal.
TEST(InactiveCatalog, SignedOutIsRefusedInBothModes) {
    for (const WorkspaceMode mode : {WorkspaceMode::Local, WorkspaceMode::Cloud}) {
        Catalog f;
        f.cloud.edit([mode](SessionState& s) {
            s.session.reset();
            s.mode = mode;
        });
        EXPECT_EQ(f.call(), error_reply("cloud_session_required")) << workspace_mode_text(mode);
    }
}

TEST(InactiveCatalog, LinkedPathsAndAnotherAccountsOutboxAreRefused) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas below capture nothing.
        void (*arrange)(Catalog&);
        OutboxError error;
    };
    const Case cases[] = {
        {"account folder is a link",
         [](Catalog& f) {
             f.make_outbox("SELECT 1;");
             const fs::path real = f.account_folder().string() + "-real";
             fs::rename(f.account_folder(), real);
             // The link takes the old folder's name and leads to the intact outbox, so the link
             // itself is the one reason left to refuse.
             fs::create_directory_symlink(real, f.account_folder());
         },
         OutboxError::StorageFailed},
        {"outbox file is a link",
         [](Catalog& f) {
             f.make_outbox("SELECT 1;");
             const fs::path real = f.account_folder() / "elsewhere.sqlite3";
             fs::rename(f.outbox_file(), real);
             fs::create_symlink(real, f.outbox_file());
         },
         OutboxError::StorageFailed},
        {"another account's owner row",
         [](Catalog& f) {
             f.make_outbox("SELECT 1;", kOtherAccount);
             const fs::path other = f.cloud.context->data_folder() / "cloud-v1" / "production" / kOtherAccount;
             fs::create_directories(f.account_folder());
             // The copy is an ordinary file in the signed-in account's folder, so it passes the
             // path check and is stopped by the owner row inside it.
             fs::copy_file(other / "outbox-v1.sqlite3", f.outbox_file());
         },
         OutboxError::OwnerMismatch},
    };
    for (const Case& c : cases) {
        // A new fixture per case keeps the links and files of one case out of the next.
        Catalog f;
        c.arrange(f);
        EXPECT_EQ(f.call(), error_reply(outbox_text(c.error))) << c.name;
    }
}

// A stopped state in the owner row does not hide the canvases from this read.
TEST(InactiveCatalog, StoppedOutboxIsStillListed) {
    Catalog f;
    f.make_outbox(std::string("INSERT INTO cloud_workspace VALUES (1, '") + kWorkspaceJson +
                  "'); UPDATE outbox_owner SET state='stopped';");
    EXPECT_EQ(f.answer()["projects"].size(), 2u);
}

}  // namespace
}  // namespace pw
