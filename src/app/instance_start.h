#pragma once
// Before anything else a launch either hands itself to the running instance
// and ends, or becomes the instance: by claiming it here, or by taking over
// the one the launcher claimed before it exec'd this program.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/single_instance.h"

namespace pw {

struct InstanceStart {
    // This process is done: handed over, or an instance holds the lock but
    // does not answer (a second program on the same data would be worse).
    bool ends_here = false;
    int exit_code = 0;
    // Null when this process ends, or when no instance folder could be used
    // (the program then runs on its own).
    std::unique_ptr<SingleInstance> instance;
};

// The claim itself, as the launcher makes it.
InstanceStart claim_single_instance(const std::vector<std::string>& args, std::string_view identifier);

// The instance handed on by the launcher when there is one, else the claim.
InstanceStart start_single_instance(const std::vector<std::string>& args, std::string_view identifier);

}  // namespace pw
