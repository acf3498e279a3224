#pragma once
// A signal one thread raises and another waits for beside its other file
// descriptors in poll(): an eventfd. Raising it twice before it is drained
// wakes once; it wakes nobody who does not watch it.

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

#include "core/unique_fd.h"

namespace pw {

class WakeSignal {
public:
    WakeSignal() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

    // The descriptor to watch for POLLIN; -1 when the system had none to
    // give, and a waiter then falls back to its own poll rounds.
    int fd() const { return fd_.get(); }

    void raise() const {
        const std::uint64_t one = 1;
        if (fd_.valid()) (void)!::write(fd_.get(), &one, sizeof one);
    }

    // Takes back what was raised, so the next wait sleeps again.
    void drain() const {
        std::uint64_t count = 0;
        if (fd_.valid()) (void)!::read(fd_.get(), &count, sizeof count);
    }

private:
    UniqueFd fd_;
};

}  // namespace pw
