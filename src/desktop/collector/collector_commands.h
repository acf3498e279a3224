#pragma once
// The collector's commands on the dispatcher (the canvas name is answered by
// the desktop commands, which share its lock).

#include <memory>

#include "commands/dispatcher.h"
#include "desktop/collector/collector.h"

namespace pw {

void add_collector_commands(Dispatcher& dispatcher, std::shared_ptr<Collector> collector);

}  // namespace pw
