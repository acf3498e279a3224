#include <utility>

#include "app/launcher.h"
#include "app/program_setup.h"
#include "app/run.h"

// The full program, started by the launcher beside it (app/launcher.h).
int main(int argc, char** argv) {
    pw::RunHooks hooks;
    hooks.setup = [](pw::HostApp& app) { return pw::setup_program(app, pw::launcher_beside_this_program); };
    return pw::run(argc, argv, std::move(hooks));
}
