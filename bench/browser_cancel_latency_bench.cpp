// How long a browser sign-in that waits for its callback takes to answer
// after a cancel: the time from the cancel call to the finish's answer. The
// cancel wakes the finish directly, so the figure is a thread wake-up, far
// below the finish's own poll round of 60 ms; the goal is a mean of at most
// 5 ms.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <random>
#include <thread>

#include "cloud/browser_sign_in.h"
#include "cloud/testing/context_fixture.h"

namespace pw {
namespace {

using SteadyClock = std::chrono::steady_clock;

// A pending sign-in as a start leaves it, without asking a service.
void publish_pending(const CloudContext& context) {
    auto listener = open_callback_listener();
    if (!listener) std::abort();
    auto pending = std::make_shared<PendingBrowserSignIn>();
    pending->login_id = "3f2c7a90-1b4e-4d6a-9c8f-5e7d6b4a3c21";
    pending->verifier = Secret(random_hex_token(system_random()));
    pending->callback_path = "/callback/" + random_hex_token(system_random());
    pending->product_name = "Plumweft";
    pending->listener = std::move(listener->socket);
    pending->expires_at = context.clock().unix_seconds() + 300;
    auto state = context.lock_session();
    if (!state) std::abort();
    pending->attempt = ++(*state)->sign_in_attempt;
    pending->generation = (*state)->generation;
    (*state)->sign_in_busy = true;
    auto slot = context.browser_sign_in().lock(kCloudStateFailed);
    if (!slot) std::abort();
    **slot = std::move(pending);
}

bool slot_empty(const CloudContext& context) {
    auto slot = context.browser_sign_in().lock(kCloudStateFailed);
    return slot && **slot == nullptr;
}

void BM_CancelToFinishAnswer(benchmark::State& state) {
    testing::ContextFixture fixture;
    const CloudContext& context = *fixture.context;
    std::mt19937 offsets(12345);
    std::uniform_int_distribution<int> offset_ms(0, 59);
    double slowest = 0;
    for (auto _ : state) {
        publish_pending(context);
        auto finishing = std::async(std::launch::async, [&context] {
            return run_cloud_auth_browser_finish_task(context, {});
        });
        while (!slot_empty(context)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Anywhere within the finish's poll round, as a user's click would be.
        std::this_thread::sleep_for(std::chrono::milliseconds(offset_ms(offsets)));

        const auto cancelled = SteadyClock::now();
        if (!cancel_browser_sign_in(context)) std::abort();
        auto answer = finishing.get();
        const auto answered = SteadyClock::now();
        if (answer || answer.error().text != kCloudStaleSession) {
            state.SkipWithError("the finish did not answer cloud_stale_session");
            break;
        }
        const double seconds = std::chrono::duration<double>(answered - cancelled).count();
        slowest = std::max(slowest, seconds);
        state.SetIterationTime(seconds);
    }
    state.counters["slowest_ms"] = slowest * 1000;
    state.SetLabel("goal: mean <= 5 ms (a direct wake, not the 60 ms poll round)");
}
BENCHMARK(BM_CancelToFinishAnswer)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

}  // namespace
}  // namespace pw
