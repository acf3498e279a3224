#pragma once
// export_asset, export_originals and read_asset_bytes: each settles the scope
// and its media folder, checks the scope again right before the work and once
// more after it, when a failed check replaces the answer (files already
// written stay where they are).

#include "assets/media_commands.h"
#include "assets/original_export.h"
#include "commands/dispatcher.h"

namespace pw {

struct OriginalCommandOptions {
    ExportIo io;
    AccountMediaFolder account_media_folder;
};

void add_original_commands(Dispatcher& dispatcher, OriginalCommandOptions options = {});

}  // namespace pw
