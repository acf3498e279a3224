#pragma once
// Start with the system: one per-user entry that launches the program with
// "--background". The desktop commands and the start-up markers use only this
// interface; the Linux implementation is an XDG autostart file. Failure texts
// are the service's or the file system's own, shown to no one but passed on
// as the command's error.

#include "core/result.h"

namespace pw {

class Autostart {
public:
    virtual ~Autostart() = default;
    // Creates or rewrites the entry with the current executable.
    virtual Result<void> enable() = 0;
    // Removes the entry; a missing entry is not a failure.
    virtual Result<void> disable() = 0;
    virtual Result<bool> is_enabled() = 0;
};

}  // namespace pw
