#pragma once
// What every route of the service works with: the store, the clock (with the
// offset that test control may set), the random source, the mailbox and the
// few settings that can change while the service runs.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "core/clock.h"
#include "core/random.h"
#include "service/client_holds.h"
#include "service/http_message.h"
#include "service/mailbox.h"
#include "service/password_checks.h"
#include "service/store.h"

namespace pw::service {

class AssetRecords;
class PartStore;

// The service's windows, inside what the desktop program checks: a session
// at most 31 days ahead, a browser sign-in link at most 310 s.
inline constexpr std::int64_t kSessionLifetime = 30 * 86400;
inline constexpr std::int64_t kBrowserLoginLifetime = 300;
inline constexpr std::int64_t kCodeLifetime = 600;
inline constexpr int kCodeAttempts = 5;
inline constexpr int kCodeDigits = 10;
inline constexpr int kDefaultDeviceLimit = 5;
inline constexpr std::int64_t kDefaultQuotaBytes = 5'000'000'000;
inline constexpr std::int64_t kDefaultHistoryDays = 30;
// Failed password sign-ins of one e-mail address from one client before that
// client is held back for the address; across all clients, the count past
// which only clients with no failure of their own are still let through;
// and failed sign-ins of one client across all addresses.
inline constexpr int kPasswordAttempts = 10;
inline constexpr int kPasswordFailuresPerClient = 30;
inline constexpr std::int64_t kPasswordAttemptWindow = 900;
inline constexpr int kFeedbackPerHour = 10;
// Wrong codes of one e-mail address from one client across its challenges,
// and of one client across all addresses; new challenges for one address
// from one client, and from one client in all; within their windows. The
// address-wide counts only slow down clients that have failures of their own.
inline constexpr int kWrongCodesPerAddress = 10;
inline constexpr int kWrongCodesPerClient = 30;
inline constexpr std::int64_t kWrongCodeWindow = 3600;
inline constexpr int kChallengesPerAddress = 5;
inline constexpr int kChallengesPerClient = 30;
inline constexpr std::int64_t kChallengeWindow = 900;
// Wrong codes of one client across every address and challenge within a
// day: the first ones are compared at once, then each waits for the one
// before, half a minute and doubling up to an hour. A client that keeps
// guessing meets the hour every time: about 24 codes a day.
inline constexpr int kFreeWrongCodesPerClient = 10;
inline constexpr std::int64_t kFirstWrongCodeWait = 30;
inline constexpr std::int64_t kLongestWrongCodeWait = 3600;
inline constexpr std::int64_t kWrongCodeDelayWindow = 86400;
// The longest of the windows above: older events count for nothing.
inline constexpr std::int64_t kAttemptEventsKept = kWrongCodeDelayWindow;

// How many codes and passwords were compared; kept only under test control,
// where the tests of the caps read them.
struct CheckCounters {
    std::atomic<int> codes{0};
    std::atomic<int> passwords{0};
};

// The system clock moved by an offset in seconds.
class ServiceClock final : public Clock {
public:
    std::int64_t unix_seconds() const override { return now_unix_seconds() + offset_.load(); }
    std::int64_t unix_millis() const override { return now_unix_millis() + offset_.load() * 1000; }
    void set_offset_seconds(std::int64_t offset) { offset_.store(offset); }

private:
    std::atomic<std::int64_t> offset_{0};
};

struct ServiceContext {
    Store& store;
    ServiceClock& clock;
    RandomSource& random;
    Mailbox& mailbox;
    std::atomic<int> device_limit{kDefaultDeviceLimit};
    PasswordCheckQueue password_checks{};
    PasswordAttemptGate password_attempts{};
    ClientHolds client_holds{};
    CheckCounters* counters = nullptr;
    // Uploads, parts and assets: their rows, and the part files.
    AssetRecords* assets = nullptr;
    PartStore* parts = nullptr;
    // Test control's hand in a download's bytes (cut or damaged answers).
    std::function<std::shared_ptr<ResponseBodySource>(std::string_view asset_id,
                                                      std::shared_ptr<ResponseBodySource> bytes)>
        download_filter = {};

    // The folder the update routes serve (--updates-dir); none: no such routes.
    std::optional<std::filesystem::path> updates_dir = std::nullopt;

    std::int64_t now() const { return clock.unix_seconds(); }
};

}  // namespace pw::service
