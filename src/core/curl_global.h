#pragma once
// libcurl's process-wide set-up, done once for every client of the program
// (the cloud requests and the remote fetches): curl_global_init is not
// thread-safe against itself, so no client may call it on its own.

#include "core/result.h"

namespace pw {

// Later calls answer the first call's outcome: "curl_unavailable" when the
// set-up failed or libcurl was built without TLS.
Result<void> init_curl_once();

}  // namespace pw
