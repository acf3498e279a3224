/*
 * Runs libcurl's set-up under call_once, which makes concurrent callers wait for the running one,
 * so the static flag is settled before they read it.
 */
#include "core/curl_global.h"

#include <mutex>

#include <curl/curl.h>

namespace pw {

Result<void> init_curl_once() {
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return;
        const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
        ready = info != nullptr && (info->features & CURL_VERSION_SSL) != 0;
    });
    if (!ready) return fail("curl_unavailable");
    return {};
}

}  // namespace pw
