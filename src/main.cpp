#include <utility>

#include "app/program_setup.h"
#include "app/run.h"

int main(int argc, char** argv) {
    pw::RunHooks hooks;
    hooks.setup = pw::setup_program;
    return pw::run(argc, argv, std::move(hooks));
}
