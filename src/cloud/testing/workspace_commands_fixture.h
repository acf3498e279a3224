/*
 * Drives workspace commands the way the bridge does: a JSON call goes through the dispatcher, and
 * the helper blocks until its reply is logged. The cloud context, the local store and the account
 * folder share one temporary directory, so a test can compare replies with the session state and
 * with files on disk. Callers pass the generation themselves, which lets a test send one that
 * differs from the session's.
 */
#pragma once

// The program's data commands over a real local store and a real account
// folder, signed in at generation 1 in local mode. A test's fixture adds the
// commands it drives. Every media file step of the cloud context passes
// through `fault`, which a test may set.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "clipboard/clipboard_memory.h"
#include "cloud/outbox/cloud_workspace_commands.h"
#include "cloud/testing/context_fixture.h"
#include "commands/testing/dispatch_fixture.h"
#include "core/atomic_file.h"
#include "core/json.h"
#include "storage/workspace_commands.h"
#include "support/temp_dir.h"

namespace pw::testing {

struct WorkspaceCommandsFixture {
    TempDir dir;
    // Declared before cloud, whose constructor call copies this pointer into its hook; a function
    // assigned to *fault later still takes effect, and an empty one yields 0.
    std::shared_ptr<FileFault> fault = std::make_shared<FileFault>();
    ContextFixture cloud;
    std::shared_ptr<AppState> app;
    QueueMainLoop main_loop;
    BlockingPool pool;
    std::optional<Dispatcher> dispatcher;

    WorkspaceCommandsFixture()
        : cloud(ContextFixture::signed_in_state(), dir.path().string(),
                [fault = fault](ReplaceStep step) { return *fault ? (*fault)(step) : 0; }) {
        // ContextFixture only computes this path, so the folder has to be made here.
        std::filesystem::create_directories(cloud.context->environment_folder());
        app = app_state_for(cloud.context);
        app->store = std::make_shared<PoisonableMutex<StoreSlot>>(
            StoreSlot(std::shared_ptr<LocalStore>(*open_local_store(dir.path()))));
        dispatcher.emplace(app, pool, main_loop);
        add_workspace_commands(*dispatcher, cloud_workspace_work());
    }

    // Arguments are JSON members without braces, such as "mode":"x". A missing reply becomes an
    // error reply instead of an empty optional.
    BridgeReply call(const std::string& command, std::uint64_t generation, const std::string& arguments = "") {
        const std::string body = generation_body(generation, arguments);
        ReplyLog log;
        dispatcher->handle(json_call(command, body), log.responder());
        return log.wait().value_or(error_reply("<no answer>"));
    }
    // Any reply that is not JSON turns into an object with an "error" member, so a missing answer
    // reads {"error":"<no answer>"}.
    Json answer(const std::string& command, std::uint64_t generation, const std::string& arguments = "") {
        const BridgeReply reply = call(command, generation, arguments);
        if (reply.kind != BridgeReply::Kind::JsonValue) return Json{{"error", reply.payload}};
        return *parse_json(reply.payload);
    }
    // The mode is pasted in unescaped, so it must not contain quotes or backslashes.
    Json select(const std::string& mode, std::uint64_t generation) {
        return answer("cloud_workspace_select", generation, R"("mode":")" + mode + "\"");
    }
    Json save(const Json& workspace, std::uint64_t generation) {
        return answer("save_workspace", generation, R"("workspace":)" + workspace.dump());
    }

    // A clipboard memory the workspace switch must forget.
    void remember_a_copy() {
        auto slot = app->clipboard->lock("poisoned");
        (*slot)->memory = std::make_shared<const ClipboardMemory>(ClipboardMemory{"text", 1, Json::array(), {}, {}});
    }
    bool clipboard_remembers() {
        auto slot = app->clipboard->lock("poisoned");
        return (*slot)->memory != nullptr;
    }

    struct Snapshot {
        WorkspaceMode mode;
        std::uint64_t generation;
        std::shared_ptr<AccountStore> store;
    };
    // Copies all three values under one lock, so they belong together; the shared pointer keeps
    // the store alive after a later switch.
    Snapshot state() {
        auto s = cloud.context->lock_session();
        return Snapshot{(*s)->mode, (*s)->generation, (*s)->cloud_store};
    }
    std::filesystem::path account_folder() const { return dir.path() / "cloud-v1" / "production" / kTestAccount; }
};

}  // namespace pw::testing
