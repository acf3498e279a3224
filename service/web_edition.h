#pragma once
// The web edition on the service's own origin: the built UI with the serving
// rules of the desktop's application scheme (unknown paths get the
// application page, HTML carries the content security policy), from the
// table embedded in this executable or, for development, from a folder.
// The fall-back never answers the API, the sign-in page or test control.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

namespace pw::service {

struct ServedFile {
    std::string media_type;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

class WebUi {
public:
    virtual ~WebUi() = default;
    virtual Result<ServedFile> serve(std::string_view request_path) const = 0;
};

std::unique_ptr<WebUi> embedded_web_ui();
// "ui_dir_unusable" when the folder holds no index.html.
Result<std::unique_ptr<WebUi>> folder_web_ui(const std::filesystem::path& root);

// "/api", "/auth", "/account", "/__test" and everything below them.
bool is_reserved_path(std::string_view path);

}  // namespace pw::service
