#pragma once
// The commands that fetch from addresses the program did not choose:
// import_remote_image (a picture stored like a pasted file), fetch_web_page
// (a page for a link preview) and fetch_update_page (the product's web site
// for the update flow).

#include <string>

#include "assets/media_commands.h"
#include "commands/dispatcher.h"
#include "remote/remote_client.h"

namespace pw {

struct RemoteCommandOptions {
    RemotePolicy policy = system_remote_policy();
    MediaIo io;
    AccountMediaFolder account_media_folder;
    std::string update_page_url;
};

void add_remote_commands(Dispatcher& dispatcher, RemoteCommandOptions options);

}  // namespace pw
