#pragma once
// The API proxy, feedback and inactive canvas catalog commands on the
// dispatcher; each runs as one blocking task.

#include "commands/dispatcher.h"

namespace pw {

void add_cloud_api_commands(Dispatcher& dispatcher);

}  // namespace pw
