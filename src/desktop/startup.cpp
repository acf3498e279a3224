/*
 * Decides how the desktop shell starts, with marker files in the data folder as its memory between
 * starts. apply_startup_markers runs the steps that can fail in apply_markers, where TRY returns
 * at the first failure, and turns any error into one fixed line.
 */
#include "desktop/startup.h"

#include <unistd.h>

#include "core/atomic_file.h"
#include "desktop/marker_files.h"
#include "desktop/xdg_autostart.h"

namespace pw {
namespace {

namespace fs = std::filesystem;

// Attributes that cannot be read count as a missing marker.
bool marker_exists(const fs::path& path) {
    auto kind = path_kind(path);
    return kind && *kind != PathKind::Missing;
}

Result<void> apply_markers(const DataFolder& data_folder, Autostart& autostart) {
    const fs::path folder = TRY(data_folder());
    TRY(create_folder_with_parents(folder));
    // Each marker is written after its step has succeeded, so a failed enable leaves it absent and
    // the next start tries again.
    if (!marker_exists(folder / kStartupInitializedMarker)) {
        TRY(autostart.enable());
        TRY(write_marker_file(folder / kStartupInitializedMarker));
    }
    // On a first start this step runs too, right after the entry was enabled above, so enable is
    // called twice.
    if (!marker_exists(folder / kStartupBackgroundMarker)) {
        // An unanswered question counts as off: the entry is left alone.
        if (autostart.is_enabled().value_or(false)) TRY(autostart.enable());
        TRY(write_marker_file(folder / kStartupBackgroundMarker));
    }
    return {};
}

}  // namespace

bool take_reopen_after_update(const DataFolder& data_folder) {
    auto folder = data_folder();
    // unlink tests for the marker and consumes it in one step, so a second call gives false.
    return folder && ::unlink((*folder / kReopenAfterUpdateMarker).c_str()) == 0;
}

bool starts_in_background(const std::vector<std::string>& args, bool reopen_after_update) {
    if (reopen_after_update) return false;
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == kBackgroundArgument) return true;
    }
    return false;
}

void apply_startup_markers(const DataFolder& data_folder, Autostart& autostart,
                           const std::function<void(std::string_view)>& error_line) {
    if (!apply_markers(data_folder, autostart)) error_line(kStartupFailedLine);
}

}  // namespace pw
