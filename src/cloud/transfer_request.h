#pragma once
// An authenticated request of the transfer code: the session is re-checked
// before anything is sent and once the answer arrived, and the answer is
// read up to the transfer limit unless the caller sets its own.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cloud/cloud_context.h"
#include "cloud/http_client.h"
#include "core/result.h"

namespace pw {

struct TransferRequest {
    std::string_view method;
    std::string path;  // under the API prefix
    std::optional<std::string> body = std::nullopt;
    std::vector<std::pair<std::string_view, std::string>> headers = {};
    std::size_t response_limit = 0;  // 0: the transfer answer limit
    bool part_transfer = false;      // a part's bytes go or come: the part time limits
};

Result<CloudResponse> send_transfer_request(const CloudContext& context, const SessionSnapshot& snapshot,
                                            TransferRequest request);

}  // namespace pw
