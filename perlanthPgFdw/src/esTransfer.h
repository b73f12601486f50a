#pragma once
// One HTTP request to the search engine on its own libcurl easy handle. Plain C++ (no server calls),
// so that the server's error unwinding never crosses it: the caller raises errors from the outcome.

#include <string>

#include "base/kxIoDevice.h"

namespace tq {
namespace pgFdwElaticSearch {

struct TransferRequest {
    const char* url = nullptr;        // full URL (may carry credentials: never put it in messages as is)
    const char* body = nullptr;       // POST body, or null/empty for no body
    bool deleteMethod = false;        // send DELETE
    kx::kxIoDevice* sink = nullptr;   // receives the body of a successful (< 300) answer; may be null
    long connectTimeoutMs = 0;        // connect phase limit
    long timeoutMs = 0;               // whole-request limit
    bool (*shouldAbort)() = nullptr;  // polled during the transfer; true aborts it
    void* connectionShare = nullptr;  // from createConnectionShare: connections kept for later requests
};

struct TransferOutcome {
    int curlCode = 0;          // CURLcode of the transfer
    long httpStatus = 0;       // status of the answer, 0 when none was received
    bool aborted = false;      // shouldAbort stopped the transfer
    bool sinkRefused = false;  // the sink took fewer bytes than given
    std::string curlError;     // libcurl's description of a failure
    std::string answerStart;   // first bytes of an answer with a status of 300 or more
};

// Maximum number of bytes kept of a failed answer.
constexpr size_t kAnswerStartSize = 512;

// Runs the request; never throws.
void performTransfer(const TransferRequest& request, TransferOutcome& outcome);

// A connection cache that successive requests of one scan share (one thread at a time); null on
// failure. Requests without it open a connection each.
void* createConnectionShare();
void destroyConnectionShare(void* share);

// url without user name and password, for messages.
std::string urlForMessages(const char* url);

// Percent-encodes text for a URL query value; empty on failure.
std::string escapeUrlComponent(const std::string& text);

}  // namespace pgFdwElaticSearch
}  // namespace tq
