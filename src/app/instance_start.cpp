/*
 * Decides whether this process becomes the instance, ends, or runs without one.
 * start_single_instance first tries descriptors handed on to it and otherwise makes its own claim.
 * Failures are reported on stderr, and only an instance that does not answer ends the process with
 * code 1.
 */
#include "app/instance_start.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <utility>

#include "desktop/inherited_instance.h"

namespace pw {
namespace {

std::string working_directory() {
    std::string buffer(4096, '\0');
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        // ERANGE means the buffer was too small, so it doubles from 4,096 bytes to at most 2 MiB.
        // Any other error, such as a removed directory, gives "/".
        if (errno != ERANGE || buffer.size() > (1u << 20)) return "/";
        buffer.resize(buffer.size() * 2);
    }
    buffer.resize(std::char_traits<char>::length(buffer.c_str()));
    return buffer;
}

void report_unavailable(const std::string& error) {
    std::fprintf(stderr, "single_instance_unavailable: %s\n", error.c_str());
}

std::optional<InstanceStart> adopt_inherited(std::string_view identifier) {
    const std::optional<InstanceDescriptors> inherited = take_inherited_instance();
    if (!inherited) return std::nullopt;
    auto adopted = single_instance_folder(identifier).and_then([&](const std::filesystem::path& folder) {
        return SingleInstance::adopt(folder, UniqueFd(inherited->lock), UniqueFd(inherited->listener));
    });
    if (!adopted) {
        report_unavailable(adopted.error().text);
        return std::nullopt;
    }
    // ends_here keeps its default of false, so an adopted instance lets the process go on.
    InstanceStart start;
    start.instance = std::move(*adopted);
    return start;
}

}  // namespace

InstanceStart claim_single_instance(const std::vector<std::string>& args, std::string_view identifier) {
    // A failure to find the folder and a failed claim both arrive in the error branch below.
    auto claimed = single_instance_folder(identifier).and_then([&](const std::filesystem::path& folder) {
        return SingleInstance::claim(folder, SecondLaunch{args, working_directory()});
    });
    InstanceStart start;
    if (!claimed) {
        report_unavailable(claimed.error().text);
        if (claimed.error().text == kInstanceNotAnswering) {
            start.ends_here = true;
            start.exit_code = 1;
        }
        return start;
    }
    // A null pointer from a successful claim means the launch was handed over. This must be read
    // before the move below, which empties the pointer.
    start.ends_here = *claimed == nullptr;
    start.instance = std::move(*claimed);
    return start;
}

InstanceStart start_single_instance(const std::vector<std::string>& args, std::string_view identifier) {
    // What was handed on but cannot be taken over is closed; claiming then
    // decides afresh.
    if (std::optional<InstanceStart> adopted = adopt_inherited(identifier)) return std::move(*adopted);
    return claim_single_instance(args, identifier);
}

}  // namespace pw
