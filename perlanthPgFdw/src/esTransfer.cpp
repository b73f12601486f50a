/*
 * Performs one HTTP request with libcurl and reports the result in plain fields. While
 * curl_easy_perform runs, libcurl calls searchResultWriteCallback, which hands a good answer to
 * the sink and keeps the start of a failed one, and progressCallback, which polls shouldAbort.
 * Both reach the request and the outcome through a WriteState. A connection share is created
 * separately and outlives the handles, so a later request can reuse an open connection.
 */
#include "esTransfer.h"

#include <curl/curl.h>

#include <cstring>
#include <memory>
#include <new>

namespace tq {
namespace pgFdwElaticSearch {

namespace {

struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;
using CurlHeaders = std::unique_ptr<curl_slist, SlistDeleter>;

// Passed to both callbacks as their user pointer. It owns nothing and must stay alive while
// curl_easy_perform runs.
struct WriteState {
    CURL* handle;
    const TransferRequest* request;
    TransferOutcome* outcome;
};

size_t searchResultWriteCallback(char* data, size_t size, size_t count, void* user) {
    WriteState* state = static_cast<WriteState*>(user);
    const size_t length = size * count;
    try {
        // Looked up when the first body bytes arrive, then kept for the later chunks.
        if (state->outcome->httpStatus == 0) {
            curl_easy_getinfo(state->handle, CURLINFO_RESPONSE_CODE, &state->outcome->httpStatus);
        }
        if (state->outcome->httpStatus >= 300) {
            // A failed answer is not parsed; its start goes into the error report.
            std::string& start = state->outcome->answerStart;
            // start never grows past 512 bytes. With 300 kept and 400 arriving, 212 are taken;
            // start is then full, and returning 0 makes libcurl end the download with a write
            // error.
            start.append(data, std::min(length, kAnswerStartSize - start.size()));
            return start.size() < kAnswerStartSize ? length : 0;
        }
        kx::kxIoDevice* sink = state->request->sink;
        if (sink == nullptr || length == 0) {
            return length;
        }
        if (sink->writeBytes(data, length) != 0) {
            return length;
        }
        state->outcome->sinkRefused = true;
        return 0;
    } catch (const std::bad_alloc&) {
        // The exception must not unwind through libcurl's C frames, so it becomes a refusal, with
        // a text that DoCurlRequest can report.
        if (state->request->sink != nullptr) {
            state->request->sink->setDeviceError("Fail to allocate memory for the search result");
        }
        state->outcome->sinkRefused = true;
        return 0;
    }
}

int progressCallback(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    WriteState* state = static_cast<WriteState*>(user);
    if (state->request->shouldAbort != nullptr && state->request->shouldAbort()) {
        // The non-zero return stops the transfer; the flag lets the caller tell this from other
        // failures.
        state->outcome->aborted = true;
        return 1;
    }
    return 0;
}

}  // namespace

void performTransfer(const TransferRequest& request, TransferOutcome& outcome) {
    outcome = TransferOutcome();
    try {
        CurlHandle handle(curl_easy_init());
        if (!handle) {
            outcome.curlCode = CURLE_FAILED_INIT;
            outcome.curlError = "Fail to create a libcurl handle";
            return;
        }
        CURL* curl = handle.get();
        char errorBuffer[CURL_ERROR_SIZE] = "";
        WriteState state{curl, &request, &outcome};
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
        curl_easy_setopt(curl, CURLOPT_URL, request.url);
        // A redirect is not followed, so a 3xx status reaches the callback and counts as a failed
        // answer.
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "HTTP,HTTPS");
        curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "HTTP,HTTPS");
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, searchResultWriteCallback);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &state);
        // A server process must not get signals from libcurl's resolver time-outs.
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, request.connectTimeoutMs);
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, request.timeoutMs);
        if (request.connectionShare != nullptr) {
            curl_easy_setopt(curl, CURLOPT_SHARE, static_cast<CURLSH*>(request.connectionShare));
        }
        // libcurl calls the progress function only when this option is 0.
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, progressCallback);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &state);
        CurlHeaders headers;
        // A body makes the request a POST. libcurl keeps just the pointer, so the text must stay
        // valid until curl_easy_perform returns.
        if (request.body != nullptr && request.body[0] != '\0') {
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body);
            headers.reset(curl_slist_append(nullptr, "Content-Type:application/json"));
            if (!headers) {
                outcome.curlCode = CURLE_OUT_OF_MEMORY;
                outcome.curlError = "Fail to build the request headers";
                return;
            }
            curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
        }
        if (request.deleteMethod) {
            curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "DELETE");
        }
        const CURLcode code = curl_easy_perform(curl);
        outcome.curlCode = static_cast<int>(code);
        long status = 0;
        // The write callback may not run for an answer without a body, so the status is read again
        // here.
        if (curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status != 0) {
            outcome.httpStatus = status;
        }
        if (code != CURLE_OK) {
            // libcurl may leave the buffer empty; the general text for the code is used then.
            outcome.curlError = errorBuffer[0] != '\0' ? errorBuffer : curl_easy_strerror(code);
        }
    } catch (...) {
        outcome.curlCode = CURLE_OUT_OF_MEMORY;
        outcome.curlError = "Fail to run the request: out of memory";
    }
}

void* createConnectionShare() {
    CURLSH* share = curl_share_init();
    // Without connection sharing the object would serve no purpose, so it is released and null
    // returned.
    if (share != nullptr && curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) != CURLSHE_OK) {
        curl_share_cleanup(share);
        share = nullptr;
    }
    return share;
}

void destroyConnectionShare(void* share) {
    if (share != nullptr) {
        // No easy handle may still use the share; performTransfer cleans up its own before
        // returning.
        curl_share_cleanup(static_cast<CURLSH*>(share));
    }
}

std::string urlForMessages(const char* url) {
    std::string text = url != nullptr ? url : "";
    const size_t scheme = text.find("://");
    const size_t hostStart = scheme == std::string::npos ? 0 : scheme + 3;
    const size_t hostEnd = text.find_first_of("/?#", hostStart);
    // Takes the last '@' before the end of the host, so an '@' in the path is left alone. With the
    // scheme "http" and "u:p@" before the host, hostStart is 7 and at is 10, so 10 + 1 - 7 = 4
    // characters are erased.
    const size_t at = text.rfind('@', hostEnd == std::string::npos ? std::string::npos : hostEnd);
    if (at != std::string::npos && at >= hostStart && (hostEnd == std::string::npos || at < hostEnd)) {
        text.erase(hostStart, at + 1 - hostStart);
    }
    return text;
}

std::string escapeUrlComponent(const std::string& text) {
    // Turns "a+b=" into "a%2Bb%3D"; a bare '+' in a query value could be read as a space. The
    // result belongs to libcurl and is released with curl_free.
    char* escaped = curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size()));
    if (escaped == nullptr) {
        return std::string();
    }
    std::string result(escaped);
    curl_free(escaped);
    return result;
}

}  // namespace pgFdwElaticSearch
}  // namespace tq
