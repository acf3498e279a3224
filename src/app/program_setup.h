#pragma once
// The setup step with the real services of this desktop: the XDG data
// folder, the XDG autostart entry, the desktop-entry registration of the
// scheme, the local store, the Secret Service and the cloud endpoint of the
// environment.

#include "app/run.h"
#include "core/result.h"
#include "host/host_app.h"

namespace pw {

Result<ProgramSetup> setup_program(HostApp& app);

}  // namespace pw
