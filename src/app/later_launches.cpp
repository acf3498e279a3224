#include "app/later_launches.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "app/run.h"

namespace pw {
namespace {

std::string working_directory() {
    std::string buffer(4096, '\0');
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE || buffer.size() > (1u << 20)) return "/";
        buffer.resize(buffer.size() * 2);
    }
    buffer.resize(std::char_traits<char>::length(buffer.c_str()));
    return buffer;
}

}  // namespace

InstanceStart start_single_instance(const std::vector<std::string>& args, std::string_view identifier) {
    auto claimed = single_instance_folder(identifier).and_then([&](const std::filesystem::path& folder) {
        return SingleInstance::claim(folder, SecondLaunch{args, working_directory()});
    });
    InstanceStart start;
    if (!claimed) {
        std::fprintf(stderr, "single_instance_unavailable: %s\n", claimed.error().text.c_str());
        if (claimed.error().text == kInstanceNotAnswering) {
            start.ends_here = true;
            start.exit_code = 1;
        }
        return start;
    }
    start.ends_here = *claimed == nullptr;
    start.instance = std::move(*claimed);
    return start;
}

MainWindowActions main_window_actions(HostApp& app) {
    return {[&app] { show_main_window(app); }, [&app](std::string_view event) { (void)emit_to_main(app, event); }};
}

void listen_for_later_launches(SingleInstance& instance, HostApp& app, std::shared_ptr<PendingOpenCanvas> pending,
                               std::function<void(const SecondLaunch&)> observe) {
    instance.listen([&app, pending = std::move(pending), observe = std::move(observe)](SecondLaunch launch) {
        handle_second_instance(launch.args, launch.cwd, *pending, main_window_actions(app));
        if (observe) observe(launch);
    });
}

}  // namespace pw
