#include "host/scheme_answer.h"

#include <strings.h>

namespace pw {

SchemeAnswer answer_asset_request(const AssetScope& scope, const SchemeRequest& request) {
    std::optional<std::string_view> range;
    for (const auto& [name, value] : request.headers) {
        if (!range && ::strcasecmp(name.c_str(), "Range") == 0) range = value;
    }
    std::string_view path = request.target;
    path = path.substr(0, path.find('?'));
    AssetResponse answer = handle_asset_request(scope, {request.method, path, range});
    SchemeAnswer out;
    out.status = answer.status;
    out.headers = std::move(answer.headers);
    out.file = std::move(answer.file);
    return out;
}

SchemeAnswer scheme_unavailable() {
    SchemeAnswer answer;
    answer.status = 503;
    answer.headers = {{"Cache-Control", "no-store"}, {"Content-Length", "0"}};
    return answer;
}

}  // namespace pw
