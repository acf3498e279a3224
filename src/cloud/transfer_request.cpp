/*
 * Builds a cloud request with the snapshot's credential, applies the transfer's headers, body and
 * limits, and sends it with a callback that rechecks the session against that same snapshot.
 */
#include "cloud/transfer_request.h"

#include "cloud/cloud_transfer.h"

namespace pw {

Result<CloudResponse> send_transfer_request(const CloudContext& context, const SessionSnapshot& snapshot,
                                            TransferRequest request) {
    CloudRequest built =
        TRY(build_cloud_request(context.http_client(), request.method, request.path, snapshot.credential.view()));
    for (const auto& [name, value] : request.headers) built.add_header(name, value);
    if (request.body) built.set_body(std::move(*request.body));
    // A limit of 0 means unset and selects kTransferAnswerLimit.
    built.set_response_limit(request.response_limit == 0 ? kTransferAnswerLimit : request.response_limit);
    if (request.part_transfer) built.set_transfer_limits(kPartTransferLimits);
    return send_checked_request(std::move(built), [&] { return recheck_cloud_session(context, snapshot); });
}

}  // namespace pw
