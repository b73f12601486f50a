#pragma once
// One HTTP client connection over a libcurl easy handle, reused from request to request (the handle
// keeps the transport open between requests to the same host).
//
// A request: the URL's authenticators and credentials, the connection's common headers, then the
// request's own headers (which replace common ones of the same name); a body read from a device or
// a buffer; the answer's body into a result record (HttpResult). It succeeds when the transfer
// completed, the answer has the expected status and the body destination took every byte.
//
// Failures are kept as the last error message ("Fail to <METHOD> <displayable URL> : <reason>") and
// the last HTTP status. Messages never carry credentials, authenticator headers or a URL's secret
// query values. A request with TLS verification off (HttpPolicies) logs a WARNING once per
// connection and host.
//
// Time: a request that stalls (the parameters' 4 and 5) or that passes its total time (8 and 9) fails
// ("the transfer passed its total time of <s> s for <n> bytes").
//
// Cancellation: the cancel interface is polled during the transfer (at least once a second while it
// stalls); a cancelled request fails with "Request canceled".
//
// One thread at a time per connection (HttpConnectionLocker hands out pooled connections).

#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "base/kxCancelInterface.h"
#include "base/kxIoDevice.h"
#include "wendrel/HttpConnectionParameters.h"
#include "wendrel/HttpHeaders.h"
#include "wendrel/HttpResult.h"
#include "wendrel/HttpUrl.h"

typedef void CURL;

namespace kx {
namespace http {

struct HttpRequest {
    std::string method = "GET";
    const HttpUrl* url = nullptr;
    // Body from a device, read from its current position (a MultiPartBuilder, a random-access device
    // or any readable device; the last is sent chunked), or from a buffer; neither: no body.
    kxIoDevice* bodyDevice = nullptr;
    const char* bodyData = nullptr;
    size_t bodySize = 0;
    bool hasBodyBuffer = false;
    const HttpHeaders* headers = nullptr;                  // null: none of its own
    const HttpConnectionParameters* parameters = nullptr;  // null: the connection's
    const kxCancelInterfaceReadOnly* cancel = nullptr;     // null: not cancellable
    int expectedStatus = 200;
};

class HttpConnection {
public:
    // Called with the libcurl handle, the caller's data and the request's header set after the
    // connection set its options and before the transfer; a non-zero result fails the request
    // without sending it. It may replace the write and progress callbacks: the body then goes where
    // the callback says, and the status is still checked.
    using TransferSetupCallback = int (*)(CURL* handle, void* userData, HttpHeaders& requestHeaders);

    // reuseTransport: keep the transport open between requests (false closes it after each one).
    explicit HttpConnection(bool reuseTransport = true);
    ~HttpConnection();
    HttpConnection(const HttpConnection&) = delete;
    HttpConnection& operator=(const HttpConnection&) = delete;

    bool perform(const HttpRequest& request, HttpResult* result);

    // GET of url with "Accept: <contentType>" (when not empty), expecting expectedStatus; setup
    // prepares the transfer (see TransferSetupCallback), userData is handed to it unchanged.
    bool getHttpData(const HttpUrl& url, const std::string& contentType, int expectedStatus,
                     TransferSetupCallback setup, const kxCancelInterfaceReadOnly* cancel, void* userData);

    HttpConnectionParameters& editConnectionParameters() { return mParameters; }
    const HttpConnectionParameters& getConnectionParameters() const { return mParameters; }
    // Headers added to every request of this connection.
    HttpHeaders& editCommonHeaders() { return mCommonHeaders; }
    const HttpHeaders& getCommonHeaders() const { return mCommonHeaders; }

    // Last failure, empty after a success.
    const std::string& getLastErrorMsg() const { return mLastError; }
    // Status of the last answer, 0 when none arrived.
    int getLastHttpReturnCode() const { return mLastStatus; }
    // For helpers that fail a request after the transfer (an unreadable answer).
    void setLastErrorMsg(const std::string& message) { mLastError = message; }

    // For a progress callback of a setup callback's own, which replaces the connection's: true once
    // the running transfer of handle has passed the total time of parameters for the larger of
    // libcurl's four progress counts.
    static bool PassedTotalTime(CURL* handle, const HttpConnectionParameters& parameters,
                                int64_t downloadTotal, int64_t downloaded, int64_t uploadTotal,
                                int64_t uploaded);
    // The failure text of such a transfer of bytes.
    static std::string TotalTimeText(const HttpConnectionParameters& parameters, uint64_t bytes);

    // Transport connections opened by this connection so far.
    long getOpenedTransportCount() const;

    // State of one transfer, shared with the libcurl callbacks (HttpConnection.cpp).
    struct Transfer;

private:
    bool run(const HttpRequest& request, HttpResult* result, TransferSetupCallback setup, void* userData);

    CURL* mHandle = nullptr;                 // owned easy handle; keeps the transport between requests
    bool mReuseTransport;                    // keep the transport open between requests
    HttpConnectionParameters mParameters;    // used when a request brings none
    HttpHeaders mCommonHeaders;              // added to every request
    std::string mLastError;                  // last failure, empty after a success
    int mLastStatus = 0;                     // status of the last answer
    long mOpenedTransports = 0;              // transports opened by the handle
    std::set<std::string> mUnverifiedHosts;  // hosts already warned about for TLS checks off
};

}  // namespace http
}  // namespace kx
