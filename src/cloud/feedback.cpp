/*
 * Sends one feedback object to the cloud service and turns the answer's status into success or a
 * feedback error. The input is checked before the session is read or anything is sent. A usable
 * session selects the signed-in request, otherwise the anonymous one is sent; a signed-in attempt
 * that fails is not repeated anonymously, so a message cannot arrive twice.
 */
#include "cloud/feedback.h"

#include <optional>
#include <string>
#include <utility>

#include "cloud/http_client.h"

namespace pw {
namespace {

constexpr std::string_view kFeedbackPath = "/native/feedback";

// Any failure of the gate only means the message goes out unsigned.
std::optional<SessionSnapshot> usable_session(const CloudContext& context, const AuthStatus& status) {
    if (!status.account_id) return std::nullopt;
    auto gate = require_cloud_session(context, status.generation);
    if (!gate) return std::nullopt;
    return std::move(*gate);
}

Result<CloudResponse> send_signed_in(const CloudContext& context, const SessionSnapshot& session, std::string body) {
    auto request = TRY(build_cloud_request(context.http_client(), "POST", kFeedbackPath, session.credential.view()));
    request.add_header("Content-Type", "application/json").set_body(std::move(body));
    // The recheck runs before and after sending, so an error here does not prove that the message
    // never arrived.
    return send_checked_request(std::move(request), [&] { return recheck_cloud_session(context, session); });
}

Result<CloudResponse> send_anonymously(const CloudContext& context, std::string body) {
    auto request = TRY(build_cloud_request(context.http_client(), "POST", kFeedbackPath));
    request.add_header("Content-Type", "application/json").set_body(std::move(body));
    return std::move(request).send();
}

Result<void> judge_status(CloudResponse response) {
    // Only the status counts: a 201 whose body was cut short is still a success.
    response.body.wipe();
    switch (response.status) {
    case 201: return {};
    case 413:
    case 422: return fail(std::string(kCloudFeedbackInvalid));
    case 429: return fail(std::string(kCloudFeedbackRateLimited));
    default: return fail(std::string(kCloudFeedbackUnavailable));
    }
}

}  // namespace

Result<void> run_cloud_feedback_task(const CloudContext& context, const Json& feedback) {
    if (!feedback.is_object()) return fail(std::string(kCloudFeedbackInvalid));
    std::string body = to_json_text(feedback);
    // Measures the serialized text in bytes: 8192 passes, 8193 is refused.
    if (body.size() > kFeedbackBodyLimit) return fail(std::string(kCloudFeedbackInvalid));

    // Failing to read the status ends the task, unlike a failing gate, which leads to the
    // anonymous request.
    const AuthStatus status = TRY(read_session_snapshot(context));
    const std::optional<SessionSnapshot> session = usable_session(context, status);
    CloudResponse response = session ? TRY(send_signed_in(context, *session, std::move(body)))
                                     : TRY(send_anonymously(context, std::move(body)));
    return judge_status(std::move(response));
}

}  // namespace pw
