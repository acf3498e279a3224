#pragma once
// What the dispatcher tests share: a main loop that the test drains itself,
// an AppState around a test cloud context, and a bridge responder that
// records every answer it is given.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cloud/testing/context_fixture.h"
#include "commands/app_state.h"
#include "commands/dispatcher.h"
#include "commands/main_loop.h"
#include "core/blocking_pool.h"
#include "support/time_scale.h"

namespace pw::testing {

class QueueMainLoop final : public MainLoop {
public:
    void post(std::function<void()> work) override {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(work));
    }
    // Runs what was posted so far, on the calling thread.
    void drain() {
        for (;;) {
            std::function<void()> work;
            {
                std::lock_guard lock(mutex_);
                if (queue_.empty()) return;
                work = std::move(queue_.front());
                queue_.pop_front();
            }
            work();
        }
    }

private:
    std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
};

// Every reply the bridge was handed for one call.
class ReplyLog {
public:
    BridgeRespond responder() {
        return [this](BridgeReply reply) {
            std::lock_guard lock(mutex_);
            replies_.push_back(std::move(reply));
            changed_.notify_all();
        };
    }
    // The first reply, waiting for it up to a generous bound: a quiet machine's 20 s times the
    // suites' time scale, since a large argument under the sanitizers on a loaded machine takes long.
    std::optional<BridgeReply> wait(std::chrono::milliseconds bound = scaled(std::chrono::seconds(20))) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, bound, [this] { return !replies_.empty(); });
        if (replies_.empty()) return std::nullopt;
        return replies_.front();
    }
    std::size_t count() {
        std::lock_guard lock(mutex_);
        return replies_.size();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<BridgeReply> replies_;
};

inline BridgeRequest json_call(std::string command, std::string body = "{}", std::string window = "main") {
    BridgeRequest request;
    request.window_label = std::move(window);
    request.command = std::move(command);
    request.body = std::move(body);
    request.content_type = "application/json";
    return request;
}

// A data command's body: the generation it was prepared for, then the given members.
inline std::string generation_body(std::uint64_t generation, const std::string& members = "") {
    std::string body = R"({"expectedGeneration":)" + std::to_string(generation);
    if (!members.empty()) body += "," + members;
    return body + "}";
}

inline BridgeRequest bytes_call(std::string command, std::string body, std::string window = "main") {
    BridgeRequest request = json_call(std::move(command), std::move(body), std::move(window));
    request.content_type = "application/octet-stream";
    return request;
}

inline BridgeReply json_reply(std::string json) { return BridgeReply{BridgeReply::Kind::JsonValue, std::move(json)}; }
inline BridgeReply error_reply(std::string text) { return BridgeReply{BridgeReply::Kind::Error, std::move(text)}; }

inline std::shared_ptr<AppState> app_state_for(const std::shared_ptr<CloudContext>& context) {
    auto app = std::make_shared<AppState>();
    app->media_folder = context->data_folder() / "assets";
    app->cloud_context = context;
    app->data_context = context;
    // A store slot that holds a store; the tests' work never opens it.
    app->store = std::make_shared<PoisonableMutex<StoreSlot>>(StoreSlot(std::shared_ptr<LocalStore>()));
    app->clipboard = std::make_shared<PoisonableMutex<ClipboardSlot>>();
    return app;
}

// Start-up could not open the local store: the text stands in everywhere.
inline std::shared_ptr<AppState> unavailable_app_state(const std::string& text) {
    auto app = std::make_shared<AppState>();
    app->media_folder = fail(text);
    app->cloud_context = fail(text);
    app->data_context = fail(text);
    app->store = std::make_shared<PoisonableMutex<StoreSlot>>(StoreSlot(fail(text)));
    app->clipboard = std::make_shared<PoisonableMutex<ClipboardSlot>>();
    return app;
}

struct DispatchFixture {
    ContextFixture cloud;
    std::shared_ptr<AppState> app;
    QueueMainLoop main_loop;
    BlockingPool pool;
    Dispatcher dispatcher;

    explicit DispatchFixture(SessionState initial = {})
        : cloud(std::move(initial)), app(app_state_for(cloud.context)), dispatcher(app, pool, main_loop) {}

    explicit DispatchFixture(std::shared_ptr<AppState> state) : app(std::move(state)), dispatcher(app, pool, main_loop) {}

    // Sends one call and waits for its answer.
    BridgeReply call(BridgeRequest request) {
        ReplyLog log;
        dispatcher.handle(std::move(request), log.responder());
        auto reply = log.wait();
        return reply ? *reply : error_reply("<no answer>");
    }
};

}  // namespace pw::testing

namespace pw {
inline bool operator==(const BridgeReply& a, const BridgeReply& b) { return a.kind == b.kind && a.payload == b.payload; }
inline std::ostream& operator<<(std::ostream& out, const BridgeReply& r) {
    const char* kind = r.kind == BridgeReply::Kind::JsonValue ? "json" : r.kind == BridgeReply::Kind::Bytes ? "bytes" : "error";
    return out << kind << " " << r.payload;
}
}  // namespace pw
