#pragma once
// The result record of a request: where the answer's body goes, the answer's headers and status.
//
// The body of an answer with the expected status goes to the output device when one is set, else it
// is collected in getResponseText. The body of an answer with another status never reaches the output
// device: its first kMaxUnexpectedBodyBytes bytes are kept in getResponseText for the caller's
// message. Headers go to the destination set with setResponseHeadersDestination, else to the
// record's own set; each request empties that set first.
//
// The output device and the header destination are borrowed and must outlive the request. One
// request at a time per record.

#include <cstdint>
#include <string>

#include "base/kxIoDevice.h"
#include "wendrel/HttpHeaders.h"

namespace kx {
namespace http {

// Largest reservation taken on a peer's word (a Content-Length or a part's length header); past it a
// buffer grows with the data that actually arrives.
constexpr uint64_t kMaxDeclaredReserveBytes = uint64_t(256) << 20;

// What to reserve for a body or part that declares declaredLength bytes.
inline size_t ReserveForDeclaredLength(uint64_t declaredLength) {
    return static_cast<size_t>(declaredLength < kMaxDeclaredReserveBytes ? declaredLength
                                                                         : kMaxDeclaredReserveBytes);
}

class HttpResult {
public:
    static constexpr size_t kMaxUnexpectedBodyBytes = 65536;

    HttpResult() = default;
    explicit HttpResult(kxIoDevice* output, HttpHeaders* responseHeaders = nullptr)
        : mOutput(output), mHeadersDestination(responseHeaders) {}
    HttpResult(const HttpResult&) = delete;
    HttpResult& operator=(const HttpResult&) = delete;

    // Null: collect the body in getResponseText.
    void setOutputDevice(kxIoDevice* output) { mOutput = output; }
    kxIoDevice* getOutputDevice() const { return mOutput; }
    // Null: the record's own header set.
    void setResponseHeadersDestination(HttpHeaders* headers) { mHeadersDestination = headers; }

    HttpHeaders& editResponseHeaders() {
        return mHeadersDestination != nullptr ? *mHeadersDestination : mHeaders;
    }
    const HttpHeaders& getResponseHeaders() const {
        return mHeadersDestination != nullptr ? *mHeadersDestination : mHeaders;
    }

    // Status of the last answer; 0 when none arrived.
    int getHttpStatus() const { return mStatus; }
    // The collected body (no output device), or the start of an answer with an unexpected status.
    const std::string& getResponseText() const { return mText; }
    std::string& editResponseText() { return mText; }
    // Body bytes received, whatever their destination.
    uint64_t getReceivedBodySize() const { return mReceived; }
    // Why the request failed; empty after a success. Never carries credentials.
    const std::string& getErrorText() const { return mError; }

    // Filled by the connection.
    void setHttpStatus(int status) { mStatus = status; }
    void setErrorText(const std::string& error) { mError = error; }
    void addReceived(uint64_t bytes) { mReceived += bytes; }
    // Clears status, text, error, count and the header destination's content.
    void resetForRequest() {
        mStatus = 0;
        mText.clear();
        mError.clear();
        mReceived = 0;
        editResponseHeaders().clear();
    }

private:
    kxIoDevice* mOutput = nullptr;               // borrowed body destination, null: mText
    HttpHeaders* mHeadersDestination = nullptr;  // borrowed header destination, null: mHeaders
    HttpHeaders mHeaders;                        // answer headers when no destination is set
    std::string mText;                           // collected body or start of an unexpected body
    std::string mError;                          // failure reason of the last request
    uint64_t mReceived = 0;                      // body bytes of the last answer
    int mStatus = 0;                             // status of the last answer
};

}  // namespace http
}  // namespace kx
