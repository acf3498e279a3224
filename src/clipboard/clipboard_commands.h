#pragma once
// copy_selection and read_clipboard_selection: the canvas selection to the
// system clipboard, and back as the program's own items or as imported files.

#include <memory>

#include "assets/media_commands.h"
#include "clipboard/clipboard_line.h"
#include "commands/dispatcher.h"

namespace pw {

struct ClipboardCommandOptions {
    std::shared_ptr<ClipboardLine> line;
    AccountMediaFolder account_media_folder;
    MediaIo io;
};

void add_clipboard_commands(Dispatcher& dispatcher, ClipboardCommandOptions options);

}  // namespace pw
