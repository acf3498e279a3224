#pragma once
// Start with the system on an XDG desktop: the user's autostart entry
// config home / "autostart" / identifier + ".desktop", which launches the
// executable with "--background". The entry counts as enabled unless it is
// missing or the desktop marks it off (Hidden=true, or the session
// manager's X-GNOME-Autostart-enabled=false); enabling writes it afresh,
// which also turns such a mark off again.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "desktop/xdg_dirs.h"
#include "host/autostart.h"

namespace pw {

inline constexpr std::string_view kBackgroundArgument = "--background";

Result<std::filesystem::path> autostart_entry_path(std::string_view identifier, const GetEnv& get_env = process_env);

Result<std::string> autostart_entry(std::string_view product_name, const std::filesystem::path& executable);

class XdgAutostart final : public Autostart {
public:
    using ExecutablePath = std::function<std::optional<std::filesystem::path>()>;

    // Every operation fails with the entry path's error when it has none.
    XdgAutostart(Result<std::filesystem::path> entry_file, std::string product_name, ExecutablePath executable);

    Result<void> enable() override;
    Result<void> disable() override;
    Result<bool> is_enabled() override;

private:
    Result<std::filesystem::path> entry_file() const { return entry_file_; }

    Result<std::filesystem::path> entry_file_;
    std::string product_name_;
    ExecutablePath executable_;
};

}  // namespace pw
