#pragma once
// One file-system step that fails with an errno until cleared, for the
// FileFault seam of code that runs on other threads than the test's.

#include <atomic>
#include <memory>

#include "core/atomic_file.h"

namespace pw::testing {

class FileFaultSwitch {
public:
    void fail(ReplaceStep step, int error_number) {
        state_->error.store(0);
        state_->step.store(static_cast<int>(step));
        state_->error.store(error_number);
    }
    void clear() { state_->error.store(0); }

    // Outlives the switch safely: it shares the switch's state.
    FileFault hook() const {
        return [state = state_](ReplaceStep step) {
            const int error_number = state->error.load();
            return error_number != 0 && state->step.load() == static_cast<int>(step) ? error_number : 0;
        };
    }

private:
    struct State {
        std::atomic<int> step{0};
        std::atomic<int> error{0};
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace pw::testing
