#pragma once
// The media transfer commands on the dispatcher: descriptor and upload part
// of a stored file, download of an asset and its copy to the device.

#include "commands/dispatcher.h"

namespace pw {

void add_asset_commands(Dispatcher& dispatcher);

}  // namespace pw
