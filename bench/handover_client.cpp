// The hand-over of a later launch and nothing else: the same claim the
// program makes first thing, in an executable that loads none of the
// program's libraries. The benchmark runs it beside the program to show how
// much of a later launch is the system's loading of those libraries.

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "desktop/single_instance.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    auto folder = pw::single_instance_folder("com.brolt.reference");
    if (!folder) return 1;
    auto claimed = pw::SingleInstance::claim(*folder, pw::SecondLaunch{args, "/"});
    if (!claimed) {
        std::fprintf(stderr, "%s\n", claimed.error().text.c_str());
        return 1;
    }
    // Only a hand-over is measured: becoming the instance is a mistake here.
    return *claimed == nullptr ? 0 : 1;
}
