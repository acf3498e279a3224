#pragma once
// The media transfer commands on the dispatcher: descriptor and upload part
// of a stored file, download of an asset and its copy to the device.

#include <memory>

#include "commands/dispatcher.h"

namespace pw {

class PictureVersionQueue;

struct AssetCommandOptions {
    // A downloaded picture's scaled versions are made there, as an imported
    // one's are; none are made ahead when empty (the scheme still makes them
    // when asked).
    std::shared_ptr<PictureVersionQueue> versions;
};

void add_asset_commands(Dispatcher& dispatcher, AssetCommandOptions options = {});

}  // namespace pw
