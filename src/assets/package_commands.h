#pragma once
// import_project and export_project: each settles the scope and its media
// folder, checks the scope again right before the work and once more after
// it, when a failed check replaces the answer (media already copied in, or a
// package already written, stay where they are).

#include "assets/canvas_package.h"
#include "assets/media_commands.h"
#include "commands/dispatcher.h"

namespace pw {

struct PackageCommandOptions {
    PackageIo io;
    AccountMediaFolder account_media_folder;
};

void add_package_commands(Dispatcher& dispatcher, PackageCommandOptions options = {});

}  // namespace pw
