#pragma once
// The instance handed across an exec: a small launcher claims it, then execs
// the full program with the lock and the listening socket still open, so that
// at no moment does neither process hold the lock. The descriptors' numbers
// travel in one environment variable, which the program removes on reading.

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "desktop/single_instance.h"

namespace pw {

inline constexpr std::string_view kInheritedInstanceVariable = "PLUMWEFT_INSTANCE_FDS";

// "<lock>,<listener>".
std::string inherited_instance_value(InstanceDescriptors descriptors);
// Two different non-negative descriptor numbers, or nothing.
std::optional<InstanceDescriptors> parse_inherited_instance(std::string_view value);

// Lets both descriptors survive the next exec and names them in the
// environment; only for a process that execs right after.
Result<void> hand_on_at_exec(InstanceDescriptors descriptors);

// The descriptors named in the environment, with the variable removed, so
// that nothing this process starts sees it. Nothing when none were handed on.
std::optional<InstanceDescriptors> take_inherited_instance();

}  // namespace pw
