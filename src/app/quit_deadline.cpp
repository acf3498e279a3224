/*
 * Runs the final step on a detached thread, so a blocked caller cannot hold it up.
 */
#include "app/quit_deadline.h"

#include <thread>
#include <utility>

namespace pw {

void arm_quit_deadline(std::chrono::milliseconds bound, std::function<void()> end_now) {
    std::thread([bound, end_now = std::move(end_now)] {
        std::this_thread::sleep_for(bound);
        end_now();
    }).detach();
}

}  // namespace pw
