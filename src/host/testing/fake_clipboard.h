/*
 * Keeps targets and their bytes in memory under a mutex and hands each result back through the
 * Post function given at construction. offer and set_foreign both replace the whole content and
 * differ in who owns it afterwards; targets and read answer from that content. While silent is
 * set, those two park their callbacks instead, until answer_parked posts them. The public fields
 * let a test inject failures and count calls.
 */
#pragma once
// A clipboard in memory for tests: content set by "another program", reads
// that fail, and an owner that never answers. Calls answer on the next drain
// of the test's main loop, never inside the call, as a real display does.

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/clipboard.h"

namespace pw::testing {

class FakeClipboard final : public Clipboard {
public:
    // Where answers wait: the test's main loop, so they arrive asynchronously.
    using Post = std::function<void(std::function<void()>)>;
    // Post must queue the work and not run it at once: targets and read call it with the mutex
    // held, and a callback that used the clipboard again would then lock up.
    explicit FakeClipboard(Post post) : post_(std::move(post)) {}

    void offer(std::vector<ClipboardOffer> offers, Done done) override {
        std::optional<std::string> failure;
        {
            std::lock_guard lock(mutex_);
            failure = offer_failure;
            // A failed offer leaves content, ownership and counter as they were. The failure stays
            // set for later offers until the test clears it.
            if (!failure) {
                content_.clear();
                order_.clear();
                for (auto& o : offers) {
                    order_.push_back(o.target);
                    // If a target is offered twice, the order lists it twice but the map keeps
                    // only the last bytes.
                    content_[o.target] = std::move(o.bytes);
                }
                ours_ = true;
                ++offers_made;
            }
        }
        // The failure is captured by value, so changing offer_failure before the loop drains does
        // not alter this answer.
        answer([done = std::move(done), failure] {
            if (failure) return done(fail(*failure));
            done({});
        });
    }
    void targets(TargetsDone done) override {
        // Checked before the lock is taken, because park locks the same mutex, which is not
        // recursive.
        if (silent.load()) return park(std::move(done));
        std::lock_guard lock(mutex_);
        // The list is copied now, so the answer shows the clipboard at the time of the call even
        // if it changes before delivery.
        std::vector<std::string> names = order_;
        answer([done = std::move(done), names] { done(names); });
    }
    void read(std::string target, BytesDone done) override {
        if (silent.load()) return park(std::move(done));
        std::lock_guard lock(mutex_);
        Result<std::string> result = fail(std::string(clipboard_error::kNotAvailable));
        // An injected failure wins over content that is present; a target with neither gets the
        // not-available error set above.
        if (auto f = read_failures.find(target); f != read_failures.end()) {
            result = fail(f->second);
        } else if (auto it = content_.find(target); it != content_.end()) {
            result = it->second;
            // Counts only reads that found content, not failed or parked ones.
            ++reads;
        }
        answer([done = std::move(done), result] { done(result); });
    }
    bool still_ours() const override {
        std::lock_guard lock(mutex_);
        return ours_;
    }

    // Another program takes the clipboard with these targets.
    void set_foreign(std::vector<ClipboardOffer> offers) {
        std::lock_guard lock(mutex_);
        content_.clear();
        order_.clear();
        for (auto& o : offers) {
            order_.push_back(o.target);
            content_[o.target] = std::move(o.bytes);
        }
        ours_ = false;
    }
    std::optional<std::string> content(const std::string& target) const {
        std::lock_guard lock(mutex_);
        auto it = content_.find(target);
        if (it == content_.end()) return std::nullopt;
        return it->second;
    }
    std::vector<std::string> offered_targets() const {
        std::lock_guard lock(mutex_);
        return order_;
    }
    std::size_t parked() const {
        std::lock_guard lock(mutex_);
        return parked_.size();
    }
    // The calls a silent owner left unanswered, answered now (late).
    void answer_parked() {
        std::vector<std::function<void()>> parked;
        {
            std::lock_guard lock(mutex_);
            // Takes the whole list out under the lock and posts after releasing it, so calls
            // parked from then on wait for the next round.
            parked.swap(parked_);
        }
        for (auto& p : parked) answer(std::move(p));
    }

    std::map<std::string, std::string> read_failures;  // target -> failure text
    std::optional<std::string> offer_failure;
    // Affects targets and read only; offers are still answered while it is set.
    std::atomic<bool> silent{false};
    std::atomic<int> reads{0};
    std::atomic<int> offers_made{0};

private:
    void answer(std::function<void()> work) { post_(std::move(work)); }
    template <class D>
    void park(D done) {
        std::lock_guard lock(mutex_);
        // A parked call is bound to fail: even when answered late it reports not available and
        // never the content.
        parked_.push_back([done = std::move(done)] { done(fail(std::string(clipboard_error::kNotAvailable))); });
    }

    Post post_;
    mutable std::mutex mutex_;
    std::map<std::string, std::string> content_;
    // Holds the targets in the order they were offered, which the map loses by sorting its keys.
    std::vector<std::string> order_;
    std::vector<std::function<void()>> parked_;
    bool ours_ = false;
};

}  // namespace pw::testing
