#pragma once
// REST requests in one call. Each returns true only when the transfer completed, the answer has the
// expected status and the result's body destination took the whole body; otherwise the connection's
// last error message says why (HttpConnection) and the result record, when given, holds the status,
// the error text and the start of an unexpected answer.
//
// Optional arguments may be null: result (the answer is then discarded), parameters (the
// connection's), headers (none beyond the connection's common ones), cancel (not cancellable).
// JSON bodies go with "Content-Type: application/json; charset=utf-8" unless headers name another.

#include <cstddef>
#include <string>

#include "base/kxCancelInterface.h"
#include "base/kxIoDevice.h"
#include "kxSystem/kxVariant.h"
#include "wendrel/HttpConnection.h"
#include "wendrel/HttpConnectionParameters.h"
#include "wendrel/HttpHeaders.h"
#include "wendrel/HttpResult.h"
#include "wendrel/HttpUrl.h"

namespace kx {
namespace http {

class HttpHelpers {
public:
    using HttpResult = kx::http::HttpResult;

    static bool HttpGet(HttpConnection& connection, const HttpUrl& url, HttpResult* result = nullptr,
                        const HttpConnectionParameters* parameters = nullptr,
                        const HttpHeaders* headers = nullptr,
                        const kxCancelInterfaceReadOnly* cancel = nullptr, int expectedStatus = 200);
    // GET of a JSON answer (status 200) parsed into value; an empty or unparsable body fails with
    // "Fail to read the JSON answer of GET <url> : <reason>".
    static bool HttpGetJson(HttpConnection& connection, const HttpUrl& url, kxVariant& value,
                            const kxCancelInterfaceReadOnly* cancel = nullptr, HttpResult* result = nullptr,
                            const HttpConnectionParameters* parameters = nullptr,
                            const HttpHeaders* headers = nullptr);

    static bool HttpPostJson(const char* json, size_t size, HttpConnection& connection, const HttpUrl& url,
                             int expectedStatus, HttpResult* result = nullptr,
                             const HttpConnectionParameters* parameters = nullptr,
                             const HttpHeaders* headers = nullptr,
                             const kxCancelInterfaceReadOnly* cancel = nullptr);
    static bool HttpPostJson(const std::string& json, HttpConnection& connection, const HttpUrl& url,
                             int expectedStatus, HttpResult* result = nullptr,
                             const HttpConnectionParameters* parameters = nullptr,
                             const HttpHeaders* headers = nullptr,
                             const kxCancelInterfaceReadOnly* cancel = nullptr);
    // The map written as compact JSON; when it cannot be written nothing is sent and the call fails.
    static bool HttpPostJson(const kxVariant::kxVariantMapImpl& map, HttpConnection& connection,
                             const HttpUrl& url, int expectedStatus, HttpResult* result = nullptr,
                             const HttpConnectionParameters* parameters = nullptr,
                             const HttpHeaders* headers = nullptr,
                             const kxCancelInterfaceReadOnly* cancel = nullptr);

    // body is read from its current position (a MultiPartBuilder streams its parts).
    static bool HttpPost(HttpConnection& connection, const HttpUrl& url, kxIoDevice& body, int expectedStatus,
                         HttpResult* result = nullptr, const HttpConnectionParameters* parameters = nullptr,
                         const HttpHeaders* headers = nullptr,
                         const kxCancelInterfaceReadOnly* cancel = nullptr);
    static bool HttpPost(HttpConnection& connection, const HttpUrl& url, const std::string& body,
                         int expectedStatus, HttpResult* result = nullptr,
                         const HttpConnectionParameters* parameters = nullptr,
                         const HttpHeaders* headers = nullptr,
                         const kxCancelInterfaceReadOnly* cancel = nullptr);

    static bool HttpPut(HttpConnection& connection, const HttpUrl& url, kxIoDevice& body, int expectedStatus,
                        HttpResult* result = nullptr, const HttpConnectionParameters* parameters = nullptr,
                        const HttpHeaders* headers = nullptr,
                        const kxCancelInterfaceReadOnly* cancel = nullptr);
    // data may be null when size is 0; the bytes must stay unchanged during the call.
    static bool HttpPut(HttpConnection& connection, const HttpUrl& url, const char* data, size_t size,
                        int expectedStatus, HttpResult* result = nullptr,
                        const HttpConnectionParameters* parameters = nullptr,
                        const HttpHeaders* headers = nullptr,
                        const kxCancelInterfaceReadOnly* cancel = nullptr);
    static bool HttpPutJson(const char* json, size_t size, HttpConnection& connection, const HttpUrl& url,
                            int expectedStatus, HttpResult* result = nullptr,
                            const HttpConnectionParameters* parameters = nullptr,
                            const HttpHeaders* headers = nullptr,
                            const kxCancelInterfaceReadOnly* cancel = nullptr);
};

}  // namespace http
}  // namespace kx
