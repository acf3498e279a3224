#pragma once
// A SQLite VFS over the system's default one that makes the N-th write or
// sync of any file fail with an I/O error, for tests of what a failed write
// leaves behind. Counting and arming are process-wide.

#include <cstdint>

namespace pw::testing {

enum class FaultKind { Write, Sync };

// Once means only the N-th call fails; FromThenOn means it and every call of
// that kind after it, as a full disk would.
enum class FaultSpan { Once, FromThenOn };

class FaultVfs {
public:
    // Registers the VFS on first use (not as the default).
    static FaultVfs& instance();
    static constexpr const char* kName = "pw-fault";

    // Counts calls of the kind from now on and fails the nth (1-based).
    void arm(FaultKind kind, std::int64_t nth, FaultSpan span = FaultSpan::Once);
    void disarm();

    // Calls since the last reset, whether they failed or not.
    std::int64_t writes() const;
    std::int64_t syncs() const;
    std::int64_t calls(FaultKind kind) const { return kind == FaultKind::Write ? writes() : syncs(); }
    void reset_counts();
    // Whether an armed fault has fired since it was armed.
    bool fired() const;
};

}  // namespace pw::testing
