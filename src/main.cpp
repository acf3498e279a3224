#include <utility>

#include "app/run.h"

int main(int argc, char** argv) {
    pw::RunHooks hooks;
    // Until the start-up steps land, a start simply shows the window.
    hooks.setup = [](pw::HostApp& app) -> pw::Result<void> {
        pw::show_main_window(app);
        return {};
    };
    return pw::run(argc, argv, std::move(hooks));
}
