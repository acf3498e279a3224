#pragma once
// Feedback from the user to the cloud service: signed in when a usable
// session exists, anonymously otherwise. Nothing is written locally.

#include "cloud/cloud_context.h"
#include "core/json.h"
#include "core/result.h"

namespace pw {

inline constexpr std::string_view kCloudFeedbackInvalid = "cloud_feedback_invalid";
inline constexpr std::string_view kCloudFeedbackRateLimited = "cloud_feedback_rate_limited";
inline constexpr std::string_view kCloudFeedbackUnavailable = "cloud_feedback_unavailable";

inline constexpr std::size_t kFeedbackBodyLimit = 8192;

Result<void> run_cloud_feedback_task(const CloudContext& context, const Json& feedback);

}  // namespace pw
