#pragma once
// In-memory CredentialStore for tests, with faults on demand: each operation
// can fail once, n times or always, and a hook runs inside every call so a
// test can see which locks are held there or make the call slow.

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "cloud/credential_store.h"

namespace pw::testing {

class FakeCredentialStore final : public CredentialStore {
public:
    enum class Op { Read, Store, Remove };

    // The next `times` calls of op fail; -1 makes every later call fail.
    void fail(Op op, int times = 1) {
        std::lock_guard lock(mutex_);
        failures_[op] = times;
    }

    void put(const CredentialEntryName& entry, std::string secret) {
        std::lock_guard lock(mutex_);
        entries_[key(entry)] = std::move(secret);
    }

    std::optional<std::string> secret_of(const CredentialEntryName& entry) const {
        std::lock_guard lock(mutex_);
        auto it = entries_.find(key(entry));
        if (it == entries_.end()) return std::nullopt;
        return it->second;
    }

    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return entries_.size();
    }

    int calls(Op op) const {
        std::lock_guard lock(mutex_);
        auto it = calls_.find(op);
        return it == calls_.end() ? 0 : it->second;
    }

    // Runs at the start of every call, outside the fake's own lock.
    void set_hook(std::function<void(Op)> hook) {
        std::lock_guard lock(mutex_);
        hook_ = std::move(hook);
    }

    Result<std::optional<Secret>> read(const CredentialEntryName& entry) override {
        if (auto began = begin(Op::Read); !began) return pw::fail(began.error());
        std::lock_guard lock(mutex_);
        auto it = entries_.find(key(entry));
        if (it == entries_.end()) return std::optional<Secret>{};
        return std::optional<Secret>(Secret(it->second));
    }

    Result<void> store(const CredentialEntryName& entry, std::string_view secret) override {
        if (auto began = begin(Op::Store); !began) return pw::fail(began.error());
        std::lock_guard lock(mutex_);
        entries_[key(entry)] = std::string(secret);
        return {};
    }

    Result<void> remove(const CredentialEntryName& entry) override {
        if (auto began = begin(Op::Remove); !began) return pw::fail(began.error());
        std::lock_guard lock(mutex_);
        entries_.erase(key(entry));
        return {};
    }

private:
    static std::pair<std::string, std::string> key(const CredentialEntryName& entry) {
        return {entry.service, entry.user};
    }

    Result<void> begin(Op op) {
        std::function<void(Op)> hook;
        {
            std::lock_guard lock(mutex_);
            ++calls_[op];
            hook = hook_;
        }
        if (hook) hook(op);
        std::lock_guard lock(mutex_);
        int& left = failures_[op];
        if (left == 0) return {};
        if (left > 0) --left;
        return pw::fail("injected credential store failure");
    }

    mutable std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, std::string> entries_;
    std::map<Op, int> failures_;
    std::map<Op, int> calls_;
    std::function<void(Op)> hook_;
};

}  // namespace pw::testing
