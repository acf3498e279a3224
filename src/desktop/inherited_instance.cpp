/*
 * Carries the lock and listener descriptors across an exec as text in an environment variable.
 * hand_on_at_exec makes both survive the exec and then sets the variable; in the new program
 * take_inherited_instance parses and removes it. Parsing judges the numbers only; whether they
 * name the right lock and socket is checked by SingleInstance::adopt.
 */
#include "desktop/inherited_instance.h"

#include <fcntl.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>

#include "core/os_error.h"

namespace pw {
namespace {

std::optional<int> parse_descriptor(std::string_view text) {
    int fd = -1;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), fd);
    // from_chars stops at the first character it cannot use, so the end check is what refuses
    // "4x"; a number too large for int sets the error code.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || fd < 0) return std::nullopt;
    return fd;
}

Result<void> clear_close_on_exec(int fd) {
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags < 0 || ::fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC) != 0) return fail(os_error_text(errno));
    return {};
}

}  // namespace

std::string inherited_instance_value(InstanceDescriptors descriptors) {
    return std::to_string(descriptors.lock) + "," + std::to_string(descriptors.listener);
}

std::optional<InstanceDescriptors> parse_inherited_instance(std::string_view value) {
    const size_t comma = value.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    const std::optional<int> lock = parse_descriptor(value.substr(0, comma));
    // Only the first comma splits: "3,4,5" leaves "4,5" here, which fails the end check.
    const std::optional<int> listener = parse_descriptor(value.substr(comma + 1));
    if (!lock || !listener || *lock == *listener) return std::nullopt;
    return InstanceDescriptors{*lock, *listener};
}

Result<void> hand_on_at_exec(InstanceDescriptors descriptors) {
    TRY(clear_close_on_exec(descriptors.lock));
    TRY(clear_close_on_exec(descriptors.listener));
    const std::string value = inherited_instance_value(descriptors);
    if (::setenv(std::string(kInheritedInstanceVariable).c_str(), value.c_str(), 1) != 0) {
        return fail(os_error_text(errno));
    }
    return {};
}

std::optional<InstanceDescriptors> take_inherited_instance() {
    const std::string name(kInheritedInstanceVariable);
    const char* value = std::getenv(name.c_str());
    if (!value) return std::nullopt;
    // Parsed before unsetenv, since value points into the environment.
    std::optional<InstanceDescriptors> descriptors = parse_inherited_instance(value);
    ::unsetenv(name.c_str());
    return descriptors;
}

}  // namespace pw
