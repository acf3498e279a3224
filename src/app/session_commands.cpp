/*
 * Registers the `cloud_auth_metadata` command as a dispatcher task that reads the task's cloud and
 * passes any failure on.
 */
#include "app/session_commands.h"

#include "cloud/auth_metadata.h"

namespace pw {

void add_session_commands(Dispatcher& dispatcher, SessionCommandServices services) {
    (void)services;
    dispatcher.add_task("cloud_auth_metadata", [](TaskContext& task) -> Result<CommandOutput> {
        return TRY(cloud_auth_metadata(task.cloud));
    });
}

}  // namespace pw
