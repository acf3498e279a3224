#pragma once
// The setup step with the real services of this desktop: the XDG data
// folder, the XDG autostart entry, the desktop-entry registration of the
// scheme, the local store, the Secret Service and the cloud endpoint of the
// environment.

#include <filesystem>
#include <functional>
#include <optional>

#include "app/run.h"
#include "core/result.h"
#include "desktop/desktop_commands.h"
#include "host/host_app.h"

namespace pw {

// The executable the autostart entry and the scheme's desktop entry start.
using EntryProgram = std::function<std::optional<std::filesystem::path>()>;

Result<ProgramSetup> setup_program(HostApp& app, EntryProgram entry_program = current_executable_path);

}  // namespace pw
