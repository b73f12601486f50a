/*
 * Ties libcurl's process-wide setup and teardown to counted initialize and terminate calls, and
 * holds the user agent string. EnsureCurlGlobalInit also starts curl, without touching the
 * counter; the shared flag keeps the two routes from initializing curl twice. One mutex guards
 * both the flag and the string.
 */
#include "wendrel/kxWendrel.h"

#include <curl/curl.h>

#include <mutex>

#include "kxSystem/kxLibInit.h"

namespace kx {

namespace {

impl::LibInitCounter sWendrelCounter("wendrel", true);
impl::LibInitCounter sWendrixCounter("wendrix", true);
std::mutex sAgentMutex;
std::string sUserAgent = "Wendrel";  // guarded by sAgentMutex
bool sCurlStarted = false;           // guarded by sAgentMutex; curl_global_init succeeded

// The caller must hold sAgentMutex. A failed curl_global_init leaves the flag false, so the next
// call tries again.
void startCurlLocked() {
    if (!sCurlStarted) {
        sCurlStarted = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    }
}

}  // namespace

void initializeWendrel(const std::string& userAgent) {
    // When the counter returns false, the call ends here and its userAgent is dropped.
    if (!sWendrelCounter.incrementInitCounter()) return;
    std::lock_guard<std::mutex> lock(sAgentMutex);
    if (!userAgent.empty()) sUserAgent = userAgent;
    startCurlLocked();
    if (const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW)) {
        impl::RegisterThirdPartyLibVersionInfo("libcurl", info->version != nullptr ? info->version : "");
    }
}

void terminateWendrel() {
    if (!sWendrelCounter.decrementInitCounter()) return;
    std::lock_guard<std::mutex> lock(sAgentMutex);
    impl::UnRegisterThirdPartyLibVersionInfo("libcurl");
    if (sCurlStarted) {
        curl_global_cleanup();
        sCurlStarted = false;
    }
}

void initializeWendrix() { sWendrixCounter.incrementInitCounter(); }

void terminateWendrix() { sWendrixCounter.decrementInitCounter(); }

namespace http {

std::string GetUserAgent() {
    std::lock_guard<std::mutex> lock(sAgentMutex);
    return sUserAgent;
}

namespace impl {

void EnsureCurlGlobalInit() {
    std::lock_guard<std::mutex> lock(sAgentMutex);
    startCurlLocked();
}

}  // namespace impl
}  // namespace http
}  // namespace kx
